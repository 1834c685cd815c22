// The stream* extension commands of the input channel: list the stream-handler classes,
// create, open, close, enable and destroy streams, fetch a handler's template. Handler
// classes are the classes of the stream-handler category, named by their full user type
// names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/remote/input_interfaces.h"

namespace vq::shell {

// A reply in a fixed buffer: the write position never passes the capacity, and a zero
// follows the text when there is room. An append that does not fit whole fails (a cut
// reply would be malformed PostScript).
class CStreamReply {
public:
    CStreamReply(char* buffer, uint32_t capacity) : m_pBuffer(buffer), m_nCapacity(capacity) {}
    // The text as it stands, or with a backslash before "(", ")" and "\".
    bool Append(std::string_view text, bool escape = false);
    // The text as a PostScript string: in parentheses, escaped.
    bool AppendString(std::string_view text);
    // "/code (message)", cut to the capacity when it does not fit.
    void SetError(std::string_view code, std::string_view message);
    void Set(std::string_view text);
    uint32_t Length() const { return m_nPos; }

private:
    void Terminate();

    char* m_pBuffer;
    uint32_t m_nCapacity;
    uint32_t m_nPos = 0;
};

// The class in the stream-handler category whose full user type name is `name`.
bool FindHandlerClass(std::string_view name, CLSID* clsid);

// Server kinds the commands create handler classes with: a job must not make the shell
// reach another host.
inline constexpr uint32_t kHandlerClassContext = 0x1 | 0x2 | 0x4;

}  // namespace vq::shell
