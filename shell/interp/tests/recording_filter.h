// The filter at the end of a chain under test: notes every write it gets.
#pragma once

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

}  // namespace vq::shell::test
