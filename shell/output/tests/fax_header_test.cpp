/*
 * Builds fax files on disk and reads them back through one header reader, checking both what it
 * returns and how it reports failure. The first test covers job name and destinations, and the
 * second runs a single reader through three failures in a row, so each result has to replace the
 * one before.
 */
#include <gtest/gtest.h>

#include "output_fixture.h"
#include "shell/output/fax_header.h"

namespace vq::shell::test {
namespace {

using FaxHeaderTest = OutputTest;

TEST_F(FaxHeaderTest, ReadsAHeaderAndItsDestinations)
{
    harness::testing::FaxFileOptions o;
    o.compression = 1000;
    o.jobName = "Header job";
    o.destinations = {"North", "SouthSite123456"};  // the longest a header holds
    const auto path = write("a.fax", harness::testing::make_fax_file(make_marked_page(64, 16, 1), o));
    IFax2Header header;
    ASSERT_EQ(header.ReadFromFile(path.c_str()), 0u) << header.ErrorText();
    EXPECT_STREQ(header.Header().JobName, "Header job");
    EXPECT_EQ(header.GetDestinationName(0), "North");
    EXPECT_EQ(header.GetDestinationName(1), "SouthSite123456");
    // An index past the last destination and a negative one both give an empty string, not an
    // error.
    EXPECT_EQ(header.GetDestinationName(2), "");
    EXPECT_EQ(header.GetDestinationName(-1), "");
}

TEST_F(FaxHeaderTest, FailuresGiveTheirCodeAndText)
{
    IFax2Header header;
    const std::string missing = (dir / "missing.fax").string();
    EXPECT_EQ(header.ReadFromFile(missing.c_str()), 2u);
    EXPECT_EQ(header.ErrorText(), "Fax header read error: " + missing + " [2]");

    // A folder opens but cannot be read: the read's system code.
    const uint32_t code = header.ReadFromFile(dir.c_str());
    // The number is left open because it comes from the system; the message must carry that same
    // code in brackets.
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, harness::FAX_HEADER_FORMAT_ERROR);
    EXPECT_EQ(header.ErrorText(), "Fax header read error: " + dir.string() + " [" + std::to_string(code) + "]");

    // These 100 bytes can be read, so the failure comes from the format check and its text must
    // not be the read error's.
    const auto junk = write("junk.fax", std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(header.ReadFromFile(junk.c_str()), harness::FAX_HEADER_FORMAT_ERROR);
    EXPECT_FALSE(header.ErrorText().empty());
    EXPECT_EQ(header.ErrorText().find("Fax header read error"), std::string::npos);
}

}  // namespace
}  // namespace vq::shell::test
