/*
 * Tests the session that hands out a device configuration to many readers and one writer at a time
 * and keeps it in two stores, the registry and a backup file in the plug-in folder. A writer
 * changes a private copy; unlocking it with a commit stores it in both places and makes it the
 * database that new readers get. Opening tries the configuration server, then the backup file,
 * then the registry. The tests compare both stores and the memory after normal, refused, failed
 * and killed commits, partly in forked processes. Stores carry over between cases of one test, so
 * the cases that need a clean start delete them first.
 */
#include "shell/base/config_db_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/plugin_harness.h"
#include "platform/registry.h"
#include "shell/base/ps_archive.h"
#include "platform/tests/test_support.h"
#include "shell/base/tests/config_db_fixture.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
namespace pf = vq::platform;
using harness::CAPluginConfigDB;

// Compared whole with the session's last error, so the line end is part of the text. This one
// means that no database was found; the next means that one was there and could not be read.
const std::string kInvalid = "Device Configuration Invalid or Does Not Exist\n";
const std::string kNoInput = "RIP Config Input not available";

using harness::test::read_text;
using harness::test::write_text;

// The database as the configuration server gives it: its values at the top level.
std::string server_text(CAPluginConfigDB& db)
{
    // Unlike backup_text, this opens no "Config" group; a server text wrapped in one would have
    // another layout.
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    db.Archive(ar);
    return text;
}

// A configuration server whose answer is set by the test. It can fail in two ways, by its result
// or by raising an error, and the session must handle both.
class FakeServer : public ConfigServerSource {
public:
    pf::HRESULT result = pf::S_OK;
    std::string text;
    // When set, the failure code leaves Read as a raised COM error and the caller gets no return
    // value.
    bool raise = false;
    // The names asked for, in order, so that a test can also see how often the server was used.
    std::vector<std::string> asked;

    pf::HRESULT Read(const char* name, std::string& out) override
    {
        asked.emplace_back(name);
        if (raise)
            pf::com_issue_error(result);
        // The text is handed over even with a failing result, so a session that looked at the text
        // before the result would load it.
        out = text;
        return result;
    }
};

// A session reference released with the holder.
class Session {
public:
    Session() = default;
    // Releases the reference also when an ASSERT leaves the test early.
    ~Session() { reset(); }
    // A copy would release the same reference a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CConfigDBSession** out()
    {
        // The old reference is given up first, because Open is about to overwrite the pointer.
        reset();
        return &session_;
    }
    CConfigDBSession* operator->() const { return session_; }
    CConfigDBSession* get() const { return session_; }
    void reset()
    {
        // The pointer is null before the first Open and after a refused one.
        if (session_)
            session_->Release();
        session_ = nullptr;
    }

private:
    CConfigDBSession* session_ = nullptr;
};

class SessionTest : public test::ConfigFixture {
protected:
    harness::CAPluginHarness harness;
    // The session's backup file lies inside the plug-in folder, next to the plug-ins. The path is
    // built from a member of the base class, which exists by the time this one is initialised.
    fs::path backup = plugins / "DeviceBackup";

    void SetUp() override
    {
        ConfigFixture::SetUp();
        // The base fixture must have filled the plug-in folder first; the databases that the tests
        // build themselves need this harness for their drivers.
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
    }

    pf::HRESULT open(Session& session, ConfigServerSource* source = nullptr, const char* name = "Plugin")
    {
        // Goes through out(), so a Session that is used again lets go of its former session.
        return CConfigDBSession::Open(session.out(), name, plugins.c_str(), source);
    }

    // The names of the devices a reader sees.
    std::vector<std::string> read_devices(CConfigDBSession* session)
    {
        CShellConfigDB* db = nullptr;
        // A timeout of 0 is enough for a reader, which does not wait for a writer. The copy is
        // given back before the return, so this helper leaves no reader that could hold up a
        // commit.
        EXPECT_EQ(session->Lock(&db, false, 0), pf::S_OK);
        if (!db)
            return {};
        std::vector<std::string> names = test::device_names(*db);
        EXPECT_EQ(session->Unlock(db, false), pf::S_OK);
        return names;
    }

    // A database holding one device of that name.
    void make_db(CAPluginConfigDB& db, const char* device)
    {
        // Adds to what the database already holds and does not clear it, so commits in a row
        // collect devices.
        ASSERT_NE(db.AddImageDevice(device, "imgr", "Drum", "", ""), nullptr);
    }

    // Commits a database through a writer, with `change` applied to the writer's copy.
    template <typename F>
    pf::HRESULT commit(CConfigDBSession* session, F change)
    {
        // The change is made to the writer's own copy and is seen by readers once Unlock commits
        // it. The result is that of Unlock, where storing takes place, so a failed store shows up
        // here.
        CShellConfigDB* writer = nullptr;
        EXPECT_EQ(session->Lock(&writer, true, 0), pf::S_OK);
        if (!writer)
            return pf::E_FAIL;
        change(*writer);
        return session->Unlock(writer, true);
    }

