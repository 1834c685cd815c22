#include "harness/pattern_match.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vq::harness {

namespace {

constexpr int kStepLimit = 9999;
constexpr int kUnlimited = INT_MAX;
constexpr size_t kIntCaptureChars = 19;

enum class Attempt { failed, matched, end_sequence };

bool at_sequence_end(char c)
{
    return c == '\0' || c == ')' || c == '}';
}

const char* skip_suffix(const char* p)
{
    if (*p == '#' || *p == '+' || *p == '@') {
        ++p;
        if (*p >= '0' && *p <= '9')
            ++p;
    }
    return p;
}

const char* skip_to_close(const char* p);

// Past one element (its suffix not included); p is not at the end of a sequence.
const char* skip_element(const char* p)
{
    switch (*p) {
    case '\\':
        return p[1] ? p + 2 : p + 1;
    case '[':
        ++p;
        while (*p && *p != ']')
            p += (*p == '\\' && p[1]) ? 2 : 1;
        return *p ? p + 1 : p;
    case '(':
    case '{':
        return skip_to_close(p + 1);
    default:
        return p + 1;
    }
}

// From inside a sequence, element by element to its closing bracket and past it (not
// past the end of the pattern).
const char* skip_to_close(const char* p)
{
    while (!at_sequence_end(*p)) {
        if (*p == '|') {
            ++p;
            continue;
        }
        p = skip_suffix(skip_element(p));
    }
    return *p ? p + 1 : p;
}

// The rest of the sequence after an element's suffix: the alternatives chained with '|'
// are stepped over.
const char* skip_alternatives(const char* p)
{
    while (*p == '|') {
        ++p;
        if (at_sequence_end(*p))
            break;
        p = skip_suffix(skip_element(p));
    }
    return p;
}

const char* read_suffix(const char* p, bool star, int& min, int& max)
{
    const char kind = *p;
    if (kind != '#' && kind != '+' && kind != '@') {
        min = star ? 0 : 1;
        max = star ? kUnlimited : 1;
        return p;
    }
    ++p;
    int bound = kUnlimited;
    if (*p >= '0' && *p <= '9') {
        bound = *p == '0' ? 10 : *p - '0';
        ++p;
    }
    min = kind == '#' ? bound : kind == '+' ? 1 : 0;
    max = bound;
    return p;
}

// One character of a class; `end` is set for \s, which stands for the end of the text.
const char* class_char(const char* p, char& c, bool& end)
{
    end = false;
    if (*p == '\\' && p[1]) {
        const char e = p[1];
        if (e == 's')
            end = true;
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        return p + 2;
    }
    c = *p;
    return p + 1;
}

bool class_matches(const char* p, char ch)
{
    ++p;  // '['
    bool negate = false;
    if (*p == '~') {
        negate = true;
        ++p;
    }
    bool in = false;
    while (*p && *p != ']') {
        char lo = 0;
        bool lo_end = false;
        p = class_char(p, lo, lo_end);
        if (lo_end) {
            in = in || ch == '\0';
            continue;
        }
        if (*p == '-' && p[1] && p[1] != ']') {
            char hi = 0;
            bool hi_end = false;
            p = class_char(p + 1, hi, hi_end);
            const auto s = static_cast<signed char>(ch);
            if (!hi_end && static_cast<signed char>(lo) <= s && s <= static_cast<signed char>(hi))
                in = true;
            continue;
        }
        in = in || ch == lo;
    }
    return negate ? !in : in;
}

bool match_sequence(MatchCaptures* table, const char*& pattern, const char*& text);

Attempt attempt_capture(MatchCaptures* table, const char* p, const char*& t)
{
    if (table->count >= table->capacity - 1)
        return Attempt::end_sequence;

    // A name only when its ':' comes before any bracket inside the braces.
    const char* body = p + 1;
    const char* name = nullptr;
    for (const char* q = body; *q; ++q) {
        if (*q == ':') {
            if (q != body)
                name = body;
            body = q + 1;
            break;
        }
        if (*q == '(' || *q == '[' || *q == '{' || *q == '}' || *q == ')')
            break;
    }

    const int index = table->count++;
    table->captures[index] = {name, t, 0};
    const char* inner = body;
    const char* tt = t;
    if (!match_sequence(table, inner, tt)) {
        table->count = index;
        return Attempt::failed;
    }
    table->captures[index].length = static_cast<int>(tt - t);
    t = tt;
    return Attempt::matched;
}

// One attempt of the element at p against the text at t; t advances on a match.
Attempt attempt_element(MatchCaptures* table, const char* p, const char*& t)
{
    switch (*p) {
    case '?':
    case '*':
        if (!*t)
            return Attempt::failed;
        ++t;
        return Attempt::matched;
    case '[':
        if (!class_matches(p, *t))
            return Attempt::failed;
        if (*t)  // the end of the text matches without being consumed
            ++t;
        return Attempt::matched;
    case '\\': {
        const char e = p[1];
        if (e == 's')
            return *t ? Attempt::failed : Attempt::matched;
        const char want = e == 'n' ? '\n' : e == 't' ? '\t' : e ? e : '\\';
        if (*t != want)
            return Attempt::failed;
        ++t;
        return Attempt::matched;
    }
    case '(': {
        const char* inner = p + 1;
        const char* tt = t;
        if (!match_sequence(table, inner, tt))
            return Attempt::failed;
        t = tt;
        return Attempt::matched;
    }
    case '{':
        return attempt_capture(table, p, t);
    default:
        if (*t != *p)
            return Attempt::failed;
        ++t;
        return Attempt::matched;
    }
}

// Matches one sequence, from `pattern` to the ')' or '}' that closes it or the end of
// the pattern. On success both positions move on; the pattern past the closing bracket.
bool match_sequence(MatchCaptures* table, const char*& pattern, const char*& text)
{
    const int entry_count = table->count;
    const char* p = pattern;
    const char* t = text;
    bool last_ok = true;

    for (;;) {  // one element per pass
        int reps = 0;
        int min = 1;
        int max = 1;
        bool suffix_read = false;
        const char* rest = p;
        const char* before = t;  // the text before the latest repetition

        for (;;) {
            if ((!last_ok && *p != '|') || table->steps > kStepLimit) {
                // Ending early: the caller's text stays; captures made here are dropped
                // on failure.
                pattern = skip_to_close(pattern);
                if (!last_ok)
                    table->count = entry_count;
                return last_ok;
            }
            ++table->steps;

            if (suffix_read && reps >= min && !at_sequence_end(*rest)) {
                const char* rp = rest;
                const char* rt = min == 0 ? before : t;
                if (match_sequence(table, rp, rt)) {
                    pattern = rp;
                    text = rt;
                    return true;
                }
            }

            if (*p == '|') {
                ++p;
                suffix_read = false;  // the alternative has a suffix of its own
            }
            if (at_sequence_end(*p)) {
                pattern = *p ? p + 1 : p;
                text = t;
                return true;
            }

            const char* tt = t;
            const Attempt result = attempt_element(table, p, tt);
            if (result == Attempt::end_sequence) {
                // A full capture table ends the sequence here, successfully.
                pattern = p;
                text = t;
                return true;
            }

            const char* after_element = skip_element(p);
            const bool first = !suffix_read;
            const char* after_suffix = after_element;
            if (first) {
                after_suffix = read_suffix(after_element, *p == '*', min, max);
                rest = skip_alternatives(after_suffix);
                suffix_read = true;
            }

            if (result == Attempt::matched) {
                last_ok = true;
                ++reps;
                before = t;
                t = tt;
                if (reps >= max) {
                    p = rest;
                    break;
                }
            } else {
                last_ok = false;
                p = first ? after_suffix : after_element;
                if (reps >= min) {  // an optional element skipped
                    p = rest;
                    last_ok = true;
                    break;
                }
            }
        }
    }
}

const MatchCapture* capture_at(const MatchCaptures* table, int i)
{
    if (!table || i < 0 || i >= table->count || i >= table->capacity)
        return nullptr;
    return &table->captures[i];
}

size_t name_length(const char* name)
{
    if (!name)
        return 0;
    const char* colon = std::strchr(name, ':');
    return colon ? static_cast<size_t>(colon - name) : std::strlen(name);
}

void copy_bounded(char* out, size_t size, const char* from, size_t length)
{
    if (!out || size == 0)
        return;
    const size_t n = std::min(length, size - 1);
    if (n)
        std::memcpy(out, from, n);
    out[n] = '\0';
}

int to_int(const MatchCapture& capture)
{
    char digits[kIntCaptureChars + 1];
    copy_bounded(digits, sizeof digits, capture.start, static_cast<size_t>(capture.length));
    return static_cast<int>(std::strtol(digits, nullptr, 10));
}

bool name_is(const MatchCapture& capture, const char* name)
{
    if (!capture.name || !name)
        return false;
    const size_t n = std::strlen(name);
    return name_length(capture.name) == n && std::strncmp(capture.name, name, n) == 0;
}

int find_capture(const char* name, const MatchCaptures* table, int i)
{
    if (!table)
        return -1;
    for (int k = std::max(i, 0); k < table->count && k < table->capacity; ++k)
        if (name_is(table->captures[k], name))
            return k;
    return -1;
}

}  // namespace

