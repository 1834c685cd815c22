#include "platform/registry.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace vq::platform;
using vq::platform::test::TempDir;

namespace {

// A private store per test; every test of this file starts from an empty registry.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        registry_close_store();
    }
    void TearDown() override
    {
        for (RegKey k : open_)
            reg_close_key(k);
        registry_close_store();
    }

    RegKey create(RegKey root, std::string_view path, uint32_t access = KEY_ALL_ACCESS)
    {
        RegKey key;
        EXPECT_EQ(reg_create_key(root, path, access, &key), ERROR_SUCCESS) << path;
        open_.push_back(key);
        return key;
    }
    RegKey open(RegKey root, std::string_view path, uint32_t access)
    {
        RegKey key;
        EXPECT_EQ(reg_open_key(root, path, access, &key), ERROR_SUCCESS) << path;
        open_.push_back(key);
        return key;
    }
    void set(RegKey key, std::string_view name, uint32_t type, std::string_view data)
    {
        ASSERT_EQ(reg_set_value(key, name, type, data.data(), static_cast<uint32_t>(data.size())), ERROR_SUCCESS);
    }
    std::string get(RegKey key, std::string_view name, uint32_t* type = nullptr)
    {
        std::vector<uint8_t> data;
        EXPECT_EQ(reg_query_value(key, name, type, &data), ERROR_SUCCESS) << name;
        return std::string(data.begin(), data.end());
    }

    TempDir dir_;
    std::vector<RegKey> open_;
};