    std::vector<std::string> registry_devices(const char* session = "Plugin")
    {
        // Reads the registry directly and not through a session, since a session would prefer the
        // backup file. An unreadable store gives a name that no test uses, which keeps it apart
        // from a store without devices.
        CAPluginConfigDB db(&harness);
        harness::CAPluginArchive ar;
        if (!ar.Create(pf::HKEY_LOCAL_MACHINE, test::kBase, 0, 1) || !ar.SubGroup(session) || !ar.SubGroup("Config") ||
            !db.Archive(ar))
            return {"(unreadable)"};
        return test::device_names(db);
    }
};

TEST_F(SessionTest, OpenRefusesAMissingNameAndAFolderWithoutPlugIns)
{
    const fs::path empty = folder.path() / "empty";
    fs::create_directories(empty);
    struct Case {
        const char* name;
        fs::path folder;
        pf::HRESULT result;
        std::string error;
    };
    const Case cases[] = {
        {nullptr, plugins, pf::E_INVALIDARG, "No configuration database name!"},
        {"", plugins, pf::E_INVALIDARG, "No configuration database name!"},
        {"Plugin", empty, pf::E_FAIL, "Initialization error: There are no output device plugins installed !"},
        {"Plugin", folder.path() / "missing", pf::E_FAIL,
         "Initialization error: There are no output device plugins installed !"},
    };
    for (const Case& c : cases) {
        // The pointer starts with a non-null value that is no session, so the null check shows
        // that a refused Open clears it.
        CConfigDBSession* session = reinterpret_cast<CConfigDBSession*>(this);
        EXPECT_EQ(CConfigDBSession::Open(&session, c.name, c.folder.c_str(), nullptr), c.result) << c.folder;
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(CConfigDBSession::GetLastSessionError(), c.error);
    }
}

TEST_F(SessionTest, StartUpTakesTheServerThenTheBackupFileThenTheRegistry)
{
    // Three databases with one device each, so the name of the device tells which source was
    // taken.
    CAPluginConfigDB fromServer(&harness), fromBackup(&harness), fromRegistry(&harness);
    make_db(fromServer, "Server");
    make_db(fromBackup, "Backup");
    make_db(fromRegistry, "Registry");
    FakeServer server;
    server.text = server_text(fromServer);
    FakeServer failing;
    failing.result = pf::E_ACCESSDENIED;

    struct Case {
        const char* name;
        FakeServer* source;
        bool backupFile;
        bool registry;
        std::string device;
    };
    const Case cases[] = {
        {"server first", &server, true, true, "Server"},
        {"then the backup file", nullptr, true, true, "Backup"},
        {"a failing server is passed over", &failing, true, true, "Backup"},
        {"then the registry", nullptr, false, true, "Registry"},
    };
    for (const Case& c : cases) {
        // Opening from the server writes both stores, so what one case leaves behind would answer
        // for a missing source in the next.
        fs::remove(backup);
        pf::reg_delete_tree(key(test::kBase), "");
        if (c.backupFile)
            write_text(backup, test::backup_text(fromBackup));
        if (c.registry)
            store_in_registry(fromRegistry);
        Session session;
        EXPECT_EQ(open(session, c.source), pf::S_OK) << c.name;
        EXPECT_EQ(CConfigDBSession::GetLastSessionError(), "") << c.name;
        EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{c.device}) << c.name;
    }
    // One entry, because a single case uses this server. It is asked for "ConfigDB" and not for
    // the session's name "Plugin".
    EXPECT_EQ(server.asked, std::vector<std::string>{"ConfigDB"});
    // The server's database was committed at once: both stores hold it.
    EXPECT_EQ(registry_devices(), std::vector<std::string>{"Registry"});  // the last case's
    Session session;
    // Both stores may hold older data here. Opening with the server replaces them without a
    // separate commit by the caller.
    EXPECT_EQ(open(session, &server), pf::S_OK);
    EXPECT_EQ(registry_devices(), std::vector<std::string>{"Server"});
    EXPECT_EQ(read_text(backup), test::backup_text(fromServer));
}

