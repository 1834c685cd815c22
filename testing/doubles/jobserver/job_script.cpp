/*
 * Turns the text of a job script into ScriptStep records, in the order of the lines. ParseScript
 * reads the verb of each line and then the words which that verb takes, handing the NAME=VALUE
 * words of a process step to ParseValue. The first bad line ends the parse: the caller gets no
 * steps, only the line number and reason in error.
 */
#include "testing/doubles/jobserver/job_script.h"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace vq::jobserver {
namespace {

// Splits at the first '=', so "a=b=c" is the name a with the text "b=c". The name must not be
// empty, but the text may be.
bool ParseValue(const std::string& word, ScriptValue& value)
{
    const auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    value.name = word.substr(0, equals);
    std::string text = word.substr(equals + 1);
    if (text.rfind("i:", 0) == 0) {
        // Decimal, or hexadecimal after "0x" (an option word reads better so).
        const bool hex = text.compare(2, 2, "0x") == 0;
        const char* first = text.data() + (hex ? 4 : 2);
        const char* last = text.data() + text.size();
        int64_t number = 0;
        auto [end, ec] = std::from_chars(first, last, number, hex ? 16 : 10);
        // The range spans signed and unsigned 32-bit numbers, so a bit pattern can be written
        // either way: i:-1 and i:0xFFFFFFFF both end up as -1. Comparing end with last rejects
        // trailing characters, as in i:12x.
        if (ec != std::errc() || end != last || first == last || number < INT32_MIN || number > UINT32_MAX)
            return false;
        value.number = static_cast<int32_t>(static_cast<uint32_t>(number));
        value.integer = true;
        return true;
    }
    value.text = std::move(text);
    return true;
}

}  // namespace

std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text, std::string& error)
{
    std::vector<ScriptStep> steps;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Cut before the line is split, so a value cannot contain '#'. A line left without words
        // is skipped but still counted.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        ScriptStep step;
        if (!(words >> step.verb))
            continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (step.verb == "process") {
            if (!(words >> step.id))
                return fail("a job needs an id");
            bool server = false;
            // The '|' switches the target from jobValues to serverValues. "plain" counts only
            // before it and "nomap" only after it; on the wrong side they are taken for values and
            // fail for lack of '='.
            for (std::string word; words >> word;) {
                if (word == "|") {
                    server = true;
                } else if (word == "plain" && !server) {
                    step.plain = true;
                } else if (word == "nomap" && server) {
                    step.serverMap = false;
                } else {
                    ScriptValue value;
                    if (!ParseValue(word, value))
                        return fail("not a value: " + word);
                    (server ? step.serverValues : step.jobValues).push_back(std::move(value));
                }
            }
        } else if (step.verb == "cancel" || step.verb == "status" || step.verb == "remove") {
            if (!(words >> step.id))
                return fail(step.verb + " needs a job id");
        } else if (step.verb == "flush-queue" || step.verb == "count" || step.verb == "remove-jobs") {
            std::string bits;
            if (!(words >> bits))
                return fail(step.verb + " needs a number");
            // Base 0 accepts 0x10 as 16 and also reads 010 as octal 8. An exception sets end back
            // to 0, so the one check below covers words without a number, numbers out of range and
            // trailing characters.
            size_t end = 0;
            try {
                step.count = static_cast<int>(std::stol(bits, &end, 0));
            } catch (const std::exception&) {
                end = 0;
            }
            if (end == 0 || end != bits.size())
                return fail("not a number: " + bits);
            for (std::string id; words >> id;)
                step.ids.push_back(id);
        } else if (step.verb == "wait") {
            if (!(words >> step.count) || step.count < 0)
                return fail("wait needs a count");
        } else if (step.verb != "ping" && step.verb != "version" && step.verb != "enable" &&
                   step.verb != "flush-history" && step.verb != "hold") {
            return fail("unknown step " + step.verb);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace vq::jobserver