TEST_F(Registry, ValuesOfEveryTypeReadBackAsWritten)
{
    uint32_t disposition = 0;
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", KEY_ALL_ACCESS, &key,
                             &disposition),
              ERROR_SUCCESS);
    open_.push_back(key);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegKey again;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", KEY_ALL_ACCESS, &again,
                             &disposition),
              ERROR_SUCCESS);
    open_.push_back(again);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    const uint8_t dword[4] = {0x1A, 0, 0, 0x80};
    struct {
        const char* name;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"Count", REG_DWORD, std::string(reinterpret_cast<const char*>(dword), 4)},
        {"Units", REG_SZ, std::string("Inches\0", 7)},
        {"Path", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
        {"Engine 1", REG_MULTI_SZ, std::string("Plugin\0Plugin\0\0", 15)},
        {"Block", REG_BINARY, std::string("\x00\x01\xFF\x00", 4)},
        {"Empty", REG_BINARY, std::string()},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    for (const auto& c : cases)
        set(key, c.name, c.type, c.data);
    for (const auto& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(get(again, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }

    // RegQueryValueEx's buffer rules.
    uint32_t size = 0, type = 0;
    EXPECT_EQ(reg_query_value(key, "Units", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 7u);
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(reg_query_value(key, "Units", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    char exact[7];
    EXPECT_EQ(reg_query_value(key, "Units", &type, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(exact, 7), std::string("Inches\0", 7));
    EXPECT_EQ(reg_query_value(key, "Units", &type, exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg_query_value(key, "Absent", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // The two roots are apart.
    RegKey user;
    EXPECT_EQ(reg_open_key(HKEY_CURRENT_USER, "SOFTWARE\\Veltrane Quenbry\\Shell", KEY_READ, &user),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling)
{
    RegKey key = create(HKEY_LOCAL_MACHINE, "Software\\Maker");
    set(key, "TopMargin", REG_DWORD, std::string("\1\0\0\0", 4));
    set(key, "topmargin", REG_DWORD, std::string("\2\0\0\0", 4));
    set(key, "Units", REG_SZ, std::string("mm\0", 3));

    RegKey upper = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\MAKER", KEY_READ);
    EXPECT_EQ(get(upper, "TOPMARGIN"), std::string("\2\0\0\0", 4));
    std::string name;
    ASSERT_EQ(reg_enum_value(upper, 0, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, "TopMargin");
    ASSERT_EQ(reg_enum_value(upper, 1, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, "Units");
    EXPECT_EQ(reg_enum_value(upper, 2, &name), ERROR_NO_MORE_ITEMS);

    uint32_t disposition = 0;
    RegKey same;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\maker", KEY_READ, &same, &disposition),
              ERROR_SUCCESS);
    open_.push_back(same);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegKey software = open(HKEY_LOCAL_MACHINE, "software", KEY_READ);
    ASSERT_EQ(reg_enum_key(software, 0, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, "Maker");
    EXPECT_EQ(reg_enum_key(software, 1, &name), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, EachHandleKeepsItsAccessMode)
{
    RegKey all = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes\\Sub");
    set(all, "v", REG_SZ, std::string("x\0", 2));
    RegKey read = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes", KEY_READ);
    RegKey write = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes", KEY_WRITE);
    RegKey both = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes", KEY_ALL_ACCESS);
    const uint32_t one = 1;

    using Op = std::function<uint32_t(RegKey)>;
    struct {
        const char* what;
        Op op;
        bool read_ok, write_ok;
    } ops[] = {
        {"set a value", [&](RegKey k) { return reg_set_value(k, "n", REG_DWORD, &one, 4); }, false, true},
        {"create a sub-key",
         [&](RegKey k) {
             RegKey sub;
             uint32_t r = reg_create_key(k, "New", KEY_READ, &sub);
             reg_close_key(sub);
             return r;
         },
         false, true},
        {"query a value",
         [&](RegKey k) {
             uint32_t size = 0;
             return reg_query_value(k, "n", nullptr, nullptr, &size);
         },
         true, false},
        {"enumerate values", [&](RegKey k) { std::string n; return reg_enum_value(k, 0, &n); }, true, false},
        {"enumerate sub-keys", [&](RegKey k) { std::string n; return reg_enum_key(k, 0, &n); }, true, false},
        {"read key information", [&](RegKey k) { RegKeyInfo i; return reg_query_info_key(k, &i); }, true, false},
        {"delete a value", [&](RegKey k) { return reg_delete_value(k, "n"); }, false, true},
        {"delete a tree", [&](RegKey k) { return reg_delete_tree(k, "Sub"); }, false, false},
    };
    for (const auto& o : ops) {
        EXPECT_EQ(o.op(read), o.read_ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << "read handle: " << o.what;
        EXPECT_EQ(o.op(write), o.write_ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << "write handle: " << o.what;
    }
    // The read-write handle may do everything, in the same order.
    for (const auto& o : ops)
        EXPECT_EQ(o.op(both), ERROR_SUCCESS) << "read-write handle: " << o.what;
    EXPECT_EQ(reg_delete_key(read, "New"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg_delete_key(write, "New"), ERROR_SUCCESS);
}

TEST_F(Registry, EnumerationByIndexAndKeyInformation)
{
    RegKey key = create(HKEY_CURRENT_USER, "Enum");
    for (const char* sub : {"beta", "Alpha", "gamma-long-name"})
        create(key, sub);
    set(key, "second", REG_BINARY, std::string(10, 'b'));
    set(key, "a", REG_SZ, std::string("x\0", 2));

    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; reg_enum_key(key, i, &name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma-long-name"}));

    char buffer[6];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(reg_enum_key(key, 0, buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "Alpha");
    EXPECT_EQ(size, 5u);
    size = sizeof buffer;
    EXPECT_EQ(reg_enum_key(key, 2, buffer, &size), ERROR_MORE_DATA);
    size = sizeof buffer;
    EXPECT_EQ(reg_enum_key(key, 3, buffer, &size), ERROR_NO_MORE_ITEMS);

    // Values come in the order they were made, with RegEnumValue's buffer rules.
    char value_name[8];
    uint32_t name_size = sizeof value_name, type = 0, data_size = 4;
    uint8_t data[16];
    EXPECT_EQ(reg_enum_value(key, 0, value_name, &name_size, &type, data, &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(data_size, 10u);
    name_size = sizeof value_name;
    data_size = sizeof data;
    EXPECT_EQ(reg_enum_value(key, 0, value_name, &name_size, &type, data, &data_size), ERROR_SUCCESS);
    EXPECT_STREQ(value_name, "second");
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data_size, 10u);

    RegKeyInfo info;
    ASSERT_EQ(reg_query_info_key(key, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.sub_keys, 3u);
    EXPECT_EQ(info.max_sub_key_len, 15u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.max_value_name_len, 6u);
    EXPECT_EQ(info.max_value_len, 10u);
    RegKey leaf = open(key, "beta", KEY_READ);
    ASSERT_EQ(reg_query_info_key(leaf, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.sub_keys + info.values + info.max_sub_key_len + info.max_value_len, 0u);
}

TEST_F(Registry, DeletingKeysAndTrees)
{
    RegKey root = create(HKEY_LOCAL_MACHINE, "Tree");
    set(root, "own", REG_SZ, std::string("kept?\0", 6));
    RegKey deep = create(root, "a\\b\\c");
    set(deep, "v", REG_SZ, std::string("x\0", 2));
    create(root, "d");

    EXPECT_EQ(reg_delete_key(root, "a"), ERROR_ACCESS_DENIED) << "a key with sub-keys";
    EXPECT_EQ(reg_delete_key(root, "d"), ERROR_SUCCESS);
    EXPECT_EQ(reg_delete_key(root, "d"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg_delete_tree(root, "a\\b"), ERROR_SUCCESS);
    // A handle to a key that is gone says so.
    std::string name;
    EXPECT_EQ(reg_enum_value(deep, 0, &name), ERROR_KEY_DELETED);
    RegKey a = open(root, "a", KEY_READ);
    EXPECT_EQ(reg_enum_key(a, 0, &name), ERROR_NO_MORE_ITEMS);

    create(root, "x\\y");
    EXPECT_EQ(reg_delete_tree(root, ""), ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(reg_query_info_key(root, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.sub_keys, 0u);
    EXPECT_EQ(info.values, 0u) << "an empty path takes the key's own values too";
    EXPECT_EQ(reg_delete_tree(root, "absent"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, PathsAndHandlesAreChecked)
{
    RegKey key;
    struct {
        const char* path;
        uint32_t expected;
    } cases[] = {
        {"A\\B\\", ERROR_SUCCESS},
        {"\\A", ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME},
        {"Tab\tName", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, c.path, KEY_READ, &key), c.expected) << c.path;
        reg_close_key(key);
    }
    std::string longest(REG_MAX_KEY_NAME, 'k');
    EXPECT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, longest, KEY_READ, &key), ERROR_SUCCESS);
    reg_close_key(key);
    EXPECT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, longest + "k", KEY_READ, &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "A\\B", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg_close_key(key), ERROR_SUCCESS);
    EXPECT_EQ(reg_close_key(key), ERROR_INVALID_HANDLE);
    std::string name;
    EXPECT_EQ(reg_enum_key(key, 0, &name), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg_enum_key(RegKey(), 0, &name), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg_close_key(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, TransactionsCommitAllOrNothing)
{
    RegKey config = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell\\Config");
    set(config, "Units", REG_SZ, std::string("Inches\0", 7));
    create(config, "Devices\\Old");

    {
        RegTransaction t;
        ASSERT_EQ(t.begin(), ERROR_SUCCESS);
        RegKey shell;
        ASSERT_EQ(reg_open_key_transacted(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell", KEY_ALL_ACCESS, &shell, t),
                  ERROR_SUCCESS);
        open_.push_back(shell);
        ASSERT_EQ(reg_delete_tree(shell, "Config"), ERROR_SUCCESS);
        // Keys opened below a transacted key act in the transaction too.
        RegKey fresh = create(shell, "Config\\Devices\\New");
        set(fresh, "Type", REG_SZ, std::string("Plugin\0", 7));

        // Outside the transaction the old tree is still all there.
        RegKey outside = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell\\Config\\Devices\\Old", KEY_READ);
        EXPECT_EQ(get(config, "Units"), std::string("Inches\0", 7));
        EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell\\Config\\Devices\\New", KEY_READ, &outside),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(t.rollback(), ERROR_SUCCESS);
        EXPECT_EQ(reg_set_value(fresh, "x", REG_NONE, nullptr, 0), ERROR_TRANSACTION_NOT_ACTIVE);
        EXPECT_EQ(t.commit(), ERROR_TRANSACTION_NOT_ACTIVE);
    }
    EXPECT_EQ(get(config, "Units"), std::string("Inches\0", 7)) << "rolled back";

    {
        RegTransaction t;
        ASSERT_EQ(t.begin(), ERROR_SUCCESS);
        RegKey shell;
        ASSERT_EQ(reg_create_key_transacted(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell", KEY_ALL_ACCESS, &shell, t),
                  ERROR_SUCCESS);
        open_.push_back(shell);
        ASSERT_EQ(reg_delete_tree(shell, "Config"), ERROR_SUCCESS);
        RegKey fresh = create(shell, "Config\\Devices\\New");
        set(fresh, "Type", REG_SZ, std::string("Plugin\0", 7));
        ASSERT_EQ(t.commit(), ERROR_SUCCESS);
    }
    std::string units;
    EXPECT_EQ(reg_query_value(config, "Units", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegKey now = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell\\Config\\Devices\\New", KEY_READ);
    EXPECT_EQ(get(now, "Type"), std::string("Plugin\0", 7));
    RegKey old;
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shell\\Config\\Devices\\Old", KEY_READ, &old),
              ERROR_FILE_NOT_FOUND);

    // A transaction dropped without commit leaves nothing behind.
    {
        RegTransaction t;
        ASSERT_EQ(t.begin(), ERROR_SUCCESS);
        RegKey k;
        ASSERT_EQ(reg_create_key_transacted(HKEY_CURRENT_USER, "Dropped", KEY_ALL_ACCESS, &k, t), ERROR_SUCCESS);
        reg_close_key(k);
    }
    RegKey dropped;
    EXPECT_EQ(reg_open_key(HKEY_CURRENT_USER, "Dropped", KEY_READ, &dropped), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, StoreFileIsPrivateAndWal)
{
    create(HKEY_LOCAL_MACHINE, "Touch");
    const std::filesystem::path db = dir_ / "registry.db";
    EXPECT_EQ(registry_path(), db);
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (::stat((db.string() + "-wal").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    sqlite3* peek = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &peek, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(peek, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(peek);
}

TEST_F(Registry, DamagedOrForeignFilesAreReportedNeverReplaced)
{
    // A healthy store, then damaged in the middle of its pages.
    const std::filesystem::path healthy = dir_ / "damaged.db";
    ASSERT_EQ(registry_open_store(healthy), ERROR_SUCCESS);
    RegKey key = create(HKEY_LOCAL_MACHINE, "Data");
    set(key, "big", REG_BINARY, std::string(20000, 'x'));
    for (RegKey k : open_)
        reg_close_key(k);
    open_.clear();
    registry_close_store();
    {
        int fd = ::open(healthy.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string junk(4096, '\xA5');
        ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 4096), 4096);
        ::close(fd);
    }

    struct Case {
        const char* what;
        std::filesystem::path file;
        std::string content;  // written first unless empty
    } cases[] = {
        {"damaged pages", healthy, ""},
        {"not a database", dir_ / "text.db", std::string(8192, 'T')},
        {"another database", dir_ / "other.db", ""},
    };
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "other.db").c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE jobs(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }
    for (const auto& c : cases) {
        if (!c.content.empty())
            std::ofstream(c.file, std::ios::binary) << c.content;
        std::ifstream in(c.file, std::ios::binary);
        std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        std::string error;
        EXPECT_EQ(registry_open_store(c.file, &error), ERROR_BADDB) << c.what;
        EXPECT_NE(error.find(c.file.string()), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(registry_failure_text().find(c.file.string()), std::string::npos) << c.what;

        // The roots report the same when the file is the configured one.
        ::setenv("VQ_REGISTRY", c.file.c_str(), 1);
        registry_close_store();
        RegKey k;
        EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "", KEY_READ, &k), ERROR_BADDB) << c.what;

        std::ifstream again(c.file, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, before) << c.what << ": the file must be left as it was";
    }
}

}  // namespace

namespace {

// A store named in a folder that does not exist is refused, and no folder is made for it:
// a mistyped $VQ_REGISTRY must not start an empty registry somewhere new.
TEST_F(Registry, AStoreInAMissingFolderIsRefusedAndNothingIsMade)
{
    const std::filesystem::path missing = dir_ / "no" / "such" / "registry.db";
    std::string error;
    EXPECT_EQ(registry_open_store(missing, &error), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(error.find((dir_ / "no" / "such").string()), std::string::npos) << error;
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;

    ::setenv("VQ_REGISTRY", missing.c_str(), 1);
    registry_close_store();
    RegKey k;
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "", KEY_READ, &k), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(registry_failure_text().find("does not exist"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

}  // namespace

namespace {

// Commits that fail for real, each in a child: a file-size limit (a full disk) and a store
// file or folder the writer may not change. The result and the store's failure text say
// so, the tree is as it was and no file is left beside the store.
TEST_F(Registry, FailedCommitsLeaveTheTreeAsItWas)
{
    using vq::platform::test::become_other_user;
    using vq::platform::test::limit_file_size;
    using vq::platform::test::other_user;
    using vq::platform::test::run_child;
    using vq::platform::test::wait_child;
    struct Case {
        const char* name;
        mode_t fileMode;
        bool folderWritable;  // by the writer
        bool otherUser;
        bool sizeLimit;
    };
    const Case cases[] = {
        {"a file-size limit", 0644, true, false, true},
        {"a read-only file", 0444, true, true, false},
        {"a read-only folder", 0666, false, true, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::filesystem::path store = dir / "registry.db";
        ASSERT_EQ(registry_open_store(store), ERROR_SUCCESS);
        {
            RegKey kept;
            ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS, &kept), ERROR_SUCCESS);
            ASSERT_EQ(reg_set_value(kept, "v", REG_SZ, "old", 4), ERROR_SUCCESS);
            reg_close_key(kept);
        }
        registry_close_store();
        ASSERT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"registry.db"});
        ASSERT_EQ(::chmod(store.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderWritable ? 0777 : 0755), 0);
        if (!c.folderWritable && ::geteuid() != 0) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        }
        if (c.otherUser && c.fileMode == 0666) {
            ASSERT_EQ(::chown(store.c_str(), other_user(), static_cast<gid_t>(-1)), 0);
        }

        const int result = wait_child(run_child([&] {
            if (c.otherUser && !become_other_user())
                return 90;
            if (c.sizeLimit)
                limit_file_size(16384);
            uint32_t r = registry_open_store(store);
            if (r == ERROR_SUCCESS) {
                RegTransaction transaction;
                r = transaction.begin();
                RegKey key;
                if (r == ERROR_SUCCESS)
                    r = reg_create_key_transacted(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept\\New", KEY_ALL_ACCESS, &key,
                                                  transaction);
                const std::string big(256 * 1024, 'b');
                if (r == ERROR_SUCCESS)
                    r = reg_set_value(key, "big", REG_BINARY, big.data(), static_cast<uint32_t>(big.size()));
                if (r == ERROR_SUCCESS)
                    r = transaction.commit();
            }
            const bool told = registry_failure_text().find(store.string()) != std::string::npos;
            registry_close_store();
            if (r == ERROR_SUCCESS)
                return 91;
            return told ? 0 : 92;
        }));
        EXPECT_EQ(result, 0) << c.name << " (91: committed, 92: no failure text naming the store)";

        ::chmod(dir.path().c_str(), 0755);
        ::chmod(store.c_str(), 0644);
        ASSERT_EQ(registry_open_store(store), ERROR_SUCCESS) << c.name;
        RegKey kept;
        ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_READ, &kept), ERROR_SUCCESS) << c.name;
        std::vector<uint8_t> value;
        EXPECT_EQ(reg_query_value(kept, "v", nullptr, &value), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(std::string(value.begin(), value.end()), std::string("old", 4)) << c.name;
        RegKey added;
        EXPECT_EQ(reg_open_key(kept, "New", KEY_READ, &added), ERROR_FILE_NOT_FOUND) << c.name;
        reg_close_key(kept);
        registry_close_store();
        EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"registry.db"}) << c.name;
    }
}

}  // namespace
