// The filter at the end of a chain under test: notes every write it gets.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/interp/cpsi_filter.h"

namespace vq::shell::test {

class RecordingFilter : public CPSIFilter {
public:
    RecordingFilter() : CPSIFilter(nullptr, nullptr) {}

    int Write(const char* data, uint32_t length) override
    {
        std::lock_guard lock(m);
        if (data) {
            writes.emplace_back(data, length);
            bytes.append(data, length);
        } else {
            writes.emplace_back("<end>");
            ++ends;
        }
        return result;
    }

    std::mutex m;
    std::vector<std::string> writes;
    std::string bytes;  // every byte written, without the ends
    int ends = 0;
    int result = FILTER_OK;
};

// Notes the writes and may answer as the PostScript side does while it reads them.
class AnsweringSink : public RecordingFilter {
public:
    std::function<void(const std::string&)> onWrite;
    int Write(const char* data, uint32_t length) override
    {
        const int result = RecordingFilter::Write(data, length);
        if (data && onWrite)
            onWrite(std::string(data, length));
        return result;
    }
};

}  // namespace vq::shell::test
