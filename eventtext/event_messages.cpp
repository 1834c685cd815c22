/*
 * Keeps one constant table pairing event identifiers, and the two bare category numbers, with
 * their texts. It leaves here in two ways: callers get a reference to it, and the platform gets
 * its address under the source's name. The table itself never changes, so neither way depends on
 * the other having been used first.
 */
#include "eventtext/event_messages.h"

namespace vq::eventtext {

namespace {

// The first two identifiers are plain category numbers, so their severity and facility bits are 0.
constexpr platform::EventMessage kMessages[] = {
    {0x00000001, "Job Related\r\n"},
    {0x00000002, "Resource Related\r\n"},
    {MSG_JOB_START, "Job Start: SessionID (%1), Source/Name (%2)\r\n"},
    {MSG_JOB_END, "Job End: SessionID (%1), Source/Name (%2)\r\n"},
    {MSG_IMAGE_STORE_START,
     "Start Image Store: SessionID (%1), ExternalID (%2), Page (%3), Separation (%4), Output(%5), Device (%6), "
     "Properties (%7)\r\n"},
    {MSG_IMAGE_STORE_END,
     "End Image Store: SessionID (%1), ExternalID (%2), Page (%3), Separation (%4), Output(%5), Device (%6)\r\n"},
    {MSG_IMAGE_EXPOSE_START,
     "Start Image Expose: SessionID (%1), ExternalID (%2), Page (%3), Separation (%4), Output(%5), Device (%6)\r\n"},
    {MSG_IMAGE_EXPOSE_END,
     "End Image Expose: SessionID (%1), ExternalID (%2), Page (%3), Separation (%4), Output(%5), Device (%6)\r\n"},
    {MSG_RIP_STARTED, "The Rip has been started.\r\n"},
    {MSG_RIP_STOPPED, "The Rip has been stopped.\r\n"},
};

constexpr platform::EventMessageTable kTable{kMessages};

}  // namespace

const platform::EventMessageTable& message_table()
{
    return kTable;
}

void register_message_file()
{
    platform::register_event_message_table(EVENT_SOURCE, &kTable);
}

}  // namespace vq::eventtext