MatchCaptures* newMatchCaptures(int n)
{
    if (n < 0)
        n = 0;
    const size_t bytes = sizeof(MatchCaptures) + static_cast<size_t>(n) * sizeof(MatchCapture);
    auto* table = static_cast<MatchCaptures*>(std::calloc(1, bytes));
    if (table)
        table->capacity = n;
    return table;
}

int matchPattern(MatchCaptures* table, const char** pattern, const char** text)
{
    if (!table || !pattern || !*pattern || !text || !*text)
        return 0;
    const char* p = *pattern;
    const char* t = *text;
    if (!match_sequence(table, p, t))
        return 0;
    *pattern = p;
    *text = t;
    return 1;
}

int getMatchCapture(char* nameOut, size_t nameSize, char* textOut, size_t textSize,
                    const MatchCaptures* table, int i)
{
    const MatchCapture* capture = capture_at(table, i);
    if (!capture)
        return 0;
    copy_bounded(textOut, textSize, capture->start, static_cast<size_t>(capture->length));
    copy_bounded(nameOut, nameSize, capture->name ? capture->name : "", name_length(capture->name));
    return i + 1;
}

int getMatchCapture(std::string* nameOut, std::string* textOut, const MatchCaptures* table, int i)
{
    const MatchCapture* capture = capture_at(table, i);
    if (!capture)
        return 0;
    if (textOut)
        textOut->assign(capture->start, static_cast<size_t>(capture->length));
    if (nameOut)
        nameOut->assign(capture->name ? capture->name : "", name_length(capture->name));
    return i + 1;
}

