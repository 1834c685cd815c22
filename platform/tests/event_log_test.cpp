#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/system_error.h"
#include "syslog_capture.h"

namespace vq::platform {
namespace {

constexpr EventMessage kMessages[] = {
    {1, "Things\r\n"},
    {0xC0030001, "Moved %1 to %2; %3 stays\r\n"},
    {0xC0030002, "Percent %%1 and %10\r\n"},
};
constexpr EventMessageTable kTable{kMessages};

TEST(EventLogRender, InsertsAreDataNeverFormats)
{
    struct Case {
        uint32_t id;
        std::vector<const char*> strings;
        const char* expected;
    };
    const Case cases[] = {
        {0xC0030001, {"a", "b"}, "Moved a to b; %3 stays"},
        // An insert that looks like another insert is not expanded again.
        {0xC0030001, {"%2", "x%1"}, "Moved %2 to x%1; %3 stays"},
        {0xC0030001, {"%s%n", nullptr, "c"}, "Moved %s%n to ; c stays"},
        // Only %1..%99 are inserts; the rest is copied as it stands.
        {0xC0030002, {"one"}, "Percent %one and %10"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(render_event_message(kTable, c.id, c.strings, &text)) << c.expected;
        EXPECT_EQ(text, c.expected);
    }
    std::string text = "unchanged";
    EXPECT_FALSE(render_event_message(kTable, 0x12345678, {}, &text));
    EXPECT_EQ(text, "unchanged");
}

TEST(EventLogSource, EntriesReachTheSyslogSocket)
{
    test::SyslogCapture capture;
    register_event_message_table("Test Source", &kTable);
    auto source = EventSource::register_source("", "Test Source");
    ASSERT_TRUE(source);
    const std::array<const char*, 2> strings = {"a", "b"};
    const std::array<uint8_t, 6> raw = {0x06, 0, 0, 0, 0xAB, 0x01};
    uint32_t error = 99;
    ASSERT_TRUE(source->report(EVENTLOG_ERROR_TYPE, 1, 0xC0030001, nullptr, strings, raw, &error));
    EXPECT_EQ(error, ERROR_SUCCESS);
    auto datagram = capture.next();
    ASSERT_TRUE(datagram);
    // user facility, LOG_ERR; the source as a one-word tag
    EXPECT_EQ(datagram->rfind("<11>", 0), 0u) << *datagram;
    EXPECT_NE(datagram->find(" Test_Source["), std::string::npos) << *datagram;
    EXPECT_EQ(test::SyslogCapture::body(*datagram),
              "Error, event 0xC0030001, category 1 (Things): Moved a to b; %3 stays Data: 06000000AB01");

    // Without a message file the strings still go out.
    register_event_message_table("Test Source", nullptr);
    ASSERT_TRUE(source->report(EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, strings, {}));
    datagram = capture.next();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->rfind("<14>", 0), 0u);
    EXPECT_EQ(test::SyslogCapture::body(*datagram),
              "Information, event 0x00000007, category 0: The description for this event cannot be found. "
              "Strings: a, b");
}

TEST(EventLogSource, OtherComputersAndAMissingSocket)
{
    uint32_t error = 0;
    EXPECT_FALSE(EventSource::register_source("\\\\elsewhere.invalid", "S", &error));
    EXPECT_EQ(error, 1722u);
    EXPECT_TRUE(EventSource::register_source("localhost", "S"));

    test::SyslogCapture capture;
    set_event_log_socket(capture.path().parent_path() / "none");
    auto source = EventSource::register_source("", "S");
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->report(EVENTLOG_WARNING_TYPE, 0, 1, nullptr, {}, {}, &error));
    EXPECT_NE(error, ERROR_SUCCESS);
}

}  // namespace
}  // namespace vq::platform
