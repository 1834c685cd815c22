// The registry store shared by processes: real child processes, each with its own
// connection to one file.
#include "platform/registry.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "platform/tools/vqreg/reg_text.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vq::platform;
using vq::platform::test::run_child;
using vq::platform::test::TempDir;
using vq::platform::test::wait_child;

namespace {

class RegistryProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", db_.c_str(), 1);
        registry_close_store();
    }
    void TearDown() override { registry_close_store(); }

    TempDir dir_;
    std::filesystem::path db_ = dir_ / "registry.db";
};

uint32_t read_dword(RegKey key, std::string_view name)
{
    uint32_t value = 0, size = sizeof value, type = 0;
    if (reg_query_value(key, name, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
        return 0;
    return value;
}

// One writer: `rounds` read-modify-write transactions on a shared counter, each also adding
// a value of its own, and as many plain writes outside transactions.
int writer(const std::filesystem::path& db, int id, int rounds, int start_fd)
{
    char go;
    if (::read(start_fd, &go, 1) != 1)
        return 10;
    if (registry_open_store(db) != ERROR_SUCCESS)
        return 11;
    RegKey plain;
    if (reg_create_key(HKEY_LOCAL_MACHINE, "Shared\\Plain", KEY_ALL_ACCESS, &plain) != ERROR_SUCCESS)
        return 12;
    for (int i = 0; i < rounds; ++i) {
        RegTransaction t;
        if (t.begin() != ERROR_SUCCESS)
            return 13;
        RegKey key;
        if (reg_create_key_transacted(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &key, t) != ERROR_SUCCESS)
            return 14;
        uint32_t counter = read_dword(key, "Counter") + 1;
        std::string own = "p" + std::to_string(id) + "-" + std::to_string(i);
        uint32_t n = static_cast<uint32_t>(i);
        if (reg_set_value(key, "Counter", REG_DWORD, &counter, 4) != ERROR_SUCCESS ||
            reg_set_value(key, own, REG_DWORD, &n, 4) != ERROR_SUCCESS)
            return 15;
        reg_close_key(key);
        if (t.commit() != ERROR_SUCCESS)
            return 16;
        if (reg_set_value(plain, own, REG_DWORD, &n, 4) != ERROR_SUCCESS)
            return 17;
    }
    reg_close_key(plain);
    return 0;
}

// The change stamp: the same while only reads happen, another after any writer's change.
TEST_F(RegistryProcesses, TheChangeStampMovesWithEveryWriterAndOnlyThen)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "Stamped", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"this process",
         [&] {
             uint32_t n = 1;
             ASSERT_EQ(reg_set_value(key, "Mine", REG_DWORD, &n, 4), ERROR_SUCCESS);
         }},
        {"a transaction",
         [&] {
             RegTransaction t;
             ASSERT_EQ(t.begin(), ERROR_SUCCESS);
             RegKey in;
             ASSERT_EQ(reg_create_key_transacted(HKEY_LOCAL_MACHINE, "Stamped", KEY_ALL_ACCESS, &in, t), ERROR_SUCCESS);
             uint32_t n = 2;
             ASSERT_EQ(reg_set_value(in, "Transacted", REG_DWORD, &n, 4), ERROR_SUCCESS);
             reg_close_key(in);
             ASSERT_EQ(t.commit(), ERROR_SUCCESS);
         }},
        {"another process",
         [&] {
             pid_t child = run_child([&] {
                 if (registry_open_store(db_) != ERROR_SUCCESS)
                     return 1;
                 RegKey theirs;
                 uint32_t n = 3;
                 return reg_create_key(HKEY_LOCAL_MACHINE, "Stamped", KEY_ALL_ACCESS, &theirs) == ERROR_SUCCESS &&
                                reg_set_value(theirs, "Theirs", REG_DWORD, &n, 4) == ERROR_SUCCESS
                            ? 0
                            : 2;
             });
             ASSERT_EQ(wait_child(child), 0);
         }},
        {"another store", [&] { ASSERT_EQ(registry_open_store(dir_ / "other.db"), ERROR_SUCCESS); }},
        {"the store again", [&] { registry_close_store(); }},
    };
    for (const Case& c : cases) {
        const uint64_t before = registry_change_stamp();
        ASSERT_NE(before, 0u) << c.what;
        EXPECT_EQ(read_dword(key, "Mine"), read_dword(key, "Mine"));
        EXPECT_EQ(registry_change_stamp(), before) << c.what << ": reads change nothing";
        c.change();
        EXPECT_NE(registry_change_stamp(), before) << c.what;
    }
    reg_close_key(key);
}

