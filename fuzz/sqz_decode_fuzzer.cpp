// Sqz streams from a damaged page file: every outcome is lines or an error text, never a
// crash, a hang or a write outside the rows.
#include "memory_stream.h"
#include "unsqz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Header: bytes per line (1..256), width (up to 8 B), options.
    const int B = 1 + data[0];
    const int W = static_cast<int>((static_cast<unsigned>(data[1]) << 8 | data[2]) % (8 * B + 1));
    const uint8_t options = data[3];
    data += 4;
    size -= 4;
    const int stride = (options & 1) ? B : (W + 7) / 8 + (options >> 5);
    const int lines = 64;
    const size_t row_bytes = static_cast<size_t>(stride > 0 ? stride : 1);
    std::vector<uint8_t> rows(row_bytes * lines + 16, 0);
    std::vector<uint8_t> reference(static_cast<size_t>(B), 0x5A);

    UNCOMP* u;
    vq::kz::testing::MemoryStream stream;
    callback_block* cb = nullptr;
    if (options & 2) {
        cb = make_callback_block();
        stream.data.assign(data, data + size);
        stream.max_read_chunk = 1 + (options >> 2 & 7) * 37;
        vq::kz::testing::attach_stream(cb, &stream);
        u = Unsqz_Open_Callback(cb, W, B, (options & 4) ? reference.data() : nullptr);
    } else {
        u = Unsqz_Open_MMapped(data, size, W, B, (options & 4) ? reference.data() : nullptr);
    }
    int decoded = Unsqz_Decode(u, lines, rows.data(), static_cast<int>(row_bytes));
    if (decoded < 0 || decoded > lines)
        __builtin_trap();
    if (decoded < lines && !Uncomp_Error_String(u))
        __builtin_trap();
    for (size_t i = row_bytes * lines; i < rows.size(); ++i)
        if (rows[i] != 0)
            __builtin_trap();
    Uncomp_Free(u);
    dispose_callback_block(cb);
    return 0;
}