TEST_F(SessionTest, ACommitStoresBothCopiesAndEachReloadsTheWholeDatabase)
{
    Session first;
    // The result is a failure, yet the session exists and can be used: it reads as empty and
    // accepts the first commit.
    EXPECT_EQ(open(first), CONFIG_E_FAILED);  // nothing stored yet
    EXPECT_EQ(CConfigDBSession::GetLastSessionError(), kInvalid);
    EXPECT_EQ(read_devices(first.get()), std::vector<std::string>{});
    EXPECT_EQ(commit(first.get(), [](CShellConfigDB& db) { test::fill_database(db); }), pf::S_OK);

    // Filled by the same function but never passed through a session, so it gives the expected
    // text and registry tree independently of the code under test.
    CAPluginConfigDB reference(&harness);
    test::fill_database(reference);
    const std::string text = test::backup_text(reference);
    EXPECT_EQ(read_text(backup), text);
    // Stored under another session name, beside the real one, so that the two registry trees can
    // be compared value by value.
    store_in_registry(reference, "Reference");
    const auto expected = dump(std::string(test::kBase) + "\\Reference\\Config");
    EXPECT_EQ(dump(std::string(test::kBase) + "\\Plugin\\Config"), expected);
    first.reset();

    FakeServer server;
    server.text = server_text(reference);
    // The order matters. The backup file is read first and is then deleted, so that the next step
    // has to use the registry. The server step commits to both stores, which is why the file must
    // be back with the same text after the loop.
    for (const char* source : {"backup file", "registry", "server"}) {
        if (std::string(source) == "registry")
            fs::remove(backup);
        Session session;
        EXPECT_EQ(open(session, std::string(source) == "server" ? &server : nullptr), pf::S_OK) << source;
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, false, 0), pf::S_OK);
        EXPECT_EQ(db->committed, 1);
        // The whole database is compared as text, and the direct checks below it read a few values
        // through the interface that other code uses.
        EXPECT_EQ(test::backup_text(*db), text) << source;
        const harness::CAImagerConfig* drum = db->FindDevice("Imager (One)");
        ASSERT_NE(drum, nullptr) << source;
        EXPECT_EQ(drum->muxInput, "3");
        EXPECT_EQ(drum->LookupSetup("PSet  1", 0)->page.GetXResolution(), 1270);
        session->Unlock(db, false);
        // Loading must leave the registry tree as it was, and the database from the server must
        // store to the same tree.
        EXPECT_EQ(dump(std::string(test::kBase) + "\\Plugin\\Config"), expected) << source;
    }
    EXPECT_EQ(read_text(backup), text);
}

// A stored configuration that cannot be read stays as it is: the session opens empty and
// refuses to commit over it, until the configuration server supplies a good one.
TEST_F(SessionTest, AConfigurationThatFailedToLoadIsNeverCommittedOver)
{
    CAPluginConfigDB stored(&harness);
    make_db(stored, "Stored");
    struct Case {
        const char* name;
        const char* backupText;  // null: no file
        bool registryDevices;
        std::string error;
    };
    // In each case the registry holds a good database, and it is still not used: a backup file
    // that is present but can't be read stops the start-up instead of being passed over. Falling
    // through would let the next commit replace the damaged file.
    const Case cases[] = {
        {"an empty backup file", "", true, kNoInput},
        {"a backup file of no tokens", "\xEF\xBB\xBF garbage", true, kNoInput},
        {"a backup file without its devices", "/Config << /Units (Inches) >> ", true, kNoInput},
    };
    for (const Case& c : cases) {
        fs::remove(backup);
        pf::reg_delete_tree(key(test::kBase), "");
        store_in_registry(stored);
        if (!c.registryDevices) {
            ASSERT_EQ(pf::reg_delete_tree(key(std::string(test::kBase) + "\\Plugin\\Config"), "Devices"),
                      pf::ERROR_SUCCESS);
        }
        if (c.backupText)
            write_text(backup, c.backupText);
        // Taken before the session is opened, so it shows changes made by opening as well as by
        // the refused commit.
        const auto registryBefore = dump(test::kBase);

        Session session;
        EXPECT_EQ(open(session), CONFIG_E_FAILED) << c.name;
        EXPECT_EQ(CConfigDBSession::GetLastSessionError(), c.error) << c.name;
        EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{}) << c.name;
        // The refusal covers memory too: "Lost" does not appear to readers afterwards, and the
        // last error still gives the reason for the failed load.
        EXPECT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Lost"); }), CONFIG_E_FAILED)
            << c.name;
        EXPECT_EQ(CConfigDBSession::GetLastSessionError(), c.error) << c.name;
        EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(dump(test::kBase), registryBefore) << c.name;
        EXPECT_EQ(fs::exists(backup), c.backupText != nullptr) << c.name;
        if (c.backupText) {
            EXPECT_EQ(read_text(backup), c.backupText) << c.name;
        }

        // A good database from the server is committed over it.
        FakeServer server;
        // A good load lifts the refusal for the same session, so the commit after it goes through
        // without reopening.
        server.text = server_text(stored);
        EXPECT_EQ(session->LoadFromServer(&server), pf::S_OK) << c.name;
        EXPECT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Added"); }), pf::S_OK) << c.name;
        // The device from the server and the one added later are both there, so the second writer
        // started from the loaded database and not from the empty one.
        EXPECT_EQ(registry_devices(), (std::vector<std::string>{"Added", "Stored"})) << c.name;
    }
    // A missing backup file is no failure: the registry is read.
    fs::remove(backup);
    Session session;
    // The registry was last written by the final case of the loop, which is where the two devices
    // come from.
    EXPECT_EQ(open(session), pf::S_OK);
    EXPECT_EQ(read_devices(session.get()), (std::vector<std::string>{"Added", "Stored"}));
}

