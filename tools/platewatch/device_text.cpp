/*
 * Parses and composes text without keeping state, and gives odd input a plain result instead of an
 * error: a missing number reads as 0, a short text as empty. field_number only finds the field and
 * leaves the digits to number_at.
 */
#include "tools/platewatch/device_text.h"

#include <cstdio>
#include <limits>

namespace vq::platewatch {

int32_t number_at(std::string_view text, size_t offset)
{
    size_t i = offset;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Digits after the value passes the int32 maximum are skipped, so int64 cannot overflow:
    // "99999999999" stops at 9999999999 and is clamped to 2147483647 below.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value <= std::numeric_limits<int32_t>::max())
            value = value * 10 + (text[i] - '0');
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t field_number(std::string_view text, std::string_view field)
{
    const size_t at = text.find(field);
    // The step of 2 fits two-character fields: in "I7 X500", " X" is at 2 and reading starts at 4.
    return at == std::string_view::npos ? 0 : number_at(text, at + 2);
}

std::string_view text_from(std::string_view text, size_t offset)
{
    // substr would throw for an offset past the end.
    return offset < text.size() ? text.substr(offset) : std::string_view();
}

std::string cut(std::string_view text, size_t limit)
{
    return std::string(text.substr(0, limit));
}

std::string wrap_message(std::string_view message)
{
    std::string text(message);
    size_t i = 25;
    while (i < text.size()) {
        const size_t blank = text.find(' ', i);
        if (blank == std::string::npos)
            break;
        // Overwriting the blank keeps the length; a blank at 27 moves the search to 52.
        text[blank] = '\n';
        i = blank + 25;
    }
    return text;
}

std::string job_summary(const JobDetails& job, bool english_units)
{
    // snprintf cuts the text to fit. Nothing separates the name from "Plate dimensions:", so
    // job_name has to bring its own line feed.
    char text[256];
    if (english_units)
        std::snprintf(text, sizeof text,
                      "\nJob ID: %d %s\nJob Name:%sPlate dimensions:\n%5.2f inches along the drum\n%5.2f inches "
                      "around the drum",
                      job.job_number, job.device_text.c_str(), job.job_name.c_str(), job.plate_y * 0.03937008,
                      job.plate_x * 0.03937008);
    else
        std::snprintf(text, sizeof text,
                      "\nJob ID: %d %s\nJob Name:%sPlate dimensions:\n%d mm along the drum\n%d mm around the drum",
                      job.job_number, job.device_text.c_str(), job.job_name.c_str(), job.plate_y, job.plate_x);
    return text;
}

}  // namespace vq::platewatch
