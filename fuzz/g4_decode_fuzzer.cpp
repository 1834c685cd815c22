// CCITT G4 streams from a damaged page file: lines, white lines after the end of the block,
// or a stop at a bad code; never a crash, a hang or a write outside the rows.
#include "decode_fuzz_support.h"
#include "unccitt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int W = static_cast<int>((static_cast<unsigned>(data[0]) << 8 | data[1]) % 6001);
    const int B = (W + 7) / 8 + data[2] % 4;
    const uint8_t options = data[3];
    data += 4;
    size -= 4;
    const int stride = (options & 1) ? B : (W + 7) / 8 - (options >> 6);
    const int lines = 48;
    const size_t row_bytes = static_cast<size_t>(stride > 0 ? stride : 1);
    std::vector<uint8_t> rows(row_bytes * lines + 16, 0);
    std::vector<uint8_t> reference(static_cast<size_t>(B) + 1, 0xC3);

    const size_t chunk = (options & 2) ? 1 + (options >> 2 & 7) * 41 : 0;
    vq::kz::fuzz::FuzzDecoder decoder(data, size, chunk, Unccitt4_Open_Callback, Unccitt4_Open_MMapped, W, B,
                                      (options & 4) ? reference.data() : nullptr);
    UNCOMP* u = decoder.get();
    int decoded = Unccitt4_Decode(u, lines / 2, rows.data(), static_cast<int>(row_bytes));
    if (decoded == lines / 2)
        decoded += Unccitt4_Decode(u, lines / 2, rows.data() + row_bytes * (lines / 2), static_cast<int>(row_bytes));
    vq::kz::fuzz::check_decoded(u, decoded, lines, rows, row_bytes);
    return 0;
}
