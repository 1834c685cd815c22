// A private folder (the current one while the test runs), registry store and simulated
// devices for cardcheck's tests.
#pragma once

#include "devaccess/cardport/usb_transport.h"
#include "devaccess/sim/sim_devices.h"
#include "devaccess/sim/sim_usb.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "tools/cardcheck/board_addresses.h"
#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/console_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vq::cardcheck::test {

// SetUp changes state of the whole process (current folder, environment variables, registry store,
// device tables), so two such tests cannot run side by side in one process. A derived fixture that
// overrides SetUp or TearDown must call these too: the base SetUp before its own work, the base
// TearDown after it.
class CardcheckFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/vq-cardcheck-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        // Kept so that TearDown can step out of the private folder before deleting it.
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir_.c_str(), 1);
        // Comes after the variables are set, so that a store left open by an earlier test is
        // dropped and the next access goes by the new path.
        platform::registry_close_store();
        devsim::forget_cards();
        devsim::forget_usb_controllers();
        devsim::register_simulated_devices();
        cardport::Dv_Uninitialize();
    }
    void TearDown() override
    {
        // The USB object is released first, while the driver layer and the simulated controllers
        // are still there; they are taken down after it.
        current_usb_object().reset();
        cardport::Dv_Uninitialize();
        devsim::forget_cards();
        devsim::forget_usb_controllers();
        platform::registry_close_store();
        std::filesystem::current_path(old_dir_);
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static void set_string(const std::string& key_path, const std::string& name, const std::string& value)
    {
        platform::RegKey k;
        // A failed ASSERT returns from this helper only: the failure is recorded, but the calling
        // test carries on.
        ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, key_path, platform::KEY_ALL_ACCESS, &k), 0u);
        // The size of a REG_SZ value includes the terminating zero, so "sim" is stored with 4
        // bytes.
        ASSERT_EQ(platform::reg_set_value(k, name, platform::REG_SZ, value.c_str(),
                                          static_cast<uint32_t>(value.size() + 1)),
                  0u);
        platform::reg_close_key(k);
    }
    static void set_dword(const std::string& key_path, const std::string& name, uint32_t value)
    {
        platform::RegKey k;
        ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, key_path, platform::KEY_ALL_ACCESS, &k), 0u);
        ASSERT_EQ(platform::reg_set_value(k, name, platform::REG_DWORD, &value, sizeof value), 0u);
        platform::reg_close_key(k);
    }
    // A simulated device: `backend` "sim" and the values given.
    static void sim_device(const std::string& device, const std::vector<std::pair<std::string, std::string>>& values = {})
    {
        std::string key = platform::DEVICES_KEY;
        key += '\\';
        key += device;
        set_string(key, "Backend", "sim");
        // Written after Backend, so a "Backend" entry among the values replaces "sim".
        for (const auto& [name, value] : values)
            set_string(key, name, value);
    }
    // A board registered for the ISA card driver under subkey `name`.
    static void register_board(const std::string& name, uint32_t base)
    {
        std::string key = NX5_BOARDS_KEY;
        key += '\\';
        key += name;
        set_dword(key, "Base", base);
    }
    // The card pair Birchmont0 with its command devices pers0..pers<boards-1>.
    static void card_pair(int boards, const std::string& cable = "0,0")
    {
        sim_device("Birchmont0", {{"Cable", cable}});
        for (int n = 0; n < boards; ++n)
            sim_device("pers" + std::to_string(n));
    }

    static std::string read_text(const std::filesystem::path& path)
    {
        // A file that cannot be opened gives an empty string, so a caller polling a log file that
        // does not exist yet simply finds no lines.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> texts(const CCardDiagDoc& doc, int channel)
    {
        // Keeps log order and matches the channel exactly. In the console tests PCI card 0 logs on
        // channel 1, USB device 0 on -1, and typed lines without a session on 0.
        std::vector<std::string> out;
        for (const LogEntry& e : doc.entries())
            if (e.channel == channel)
                out.push_back(e.text);
        return out;
    }
    static bool has_text(const CCardDiagDoc& doc, const std::string& text)
    {
        // The whole text must be equal, without the line end: a line logged with "\r\n" is found
        // by its text alone.
        for (const LogEntry& e : doc.entries())
            if (e.text == text)
                return true;
        return false;
    }

    std::filesystem::path dir_, old_dir_;
};

}  // namespace vq::cardcheck::test