// A Config key left without a database (a bare key, values without "Devices", an empty
// "Devices" group) holds nothing to keep: the operator may store a configuration over it.
TEST_F(SessionTest, AnEmptyStoredConfigurationIsCommittedOver)
{
    const std::string config = std::string(test::kBase) + "\\Plugin\\Config";
    // Three shapes of a Config key that hold no device. They must be told apart from a damaged
    // configuration, over which a commit is refused.
    struct Case {
        const char* name;
        bool units;    // a value in Config
        bool devices;  // an empty Devices group
    };
    const Case cases[] = {
        {"a bare Config key", false, false},
        {"values without Devices", true, false},
        {"an empty Devices group and no values", false, true},
    };
    for (const Case& c : cases) {
        fs::remove(backup);
        pf::reg_delete_tree(key(test::kBase), "");
        pf::RegKey k;
        ASSERT_EQ(pf::reg_create_key(pf::HKEY_LOCAL_MACHINE, config, pf::KEY_ALL_ACCESS, &k), pf::ERROR_SUCCESS);
        if (c.units) {
            // The length of 7 is the six letters of "Inches" and the terminator.
            ASSERT_EQ(pf::reg_set_value(k, "Units", pf::REG_SZ, "Inches", 7), pf::ERROR_SUCCESS);
        }
        pf::reg_close_key(k);
        if (c.devices) {
            ASSERT_EQ(pf::reg_create_key(pf::HKEY_LOCAL_MACHINE, config + "\\Devices", pf::KEY_ALL_ACCESS, &k),
                      pf::ERROR_SUCCESS);
            pf::reg_close_key(k);
        }

        Session session;
        // The result is left open; what counts is that the session reads as empty and takes the
        // commit that follows.
        open(session);
        EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "First"); }), pf::S_OK) << c.name;
        EXPECT_EQ(registry_devices(), std::vector<std::string>{"First"}) << c.name;
        EXPECT_TRUE(fs::exists(backup)) << c.name;
    }

}

TEST_F(SessionTest, AFailedRegistryCommitStillWritesTheBackupAndCommitsInMemory)
{
    // The registry takes no key name with a control character.
    const std::string name = "Bad\x01Name";
    Session session;
    // Nothing is stored under this name yet, so the first failure is that of an empty start. The
    // registry's refusal shows itself at the commit.
    EXPECT_EQ(open(session, nullptr, name.c_str()), CONFIG_E_FAILED);
    // The result is a failure because one store failed, but the change is not lost: readers see
    // "Kept" and the backup file holds it. A caller must not take this result to mean that the old
    // database is still in force.
    EXPECT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Kept"); }), CONFIG_E_FAILED);
    EXPECT_EQ(CConfigDBSession::GetLastSessionError(),
              std::string(test::kBase) + "\\" + name + ": Save confiuration registry failed!");
    EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{"Kept"});
    CAPluginConfigDB expected(&harness);
    make_db(expected, "Kept");
    EXPECT_EQ(read_text(backup), test::backup_text(expected));
    EXPECT_TRUE(subkeys(test::kBase).empty());  // the transaction left nothing behind
}

using platform::test::folder_entries;

