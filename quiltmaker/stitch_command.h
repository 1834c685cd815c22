// The XML stitch command: its keyword table, strict integers, and the interpretation that
// checks a command in a fixed order, stops at the first fault with its message, and fills a
// merge job from a valid one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::quiltmaker {

class CMergeJob;

struct StitchKeyword {
    const char* word;
    int32_t number;
};
// Every word of every group; a lookup in any attribute accepts them all.
extern const StitchKeyword StitchKeywords[20];
bool LookupStitchKeyword(std::string_view word, int32_t& number);

// Trimmed, leading zeros dropped, and then it must print back identically with "%ld" (a
// minus sign passes; a plus sign, letters or an exponent do not); 32 bits at most.
bool ParseStrictInteger(std::string_view text, int32_t& value);

// Fills `job` from the command: true, or false with the command's message. A failure inside
// the XML classes is raised (platform::ComError).
bool InterpretStitchCommand(const std::string& command, CMergeJob& job, std::string& message);

}  // namespace vq::quiltmaker
