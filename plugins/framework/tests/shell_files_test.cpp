// The plug-ins' readers of the shell's files against the shell's own writers and readers:
// the page buffer folder the output monitor finds, "Queue.Lst" as the queue writes it and
// "DeviceBackup" as the configuration session commits it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "plugin_config_db_fixture.h"
#include "plugins/framework/shell_files.h"
#include "shell/base/config_db_session.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/queue_list_file.h"

namespace vq::plugin::test {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, because an ofstream does not create them and would drop
// the text without an error. Binary mode keeps "\r\n" and the like byte for byte, and the
// temporary stream is closed at the end of the statement, so a reader called next sees the whole
// file.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Normalising keeps a trailing slash, and "/a/b/" and "/a/b" compare as different paths, so the
// slash is cut before a comparison. The size test leaves the root "/" as it is.
fs::path WithoutSlash(const fs::path& path)
{
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// A shell program folder and data root of the test's own, and its registry store.
class ShellFiles : public harness::test::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        program = folder.path() / "program";
        fs::create_directories(program);
        ::setenv("VQ_DATA_ROOT", (folder.path() / "data").c_str(), 1);
        // The working folder belongs to the whole process, so it is kept here for MonitorsFolder
        // and TearDown to go back to.
        previous = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(previous);
        ::unsetenv("VQ_DATA_ROOT");
        RegistryTest::TearDown();
    }
    // What the output monitor finds, standing in its program folder as the shell does.
    fs::path MonitorsFolder()
    {
        // "Shell.cfg" is a relative name, so the change of folder has to come before the read. The
        // old folder is back before the return, so the plug-in's reader has to work from the
        // program path it is given.
        fs::current_path(program);
        const std::string found = shell::ResolveBufferFolder(shell::ReadBufferQueueDirectory("Shell.cfg"));
        fs::current_path(previous);
        return WithoutSlash(found);
    }
    fs::path program;
    fs::path previous;
};

// Each row sets up the file and the registry value, asks the shell for its folder and expects the
// plug-ins' reader to give the same. The expected path comes from the shell's own code, so a
// change of its rules on one side only fails here.
TEST_F(ShellFiles, ThePageBufferFolderIsTheOneTheOutputMonitorFinds)
{
    struct Case {
        const char* what;
        const char* shellCfg;   // null: no file
        const char* registry;   // null: no value
    };
    // The rows hold plain pointers into these strings, so both must outlive the table.
    const std::string absolute = (folder.path() / "elsewhere").string();
    const std::string withAbsolute = "%!\n/Shell <<\n  /BufferQueueDirectory (" + absolute + ")\n>>\n";
    // Where a row has both sources they name different folders, so taking the wrong one shows as a
    // mismatch.
    const Case cases[] = {
        {"neither: the data root's PageBuff", nullptr, nullptr},
        {"the registry's relative folder", nullptr, "Buffers\\Pages\\"},
        {"the registry's absolute folder", nullptr, "/var/tmp/vq-pages"},
        {"the file's absolute folder over the registry", withAbsolute.c_str(), "Buffers\\"},
        {"the file's relative folder", "/Shell << /BufferQueueDirectory (.\\Spool\\) >>", nullptr},
        {"the file's default", "/Shell << /BufferQueueDirectory (.\\PageBuff\\) >>", "Buffers\\"},
        {"a file without the key", "/Shell << /OutputEnabled true >>", "Buffers\\"},
        {"an empty file: the registry", "", "Buffers\\"},
    };
    for (const Case& c : cases) {
        // The rows share one program folder and one registry store. Both sources are cleared
        // first, or a null in this row would leave the value of the row before in force.
        fs::remove(program / "Shell.cfg");
        platform::RegKey k = key(kBase);
        platform::reg_delete_value(k, "Buffer Queue Directory");
        // The added NUL makes the terminator part of the stored data, as REG_SZ data counts it.
        if (c.registry)
            set(kBase, "Buffer Queue Directory", platform::REG_SZ, std::string(c.registry) + '\0');
        // An empty text is not null: it makes a file of zero bytes, a different case from no file.
        if (c.shellCfg)
            Write(program / "Shell.cfg", c.shellCfg);
        const fs::path expected = MonitorsFolder();
        EXPECT_EQ(WithoutSlash(ShellPageBufferFolder(program)), expected) << c.what;
        // This row alone is also held against a fixed path, so the two sides cannot agree on a
        // wrong default unnoticed.
        if (!c.shellCfg && !c.registry) {
            EXPECT_EQ(expected, folder.path() / "data/PageBuff");
        }
    }
}