// Commits that fail for real, each in a child: a file-size limit (a full disk) and a backup
// file or plug-in folder the shell may not change. The commit fails and says why, the
// registry tree and the backup file are as they were and no temporary file is left.
TEST_F(SessionTest, FailedCommitsLeaveBothStoresAsTheyWere)
{
    using platform::test::become_other_user;
    using platform::test::limit_file_size;
    // A failure to be produced in a child. The reason is the system's own wording and must appear
    // in the session's last error.
    struct Case {
        const char* name;
        bool backup;          // a backup file is there before
        mode_t backupMode;
        bool otherUser;
        bool sizeLimit;
        const char* reason;   // in the session's last error
    };
    const Case cases[] = {
        {"a file-size limit", true, 0644, false, true, "File too large"},
        {"a read-only backup file", true, 0444, true, false, "Permission denied"},
        {"a read-only plug-in folder", false, 0644, true, false, "Permission denied"},
    };
    // The writer must reach the plug-in folder, not write to it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(plugins.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(plugins.c_str(), 0755), 0);
    for (const Case& c : cases) {
        Session session;
        open(session);
        // The first step removes the device if an earlier case left one, so each case starts from
        // exactly one device, "Old".
        ASSERT_EQ(commit(session.get(), [&](CShellConfigDB& db) {
                      db.RemoveImageDevice("Old");
                      make_db(db, "Old");
                  }),
                  pf::S_OK)
            << c.name;
        // Without the file, the folder's own permissions decide whether a new one can be made.
        // With it, the file's mode is what stands in the way.
        if (!c.backup)
            fs::remove(backup);
        else
            ASSERT_EQ(::chmod(backup.c_str(), c.backupMode), 0);
        const std::string backupBefore = c.backup ? read_text(backup) : "";
        // The registry and the folder are recorded after the preparing commit and before the child
        // starts, so any difference later is the child's doing.
        const auto registryBefore = dump(test::kBase);
        const auto entriesBefore = folder_entries(plugins);
        // Root is stopped by nothing: the child writes as nobody, for whom the folder is
        // read-only; any other user makes it read-only for itself.
        if (!c.backup && ::geteuid() != 0) {
            ASSERT_EQ(::chmod(plugins.c_str(), 0555), 0);
        }

        // The size limit and the change of user can't be taken back easily, so they are confined
        // to a child. It has a copy of the open session and needs no start-up of its own.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child leaves with _exit on each path. A normal return would run the rest of the
            // test and the fixture's clean-up a second time, on the folder that the parent still
            // uses.
            if (c.otherUser && !become_other_user())
                ::_exit(90);
            if (c.sizeLimit)
                limit_file_size(1);
            const pf::HRESULT hr = commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "New"); });
            // The message must name the backup file as well as the reason, because the operator
            // has to know which file to look at.
            const std::string error = CConfigDBSession::GetLastSessionError();
            if (hr != CONFIG_E_FAILED)
                ::_exit(91);
            ::_exit(error.find(backup.string()) != std::string::npos && error.find(c.reason) != std::string::npos
                        ? 0
                        : 92);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": " << status << " (91: the commit did not fail, 92: the error does not say why)";
        // The registry is compared too, though the backup file is what failed: a commit stopped by
        // the file must not leave the new device in the registry.
        EXPECT_EQ(dump(test::kBase), registryBefore) << c.name;
        EXPECT_EQ(fs::exists(backup), c.backup) << c.name;
        if (c.backup) {
            EXPECT_EQ(read_text(backup), backupBefore) << c.name;
        }
        ::chmod(plugins.c_str(), 0755);
        // The list of names would show a temporary file left by the broken write. The folder is
        // made writable again first, so that the next case can commit.
        EXPECT_EQ(folder_entries(plugins), entriesBefore) << c.name;
        ::chmod(backup.c_str(), 0644);
    }
}

