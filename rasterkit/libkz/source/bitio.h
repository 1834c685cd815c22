// Bit-level reading and writing shared by the coders: a 64-bit window over the decoder's
// input blocks and a 64-bit accumulator for code output. Internal to the library.
#pragma once

#include "platform/cpu_level.h"
#include "uncompress.h"

#include <cstdint>
#include <cstring>

// The coding loops are VQ_TWIN_LOOPs, built for any x86-64 processor and for x86-64-v3: there
// shifts by a variable count (every code read, consumed or marked) take one step, not three.

namespace kz_detail {

inline uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void store_be32(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store_be64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Marks a colour change at pixel p in a line's toggle words.
inline void toggle(uint64_t* toggles, int64_t p)
{
    toggles[p >> 6] ^= 0x8000000000000000ull >> (p & 63);
}

// A local copy of the decoder's window, so the compiler keeps it in registers while the
// lists are written; synced back before any block read and at the end of a line.
struct BitReader {
    UNCOMP* u;
    uint64_t window;
    int bits;
    const uint8_t* pos;
    const uint8_t* end;

    explicit BitReader(UNCOMP* owner)
        : u(owner), window(owner->window), bits(owner->bits), pos(owner->read_pos), end(owner->read_end)
    {
    }
    void sync()
    {
        u->window = window;
        u->bits = bits;
        u->read_pos = pos;
        u->read_end = end;
    }
    // At least 57 valid bits afterwards.
    inline void refill()
    {
        if (bits > 56)
            return;
        if (end - pos >= 8) {
            // The bits loaded beyond the whole bytes taken are the stream's next bits in
            // their own places, so loading them again later changes nothing.
            window |= load_be64(pos) >> bits;
            int take = (63 - bits) >> 3;
            pos += take;
            bits += take << 3;
            return;
        }
        slow_refill();
    }
    void slow_refill()
    {
        sync();
        uncomp_fill_bits(u);
        window = u->window;
        bits = u->bits;
        pos = u->read_pos;
        end = u->read_end;
    }
    inline uint32_t peek(int n) const { return static_cast<uint32_t>(window >> (64 - n)); }
    inline void consume(int n)
    {
        window <<= n;
        bits -= n;
    }
    inline void align_to_byte() { consume(bits & 7); }
    // Copies n bytes at a byte boundary.
    void read_bytes(uint8_t* out, size_t n)
    {
        while (n > 0 && bits >= 8) {
            *out++ = static_cast<uint8_t>(window >> 56);
            consume(8);
            --n;
        }
        if (n == 0)
            return;
        // The window is empty: what remains in it are load-ahead copies of bytes at pos.
        window = 0;
        bits = 0;
        while (n > 0) {
            if (pos >= end) {
                sync();
                uncomp_read_block(u);
                pos = u->read_pos;
                end = u->read_end;
            }
            size_t take = static_cast<size_t>(end - pos) < n ? static_cast<size_t>(end - pos) : n;
            std::memcpy(out, pos, take);
            out += take;
            pos += take;
            n -= take;
        }
    }
};

// Codes of up to 32 bits into a byte buffer, most significant bit first.
struct BitWriter {
    uint64_t acc = 0;
    int nbits = 0;
    uint8_t* out = nullptr;

    inline void put(uint32_t code, int length)
    {
        acc |= static_cast<uint64_t>(code) << (64 - nbits - length);
        nbits += length;
        if (nbits >= 32) {
            store_be32(out, static_cast<uint32_t>(acc >> 32));
            out += 4;
            acc <<= 32;
            nbits -= 32;
        }
    }
    // Writes the pending bits, filled with 0 bits to a byte boundary.
    inline void flush_to_byte()
    {
        while (nbits > 0) {
            *out++ = static_cast<uint8_t>(acc >> 56);
            acc <<= 8;
            nbits -= 8;
        }
        acc = 0;
        nbits = 0;
    }
};

}  // namespace kz_detail
