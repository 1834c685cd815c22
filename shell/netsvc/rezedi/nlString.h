// Texts of the rezedi protocol: string lists (each line with its NUL, then one more
// NUL), lines without their trailing line ends, bounded copies into fixed fields.
#pragma once

#include <cstddef>
#include <string>

namespace vq::rezedi {

class StringList {
public:
    void Add(const std::string& line)
    {
        data_ += line;
        data_ += '\0';
    }
    // The lines and the closing NUL.
    std::string Data() const { return data_ + '\0'; }
    bool Empty() const { return data_.empty(); }

private:
    std::string data_;
};

// The text without trailing carriage returns and line feeds.
std::string TrimLineEnds(const char* text);

// Copies at most max characters of text (null: none) into field and terminates it;
// field holds at least max + 1 bytes.
void CopyText(char* field, size_t max, const char* text);

}  // namespace vq::rezedi
