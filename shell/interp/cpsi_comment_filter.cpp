/*
 * Runs a byte-wise scanner over each written block and rewrites the comment lines that match.
 * Write hands a block to ScanBlock, which forwards ordinary data straight from the caller's buffer
 * and copies comment bytes into m_comment through Collect. At a line end Matches decides whether
 * the text is passed on as it was or held for Flush to convert. The scanner state and m_comment
 * outlive a block, so a comment may be split across writes. A null block ends the data: what is
 * still held goes out before the null is passed on.
 */
#include "shell/interp/cpsi_comment_filter.h"

#include <strings.h>

#include <cstring>

namespace vq::shell {

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// A byte that cannot be PostScript text.
bool IsNonText(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c >= 0x80;
}

}  // namespace

CPSICommentFilter::CPSICommentFilter(CPSIFilter* next, FilterLogProc log) : CPSIFilter(next, log)
{
    m_comment.reserve(kMaxComment + 8);
    // Twice the longest comment (every byte escaped), the call and its line ends.
    m_output.reserve(2 * kMaxComment + 64);
    // Also resets the filters behind this one, through CPSIFilter::Reset.
    CPSICommentFilter::Reset();
}

// Appends to out without clearing it, so a caller can build a larger text around the string:
// "a(b)" becomes "a\(b\)".
void CPSICommentFilter::AppendEscaped(std::string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
}

// Drops held text without writing it, so it belongs between jobs. m_bEnable stays as it is.
int CPSICommentFilter::Reset()
{
    m_nState = 1;
    m_bInBinary = false;
    m_comment.clear();
    m_nMark = 0;
    m_bContinued = false;
    m_names.clear();
    return CPSIFilter::Reset();
}

int CPSICommentFilter::Execute(const PSValue* call, char* reply, uint32_t& replyLength)
{
    if (!call || !call->key || strcasecmp(call->key, "filtercomment") != 0)
        return -1;
    if (call->kind == kPSBoolean) {
        m_bEnable = call->value.boolean != 0;
        Reset();
    } else if (call->kind == kPSDictionary) {
        // Enable comes before Names because its Reset empties m_names; in the other order the
        // names given in the same dictionary would be lost.
        if (const PSValue* enable = DictionaryEntry(call, "Enable"); enable && enable->kind == kPSBoolean) {
            Reset();
            m_bEnable = enable->value.boolean != 0;
        }
        if (const PSValue* names = DictionaryEntry(call, "Names"); names && names->kind == kPSArray) {
            m_names.clear();
            m_bMatchAll = false;
            // The list ends at the first element that is not a string. A name that begins with "*"
            // switches to matching by content, and the other names then no longer count.
            for (const PSValue* v = names->value.children; v && v->kind == kPSString; v = v->next) {
                m_names.emplace_back(v->value.string ? v->value.string : "");
                if (m_names.back().starts_with('*'))
                    m_bMatchAll = true;
            }
        }
    }
    SetReply(reply, replyLength, "/ok null");
    return 1;
}

// Without match-all a comment matches when it begins with one of the names. With match-all the
// text itself decides, and m_bInBinary is updated on the way, so this must run once for each
// finished line and in stream order.
bool CPSICommentFilter::Matches()
{
    const std::string& text = m_comment;
    if (!m_bMatchAll) {
        for (const std::string& name : m_names)
            if (text.starts_with(name))
                return true;
        return false;
    }
    if (text.starts_with("%%BeginBinary:") || text.starts_with("%%BeginData:")) {
        m_bInBinary = true;
        return true;
    }
    if (text.starts_with("%%End")) {
        m_bInBinary = false;
        return true;
    }
    size_t nonText = 0;
    size_t returns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A return inside the text can come from a line end kept before a continuation, since
        // Collect stops at line ends.
        if (IsNonText(static_cast<unsigned char>(text[i])))
            ++nonText;
        else if (text[i] == '\r' && i + 1 < text.size())
            ++returns;
    }
    // Outside binary sections a few odd bytes are tolerated. Inside them a "%" after a line end
    // may be plain data, so the text must be clean and begin like a structuring comment: "%%Page:
    // 1" and "%A" match, "%abc" and "%%" do not.
    if (!m_bInBinary)
        return nonText <= 2 && returns <= 2;
    if (nonText != 0 || text.size() < 2)
        return false;
    return IsUpper(text[1]) || (text[1] == '%' && text.size() > 2 && IsUpper(text[2]));
}

void CPSICommentFilter::Forward(int& result, const char* data, size_t length)
{
    if (length && m_pNext)
        result = m_pNext->Write(data, static_cast<uint32_t>(length));
}

// Text before m_nMark goes into the string and the line ends after it follow the operator:
// "%%Title: (a)" and a newline become "(%%Title: \(a\)) qzxcomment" and that newline. With nothing
// held it writes nothing, so a repeated call is harmless.
void CPSICommentFilter::Flush(int& result)
{
    if (m_nMark == 0 && m_comment.empty())
        return;
    m_output.assign(1, '(');
    AppendEscaped(m_output, m_comment.data(), m_nMark);
    m_output += ") qzxcomment";
    m_output.append(m_comment, m_nMark, std::string::npos);
    m_comment.clear();
    m_nMark = 0;
    Forward(result, m_output.data(), m_output.size());
}

