#include "jbigdecode.h"

#include "jbigcode.h"
#include "qcoder.h"

#include <algorithm>
#include <cstring>

using namespace vq::kz;

namespace {

// The BIH followed by at least the end marker of one stripe.
constexpr size_t MIN_BIE_BYTES = JBIG_BIH_BYTES + 2;

uint32_t read_long(const uint8_t*& addr)
{
    uint32_t v = uint32_t(addr[0]) << 24 | uint32_t(addr[1]) << 16 | uint32_t(addr[2]) << 8 | addr[3];
    addr += 4;
    return v;
}

bool is_end_marker(const uint8_t* last_two)
{
    return last_two[0] == 0xFF && (last_two[1] == 0x02 || last_two[1] == 0x03);
}

// Reads and checks the BIH at addr; every field that is not ours is reported before the
// BIE is refused.
bool read_bih(jbig_data* dat, const uint8_t*& addr)
{
    const int errors_before = dat->errors;
    const uint8_t* b = addr;
    if (b[0] != 0)
        JBIG_ERROR(dat, "BIE Byte 0 (initial resolution) /= 0");
    if (b[1] != 0)
        JBIG_ERROR(dat, "BIE Byte 1 (final resolution) /= 0");
    if (b[2] != 1)
        JBIG_ERROR(dat, "BIE Byte 2 (number of bitplanes) /= 1");
    if (b[3] != 0)
        JBIG_ERROR(dat, "BIE Byte 3 (spare) /=0");
    addr += 4;
    dat->xd = read_long(addr);
    dat->yd = read_long(addr);
    dat->l0 = read_long(addr);
    // Zero sizes would size no buffer and let the decoder loop without progress.
    if (dat->xd == 0)
        JBIG_ERROR(dat, "BIE Bytes 4-7 ( XD ) = 0");
    if (dat->yd == 0)
        JBIG_ERROR(dat, "BIE Bytes 8-11 ( YD ) = 0");
    if (dat->l0 == 0)
        JBIG_ERROR(dat, "BIE Bytes 12-15 ( L0 ) = 0");
    if (addr[0] != 0)
        JBIG_ERROR(dat, "BIE Byte 16 ( MX ) /= 0");
    if (addr[1] != 0)
        JBIG_ERROR(dat, "BIE Byte 17 ( MY ) /= 0");
    if (addr[2] != 0)
        JBIG_ERROR(dat, "BIE Byte 18 ( BIH spec ) /= 0");
    if (addr[3] != 0)
        JBIG_ERROR(dat, "BIE Byte 19 ( options ) /= 0");
    addr += 4;
    if (dat->errors != errors_before) {
        callback_message(dat->cb, "not a .jbg file\n");
        return false;
    }
    return true;
}

bool open_stream(jbig_data* dat)
{
    callback_block* cb = dat->cb;
    long start = callback_ftell(cb);
    if (start < 0) {
        callback_perror(cb, "Seek failed");
        return false;
    }
    if (callback_fseek(cb, -2, SEEK_END) != 0) {
        callback_perror(cb, "seeking EOF -2");
        return false;
    }
    uint8_t last_two[2];
    if (callback_read_nbytes(cb, last_two, 2) != 2 || !is_end_marker(last_two)) {
        JBIG_ERROR(dat, "End of file not in JBIG format");
        return false;
    }
    long count = callback_ftell(cb) - start;
    if (callback_fseek(cb, start, SEEK_SET) != 0) {
        callback_perror(cb, "Seek failed");
        return false;
    }
    if (count < long(MIN_BIE_BYTES)) {
        JBIG_ERROR(dat, "BIE shorter than its header and end marker");
        return false;
    }
    if (callback_read_nbytes(cb, dat->io_buffer, JBIG_BIH_BYTES) != size_t(JBIG_BIH_BYTES))
        return false;
    const uint8_t* addr = dat->io_buffer;
    if (!read_bih(dat, addr))
        return false;
    if (!KZ_ASSERT(cb, addr - dat->io_buffer == JBIG_BIH_BYTES, "addr-dat->io_buffer == READ_BIH_BYTES",
                   "processed the right number of bytes"))
        return false;
    dat->bytes_to_read = count - JBIG_BIH_BYTES;
    dat->in_before = JBIG_BIH_BYTES;
    dat->in_base = dat->in_ptr = dat->in_end = dat->in_limit = dat->io_buffer;
    return jbig_allocate_stripe(dat);
}

// Hands out (or, with no destination, skips) up to n lines.
int deliver(jbig_data* dat, int n, uint8_t* destination, int stride)
{
    if (!dat || dat->errors)
        return 0;
    const size_t span = stride < 0 ? size_t(-int64_t(stride)) : size_t(stride);
    const size_t copy = std::min<size_t>(span, dat->bytes_per_line);
    const size_t padding = span > dat->bytes_per_line ? std::min<size_t>(span - dat->bytes_per_line, 2) : 0;
    int done = 0;
    while (done < n && dat->lines_done < dat->yd) {
        if (dat->stripe_served == dat->stripe_lines) {
            if (dat->stripe_lines > 0)
                jbig_keep_last_rows(dat);
            uint32_t lines = std::min(dat->l0, dat->yd - dat->lines_done);
            dat->stripe_lines = 0;
            dat->stripe_served = 0;
            if (!jbig_decode_stripe(dat, lines))
                break;
            dat->stripe_lines = lines;
            ++dat->stripe_number;
        }
        if (destination) {
            const uint8_t* row = dat->stripe + size_t(2 + dat->stripe_served) * dat->row_length + 1;
            std::memcpy(destination, row, copy);
            if (padding)
                std::memset(destination + dat->bytes_per_line, 0, padding);
            destination += stride;
        }
        ++dat->stripe_served;
        ++dat->lines_done;
        ++done;
    }
    return done;
}

}  // namespace

