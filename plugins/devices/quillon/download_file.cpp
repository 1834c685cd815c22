/*
 * Turns the text of a download file into pauses and records, and wraps a record as an engine
 * command. ParseDownloadFile cuts the text into lines and gives those that are not empty to
 * ParseLine, which fills in a DownloadLine or a reason for refusing it. The result is collected in
 * a local list and moved to the caller at the end, so a failed parse leaves the caller's list as
 * it was.
 */
#include "plugins/devices/quillon/download_file.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii.h"

namespace vq::quillon {

namespace {

constexpr std::string_view WAIT_PREFIX = "WAIT:";

std::string LineError(size_t number, const std::string& why)
{
    return "line " + std::to_string(number) + ": " + why;
}

// A record leaves pauseSeconds at 0 while a pause is at least 2, so the two can be told apart.
bool ParseLine(std::string_view line, DownloadLine* out, bool* endOfFile, std::string* why)
{
    if (line.starts_with(WAIT_PREFIX)) {
        std::string_view digits = line.substr(WAIT_PREFIX.size());
        while (!digits.empty() && digits.front() == ' ')
            digits.remove_prefix(1);
        int32_t seconds = 0;
        // The number must reach the end of the line: "WAIT: 5" is read, while "WAIT:", "WAIT: 5s"
        // and a number too large for 32 bits are refused.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
            *why = "a pause needs a number of seconds";
            return false;
        }
        *endOfFile = seconds < 0;
        out->pauseSeconds = seconds < 2 ? 2 : seconds;
        return true;
    }
    // Blanks count as characters, so "0A 1B" has five and is refused here.
    if (line.size() % 2 != 0) {
        *why = "a record has an odd number of hex digits";
        return false;
    }
    // This limit also keeps the byte count within the single byte that DownloadRecordCommand has
    // for it.
    if (line.size() / 2 > MAX_RECORD_BYTES) {
        *why = "a record has more than " + std::to_string(MAX_RECORD_BYTES) + " bytes";
        return false;
    }
    out->record.resize(line.size() / 2);
    for (size_t i = 0; i < line.size(); i += 2) {
        const int high = platform::hex_digit_value(line[i]);
        const int low = platform::hex_digit_value(line[i + 1]);
        if (high < 0 || low < 0) {
            *why = "a record has a character that is no hex digit";
            return false;
        }
        // "4f" gives 4 << 4 | 15 = 0x4F.
        out->record[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

bool ParseDownloadFile(std::string_view text, std::vector<DownloadLine>* lines, std::string* error)
{
    std::vector<DownloadLine> out;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        // A last line without a line end takes all the remaining text, so it is still parsed and
        // the loop then stops.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // CR LF ends one line, not two.
        if (end != std::string_view::npos && line.data()[end] == '\r' && !text.empty() && text.front() == '\n')
            text.remove_prefix(1);
        // Empty lines are counted before they are skipped, so the number in a message matches the
        // line in an editor.
        ++number;
        if (line.empty())
            continue;
        DownloadLine parsed;
        bool endOfFile = false;
        std::string why;
        if (!ParseLine(line, &parsed, &endOfFile, &why)) {
            *error = LineError(number, why);
            return false;
        }
        // What follows a negative pause is not parsed, so it may hold anything.
        if (endOfFile)
            break;
        out.push_back(std::move(parsed));
    }
    *lines = std::move(out);
    return true;
}

std::vector<uint8_t> DownloadRecordCommand(std::span<const uint8_t> record)
{
    // A record of AB CD becomes the bytes 10, 2, 4, AB, CD. The record must not exceed 255 bytes,
    // or the count would wrap.
    std::vector<uint8_t> command(3 + record.size());
    command[0] = 10;
    command[1] = static_cast<uint8_t>(record.size());
    command[2] = 4;
    std::copy(record.begin(), record.end(), command.begin() + 3);
    return command;
}

}  // namespace vq::quillon