TEST_F(SessionTest, OneWriterAtATime)
{
    Session session;
    open(session);
    CShellConfigDB* first = nullptr;
    ASSERT_EQ(session->Lock(&first, true, 0), pf::S_OK);
    ASSERT_NE(first, nullptr);

    // Starts with a non-null value that is no database, so the null check shows that a timed-out
    // Lock clears it.
    CShellConfigDB* second = reinterpret_cast<CShellConfigDB*>(this);
    EXPECT_EQ(session->Lock(&second, true, 0), CONFIG_LOCK_TIMEOUT);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(session->Lock(&second, true, 20), CONFIG_LOCK_TIMEOUT);

    // A writer waiting without limit goes on with a fresh copy once the first gives its
    // copy back: without a commit, a copy of the old database; after one, of the new.
    for (bool withCommit : {false, true}) {
        // The waiter may reach Lock before or after the writer is given back. Both are right,
        // since it asks without a time limit, so the test needs no pause here.
        auto waiter = std::async(std::launch::async, [&] {
            CShellConfigDB* db = nullptr;
            const pf::HRESULT hr = session->Lock(&db, true, -1);
            return std::make_pair(hr, db);
        });
        make_db(*first, withCommit ? "Committed" : "Dropped");
        // The first copy must not be used after this line: Unlock gives it back to the session.
        EXPECT_EQ(session->Unlock(first, withCommit), pf::S_OK);
        auto [hr, db] = waiter.get();
        ASSERT_EQ(hr, pf::S_OK);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(test::device_names(*db), withCommit ? std::vector<std::string>{"Committed"}
                                                      : std::vector<std::string>{});
        // The waiter's copy becomes the writer of the next round, and after the second round it is
        // the one that the cancelled thread waits for.
        first = db;
    }

    // Cancel ends the wait of every writer that waits.
    auto cancelled = std::async(std::launch::async, [&] {
        CShellConfigDB* db = reinterpret_cast<CShellConfigDB*>(this);
        const pf::HRESULT hr = session->Lock(&db, true, -1);
        return std::make_pair(hr, db);
    });
    // Cancel only reaches a writer already waiting; keep asking until it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A Cancel that comes before the thread waits has no effect on it, so one call could miss. The
    // deadline of ten seconds keeps a failure from hanging the test.
    while (cancelled.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        EXPECT_EQ(session->Cancel(), pf::S_OK);
    if (cancelled.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "Cancel never reached the waiting writer";
        // Destroying a future from std::async waits for its thread. Returning without giving the
        // writer back would block there for good.
        session->Unlock(first, false);  // lets it go, so that the test ends
        session->Unlock(cancelled.get().second, false);
        return;
    }
    // A cancelled wait gives E_ABORT and a null database, and the writer that was at work keeps
    // its copy and can still give it back.
    EXPECT_EQ(cancelled.get(), std::make_pair(pf::E_ABORT, static_cast<CShellConfigDB*>(nullptr)));
    EXPECT_EQ(session->Unlock(first, false), pf::S_OK);
}

TEST_F(SessionTest, ACommitWaitsForTheReadersOfTheOldDatabase)
{
    Session session;
    open(session);
    ASSERT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Old"); }), pf::S_OK);

    CShellConfigDB* oldReader = nullptr;
    ASSERT_EQ(session->Lock(&oldReader, false, 0), pf::S_OK);
    // The commit does not wait for the reader: it succeeds at once, and the two databases exist
    // side by side until the reader is done.
    ASSERT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "New"); }), pf::S_OK);
    EXPECT_EQ(test::device_names(*oldReader), std::vector<std::string>{"Old"});

    // New readers get the committed copy; the old reader keeps its database.
    CShellConfigDB* newReader = nullptr;
    ASSERT_EQ(session->Lock(&newReader, false, 0), pf::S_OK);
    EXPECT_NE(newReader, oldReader);
    EXPECT_EQ(test::device_names(*newReader), (std::vector<std::string>{"New", "Old"}));
    EXPECT_EQ(newReader->committed, 1);
    // Until the exchange the committed copy still counts as the one writer.
    CShellConfigDB* writer = nullptr;
    // Starting a second writer now would need a third database, so Lock times out although no
    // caller holds a writer.
    EXPECT_EQ(session->Lock(&writer, true, 0), CONFIG_LOCK_TIMEOUT);

    // The last reader of the old database gives it back, and this call carries out the exchange.
    // From here on a writer can be had again.
    EXPECT_EQ(session->Unlock(oldReader, false), pf::S_OK);
    CShellConfigDB* again = nullptr;
    ASSERT_EQ(session->Lock(&again, false, 0), pf::S_OK);
    // The exchange keeps the same object, so pointers of readers who already have the committed
    // copy stay valid. Two readers now share it, which gives a use count of 2.
    EXPECT_EQ(again, newReader);
    EXPECT_EQ(newReader->useCount, 2);
    ASSERT_EQ(session->Lock(&writer, true, 0), pf::S_OK);
    EXPECT_EQ(test::device_names(*writer), (std::vector<std::string>{"New", "Old"}));
    session->Unlock(writer, false);
    session->Unlock(again, false);
    session->Unlock(newReader, false);
    EXPECT_EQ(newReader->useCount, 0);
    // A database that is no longer the session's is ignored.
    EXPECT_EQ(session->Unlock(oldReader, true), pf::S_OK);
}

TEST_F(SessionTest, ReadersAndWritersInManyThreadsLoseNoCommit)
{
    Session session;
    open(session);
    constexpr int kWriters = 3;
    constexpr int kCommits = 4;
    // Counts finished writers, which is what ends the readers' loops.
    std::atomic<int> writersDone{0};
    // Failures are counted and checked once at the end. The count is atomic because all five
    // threads may add to it.
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kCommits; ++i) {
                CShellConfigDB* db = nullptr;
                if (session->Lock(&db, true, -1) != pf::S_OK || !db) {
                    ++badReads;
                    // A failed lock skips one commit but still lets the writer reach the end of
                    // its loop. Leaving without counting it as done would keep the readers running
                    // forever.
                    continue;
                }
                // The name holds the writer and the number of its commit: the second device of
                // writer 0 is "W0-1".
                const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
                db->AddImageDevice(name.c_str(), "imgr", "Roll", "", "");
                if (session->Unlock(db, true) != pf::S_OK)
                    ++badReads;
            }
            ++writersDone;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            // Every database a reader sees holds whole commits: each writer's devices from
            // its first up to some last one.
            while (writersDone < kWriters) {
                CShellConfigDB* db = nullptr;
                if (session->Lock(&db, false, 0) != pf::S_OK || !db) {
                    ++badReads;
                    continue;
                }
                // The devices are counted per writer, and then that many are looked up from 0.
                // With W0-0 and W0-2 the count is 2, and the search for W0-1 fails, which reveals
                // a lost commit. The digit after the W is the index, so this works for up to ten
                // writers.
                std::vector<int> counts(kWriters, 0);
                for (const std::string& name : test::device_names(*db))
                    ++counts[static_cast<size_t>(name[1] - '0')];
                for (int w = 0; w < kWriters; ++w)
                    for (int i = 0; i < counts[static_cast<size_t>(w)]; ++i)
                        if (!db->FindDevice(("W" + std::to_string(w) + "-" + std::to_string(i)).c_str()))
                            ++badReads;
                session->Unlock(db, false);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(badReads, 0);
    // 3 writers with 4 commits each give 12 devices. A commit based on an outdated copy would drop
    // another writer's device and leave fewer.
    EXPECT_EQ(read_devices(session.get()).size(), size_t{kWriters * kCommits});
    EXPECT_EQ(registry_devices().size(), size_t{kWriters * kCommits});
}

