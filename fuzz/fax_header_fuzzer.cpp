// Fax page headers from damaged or hostile files: a parse either fails with a text or gives a
// record that writes back to a text that parses to the same record.
#include "faxhdr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    FaxHeader h;
    std::memset(&h, 0, sizeof h);
    const char* error = nullptr;
    int consumed = extractFaxHeader(text.data(), text.size(), &h, &error);
    if (consumed > static_cast<int>(size) || !error)
        __builtin_trap();
    if (consumed <= 0) {
        if (!*error)
            __builtin_trap();
        return 0;
    }
    if (*error || h.NumDestinations < 0 || h.NumDestinations > kFaxMaxDestinations)
        __builtin_trap();
    for (const char* field : {h.JobName, h.Mux})
        if (!std::memchr(field, 0, 32))
            __builtin_trap();

    h.HeaderSize = 1 << 16;
    std::vector<char> again(h.HeaderSize);
    int length = createFaxHeader(again.data(), again.size(), &h, 0, &error);
    if (length <= 0)
        __builtin_trap();
    FaxHeader back;
    std::memset(&back, 0, sizeof back);
    if (extractFaxHeader(again.data(), static_cast<size_t>(length), &back, &error) != length)
        __builtin_trap();
    if (std::memcmp(&back, &h, sizeof h) != 0)
        __builtin_trap();
    return 0;
}