jbig_data* Jbig_Open_Input_Callback(callback_block* cb)
{
    if (!cb)
        return nullptr;
    jbig_data* dat = jbig_new(cb, false);
    if (!dat)
        return nullptr;
    if (!open_stream(dat)) {
        jbig_release(dat);
        return nullptr;
    }
    return dat;
}

jbig_data* Jbig_Open_Input(FILE* stream)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    cb->handle = stream;
    jbig_data* dat = Jbig_Open_Input_Callback(cb);
    if (!dat) {
        dispose_callback_block(cb);
        return nullptr;
    }
    dat->own_block = true;
    return dat;
}

jbig_data* Jbig_Open_Input_MMapped(const void* buffer, size_t length)
{
    callback_block* cb = make_mapped_input_callback_block();
    if (!cb)
        return nullptr;
    jbig_data* dat = jbig_new(cb, true);
    if (!dat) {
        dispose_callback_block(cb);
        return nullptr;
    }
    const auto* addr = static_cast<const uint8_t*>(buffer);
    // Too short to hold a BIH and a marker: the checks below would read outside it.
    if (!addr || length < MIN_BIE_BYTES) {
        JBIG_ERROR(dat, "BIE shorter than its header and end marker");
        jbig_release(dat);
        return nullptr;
    }
    const uint8_t* addr_end = addr + length;
    if (!is_end_marker(addr_end - 2)) {
        JBIG_ERROR(dat, "End of file not in JBIG format");
        jbig_release(dat);
        return nullptr;
    }
    if (!KZ_ASSERT(cb, addr + JBIG_BIH_BYTES <= addr_end, "addr+READ_BIH_BYTES<=addr_end", "read in buffer") ||
        !read_bih(dat, addr) || !jbig_allocate_stripe(dat)) {
        jbig_release(dat);
        return nullptr;
    }
    dat->mapped = true;
    dat->in_base = static_cast<const uint8_t*>(buffer);
    dat->in_ptr = addr;
    dat->in_end = dat->in_limit = addr_end;
    dat->in_before = 0;
    return dat;
}

int Jbig_Decode(jbig_data* dat, int n, void* lines, int stride)
{
    return deliver(dat, n, static_cast<uint8_t*>(lines), stride);
}

int Jbig_Decode_Discard(jbig_data* dat, int n)
{
    return deliver(dat, n, nullptr, 0);
}

int Jbig_Close_Input(jbig_data* dat)
{
    if (!dat)
        return 0;
    jbig_release(dat);
    return 1;
}