TEST_F(SessionTest, LoadingFromTheServer)
{
    Session session;
    open(session);
    ASSERT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Before"); }), pf::S_OK);
    CAPluginConfigDB good(&harness);
    make_db(good, "FromServer");

    // No source is not an error: the answer is S_FALSE and the database stays as it is.
    EXPECT_EQ(session->LoadFromServer(nullptr), pf::S_FALSE);
    struct Case {
        const char* name;
        pf::HRESULT result;
        bool raise;
        const char* text;
        bool holdWriter;
        std::string error;
    };
    // Four ways to fail, with the full text of the last error. An empty text in a row means that
    // the server offers the good database, so the failure must come from the result, the raised
    // error or the writer in the way.
    const Case cases[] = {
        {"a failed read", pf::E_ACCESSDENIED, false, "", false,
         "Error loading ConfigDB from Configuration Server: Access is denied. [0x80070005]\r\n"},
        {"a raised error", pf::E_FAIL, true, "", false,
         "Error loading ConfigDB from Configuration Server: Unspecified error [0x80004005]\r\n"},
        {"a text of no database", pf::S_OK, false, "/Units (Feet)", false, kInvalid},
        {"a writer at work", pf::S_OK, false, "", true,
         "Error loading ConfigDB from Configuration Server: This operation returned because the timeout period "
         "expired. [0x5b4]\r\n"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.result = c.result;
        server.raise = c.raise;
        server.text = c.text[0] ? c.text : server_text(good);
        CShellConfigDB* writer = nullptr;
        if (c.holdWriter) {
            // The load needs the one writer's place for itself and does not wait for it, so this
            // writer makes it time out.
            ASSERT_EQ(session->Lock(&writer, true, 0), pf::S_OK);
        }
        EXPECT_EQ(session->LoadFromServer(&server), CONFIG_E_FAILED) << c.name;
        EXPECT_EQ(CConfigDBSession::GetLastSessionError(), c.error) << c.name;
        // Given back without a commit, so that the lock further down tests what the load left
        // behind and not this writer.
        if (writer)
            session->Unlock(writer, false);
        EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{"Before"}) << c.name;
        // The writer's copy was given back.
        ASSERT_EQ(session->Lock(&writer, true, 0), pf::S_OK) << c.name;
        // Had a failed load kept its writer's copy, the lock above would time out and no one could
        // change the configuration again.
        session->Unlock(writer, false);
    }
    FakeServer server;
    server.text = server_text(good);
    EXPECT_EQ(session->LoadFromServer(&server), pf::S_OK);
    EXPECT_EQ(read_devices(session.get()), std::vector<std::string>{"FromServer"});
    EXPECT_EQ(registry_devices(), std::vector<std::string>{"FromServer"});
    EXPECT_EQ(read_text(backup), test::backup_text(good));
}

// Real processes killed in the middle of a commit: each store keeps a whole database,
// the old one or the new one, and the next start-up loads.
class SessionCrashTest : public SessionTest {
protected:
    // Both processes open the registry by this path. The parent closes it before the fork, so that
    // the child starts with a store that it opened itself.
    fs::path store = folder.path() / "registry.db";

    // A child that opens its own session and commits until `stop` returns; it writes one
    // byte to `ready` when `signal` says so.
    static pid_t start_child(const fs::path& store, const fs::path& plugins, const std::function<void(int)>& body)
    {
        // The pipe tells the parent that the child has reached the wanted point, which no fixed
        // delay could promise.
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (pf::registry_open_store(store) != pf::ERROR_SUCCESS)
                ::_exit(11);
            // The body is expected to run until the child is killed. If it returns, the exit code
            // 12 shows that it ended too early.
            body(ready[1]);
            ::_exit(12);
        }
        ::close(ready[1]);
        char byte = 0;
        // Waits for the byte. The parent has closed its own writing end, so if the child dies
        // first the read returns 0 instead of blocking forever.
        const bool signalled = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        (void)plugins;
        // A child that gave no signal comes back as a negative number, which the callers' check
        // for a positive pid turns into a failure.
        return signalled ? pid : -pid;
    }

    // The two stores are judged separately: one may hold the old database and the other the new
    // one, as long as each is whole. A mixture of devices matches neither list.
    void check_loadable(const std::vector<std::vector<std::string>>& allowed, const std::string& what)
    {
        ASSERT_EQ(pf::registry_open_store(store), pf::ERROR_SUCCESS);
        Session session;
        EXPECT_EQ(open(session), pf::S_OK) << what;
        // The session takes the backup file first, so this is the file's content; the registry is
        // read on its own below.
        const auto fromBackup = read_devices(session.get());
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), fromBackup), allowed.end()) << what;
        const auto fromRegistry = registry_devices();
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), fromRegistry), allowed.end()) << what;
    }
};

