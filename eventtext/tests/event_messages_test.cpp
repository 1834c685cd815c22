/*
 * Checks the built-in message table twice: first by rendering identifiers directly with numbered
 * inserts, then by reporting events through a registered source and reading back the entries that
 * the capture receives. The first test needs no registration, since it passes the table itself to
 * the renderer. The second relies on the table having been registered for this process before it
 * reports.
 */
#include "eventtext/event_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/tests/syslog_capture.h"

namespace vq::eventtext {
namespace {

TEST(EventMessages, EveryIdentifierWithItsSeverityCategoryAndText)
{
    struct Case {
        uint32_t id;
        uint16_t category;
        // The table's texts end in a line break and these do not, so the comparison also shows
        // that rendering drops it.
        const char* text;  // with the inserts %1, %2 ... filled by "1", "2" ...
    };
    const Case cases[] = {
        {MSG_JOB_START, 1, "Job Start: SessionID (1), Source/Name (2)"},
        {MSG_JOB_END, 1, "Job End: SessionID (1), Source/Name (2)"},
        {MSG_IMAGE_STORE_START, 1,
         "Start Image Store: SessionID (1), ExternalID (2), Page (3), Separation (4), Output(5), Device (6), "
         "Properties (7)"},
        {MSG_IMAGE_STORE_END, 1,
         "End Image Store: SessionID (1), ExternalID (2), Page (3), Separation (4), Output(5), Device (6)"},
        {MSG_IMAGE_EXPOSE_START, 1,
         "Start Image Expose: SessionID (1), ExternalID (2), Page (3), Separation (4), Output(5), Device (6)"},
        {MSG_IMAGE_EXPOSE_END, 1,
         "End Image Expose: SessionID (1), ExternalID (2), Page (3), Separation (4), Output(5), Device (6)"},
        {MSG_RIP_STARTED, 2, "The Rip has been started."},
        {MSG_RIP_STOPPED, 2, "The Rip has been stopped."},
        {CATEGORY_JOB_RELATED, 0, "Job Related"},
        {CATEGORY_RESOURCE_RELATED, 0, "Resource Related"},
    };
    // Seven inserts, as many as the longest text uses (%7 in MSG_IMAGE_STORE_START); shorter texts
    // leave the rest unused.
    const std::array<const char*, 7> inserts = {"1", "2", "3", "4", "5", "6", "7"};
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(platform::render_event_message(message_table(), c.id, inserts, &text)) << c.text;
        EXPECT_EQ(text, c.text);
        // For example, 0x40020001 shifted right by 16 is 0x4002, and masking with 0x1FFF leaves
        // category 2.
        EXPECT_EQ(message_facility(c.id), c.category);
        // Identifiers 1 and 2 are the category names, with severity 0; the others start with 0x4,
        // whose top two bits give 1, informational.
        EXPECT_EQ(message_severity(c.id), c.id > 2 ? 1u : 0u);
    }
    // Every text of the table ends with its line break.
    for (const platform::EventMessage& m : message_table().messages)
        EXPECT_TRUE(std::string(m.text).ends_with("\r\n")) << m.id;
}

TEST(EventMessages, ARegisteredSourceReadsAsTextInItsCategory)
{
    platform::test::SyslogCapture capture;
    register_message_file();
    auto source = platform::EventSource::register_source("", EVENT_SOURCE);
    ASSERT_TRUE(source);
    const std::array<const char*, 2> strings = {"12", "the job"};
    ASSERT_TRUE(source->report(platform::EVENTLOG_INFORMATION_TYPE, CATEGORY_JOB_RELATED, MSG_JOB_START, nullptr,
                               strings, {}));
    auto entry = capture.next();
    ASSERT_TRUE(entry);
    // The space in the source's name arrives as an underscore in the entry's tag.
    EXPECT_NE(entry->find(" KRT_VAV3["), std::string::npos);
    EXPECT_EQ(platform::test::SyslogCapture::body(*entry),
              "Information, event 0x40010001, category 1 (Job Related): "
              "Job Start: SessionID (12), Source/Name (the job)");
    // The category is taken from the identifier here, and no strings are passed because this text
    // has no inserts.
    ASSERT_TRUE(source->report(platform::EVENTLOG_INFORMATION_TYPE, message_facility(MSG_RIP_STARTED),
                               MSG_RIP_STARTED, nullptr, {}, {}));
    entry = capture.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(platform::test::SyslogCapture::body(*entry),
              "Information, event 0x40020001, category 2 (Resource Related): The Rip has been started.");
}

}  // namespace
}  // namespace vq::eventtext
