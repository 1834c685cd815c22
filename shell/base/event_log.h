// CEventLog writes entries to the system's event log under an event source;
// CShellEventLog is the shell's one reference-counted instance, under the product's
// source "KRT VAV3", whose texts come from the event message table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vq::platform {
class EventSource;
}

namespace vq::shell {

class CEventLog {
public:
    CEventLog();
    virtual ~CEventLog();
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // Stores each name given (null keeps the stored one), closes an open source and
    // registers the source again. Whether a source is open afterwards.
    bool Open(const char* server, const char* source);
    void Close();

    // The event's type follows the identifier's severity bits (3 error, 2 warning,
    // 1 information, 0 error), its category the facility. A type outside the mask is not
    // written and gives 1. 0 when no source could be opened or the entry was not written.
    virtual int WriteEvent(unsigned long eventId, const void* user, unsigned short stringCount,
                           unsigned long dataSize, const char** strings, const void* rawData);
    // WriteEvent with the data size taken from the first 32-bit word of the raw data block
    // (a block starts with its own length in bytes); no block writes no data.
    int Report(unsigned long eventId, const uint32_t* rawData = nullptr, const void* user = nullptr,
               unsigned short stringCount = 0, const char** strings = nullptr);

    // Types that are written: error 1, warning 2, information 4, audit success 8, audit
    // failure 16.
    uint16_t GetTypeMask() const { return typeMask_; }
    void SetTypeMask(uint16_t mask) { typeMask_ = mask; }
    bool IsOpen() const { return source_ != nullptr; }

    static uint16_t EventType(unsigned long eventId);
    static uint16_t EventCategory(unsigned long eventId);

protected:
    void SetSourceName(const char* name) { sourceName_ = name ? name : ""; }

private:
    std::unique_ptr<platform::EventSource> source_;
    uint16_t typeMask_ = 31;
    std::string server_;
    std::string sourceName_;
};

class CShellEventLog : public CEventLog {
public:
    // Takes a reference; the first creates the instance (null when that fails).
    static CShellEventLog* GetInstance();
    // Drops a reference; the last destroys the instance.
    static void ReleaseInstance();

    // CEventLog::Report; any exception while reporting gives 0 instead.
    int Report(unsigned long eventId, const uint32_t* rawData = nullptr, const void* user = nullptr,
               unsigned short stringCount = 0, const char** strings = nullptr);

private:
    CShellEventLog();
};

}  // namespace vq::shell