TEST_F(SessionCrashTest, ACommitKilledHalfWayLeavesALoadableConfiguration)
{
    {
        // The block ends the session before the store is closed for the child.
        Session session;
        open(session);
        ASSERT_EQ(commit(session.get(), [&](CShellConfigDB& db) { make_db(db, "Old"); }), pf::S_OK);
    }
    const std::vector<std::string> oldDevices = {"Old"};
    const std::vector<std::string> newDevices = {"New"};

    // Stopped at each point of a commit, then killed.
    struct Case {
        CConfigDBSession::CommitPoint point;
        std::vector<std::string> registry;
    };
    // At the first point the registry's changes are not yet final, and killing the process brings
    // the old device back. At the second they are, but the new backup has not yet taken the place
    // of the old file. The registry is therefore New while the backup still gives Old.
    const Case cases[] = {
        {CConfigDBSession::CommitPoint::kRegistryWritten, oldDevices},
        {CConfigDBSession::CommitPoint::kBackupWritten, newDevices},
    };
    const fs::path dir = plugins;
    for (const Case& c : cases) {
        pf::registry_close_store();
        const pid_t pid = start_child(store, plugins, [&](int ready) {
            CConfigDBSession::SetCommitObserver([&](CConfigDBSession::CommitPoint point) {
                // Other points are let through, so that the commit runs on to the one under test.
                if (point != c.point)
                    return;
                if (::write(ready, "r", 1) != 1)
                    ::_exit(13);
                // Holds the commit at this point until the kill. Returning would let it go on, and
                // the state of the stores would depend on timing.
                for (;;)
                    ::pause();
            });
            CConfigDBSession* session = nullptr;
            if (CConfigDBSession::Open(&session, "Plugin", dir.c_str(), nullptr) != pf::S_OK)
                ::_exit(14);
            CShellConfigDB* writer = nullptr;
            if (session->Lock(&writer, true, 0) != pf::S_OK)
                ::_exit(15);
            writer->RemoveImageDevice("Old");
            writer->AddImageDevice("New", "imgr", "Drum", "", "");
            // Does not return in this test: the observer stops inside the call.
            session->Unlock(writer, true);
        });
        ASSERT_GT(pid, 0) << "the child never reached its commit point";
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must have died from the signal. An exit of its own would mean that it was
        // never stopped in the middle of a commit.
        EXPECT_TRUE(WIFSIGNALED(status));

        ASSERT_EQ(pf::registry_open_store(store), pf::ERROR_SUCCESS);
        // Read before a session is opened, so that it shows what the killed process left.
        EXPECT_EQ(registry_devices(), c.registry);
        Session session;
        EXPECT_EQ(open(session), pf::S_OK);
        EXPECT_EQ(read_devices(session.get()), oldDevices);  // the backup file was never replaced
    }

    // Killed at random moments while it commits the two databases in turn.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        pf::registry_close_store();
        const pid_t pid = start_child(store, plugins, [&](int ready) {
            CConfigDBSession* session = nullptr;
            if (CConfigDBSession::Open(&session, "Plugin", dir.c_str(), nullptr) != pf::S_OK)
                ::_exit(14);
            for (int i = 0;; ++i) {
                CShellConfigDB* writer = nullptr;
                if (session->Lock(&writer, true, 0) != pf::S_OK)
                    ::_exit(15);
                // An even pass swaps Old for New and an odd pass swaps it back, so a whole
                // database holds one device in either case.
                writer->RemoveImageDevice(i % 2 ? "New" : "Old");
                writer->AddImageDevice(i % 2 ? "Old" : "New", "imgr", "Drum", "", "");
                if (session->Unlock(writer, true) != pf::S_OK)
                    ::_exit(16);
                // The signal follows the first complete commit, so the kill falls into later ones
                // and the stores hold something to load.
                if (i == 0 && ::write(ready, "r", 1) != 1)
                    ::_exit(13);
            }
        });
        ASSERT_GT(pid, 0) << "the child did not commit";
        // Up to 30 ms after the signal, so that the kills land at different stages of the commits.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        // Opens the stores again in the parent. What one round leaves is the starting point of the
        // next, so damage would also stop the following child from opening.
        check_loadable({oldDevices, newDevices}, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace vq::shell
