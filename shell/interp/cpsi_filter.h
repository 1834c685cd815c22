// The input filter chain: each filter takes blocks of job data through Write, passes
// what it produces to the next filter, and answers the filter* extension calls meant for
// it. A filter owns the filters behind it. The raw filter at the end hands the bytes to
// the interpreter.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

// printf-style: formats a message and passes it to every handler's log.
using FilterLogProc = int (*)(const char* format, ...);

// Write's results beside the next filter's.
inline constexpr int FILTER_OK = 0;
inline constexpr int FILTER_ABORTED = 1;
inline constexpr int FILTER_OPEN_FAILED = 7;
inline constexpr int FILTER_BUSY = 14;

class CPSIFilter {
public:
    CPSIFilter(CPSIFilter* next, FilterLogProc log) : m_pNext(next), m_pLog(log) {}
    CPSIFilter(const CPSIFilter&) = delete;
    CPSIFilter& operator=(const CPSIFilter&) = delete;
    // Waits until no Write runs, then deletes the filters behind this one.
    virtual ~CPSIFilter();

    virtual int Reset();
    virtual int Abort();
    // Returns the previous next filter, which the caller then owns.
    virtual CPSIFilter* SetNext(CPSIFilter* next);
    // `call` is the call's first value (keyed by the command); -1: not this filter's.
    virtual int Execute(const PSValue* call, char* reply, uint32_t& replyLength);
    // Null data: the end of the job's data.
    virtual int Write(const char* data, uint32_t length);

    CPSIFilter* GetNext() const { return m_pNext; }
    bool IsAborted() const { return m_bAborted.load() != 0; }

protected:
    // Sets busy when it was clear, in one step; false: a Write runs already.
    bool EnterWrite() { return m_bBusy.exchange(1) == 0; }
    void LeaveWrite() { m_bBusy.store(0); }
    bool IsBusy() const { return m_bBusy.load() != 0; }

    CPSIFilter* m_pNext;
    std::atomic<int32_t> m_bAborted{0};
    std::atomic<int32_t> m_bBusy{0};
    FilterLogProc m_pLog;
};

// The last filter: job data to CPSIExecutePostScript, the end of it to CPSIEndOfFile.
class CPSIRawFilter : public CPSIFilter {
public:
    static constexpr char kEpilogue[] = "\n/realeof where { pop realeof } if\n";

    CPSIRawFilter(CPSIFilter* next, FilterLogProc log);

    int Reset() override;
    // Interrupts the interpreter once per job; 1 when that was done already.
    int Abort() override;
    int Execute(const PSValue* call, char* reply, uint32_t& replyLength) override;
    int Write(const char* data, uint32_t length) override;

    uint32_t GetByteCount() const { return m_nByteCount.load(); }
    bool GetEpilogue() const { return m_bEpilogue.load() != 0; }

private:
    std::atomic<int32_t> m_bEpilogue{1};
    std::atomic<uint32_t> m_nByteCount{0};
    std::atomic<int32_t> m_bInterruptSent{0};
};

// Writes "/ok (<number>)" into the reply within its capacity.
void ReplyOkNumber(char* reply, uint32_t& replyLength, long long value);
// Writes the text into the reply within its capacity (cut when it does not fit).
void SetReply(char* reply, uint32_t& replyLength, const char* text);

}  // namespace vq::shell