int getMatchCaptureInt(char* nameOut, size_t nameSize, int* value, const MatchCaptures* table, int i)
{
    const MatchCapture* capture = capture_at(table, i);
    if (!capture)
        return 0;
    if (value)
        *value = to_int(*capture);
    copy_bounded(nameOut, nameSize, capture->name ? capture->name : "", name_length(capture->name));
    return i + 1;
}

int findMatchCapture(const char* name, char* textOut, size_t textSize, const MatchCaptures* table, int i)
{
    const int k = find_capture(name, table, i);
    if (k < 0)
        return 0;
    const MatchCapture& capture = table->captures[k];
    copy_bounded(textOut, textSize, capture.start, static_cast<size_t>(capture.length));
    return k + 1;
}

int findMatchCapture(const char* name, std::string* textOut, const MatchCaptures* table, int i)
{
    const int k = find_capture(name, table, i);
    if (k < 0)
        return 0;
    const MatchCapture& capture = table->captures[k];
    if (textOut)
        textOut->assign(capture.start, static_cast<size_t>(capture.length));
    return k + 1;
}

int findMatchCaptureInt(const char* name, int* value, const MatchCaptures* table, int i)
{
    const int k = find_capture(name, table, i);
    if (k < 0)
        return 0;
    if (value)
        *value = to_int(table->captures[k]);
    return k + 1;
}

}  // namespace vq::harness
