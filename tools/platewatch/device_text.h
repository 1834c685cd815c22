// Reading and composing the texts of the platesetter's line: numbers inside device lines,
// the wrapped device messages and the job summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::platewatch {

// The decimal number at `offset` as atoi reads it (blanks, a sign, digits), held to the
// int32 range; 0 when there is none or the text is shorter.
int32_t number_at(std::string_view text, size_t offset);
// The number two characters after the first occurrence of `field` (" X", " P"); 0 when
// the field is absent.
int32_t field_number(std::string_view text, std::string_view field);
// The text from `offset` on; empty when it is shorter.
std::string_view text_from(std::string_view text, size_t offset);
// At most `limit` characters of `text`.
std::string cut(std::string_view text, size_t limit);

// From index 25 on, the first blank at or after the index becomes a line feed and the
// search goes on 25 characters after it.
std::string wrap_message(std::string_view message);

struct JobDetails {
    int32_t job_number = 0;
    int32_t plate_x = 0;  // around the drum, mm
    int32_t plate_y = 0;  // along the drum, mm
    std::string job_name;
    std::string device_text;
};

// The summary appended to the operator's messages, at most 255 characters.
std::string job_summary(const JobDetails& job, bool english_units);

}  // namespace vq::platewatch
