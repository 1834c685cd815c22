/*
 * Turns an event identifier into a type and a category and reports it through a platform event
 * source that is opened when first needed. The shell's shared instance sits on top, created and
 * destroyed by a reference count under a global mutex. That mutex covers the instance's lifetime
 * only, not the writing of events.
 */
#include "shell/base/event_log.h"

#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "eventtext/event_messages.h"
#include "platform/event_log.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

CEventLog::CEventLog() = default;

CEventLog::~CEventLog()
{
    Close();
}

bool CEventLog::Open(const char* server, const char* source)
{
    if (server)
        server_ = server;
    if (source)
        sourceName_ = source;
    Close();
    source_ = platform::EventSource::register_source(server_, sourceName_);
    return source_ != nullptr;
}

void CEventLog::Close()
{
    source_.reset();
}

// The severity is the top two bits of the 32-bit identifier: 0xC0020001 has 3 there and is an
// error.
uint16_t CEventLog::EventType(unsigned long eventId)
{
    switch ((eventId >> 30) & 3) {
    case 3: return platform::EVENTLOG_ERROR_TYPE;
    case 2: return platform::EVENTLOG_WARNING_TYPE;
    case 1: return platform::EVENTLOG_INFORMATION_TYPE;
    default: return platform::EVENTLOG_ERROR_TYPE;  // not the success type
    }
}

uint16_t CEventLog::EventCategory(unsigned long eventId)
{
    // Takes bits 16 to 28, leaving out the severity and the customer bit 29: 0xC0020001 gives
    // category 2.
    return static_cast<uint16_t>((eventId >> 16) & 0x1FFF);
}

int CEventLog::WriteEvent(unsigned long eventId, const void* user, unsigned short stringCount, unsigned long dataSize,
                          const char** strings, const void* rawData)
{
    // Null names make Open use the stored ones. This comes before the mask test, so even a masked
    // event opens the source, and gives 0 if that fails.
    if (!source_ && !Open(nullptr, nullptr))
        return 0;
    const uint16_t type = EventType(eventId);
    if (!(type & typeMask_))
        return 1;
    // A null array counts as empty whatever count came with it; the raw data is treated likewise.
    const std::span<const char* const> inserts(strings, strings ? stringCount : 0);
    const std::span<const uint8_t> raw(static_cast<const uint8_t*>(rawData), rawData ? dataSize : 0);
    return source_->report(type, EventCategory(eventId), static_cast<uint32_t>(eventId), user, inserts, raw) ? 1 : 0;
}

int CEventLog::Report(unsigned long eventId, const uint32_t* rawData, const void* user, unsigned short stringCount,
                      const char** strings)
{
    // The length word is part of what is written: the block {8, 42} reports 8 bytes, both words.
    const unsigned long size = rawData ? rawData[0] : 0;
    return WriteEvent(eventId, user, stringCount, size, strings, rawData);
}

namespace {

std::mutex gInstanceLock;
CShellEventLog* gInstance = nullptr;
long gReferences = 0;

}  // namespace

CShellEventLog::CShellEventLog()
{
    // The message file is this process's own table; the source is registered at the
    // first event written.
    eventtext::register_message_file();
    SetSourceName(shell_string(IDS_EVENT_SOURCE));
}

CShellEventLog* CShellEventLog::GetInstance()
{
    std::lock_guard guard(gInstanceLock);
    // Only the step from 0 to 1 creates the instance. A failed creation still counts, so a caller
    // given null must also release, and creation is tried again only after the count is back at 0.
    if (++gReferences == 1) {
        try {
            gInstance = new CShellEventLog();
        } catch (const std::bad_alloc&) {
            gInstance = nullptr;
        }
    }
    return gInstance;
}

void CShellEventLog::ReleaseInstance()
{
    std::lock_guard guard(gInstanceLock);
    // A release without a reference does nothing, so the count cannot go below zero.
    if (gReferences > 0 && --gReferences == 0) {
        delete gInstance;
        gInstance = nullptr;
    }
}

// Hides CEventLog::Report, which is not virtual: a call through a CEventLog pointer or reference
// does not get this catch.
int CShellEventLog::Report(unsigned long eventId, const uint32_t* rawData, const void* user,
                           unsigned short stringCount, const char** strings)
{
    try {
        return CEventLog::Report(eventId, rawData, user, stringCount, strings);
    } catch (...) {
        return 0;
    }
}

}  // namespace vq::shell
