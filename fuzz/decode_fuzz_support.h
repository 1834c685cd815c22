// Shared by the decoder fuzz targets: the decoder opened on the input through a memory
// stream read in chunks, or on the input mapped in place; and the checks that end a run.
#pragma once

#include "memory_stream.h"
#include "uncompress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vq::kz::fuzz {

using OpenOnBlock = UNCOMP* (*)(callback_block* cb, int W, int B, const uint8_t* reference);
using OpenOnMapped = UNCOMP* (*)(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference);

class FuzzDecoder {
public:
    // Through a stream of its own when `chunk` (the most bytes one read delivers) is not 0,
    // else on the input mapped in place.
    FuzzDecoder(const uint8_t* data, size_t size, size_t chunk, OpenOnBlock on_block, OpenOnMapped on_mapped, int W,
                int B, const uint8_t* reference)
    {
        if (chunk) {
            cb_ = make_callback_block();
            stream_.data.assign(data, data + size);
            stream_.max_read_chunk = chunk;
            testing::attach_stream(cb_, &stream_);
            u_ = on_block(cb_, W, B, reference);
        } else {
            u_ = on_mapped(data, size, W, B, reference);
        }
    }
    ~FuzzDecoder()
    {
        Uncomp_Free(u_);
        dispose_callback_block(cb_);
    }
    FuzzDecoder(const FuzzDecoder&) = delete;
    FuzzDecoder& operator=(const FuzzDecoder&) = delete;

    UNCOMP* get() const { return u_; }

private:
    testing::MemoryStream stream_;
    callback_block* cb_ = nullptr;
    UNCOMP* u_ = nullptr;
};

// Every outcome is lines or an error text, and nothing is written past the rows.
inline void check_decoded(UNCOMP* u, int decoded, int lines, const std::vector<uint8_t>& rows, size_t row_bytes)
{
    if (decoded < 0 || decoded > lines)
        __builtin_trap();
    if (decoded < lines && !Uncomp_Error_String(u))
        __builtin_trap();
    for (size_t i = row_bytes * static_cast<size_t>(lines); i < rows.size(); ++i)
        if (rows[i] != 0)
            __builtin_trap();
}

}  // namespace vq::kz::fuzz
