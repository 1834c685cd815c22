/*
 * Checks how event identifiers become log entries, reading what reaches syslog through
 * SyslogCapture. The first test covers the pure decoding of type and category. The fixture tests
 * use the shared CShellEventLog, whose GetInstance and ReleaseInstance calls must pair up, and the
 * last test opens a CEventLog of its own.
 */
#include "shell/base/event_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/event_log.h"
#include "platform/tests/syslog_capture.h"

namespace vq::shell {
namespace {

using platform::test::SyslogCapture;

TEST(EventLog, TypeAndCategoryFromTheIdentifier)
{
    struct Case {
        unsigned long id;
        uint16_t type;
        uint16_t category;
    };
    const Case cases[] = {
        {0x40010001, platform::EVENTLOG_INFORMATION_TYPE, 1},
        {0x40020002, platform::EVENTLOG_INFORMATION_TYPE, 2},
        {0x80020005, platform::EVENTLOG_WARNING_TYPE, 2},
        {0xC0011234, platform::EVENTLOG_ERROR_TYPE, 1},
        // Severity 00 is written as an error, not as the success type.
        {0x00010007, platform::EVENTLOG_ERROR_TYPE, 1},
        // The facility is bits 16 to 28; the customer bit is not part of it.
        {0x3FFF0001, platform::EVENTLOG_ERROR_TYPE, 0x1FFF},
    };
    // The top two bits give the type and bits 16 to 28 the category. 0x80020005 has top bits 10, a
    // warning, and category 2. 0x3FFF0001 has top bits 00, an error, and its bit 29 is masked off:
    // 0x3FFF becomes 0x1FFF.
    for (const Case& c : cases) {
        EXPECT_EQ(CEventLog::EventType(c.id), c.type) << std::hex << c.id;
        EXPECT_EQ(CEventLog::EventCategory(c.id), c.category) << std::hex << c.id;
    }
}

class ShellEventLogTest : public ::testing::Test {
protected:
    void SetUp() override { log = CShellEventLog::GetInstance(); }
    void TearDown() override { CShellEventLog::ReleaseInstance(); }

    SyslogCapture capture;
    CShellEventLog* log = nullptr;
};

TEST_F(ShellEventLogTest, EntriesWithTextStringsAndRawData)
{
    ASSERT_NE(log, nullptr);
    const char* strings[] = {"12", "job.ps"};
    EXPECT_EQ(log->Report(0x40010001, nullptr, nullptr, 2, strings), 1);
    auto entry = capture.next();
    ASSERT_TRUE(entry);
    // A syslog priority is facility * 8 + severity: user (1) with informational (6) gives 14, and
    // with error (3) gives 11 below.
    EXPECT_EQ(entry->rfind("<14>", 0), 0u);
    EXPECT_NE(entry->find(" KRT_VAV3["), std::string::npos);
    EXPECT_EQ(SyslogCapture::body(*entry),
              "Information, event 0x40010001, category 1 (Job Related): Job Start: SessionID (12), Source/Name (job.ps)");

    // A raw block starts with its own length in bytes.
    const uint32_t raw[] = {8, 0x01020304};
    EXPECT_EQ(log->Report(0x00010007, raw), 1);
    entry = capture.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->rfind("<11>", 0), 0u);
    EXPECT_TRUE(SyslogCapture::body(*entry).starts_with("Error, event 0x00010007, category 1 (Job Related): "));
    // The dump follows memory order, so on a little-endian machine 8 shows as 08000000 and
    // 0x01020304 as 04030201.
    EXPECT_TRUE(entry->ends_with(" Data: 0800000004030201")) << *entry;
}

TEST_F(ShellEventLogTest, TheTypeMaskSkipsEntriesAndStillSucceeds)
{
    log->SetTypeMask(1);
    // A masked entry still answers 1, so callers cannot tell it from a written one.
    EXPECT_EQ(log->Report(0x40010002), 1);
    EXPECT_FALSE(capture.next(200));
    EXPECT_EQ(log->Report(0xC0010002), 1);
    EXPECT_TRUE(capture.next());
    log->SetTypeMask(31);
}

TEST_F(ShellEventLogTest, OneInstanceWhileReferencesLast)
{
    CShellEventLog* second = CShellEventLog::GetInstance();
    EXPECT_EQ(second, log);
    // SetUp and this test hold one reference each; this drops one, and TearDown drops the last.
    CShellEventLog::ReleaseInstance();
    EXPECT_EQ(log->Report(0x40020001), 1);
    EXPECT_TRUE(capture.next());
}

TEST(EventLog, ASourceThatCannotBeRegisteredIsTriedAgain)
{
    SyslogCapture capture;
    CEventLog log;
    EXPECT_FALSE(log.Open("\\\\elsewhere.invalid", "Test"));
    EXPECT_EQ(log.Report(0x40010001), 0);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(log.Open("", nullptr));
    EXPECT_EQ(log.Report(0x40010001), 1);
    auto entry = capture.next();
    ASSERT_TRUE(entry);
    // The second Open passed no source name, so the one given to the failed Open was kept.
    EXPECT_NE(entry->find(" Test["), std::string::npos);
}

}  // namespace
}  // namespace vq::shell
