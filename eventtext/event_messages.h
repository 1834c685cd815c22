// The message table of the event source "KRT VAV3": the category names and the texts of
// every event identifier the system reports, and its registration as the source's message
// file for this process (so the event log renders entries of the shell and the page store
// as text).
#pragma once

#include <cstdint>

#include "platform/event_log.h"

namespace vq::eventtext {

inline constexpr const char* EVENT_SOURCE = "KRT VAV3";

// Categories (the facility of an identifier).
inline constexpr uint16_t CATEGORY_JOB_RELATED = 1;
inline constexpr uint16_t CATEGORY_RESOURCE_RELATED = 2;

// Identifiers: severity in bits 31-30, facility in bits 27-16, code in bits 15-0.
inline constexpr uint32_t MSG_JOB_START = 0x40010001;  // %1 session id, %2 source or name
inline constexpr uint32_t MSG_JOB_END = 0x40010002;
inline constexpr uint32_t MSG_IMAGE_STORE_START = 0x40010003;  // %1..%7
inline constexpr uint32_t MSG_IMAGE_STORE_END = 0x40010004;  // %1..%6
inline constexpr uint32_t MSG_IMAGE_EXPOSE_START = 0x40010005;
inline constexpr uint32_t MSG_IMAGE_EXPOSE_END = 0x40010006;
inline constexpr uint32_t MSG_RIP_STARTED = 0x40020001;
inline constexpr uint32_t MSG_RIP_STOPPED = 0x40020002;

// Severity of an identifier (0 success, 1 informational, 2 warning, 3 error) and its
// facility, which is also the event's category.
constexpr unsigned message_severity(uint32_t id) { return id >> 30; }
constexpr uint16_t message_facility(uint32_t id) { return static_cast<uint16_t>((id >> 16) & 0x1FFF); }

const platform::EventMessageTable& message_table();

// Makes the table the message file of EVENT_SOURCE in this process; calling it again does
// nothing more.
void register_message_file();

}  // namespace vq::eventtext