TEST_F(RegistryProcesses, TwoProcessesWritingAtOnceLoseNothing)
{
    // Made before the writers start, so that they meet an existing store.
    RegKey shared;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &shared), ERROR_SUCCESS);
    reg_close_key(shared);
    registry_close_store();

    constexpr int kRounds = 150;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t a = run_child([&] { return writer(db_, 1, kRounds, start[0]); });
    pid_t b = run_child([&] { return writer(db_, 2, kRounds, start[0]); });
    ASSERT_EQ(::write(start[1], "gg", 2), 2);  // both go at once
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    ::close(start[0]);
    ::close(start[1]);

    RegKey key, plain;
    ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "Shared", KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "Shared\\Plain", KEY_READ, &plain), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "Counter"), 2u * kRounds) << "an increment was lost";
    RegKeyInfo info, plain_info;
    ASSERT_EQ(reg_query_info_key(key, &info), ERROR_SUCCESS);
    ASSERT_EQ(reg_query_info_key(plain, &plain_info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, 2u * kRounds + 1);
    EXPECT_EQ(plain_info.values, 2u * kRounds);
    for (int id : {1, 2})
        for (int i = 0; i < kRounds; i += 37) {
            std::string own = "p" + std::to_string(id) + "-" + std::to_string(i);
            EXPECT_EQ(read_dword(key, own), static_cast<uint32_t>(i)) << own;
            EXPECT_EQ(read_dword(plain, own), static_cast<uint32_t>(i)) << own;
        }
    reg_close_key(key);
    reg_close_key(plain);
}

TEST_F(RegistryProcesses, ATransactionKilledHalfWayLeavesTheOldTree)
{
    RegKey config;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell\\Main\\Config", KEY_ALL_ACCESS,
                             &config),
              ERROR_SUCCESS);
    for (const char* device : {"Devices\\Imager A", "Devices\\Imager B\\Setups\\1"}) {
        RegKey d;
        ASSERT_EQ(reg_create_key(config, device, KEY_ALL_ACCESS, &d), ERROR_SUCCESS);
        const char units[] = "Millimeters";
        ASSERT_EQ(reg_set_value(d, "Units", REG_SZ, units, sizeof units), ERROR_SUCCESS);
        reg_close_key(d);
    }
    reg_close_key(config);
    RegText before;
    ASSERT_EQ(export_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane Quenbry\\Shell", &before), ERROR_SUCCESS);

    // The child replaces the tree in one transaction and is killed before it commits.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = run_child([&] {
        if (registry_open_store(db_) != ERROR_SUCCESS)
            return 11;
        RegTransaction t;
        RegKey shell, fresh;
        if (t.begin() != ERROR_SUCCESS ||
            reg_open_key_transacted(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", KEY_ALL_ACCESS,
                                    &shell, t) != ERROR_SUCCESS ||
            reg_delete_tree(shell, "Main") != ERROR_SUCCESS ||
            reg_create_key(shell, "Main\\Config\\Devices\\Half", KEY_ALL_ACCESS, &fresh) != ERROR_SUCCESS)
            return 12;
        const char units[] = "Inches";
        if (reg_set_value(fresh, "Units", REG_SZ, units, sizeof units) != ERROR_SUCCESS)
            return 13;
        if (::write(ready[1], "r", 1) != 1)
            return 14;
        for (;;)
            ::pause();
    });
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::kill(child, SIGKILL);
    EXPECT_EQ(wait_child(child), 128 + SIGKILL);
    ::close(ready[0]);
    ::close(ready[1]);

    // Through this process's connection, and through a fresh one as after a restart.
    for (bool reopen : {false, true}) {
        if (reopen)
            registry_close_store();
        RegText after;
        ASSERT_EQ(export_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane Quenbry\\Shell", &after), ERROR_SUCCESS);
        EXPECT_EQ(format_reg_text(after), format_reg_text(before));
    }
    // The dead writer's lock went with it.
    RegTransaction t;
    ASSERT_EQ(t.begin(), ERROR_SUCCESS);
    EXPECT_EQ(t.commit(), ERROR_SUCCESS);
}

}  // namespace
