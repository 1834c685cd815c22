// A page on a simulated card recorder that answers busy for longer than any abort waits,
// aborted by the operator through the network service: its abort waits for the recorder
// while the shell runs on. Shared by the rows that close the shell, or abort again, meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/shell_messages.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace vq::shell::test {

// What the plug-in logs of a recorder it no longer waits for.
inline constexpr const char* kLeftInItsAbort = "the recorder was left in its abort";

template <class Shell>
class BusyAbortTest : public Shell {
protected:
    // The shell started with its network service, the sample's page imaging on the card with
    // `value` set as the card's `name` (its fault script, its recorder's model): `page` is its id.
    void ImageTheSample(const char* name, const std::string& value)
    {
        const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
        const uint16_t port = free_port();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {"add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port)},
                 {"add", shellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
                 {"add", card, "-v", name, "-d", value},
             })
            ASSERT_EQ(Reg(this->root, step), 0) << ReadAll(this->root / "vqreg.out");
        this->StartShell();
        ASSERT_TRUE(WaitFor([&] { return ListensOn(this->shell, port); }, std::chrono::seconds(60)))
            << "port " << port << " was taken by another program\n" << this->Log();
        ASSERT_TRUE(net.Connect(port)) << this->Log();
        ASSERT_EQ(this->Send({"sample.ps"}), 0) << ReadAll(this->sent);
        ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == DEVICE_IMAGING; }, std::chrono::seconds(120)))
            << this->Log();
        const std::optional<std::string> status = net.Call("imagingstatus");
        ASSERT_TRUE(status) << this->Log();
        page = static_cast<int32_t>(std::stoul(status->substr(0, status->find('\n')), nullptr, 16));
        ASSERT_NE(page, 0);
    }

    // The sample's page imaging on the busy card, aborted once (unless not `abort`).
    void StartAndAbort(bool abort = true)
    {
        ASSERT_NO_FATAL_FAILURE(ImageTheSample("Faults", "busy count=100000000"));
        // The recorder is busy for the page's end: the abort waits for it.
        ASSERT_TRUE(this->WaitForLog("Recorder busy", std::chrono::seconds(60))) << this->Log();
        if (!abort)
            return;
        ASSERT_TRUE(net.Call("abortimaging", {page, 0})) << this->Log();
        ASSERT_EQ(net.ImagingStatus(), DEVICE_ABORTED) << this->Log();
    }

    // The page's lines in the shell's log of a kind ("Aborted").
    size_t Lines(const char* kind)
    {
        return Occurrences(this->Log(), "\n" + std::string(kSamplePage) + "\t" + kind + "\t");
    }

    // The page is first in Active again, unfilmed, and the log says why the wait ended.
    void ExpectBackOnTopOfActive()
    {
        const std::string active = ReadText(this->root / "PageBuff" / "Active" / "Queue.Lst");
        EXPECT_NE(active.find(kSamplePage), std::string::npos) << active << this->Log();
        EXPECT_TRUE(this->Films().empty()) << this->Log();
        EXPECT_EQ(Lines("Aborted"), 1u) << this->Log();
        EXPECT_NE(this->Log().find(kLeftInItsAbort), std::string::npos) << this->Log();
    }

    const std::string card = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0";
    NetService net;
    int32_t page = 0;
};

}  // namespace vq::shell::test
