// Sqz streams from a damaged page file: every outcome is lines or an error text, never a
// crash, a hang or a write outside the rows.
#include "decode_fuzz_support.h"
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

    const size_t chunk = (options & 2) ? 1 + (options >> 2 & 7) * 37 : 0;
    vq::kz::fuzz::FuzzDecoder decoder(data, size, chunk, Unsqz_Open_Callback, Unsqz_Open_MMapped, W, B,
                                      (options & 4) ? reference.data() : nullptr);
    UNCOMP* u = decoder.get();
    int decoded = Unsqz_Decode(u, lines, rows.data(), static_cast<int>(row_bytes));
    vq::kz::fuzz::check_decoded(u, decoded, lines, rows, row_bytes);
    return 0;
}
