// eventtext.so as an installer loads it: registration in the registry store, and entries of
// a source without a table of its own rendered from the module the registration names.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "eventtext/event_messages.h"
#include "platform/com/hresult.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/syslog_capture.h"
#include "platform/tests/test_support.h"

namespace vq::eventtext {
namespace {

using Entry = platform::HRESULT (*)();

// Gives each test its own registry store in a temporary folder and a freshly loaded module with
// both entry points looked up. The process's own table is withdrawn first, so rendered entries
// depend on what the module registered.
class EventModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The open store is shared by the whole process, so one left open earlier is closed before
        // this test's own is opened.
        platform::registry_close_store();
        ASSERT_EQ(platform::registry_open_store(store_), platform::ERROR_SUCCESS);
        // Entries render from the module only where the process has no table of its own.
        platform::register_event_message_table(EVENT_SOURCE, nullptr);
        // RTLD_LOCAL keeps the module's symbols out of the global scope; they are reached through
        // this handle with dlsym.
        module_ = ::dlopen(EVENTTEXT_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(module_) << ::dlerror();
        registerServer_ = reinterpret_cast<Entry>(::dlsym(module_, "DllRegisterServer"));
        unregisterServer_ = reinterpret_cast<Entry>(::dlsym(module_, "DllUnregisterServer"));
        ASSERT_TRUE(registerServer_ && unregisterServer_);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the module may not have been
        // loaded.
        if (module_)
            ::dlclose(module_);
        platform::registry_close_store();
    }

    // Runs the registry program on the test's store file and returns what it prints. Being a
    // separate process, it shows what reached the file, not what this process holds in memory. The
    // arguments go through the shell, so callers quote backslashes and spaces themselves; if the
    // pipe cannot be opened, the result is empty.
    std::string vqreg(const std::string& arguments)
    {
        std::string command = VQREG_PROGRAM;
        command += " --file '";
        command += store_.string();
        command += "' ";
        command += arguments;
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        return out;
    }

    platform::test::TempDir folder_;
    // Must stay declared after folder_, because members are initialised in declaration order and
    // this path is built from the folder's.
    std::filesystem::path store_ = folder_.path() / "registry.db";
    void* module_ = nullptr;
    Entry registerServer_ = nullptr;
    Entry unregisterServer_ = nullptr;
};

TEST_F(EventModuleTest, RegisteredModuleRendersTheSourceEntries)
{
    ASSERT_EQ(registerServer_(), platform::S_OK);
    const std::string shown = vqreg("query 'HKLM\\" + std::string(platform::EVENT_SOURCES_KEY) + "\\KRT VAV3'");
    // The four values, in the order they were written, naming the module itself.
    const size_t event = shown.find("EventMessageFile"), types = shown.find("TypesSupported"),
                 category = shown.find("CategoryMessageFile"), count = shown.find("CategoryCount");
    // Only the last position needs this check: a missing earlier value gives npos, which fails its
    // "less than" below, whereas a missing CategoryCount would let the last comparison pass.
    ASSERT_NE(count, std::string::npos) << shown;
    EXPECT_LT(event, types);
    EXPECT_LT(types, category);
    EXPECT_LT(category, count);
    // The module finds its own path with dladdr, so the registered value contains the path it was
    // loaded by.
    EXPECT_NE(shown.find(EVENTTEXT_MODULE), std::string::npos) << shown;

    platform::test::SyslogCapture capture;
    // This process has no table for the source now, so the text expected below has to come through
    // the registration just made.
    auto source = platform::EventSource::register_source("", EVENT_SOURCE);
    ASSERT_TRUE(source);
    const std::array<const char*, 2> strings = {"12", "the job"};
    ASSERT_TRUE(source->report(platform::EVENTLOG_INFORMATION_TYPE, message_facility(MSG_JOB_START), MSG_JOB_START,
                               nullptr, strings, {}));
    auto entry = capture.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(platform::test::SyslogCapture::body(*entry),
              "Information, event 0x40010001, category 1 (Job Related): "
              "Job Start: SessionID (12), Source/Name (the job)");
}

TEST_F(EventModuleTest, ModuleTableRendersEveryIdentifierAsTheBuiltTable)
{
    // Looked up by the platform's symbol name, so a renamed export in the module fails here.
    const auto table = reinterpret_cast<platform::EventMessageTableFunction>(
        ::dlsym(module_, platform::EVENT_MESSAGE_TABLE_SYMBOL));
    ASSERT_TRUE(table);
    const std::array<const char*, 7> inserts = {"7", "ext", "3", "Black", "sheetbank", "Primesetter", "JOBNAME=(a)"};
    // The loop below walks only the built table, so comparing sizes first catches additional
    // entries in the module.
    ASSERT_EQ(table()->messages.size(), message_table().messages.size());
    for (const platform::EventMessage& m : message_table().messages) {
        std::string built, loaded;
        ASSERT_TRUE(platform::render_event_message(message_table(), m.id, inserts, &built));
        ASSERT_TRUE(platform::render_event_message(*table(), m.id, inserts, &loaded)) << m.id;
        // Both sides get the same inserts, so a difference can only come from the two tables'
        // texts.
        EXPECT_EQ(loaded, built);
    }
}

TEST_F(EventModuleTest, UnregisterRemovesTheKeyOnceAndFailsTheSecondTime)
{
    ASSERT_EQ(registerServer_(), platform::S_OK);
    // Registering again rewrites the same values.
    ASSERT_EQ(registerServer_(), platform::S_OK);
    // One call is enough after two registrations, because both wrote to the same key.
    EXPECT_EQ(unregisterServer_(), platform::S_OK);
    std::string source = platform::EVENT_SOURCES_KEY;
    source += "\\KRT VAV3";
    platform::RegKey key;
    EXPECT_EQ(platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, source, platform::KEY_READ, &key),
              platform::ERROR_FILE_NOT_FOUND);
    // The key is already gone, so deleting it fails and the module reports E_FAIL rather than
    // success.
    EXPECT_EQ(unregisterServer_(), platform::E_FAIL);
}

}  // namespace
}  // namespace vq::eventtext
