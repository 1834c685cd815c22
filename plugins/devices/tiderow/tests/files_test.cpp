// tiderow's files: "VirtualMagazine.ini" read and written, and the preload decision over
// the shell's Active queue list and device backup laid out as the shell keeps them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/tests/test_support.h"
#include "plugins/devices/tiderow/tiderow_files.h"
#include "plugins/devices/tiderow/tiderow_settings.h"

namespace vq::tiderow::test {
namespace {

namespace fs = std::filesystem;

// Lays out small file trees in a temporary folder and checks what tiderow reads from them and
// writes to them. The magazine tests take names through writer, reader and text parser. The
// preload tests chain three files: Shell.cfg names the page buffer folder, the queue list under it
// tells which device's page comes next, and the device backup gives the magazine set for that
// device. A file that is not written is itself a case, so each preload case starts from an emptied
// tree.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    // Binary mode keeps the "\r\n" that some texts carry. The stream is a temporary, so the file
    // is flushed and closed before the function returns.
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a failed write shows up in the
// caller's text checks.
std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MagazineFile, RoundTripsTheRecordersNamesInItsFormat)
{
    platform::test::TempDir dir;
    fs::create_directories(dir / "Plugin/Device");
    const fs::path file = MagazineFile(dir / "Plugin");
    EXPECT_EQ(file, dir / "Plugin/Device/VirtualMagazine.ini");
    const std::vector<std::string> names = {"Plates 1030", "Thermal #2", "Proof"};
    ASSERT_TRUE(WriteMagazineFile(file, names));
    const std::string text = Read(file);
    EXPECT_TRUE(text.starts_with("% VirtualMagazine.ini, last saved ")) << text;
    // The leading line break ties the match to whole lines: the two comment lines, then one name
    // per line, each ended. The rest of the first line, after "last saved", is left unchecked.
    EXPECT_NE(text.find("\n% Lines that start with the \"percent\" character are ignored\n"
                        "% This file stores the Virtual Magazine Data last retried from the PT-R\n"
                        "Plates 1030\nThermal #2\nProof\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ReadMagazineFile(file), names);
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

TEST(MagazineFile, SkipsCommentsIndentedAndOverlongLinesAndCutsTrailingBlanks)
{
    // Only three names come out: "First" and "Second" lose their trailing blanks, and "Third"
    // counts without a line end. The line one character over the limit is dropped whole, not cut.
    const std::string text = "% comment\n  indented\n\tTabbed\nFirst  \r\n\nSecond\t\n" +
                             std::string(MAGAZINE_LINE_MAX + 1, 'x') + "\nThird";
    EXPECT_EQ(ParseMagazineText(text), (std::vector<std::string>{"First", "Second", "Third"}));
    std::string many;
    for (int i = 1; i <= 60; ++i)
        many += "M" + std::to_string(i) + "\n";
    EXPECT_EQ(ParseMagazineText(many).size(), MAX_MAGAZINES);
}

TEST(MagazineFile, AMissingFileIsNoneAndAnUnwritableFolderFailsTheWrite)
{
    platform::test::TempDir dir;
    EXPECT_FALSE(ReadMagazineFile(dir / "nothing.ini").has_value());
    fs::create_directories(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write whatever the permission bits say, so the failure is expected of other users
    // only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteMagazineFile(dir / "ro/VirtualMagazine.ini", {"A"}));
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

// A shell program folder: "Shell.cfg" naming its page buffer folder, the Active queue's
// list and the device backup.
class PreloadDecision : public ::testing::Test {
protected:
    // PreloadMode gets just this folder, while Shell.cfg lies in the folder above it.
    fs::path Base() const { return dir / "Plugin"; }
    void Shell()
    {
        Write(dir / "Shell.cfg", "%!\n/Shell <<\n  /BufferQueueDirectory (" + (dir / "Pages").string() +
                                     ")\n>>\n");
    }
    void Queue(const std::string& text) { Write(dir / "Pages/Active/Queue.Lst", text); }
    void Backup(const std::string& magazine)
    {
        Write(dir / "Plugin/Device/DeviceBackup",
              "/Config <<\n  /Units (Inches)\n  /Devices <<\n    /PTR <<\n      /DeviceType (PT-R 4000)\n"
              "      /Params <<\n        /VovaMaxPageWidth 0\n        /VovaVirtualSelection (" +
                  magazine + ")\n      >>\n    >>\n  >>\n>>\n");
    }
    // Tabs separate the fields and the device is the fourth; the other fields are the same on each
    // line.
    static std::string Line(const char* device)
    {
        return std::string("p.tif\t1700000000\t00000001\t") + device + "\tDefault\t0\t1\t0\tpage\r\n";
    }
    platform::test::TempDir dir;
};

TEST_F(PreloadDecision, PreloadsOnlyTheSameDevicesNextPageOnTheSameMagazine)
{
    struct Case {
        const char* what;
        bool shell;
        std::string queue;       // "" none
        const char* magazine;    // in the backup; null none
        int32_t mode;
    };
    const std::string two = Line("PTR") + Line("PTR");
    std::string overlong(8000, 'x');
    overlong += "\r\n";
    overlong += Line("PTR");
    // The first row alone preloads. Each later row changes one thing in it, and that alone must
    // turn the answer to discharge: with a single PTR line, for instance, no next page follows.
    const Case cases[] = {
        {"same device and magazine", true, two, "Virtual Magazine #2", EXPOSURE_PRELOAD},
        {"another magazine", true, two, "Virtual Magazine #3", EXPOSURE_DISCHARGE},
        {"another device", true, Line("PTR") + Line("Film"), "Virtual Magazine #2", EXPOSURE_DISCHARGE},
        {"no queue list", true, "", "Virtual Magazine #2", EXPOSURE_DISCHARGE},
        {"the last page", true, Line("PTR"), "Virtual Magazine #2", EXPOSURE_DISCHARGE},
        {"no backup", true, two, nullptr, EXPOSURE_DISCHARGE},
        {"a line without fields", true, Line("PTR") + "p.tif\r\n", "Virtual Magazine #2", EXPOSURE_DISCHARGE},
        {"an overlong line", true, overlong, "Virtual Magazine #2", EXPOSURE_DISCHARGE},
        {"no Shell.cfg: the default folder", false, two, "Virtual Magazine #2", EXPOSURE_DISCHARGE},
    };
    for (const Case& c : cases) {
        // Without this a case that leaves out a file would find the one an earlier case wrote.
        fs::remove_all(dir.path() / "Pages");
        fs::remove_all(dir.path() / "Plugin");
        fs::remove(dir / "Shell.cfg");
        if (c.shell)
            Shell();
        if (!c.queue.empty())
            Queue(c.queue);
        if (c.magazine)
            Backup(c.magazine);
        EXPECT_EQ(PreloadMode(Base(), "Virtual Magazine #2"), c.mode) << c.what;
    }
}

}  // namespace
}  // namespace vq::tiderow::test
