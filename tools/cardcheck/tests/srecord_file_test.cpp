// The S-record checks, and the same files judged by srec_info (srecord), the peer.
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "tools/cardcheck/srecord_file.h"
#include "tools/cardcheck/tests/firmware_fixture.h"

#include <gtest/gtest.h>

namespace vq::cardcheck::test {
namespace {

// One text to judge, with a label for failure messages and the reason check_srecords has to give;
// an empty reason means the text has to pass.
struct Case {
    const char* what;
    std::string text;
    std::string reason;  // empty: sound
};

// Builds the table both tests run through. Most faulty texts break one rule and keep the others,
// so that the expected reason can come from one check only.
std::vector<Case> cases()
{
    const std::string good = srec_file(5);
    std::string bad_sum = good;
    // S, the type, two count digits and four address digits take offsets 0 to 7, so offset 10 is
    // the first digit of the second data byte. Swapping in 0 or 1 keeps it a hex digit, which
    // leaves the checksum as the only fault.
    bad_sum[bad_sum.find("S1") + 10] = bad_sum[bad_sum.find("S1") + 10] == '0' ? '1' : '0';
    std::string lf_only = good;
    std::erase(lf_only, '\r');
    std::string lower = good;
    // The S stays upper case because a lower-case record type is a fault of its own, tested next.
    for (char& c : lower)
        if (c != 'S')
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lower_type = good;
    lower_type[0] = 's';
    // Worked counts: S113 promises 0x13 = 19 bytes but 14 follow. S102 leaves room for one address
    // byte and the checksum, while S1 needs two address bytes; its checksum FD is right for 02 +
    // 00.
    return {
        {"CR LF lines", good, ""},
        {"LF lines", lf_only, ""},
        {"24- and 32-bit addresses", srec(2, 0x123456, {1, 2, 3}) + srec(3, 0x89ABCDEF, {4}) + srec(7, 0x1000, {}), ""},
        {"lower-case hex", lower, ""},
        {"a lower-case record type", lower_type, "line 1: not an S-record"},
        {"a changed data digit", bad_sum, "line 2: bad checksum"},
        {"Intel hex", ":10010000214601360121470136007EFE09D2190140\r\n", "line 1: not an S-record"},
        {"a record cut short", srec(0, 0, {'h'}) + "S1130000285F245F2212226A00042429\r\n", "line 2: length does not match its byte count"},
        {"a count below the address", "S10200FD\r\n", "line 1: byte count too small for its address"},
        {"a non-hex digit", "S1050000GG0000\r\n", "line 1: not a hex digit"},
        {"the reserved type S4", "S4030000FC\r\n", "line 1: not an S-record"},
        {"nothing", "", "no S-records"},
    };
}

TEST(SrecordFile, ChecksCountsAndChecksumsOfEveryRecord)
{
    for (const Case& c : cases()) {
        // Fresh for each case, so a reason left from the case before cannot pass for this one.
        std::string reason;
        EXPECT_EQ(check_srecords(c.text, &reason), c.reason.empty()) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    EXPECT_TRUE(is_srecord_name("/a/b/Fw.SREC"));
    EXPECT_FALSE(is_srecord_name("fw.srec.txt"));
    EXPECT_FALSE(is_srecord_name("srec"));
}

TEST(SrecordFile, AgreesWithSrecInfoOnEveryFixture)
{
    platform::test::TempDir folder;
    if (platform::test::run_program({"srec_info", "--version"}, folder / "version.log") != 0)
        VQ_PEER_MISSING("srec_info (srecord)");
    std::vector<Case> all = cases();
    // A generated file from the peer's own writer, and the same with one byte changed.
    std::string binary(70000, '\0');
    // The factor 31 is odd, so every run of 256 bytes holds each byte value once. 70000 bytes
    // reach address 0x1116F, past what a 16-bit S1 address can hold.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 31 + 7);
    write_file(folder / "image.bin", binary);
    ASSERT_EQ(platform::test::run_program({"srec_cat", (folder / "image.bin").string(), "-binary", "-o",
                                           (folder / "image.srec").string()},
                                          folder / "srec_cat.log"),
              0)
        << platform::test::read_text(folder / "srec_cat.log");
    const std::string made = platform::test::read_text(folder / "image.srec");
    all.push_back({"srec_cat's own file", made, ""});
    std::string changed = made;
    // Searching from 100 skips the start of the file, and as S is no hex digit the match is the
    // head of a record. Flipping the lowest bit turns 0 into 1 but F into G, which is a fault
    // either way.
    changed[made.find("S1", 100) + 20] ^= 1;
    all.push_back({"srec_cat's file with a changed digit", changed, "changed"});

    for (const Case& c : all) {
        if (c.text.empty())
            continue;  // srec_info takes an empty file as an empty image
        write_file(folder / "case.srec", c.text);
        // Removes the log of the previous case, so the text read below comes from this run.
        std::filesystem::remove(folder / "peer.log");
        const int peer = platform::test::run_program({"srec_info", (folder / "case.srec").string()}, folder / "peer.log");
        ASSERT_GE(peer, 0) << "srec_info did not run";
        // srec_info passes over lines that are no records with a warning; those are faults here.
        const std::string said = platform::test::read_text(folder / "peer.log");
        const bool sound = peer == 0 && said.find("ignoring garbage") == std::string::npos;
        // Only the verdicts are compared here; the null pointer asks for no reason.
        EXPECT_EQ(check_srecords(c.text, nullptr), sound) << c.what << ": srec_info said " << said;
    }
}

}  // namespace
}  // namespace vq::cardcheck::test
