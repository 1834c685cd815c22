/*
 * Looks up entries in a call's dictionary, formats and escapes text, and makes a sent comment wait
 * for its answer. Send writes the comment and then blocks until Answer marks it as answered or the
 * time runs out. m_bEvent says that waiting is on and m_bEventSet that the answer came; both are
 * touched under m_lock.
 */
#include "shell/interp/filter_handshake.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/interp/cpsi_comment_filter.h"

namespace vq::shell {

const PSValue* CallEntry(const PSValue* dictionary, const char* key, uint16_t kind)
{
    for (const PSValue* v = dictionary->value.children; v; v = v->next)
        if (v->key && std::strcmp(v->key, key) == 0)
            return v->kind == kind ? v : nullptr;
    return nullptr;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the second pass the
    // original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

std::string EscapedText(const std::string& text, size_t limit)
{
    std::string out;
    for (char c : text) {
        const size_t add = (c == '(' || c == ')' || c == '\\') ? 2 : 1;
        if (out.size() + add > limit)
            break;
        CPSICommentFilter::AppendEscaped(out, &c, 1);
    }
    return out;
}

void CommentSync::Clear()
{
    std::lock_guard lock(m_lock);
    m_bEvent = false;
    m_bEventSet = false;
}

void CommentSync::Synchronize(bool on)
{
    std::lock_guard lock(m_lock);
    if (on && !m_bEvent) {
        m_bEvent = true;
        m_bEventSet = false;
    } else if (!on) {
        m_bEvent = false;
    }
}

void CommentSync::Answer(bool live)
{
    std::lock_guard lock(m_lock);
    if (m_bEvent && live) {
        m_bEventSet = true;
        m_signalled.notify_all();
    }
}

int CommentSync::Send(CPSIFilter* next, const std::string& text, const char* tail, const char* step)
{
    {
        std::lock_guard lock(m_lock);
        // Cleared before the write, as the answer may come while the write still runs and would be
        // lost if this came later. The lock is not held during the write, since Answer takes it.
        m_bEventSet = false;
    }
    auto write = [next](const std::string& s) {
        return next ? next->Write(s.data(), static_cast<uint32_t>(s.size())) : FILTER_OK;
    };
    int result = write(text);
    if (*tail)
        result = write(tail);
    std::unique_lock lock(m_lock);
    if (!m_bEvent)
        return result;
    if (!m_signalled.wait_for(lock, m_wait, [&] { return m_bEventSet || !m_bEvent; })) {
        // The warning is written without the lock too, and its result replaces the comment's.
        lock.unlock();
        result = write(std::string("(\\n%%[ Warning: ") + m_kind + " Synchronize error; " + step + " ]%%) = flush\n");
    }
    return result;
}

}  // namespace vq::shell
