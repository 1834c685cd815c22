// A small backtracking pattern matcher with named captures, for the short structured
// texts the harness reads: device addresses and options, setup numbers in setup names,
// text headers of page files.
//
// Pattern elements: an ordinary character; ? any one character; * any one character,
// repeated 0 or more times without a suffix; [...] a class (leading ~ negates, x-y a
// range compared as signed 8-bit values, \n \t, and \s standing for the end of the
// text); \n, \t; \s the end of the text only; \x the character x; ( ... ) a group;
// { name: ... } a capture (the name is optional). Suffixes: #d exactly d, +d 1 to d,
// @d 0 to d (one digit, 0 meaning 10; no digit: unlimited). '|' chains alternative
// elements. Repetition is lazy while something follows in the sequence and greedy at
// the end of a group; a group that matched is never re-entered; the match is anchored
// at the start of the text but need not consume it all. The whole match is bounded at
// 10000 steps.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace vq::harness {

struct MatchCapture {
    const char* name;   // into the pattern, running to the next ':'; null when unnamed
    const char* start;  // into the text
    int length;
};

// The capture table. It refers into the pattern and the text, which must outlive it.
// One table serves one match.
struct MatchCaptures {
    int capacity;       // at most capacity - 1 captures are recorded
    int count;
    int steps;          // never reset by a match
    MatchCapture captures[];
};

// A table for n captures, zeroed; null when memory is exhausted. Free it with free()
// (or freeMatchCaptures).
MatchCaptures* newMatchCaptures(int n);
inline void freeMatchCaptures(MatchCaptures* table) { std::free(table); }

struct MatchCapturesFree {
    void operator()(MatchCaptures* table) const { freeMatchCaptures(table); }
};
using MatchCapturesPtr = std::unique_ptr<MatchCaptures, MatchCapturesFree>;

// 1 when the pattern matches at the start of the text; then both pointers advance (the
// pattern past the part matched, the text past the characters consumed). 0 otherwise,
// with the pointers unchanged; also 0 for a null table.
int matchPattern(MatchCaptures* table, const char** pattern, const char** text);

// Capture i: its text and its name (empty for an unnamed capture), each copied into a
// buffer of the given size, cut to fit and always terminated (a null buffer or size 0
// is skipped). Returns i + 1, or 0 when i is not below the count or the table is null.
int getMatchCapture(char* nameOut, size_t nameSize, char* textOut, size_t textSize,
                    const MatchCaptures* table, int i);
int getMatchCapture(std::string* nameOut, std::string* textOut, const MatchCaptures* table, int i);

// As getMatchCapture, the text converted like atoi (at most 19 characters of it used).
int getMatchCaptureInt(char* nameOut, size_t nameSize, int* value, const MatchCaptures* table, int i);

// From index i on, the first capture whose name is exactly `name`; copies its text
// like getMatchCapture. Returns its index + 1, or 0 when there is none.
int findMatchCapture(const char* name, char* textOut, size_t textSize, const MatchCaptures* table, int i);
int findMatchCapture(const char* name, std::string* textOut, const MatchCaptures* table, int i);
int findMatchCaptureInt(const char* name, int* value, const MatchCaptures* table, int i);

}  // namespace vq::harness
