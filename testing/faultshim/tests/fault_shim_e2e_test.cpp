// The fault shim inside the real shell, built with the sanitizers as the tests build it: the
// shell starts, takes a job, films it and logs as usual, and the armed fault happens.
#include <gtest/gtest.h>

#include <string>

#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "testing/faultshim/fault_shim.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

using FaultShimInTheShell = RealShellTest;

TEST_F(FaultShimInTheShell, TheShellFilmsAndLogsAsUsualAndTheNoteOfItsToldPageStays)
{
    std::string faults = vq::test::kNotesKept;
    faults.append(",").append(vq::test::kAgainLineDropped);
    {
        const vq::test::FaultShimArmed armed(faults);
        StartShell();
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_NE(ReadAll(sent).find(PageAnswer("Stored", kSamplePage)), std::string::npos) << ReadAll(sent);
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    EXPECT_TRUE(WaitForLog("\tCompleted\t", 60s)) << Log();
    EXPECT_NE(ReadAll(root / "shell.err").find("vq_fault_shim: armed: " + faults + "\n"), std::string::npos)
        << ReadAll(root / "shell.err");
    // Unarmed, the page's row is told once its client is told.
    size_t notes = 0;
    for (const BookRow& row : ReadBook(root / "PageBuff"))
        notes += row.told != 0;
    EXPECT_EQ(notes, 1u);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

}  // namespace
}  // namespace vq::shell::test
