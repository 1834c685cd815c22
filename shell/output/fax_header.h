// Reading a fax page file's header by path, as the page viewer reads it: the harness's
// header parser over a file opened for reading only.
#pragma once

#include <cstdint>
#include <string>

#include "harness/page_file_fax.h"

namespace vq::shell {

class IFax2Header : public harness::IFax2Header {
public:
    // Opens the file, reads and parses its header: 0, the system code of a failed open or
    // read (text "Fax header read error: <path> [<code>]"), 8 when memory runs out, or the
    // parser's code for a malformed header (with the parser's text).
    uint32_t ReadFromFile(const char* path);
    // Destination i; "" when i is negative or not below NumDestinations.
    std::string GetDestinationName(int i) const;

    // The result and text of the last ReadFromFile.
    uint32_t ReadError() const { return readError_; }
    const std::string& ReadErrorText() const { return readErrorText_; }

private:
    uint32_t readError_ = 0;
    std::string readErrorText_;
};

}  // namespace vq::shell
