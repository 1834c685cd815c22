// ".fax" pages from the desktop: the page type as shared-mime-info's own tool reads it, and a
// desktop entry that starts the viewer with the one path, as the shell does, and no print verb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "temp_dir_test.h"

namespace vq::leafscope {
namespace {

using DesktopEntryTest = TempDirTest;
const std::filesystem::path kDesktop = LEAFSCOPE_DESKTOP_DIR;

TEST_F(DesktopEntryTest, FaxPagesAreQuorvelPagesOpenedByTheViewer)
{
    if (std::system("command -v update-mime-database >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("update-mime-database (shared-mime-info)");
    std::filesystem::create_directories(dir / "mime" / "packages");
    std::filesystem::copy_file(kDesktop / "quorvelpage.xml", dir / "mime" / "packages" / "quorvelpage.xml");
    ASSERT_EQ(platform::test::run_program({"update-mime-database", (dir / "mime").string()}, dir / "update.log"), 0)
        << platform::test::read_text(dir / "update.log");
    const std::string globs = platform::test::read_text(dir / "mime" / "globs2");
    EXPECT_NE(globs.find(":application/x-quorvelpage:*.fax"), std::string::npos) << globs;
    const std::string type = platform::test::read_text(dir / "mime" / "application" / "x-quorvelpage.xml");
    EXPECT_NE(type.find("<comment>Quenbry Quorvel Page</comment>"), std::string::npos) << type;

    const std::string entry = platform::test::read_text(kDesktop / "leafscope.desktop");
    EXPECT_NE(entry.find("\nExec=leafscope %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=application/x-quorvelpage;\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Actions="), std::string::npos) << entry;
}

}  // namespace
}  // namespace vq::leafscope
