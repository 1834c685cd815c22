/*
 * Provides the base of the filter chain, its last link and the helpers that write replies. Data
 * passes from filter to filter through Write, each admitting one write at a time, until the raw
 * filter feeds it to the interpreter. A null block marks the end of the data. Abort runs down the
 * same chain without waiting for a write, and Reset clears its flag for the next job.
 */
#include "shell/interp/cpsi_filter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "shell/interp/cpsi_entry_table.h"

namespace vq::shell {

// replyLength is the capacity on entry and the text's length on return. A longer text is cut to
// leave room for the null: "/ok null" in 8 bytes becomes "/ok nul".
void SetReply(char* reply, uint32_t& replyLength, const char* text)
{
    if (!reply || replyLength == 0) {
        replyLength = 0;
        return;
    }
    const size_t n = std::min<size_t>(std::strlen(text), replyLength - 1);
    std::memcpy(reply, text, n);
    reply[n] = '\0';
    replyLength = static_cast<uint32_t>(n);
}

void ReplyOkNumber(char* reply, uint32_t& replyLength, long long value)
{
    char text[48];
    std::snprintf(text, sizeof text, "/ok (%lld)", value);
    SetReply(reply, replyLength, text);
}

// Owns the rest of the chain. The wait keeps the next filter alive until a write that may be using
// it has left.
CPSIFilter::~CPSIFilter()
{
    while (IsBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete m_pNext;
}

int CPSIFilter::Reset()
{
    m_bAborted.store(0);
    // During a write the next filter is left alone, as it may be in the middle of the same data.
    if (m_pNext && !IsBusy())
        m_pNext->Reset();
    return 1;
}

int CPSIFilter::Abort()
{
    m_bAborted.store(1);
    if (m_pNext)
        m_pNext->Abort();
    return 1;
}

// Deletes nothing: the caller takes over the previous filter, and this one owns the new.
CPSIFilter* CPSIFilter::SetNext(CPSIFilter* next)
{
    CPSIFilter* previous = m_pNext;
    m_pNext = next;
    return previous;
}

int CPSIFilter::Execute(const PSValue*, char*, uint32_t&)
{
    return -1;
}

int CPSIFilter::Write(const char* data, uint32_t length)
{
    if (!EnterWrite())
        return FILTER_BUSY;
    int result = FILTER_OK;
    if (m_pNext)
        result = m_pNext->Write(data, length);
    LeaveWrite();
    // The flag is tested after the write, so an abort that arrives meanwhile overrides the next
    // filter's result.
    return IsAborted() ? FILTER_ABORTED : result;
}

CPSIRawFilter::CPSIRawFilter(CPSIFilter* next, FilterLogProc log) : CPSIFilter(next, log)
{
    CPSIRawFilter::Reset();
}

int CPSIRawFilter::Reset()
{
    CPSIFilter::Reset();
    m_bInterruptSent.store(0);
    m_nByteCount.store(0);
    return 1;
}

int CPSIRawFilter::Abort()
{
    m_bAborted.store(1);
    // One interrupt is sent until Reset clears the mark: the call that sends it returns 0, later
    // ones 1.
    if (m_bInterruptSent.exchange(1))
        return 1;
    CPSIEntryTable::Interrupt();
    return 0;
}

int CPSIRawFilter::Write(const char* data, uint32_t length)
{
    if (!EnterWrite())
        return FILTER_BUSY;
    int result = FILTER_OK;
    if (data) {
        // Counts data that arrives after an abort too, although it is not executed.
        m_nByteCount.fetch_add(length);
        if (!IsAborted())
            result = CPSIEntryTable::ExecutePostScript(data, length);
        else
            Abort();
    } else {
        if (!IsAborted() && m_bEpilogue.load())
            CPSIEntryTable::ExecutePostScript(kEpilogue, sizeof kEpilogue - 1);
        // An aborted job is ended too: the interpreter would hold it open, and fail the
        // next job's data as the rest of it.
        result = CPSIEntryTable::EndOfFile();
    }
    LeaveWrite();
    return IsAborted() ? FILTER_ABORTED : result;
}

int CPSIRawFilter::Execute(const PSValue* call, char* reply, uint32_t& replyLength)
{
    if (!call || !call->key)
        return -1;
    if (std::strcmp(call->key, "filterrawinfo") == 0) {
        ReplyOkNumber(reply, replyLength, m_nByteCount.load());
        return 1;
    }
    if (std::strcmp(call->key, "filtereofprocessing") == 0) {
        ReplyOkNumber(reply, replyLength, m_nByteCount.load());
        // The flag is the call's first entry: the value itself, or the first of a list.
        const PSValue* value = call;
        if ((value->kind == kPSArray || value->kind == kPSDictionary) && value->value.children)
            value = value->value.children;
        // A value of another kind, or an empty list, leaves the setting unchanged.
        if (value->kind == kPSBoolean)
            m_bEpilogue.store(value->value.boolean != 0);
        else if (value->kind == kPSInteger)
            m_bEpilogue.store(value->value.integer != 0);
        return 1;
    }
    return -1;
}

}  // namespace vq::shell
