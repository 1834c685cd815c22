// What the PostScript and PDF file filters share in their exchange with the PostScript
// side: the entries of its filter* calls, the names they put into comments, and the wait
// of a summary or end comment for the PostScript side's answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "shell/interp/cpsi_filter.h"

namespace vq::shell {

// The entry `key` of a call's dictionary; null when it is missing or of another kind.
const PSValue* CallEntry(const PSValue* dictionary, const char* key, uint16_t kind);

// Escaped for a PostScript string, cut at `limit` bytes, never inside an escape.
std::string EscapedText(const std::string& text, size_t limit);

// printf into a string of whatever length it takes.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With /Synchronize true each comment sent waits until the next filter call answers it,
// for at most the wait given; past that a warning goes down the chain instead.
class CommentSync {
public:
    // `kind` names the filter in the warning.
    CommentSync(const char* kind, std::chrono::milliseconds wait) : m_kind(kind), m_wait(wait) {}

    // No synchronisation asked for any more.
    void Clear();
    // The call's /Synchronize entry.
    void Synchronize(bool on);
    // A filter call came in: it answers a waiting comment unless `live` is false (the job's
    // data is being dropped).
    void Answer(bool live);
    // Writes the comment and then `tail` to `next`, then waits for the answer; the result
    // of the last write.
    int Send(CPSIFilter* next, const std::string& text, const char* tail, const char* step);

private:
    const char* const m_kind;
    const std::chrono::milliseconds m_wait;
    std::mutex m_lock;
    std::condition_variable m_signalled;
    bool m_bEvent = false;
    bool m_bEventSet = false;
};

}  // namespace vq::shell