void CPSICommentFilter::PassCollected(int& result)
{
    Forward(result, m_comment.data(), m_comment.size());
    m_comment.clear();
    m_nMark = 0;
}

// The prefix restores "%" signs that states 4 and 5 recorded only as a state. The pending comment
// must be flushed first, because both use m_comment.
void CPSICommentFilter::StartComment(int& result, const char* prefix)
{
    if (m_nState > 2)
        Flush(result);
    m_comment.assign(prefix);
    m_nMark = 0;
    m_nState = 2;
    m_bContinued = false;
}

// A matched line is not written yet, since a "%%+" line may still extend it. In the other cases
// run restarts at this byte, so an unmatched comment's line end, or the first byte beyond the
// limit, is forwarded as ordinary data.
void CPSICommentFilter::Collect(char c, size_t at, size_t& run, int& result)
{
    if (!IsLineEnd(c) && m_comment.size() < kMaxComment) {
        m_comment += c;
        return;
    }
    // A line end, or a line too long: the comment so far is the whole comment and the
    // rest of a long line flows on as data.
    const bool cut = !IsLineEnd(c);
    if (Matches()) {
        m_nMark = m_comment.size();
        if (!cut) {
            m_comment += c;
            m_nState = 3;
            return;
        }
        Flush(result);
    } else {
        PassCollected(result);
    }
    m_nState = cut ? 0 : 1;
    run = at;
}

// States: 0 inside a data line, 1 at a line start, 2 collecting a comment, 3 after a matched
// comment's line end, 4 and 5 after one or two "%" on the next line. The run is the stretch of
// this block not yet forwarded, and kNoRun means the bytes are held in m_comment or the state.
// With no match, "abc\n%x\n" goes out as "abc\n", "%x" and "\n".
void CPSICommentFilter::ScanBlock(const char* data, uint32_t length, int& result)
{
    size_t run = m_nState <= 1 ? 0 : kNoRun;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        switch (m_nState) {
        case 0:
            if (IsLineEnd(c))
                m_nState = 1;
            break;
        case 1:
            if (c == '%') {
                if (run != kNoRun)
                    Forward(result, data + run, i - run);
                run = kNoRun;
                StartComment(result, "");
                Collect(c, i, run, result);
            } else if (!IsLineEnd(c)) {
                m_nState = 0;
            }
            break;
        case 2:
            Collect(c, i, run, result);
            break;
        case 3:
            // At most three line end bytes are kept with the comment, enough for "\r\n" and one
            // more. A fourth, or a "%" after the third, completes the comment.
            if (m_comment.size() - m_nMark < 3 && (c == '%' || IsLineEnd(c))) {
                if (c == '%')
                    m_nState = 4;
                else
                    m_comment += c;
                break;
            }
            // The converted comment is complete; this byte begins the next line.
            Flush(result);
            if (c == '%') {
                StartComment(result, "");
                Collect(c, i, run, result);
            } else {
                m_nState = IsLineEnd(c) ? 1 : 0;
                run = i;
            }
            break;
        case 4:
            if (c == '%') {
                m_nState = 5;
                break;
            }
            StartComment(result, "%");
            Collect(c, i, run, result);
            break;
        case 5:
            if (c == '+') {
                // A continuation: the same comment goes on after its line end.
                m_nMark = 0;
                // m_comment keeps the first line and its line end, and the "%%+" itself is
                // dropped: "%%A: x\n%%+ y" is collected as "%%A: x\n y".
                m_nState = 2;
                m_bContinued = true;
                break;
            }
            StartComment(result, "%%");
            Collect(c, i, run, result);
            break;
        default:
            break;
        }
    }
    if (run != kNoRun)
        Forward(result, data + run, length - run);
}

int CPSICommentFilter::Write(const char* data, uint32_t length)
{
    if (!m_bEnable)
        return CPSIFilter::Write(data, length);
    if (!EnterWrite())
        return FILTER_BUSY;
    int result = FILTER_OK;
    if (data) {
        ScanBlock(data, length, result);
    } else {
        // The "%" or "%%" that began a next line belongs after the pending comment.
        const int state = m_nState;
        // The continuation cleared the mark. Without setting it again, Flush would write an empty
        // string and put the comment text behind the operator as data.
        if (state == 2 && m_bContinued)
            m_nMark = m_comment.size();
        if (state > 2 || (state == 2 && m_bContinued))
            Flush(result);
        else if (state == 2)
            PassCollected(result);
        if (state == 4)
            Forward(result, "%", 1);
        else if (state == 5)
            Forward(result, "%%", 2);
        // The next job starts at a line start even when no Reset comes between.
        m_nState = 1;
        if (m_pNext)
            result = m_pNext->Write(nullptr, length);
    }
    LeaveWrite();
    return IsAborted() ? FILTER_ABORTED : result;
}

}  // namespace vq::shell