TEST(QueueListReader, ReadsTheDevicesOfTheLinesTheQueueWrites)
{
    std::string text;
    shell::QueueListLine first{"a.tif", 1700000000, 1, "PTR 1", "Default", 0, 1, 0, "page 1"};
    // A TAB in a text is written as a blank: the fields stay where they are.
    shell::QueueListLine second{"b.tif", 1700000001, 2, "Film\tB", "Set", 1, 2, 4, "job\tname"};
    // Lines are appended in queue order, so the first one's device is the current and the second
    // one's is the next.
    shell::AppendQueueListLine(text, first);
    shell::AppendQueueListLine(text, second);
    QueueListDevices devices;
    ASSERT_EQ(NextPageDeviceIn(text, &devices), ShellFileRead::Ok) << text;
    EXPECT_EQ(devices.current, "PTR 1");
    EXPECT_EQ(devices.next, "Film B");

    // With a single line there is no next device, and the result is Empty, the same as for no text
    // at all.
    std::string one;
    shell::AppendQueueListLine(one, first);
    EXPECT_EQ(NextPageDeviceIn(one, &devices), ShellFileRead::Empty);
    EXPECT_EQ(NextPageDeviceIn("", &devices), ShellFileRead::Empty);
    // A second line with two fields only is Malformed, which keeps a damaged list apart from a
    // short one.
    EXPECT_EQ(NextPageDeviceIn(one + "b.tif\t1\r\n", &devices), ShellFileRead::Malformed);
    // One byte over the limit, followed by a good line: the reader must reject the text and not
    // skip ahead to the good line.
    std::string overlong(SHELL_FILE_LINE_MAX + 1, 'x');
    overlong += "\r\n";
    overlong += one;
    EXPECT_EQ(NextPageDeviceIn(overlong, &devices), ShellFileRead::Malformed);
}

// One device type and a settings record with the magazine selection as a text field.
constexpr const char* kRecorderScript = R"(supports 15
device Plate kind=0x1440 xres=2400 yres=2400 width=24 length=32
item 8 /VovaVirtualSelection 0 32
item 1 /VovaSetExposureMode 32 4
settings 36
)";

class DeviceBackupReader : public harness::test::ConfigDBFixture {};

TEST_F(DeviceBackupReader, FindsTheDevicesSettingInTheBackupTheSessionCommits)
{
    const fs::path recorders = folder.path() / "program" / "Plugin" / "Device";
    fs::create_directories(recorders);
    // The plug-in must be in the folder before the session opens, as the lookup of "ptr" below is
    // used without a null check.
    harness::test::add_scripted_plugin(recorders, "ptr.so", kRecorderScript);
    shell::CConfigDBSession* session = nullptr;
    // Nothing is stored yet: the session opens empty.
    ASSERT_EQ(shell::CConfigDBSession::Open(&session, "Plugin", recorders.c_str(), nullptr), shell::CONFIG_E_FAILED);
    // Open reports a failure for the empty store yet still hands out a session, so the pointer is
    // checked apart from the result.
    ASSERT_NE(session, nullptr);
    shell::CShellConfigDB* writer = nullptr;
    ASSERT_EQ(session->Lock(&writer, true, 0), platform::S_OK);
    const harness::CAPluginDictionary& dictionary = writer->FindDriver("ptr")->GetDictionary();
    // The two devices get different magazines, so a reader that ignored the device name would fail
    // on one of them.
    for (const auto& [device, magazine] : {std::pair{"PTR 1", "Virtual Magazine #2"}, std::pair{"PTR 2", "Plates"}}) {
        harness::CAImagerConfig* config = writer->AddImageDevice(device, "ptr", "Plate", "", "");
        ASSERT_NE(config, nullptr);
        uint32_t type = DICT_TYPE_BYTES;
        int32_t size = 32;
        // The 32 bytes match the field's size in the script. At most 31 are copied, so a NUL
        // always remains: "Virtual Magazine #2" takes 19 and leaves 13 zero bytes.
        char field[32] = {};
        std::strncpy(field, magazine, sizeof field - 1);
        config->GetParams().SetValue(dictionary, "/VovaVirtualSelection", &type, &size, field);
    }
    // The backup is read only after this commit and the release of the session.
    ASSERT_EQ(session->Unlock(writer, true), platform::S_OK);
    session->Release();

    const fs::path backup = recorders / shell::CConfigDBSession::BACKUP_FILE;
    EXPECT_EQ(PluginDeviceFolder(folder.path() / "program" / "Plugin"), recorders);
    std::string value;
    EXPECT_EQ(ReadDeviceSetting(backup, "PTR 1", "VovaVirtualSelection", &value), ShellFileRead::Ok);
    EXPECT_EQ(value, "Virtual Magazine #2");
    EXPECT_EQ(ReadDeviceSetting(backup, "PTR 2", "VovaVirtualSelection", &value), ShellFileRead::Ok);
    EXPECT_EQ(value, "Plates");
    // An unknown device and an unknown key both give NotFound, while an absent file gives Missing.
    EXPECT_EQ(ReadDeviceSetting(backup, "PTR 3", "VovaVirtualSelection", &value), ShellFileRead::NotFound);
    EXPECT_EQ(ReadDeviceSetting(backup, "PTR 1", "VovaNothing", &value), ShellFileRead::NotFound);
    EXPECT_EQ(ReadDeviceSetting(recorders / "none", "PTR 1", "VovaVirtualSelection", &value),
              ShellFileRead::Missing);
    // The text breaks off right after the device's name, so the search has to stop at the end of
    // the text.
    EXPECT_EQ(DeviceSettingIn("/Config << /Devices << /PTR", "PTR", "VovaVirtualSelection", &value),
              ShellFileRead::NotFound);
}

}  // namespace
}  // namespace vq::plugin::test
