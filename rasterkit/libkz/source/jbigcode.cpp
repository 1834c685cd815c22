#include "jbigcode.h"

#include "qcoder.h"

#include <algorithm>
#include <cstring>

using namespace vq::kz;

namespace vq::kz {

void jbig_error(jbig_data* dat, const char* text, const char* file, int line)
{
    callback_block* cb = dat->cb;
    if (dat->errors++ == 0) {
        dat->error_line = line;
        dat->error_file = file;
        dat->error_text = text;
    }
    callback_message(cb, "\nJbig error, at line %ld in file %s:\n %s\n", static_cast<long>(line), file, text);
    callback_message(cb, "stripe %ld, line %ld in file (%ld in stripe), column %ld\n", dat->stripe_number,
                     dat->line, dat->line_in_stripe, dat->column);
    long position;
    int buffer_position;
    if (dat->in_base) {
        buffer_position = static_cast<int>(dat->in_ptr - dat->in_base);
        position = dat->in_before + buffer_position;
    } else {
        buffer_position = dat->io_position;
        position = dat->bytes_out + dat->io_position;
    }
    callback_message(cb, "file position %ld  ", position);
    callback_message(cb, "buffer position %d\n", buffer_position);
}

jbig_data* jbig_new(callback_block* cb, bool own_block)
{
    auto* dat = static_cast<jbig_data*>(callback_allocate(cb, sizeof(jbig_data), "jbig data object"));
    if (!dat)
        return nullptr;
    std::memset(static_cast<void*>(dat), 0, sizeof(jbig_data));
    dat->cb = cb;
    dat->own_block = own_block;
    dat->io_buffer = static_cast<uint8_t*>(callback_allocate(cb, JBIG_IO_BUFFER_SIZE, "i/o buffer"));
    if (!dat->io_buffer) {
        jbig_release(dat);
        return nullptr;
    }
    return dat;
}

void jbig_release(jbig_data* dat)
{
    callback_block* cb = dat->cb;
    bool own = dat->own_block;
    callback_deallocate(cb, dat->io_buffer, "io buffer");
    callback_deallocate(cb, dat->contexts, "jbig adaptor");
    callback_deallocate(cb, dat->stripe, "jbig strip bitmap");
    callback_deallocate(cb, dat, "jbig_data structure");
    if (own)
        dispose_callback_block(cb);
}

bool jbig_allocate_stripe(jbig_data* dat)
{
    if (dat->xd == 0 || dat->yd == 0 || dat->l0 == 0)
        return false;
    dat->bytes_per_line = static_cast<uint32_t>((uint64_t(dat->xd) + 7) / 8);
    dat->row_length = dat->bytes_per_line + 2;
    // A stripe never holds more lines than the image.
    uint64_t rows = uint64_t(std::min(dat->l0, dat->yd)) + 2;
    if (rows * dat->row_length > JBIG_MAX_STRIPE_BUFFER) {
        JBIG_ERROR(dat, "Stripe buffer too large (XD x L0 over 256 MiB)");
        return false;
    }
    dat->stripe_rows = static_cast<uint32_t>(rows);
    dat->contexts = static_cast<uint8_t*>(callback_allocate(dat->cb, JBIG_CONTEXTS, "JBIG adaptor"));
    dat->stripe = static_cast<uint8_t*>(callback_allocate(dat->cb, rows * dat->row_length, "stripe buffer"));
    if (!dat->contexts || !dat->stripe)
        return false;
    std::memset(dat->contexts, 0, JBIG_CONTEXTS);
    // The two rows above the first stripe are white; every row's side bytes stay 0. The
    // other bytes are written before they are read.
    std::memset(dat->stripe, 0, 2 * size_t(dat->row_length));
    for (uint64_t r = 2; r < rows; ++r) {
        uint8_t* row = dat->stripe + r * dat->row_length;
        row[0] = 0;
        row[dat->row_length - 1] = 0;
    }
    dat->current_row = dat->stripe + 2 * size_t(dat->row_length);
    return true;
}

void jbig_keep_last_rows(jbig_data* dat)
{
    size_t length = dat->row_length;
    uint8_t* last = dat->stripe + size_t(dat->stripe_lines) * length;
    std::memmove(dat->stripe, last, length);
    std::memmove(dat->stripe + length, last + length, length);
}

bool jbig_write_out(jbig_data* dat)
{
    int done = 0;
    while (done < dat->io_position) {
        size_t put = callback_fwrite(dat->cb, 1, size_t(dat->io_position - done), dat->io_buffer + done);
        if (put == 0 || put > size_t(dat->io_position - done)) {
            JBIG_ERROR(dat, "writing JBIG data");
            return false;
        }
        done += static_cast<int>(put);
        dat->bytes_out += static_cast<long>(put);
    }
    dat->io_position = 0;
    return true;
}

namespace {

bool put_raw(jbig_data* dat, int byte)
{
    if (!KZ_ASSERT(dat->cb, dat->io_position < JBIG_IO_BUFFER_SIZE, "nbytes<IO_BUFFER_SIZE",
                   "data must not overrun buffer"))
        return false;
    dat->io_buffer[dat->io_position++] = static_cast<uint8_t>(byte);
    if (dat->io_position >= JBIG_IO_FLUSH_LEVEL)
        return jbig_write_out(dat);
    return true;
}

}  // namespace

bool jbig_put_bytes(jbig_data* dat, uint64_t zeros, int byte)
{
    if (dat->errors)
        return false;
    for (; zeros > 0; --zeros)
        if (!put_raw(dat, 0))
            return false;
    if (!put_raw(dat, byte))
        return false;
    // An 0xFF in coded data is followed by a stuffed 0x00, so that it is no marker.
    return byte != 0xFF || put_raw(dat, 0x00);
}

}  // namespace vq::kz

namespace {

// Codes the lines gathered in the stripe buffer as one stripe and ends it with ESC SDNORM.
bool finish_stripe(jbig_data* dat)
{
    dat->line_in_stripe = 0;
    dat->column = 0;
    if (!jbig_code_stripe(dat))
        return false;
    if (!put_raw(dat, 0xFF) || !put_raw(dat, 0x02) || !jbig_write_out(dat))
        return false;
    jbig_keep_last_rows(dat);
    dat->stripe_lines = 0;
    ++dat->stripe_number;
    return true;
}

bool write_bih(jbig_data* dat)
{
    callback_block* cb = dat->cb;
    return callback_write_byte(cb, 0)            // DL
           && callback_write_byte(cb, 0)         // D
           && callback_write_byte(cb, 1)         // P
           && callback_write_byte(cb, 0)         // reserved
           && callback_write_long(cb, dat->xd)   // XD
           && callback_write_long(cb, dat->yd)   // YD
           && callback_write_long(cb, dat->l0)   // L0
           && callback_write_byte(cb, 0)         // MX
           && callback_write_byte(cb, 0)         // MY
           && callback_write_byte(cb, 0)         // order
           && callback_write_byte(cb, 0);        // options
}

}  // namespace

jbig_data* Jbig_Open_Output_Callback(callback_block* cb, uint32_t xd, uint32_t yd, uint32_t l0)
{
    if (!cb)
        return nullptr;
    jbig_data* dat = jbig_new(cb, false);
    if (!dat)
        return nullptr;
    dat->xd = xd;
    dat->yd = yd;
    dat->l0 = l0;
    if (xd == 0)
        JBIG_ERROR(dat, "Width (XD) of 0");
    if (yd == 0)
        JBIG_ERROR(dat, "Height (YD) of 0");
    if (l0 == 0)
        JBIG_ERROR(dat, "Lines per stripe (L0) of 0");
    if (dat->errors || !jbig_allocate_stripe(dat) || !write_bih(dat)) {
        jbig_release(dat);
        return nullptr;
    }
    return dat;
}

jbig_data* Jbig_Open_Output(FILE* stream, uint32_t xd, uint32_t yd, uint32_t l0)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    cb->handle = stream;
    jbig_data* dat = Jbig_Open_Output_Callback(cb, xd, yd, l0);
    if (!dat) {
        dispose_callback_block(cb);
        return nullptr;
    }
    dat->own_block = true;
    return dat;
}

int Jbig_Encode(jbig_data* dat, int n, const void* lines, int stride)
{
    if (!dat)
        return 0;
    if (dat->errors)
        return -1;
    const auto* source = static_cast<const uint8_t*>(lines);
    const size_t span = stride < 0 ? size_t(-int64_t(stride)) : size_t(stride);
    const size_t copy = std::min<size_t>(span, dat->bytes_per_line);
    const uint32_t tail_bits = dat->xd % 8;
    int taken = 0;
    for (; taken < n && dat->lines_done < dat->yd; ++taken) {
        uint8_t* row = dat->stripe + size_t(2 + dat->stripe_lines) * dat->row_length + 1;
        uint8_t* stripe_end = dat->stripe + size_t(dat->stripe_rows) * dat->row_length;
        if (!KZ_ASSERT(dat->cb, row + dat->bytes_per_line <= stripe_end, "dest+copysize<=bitmap_end",
                       "dest within buffer"))
            return -1;
        std::memcpy(row, source, copy);
        std::memset(row + copy, 0, dat->bytes_per_line - copy);
        // Pixels beyond XD are white, whatever the caller's line holds there.
        if (tail_bits)
            row[dat->bytes_per_line - 1] &= static_cast<uint8_t>(0xFF00u >> tail_bits);
        ++dat->stripe_lines;
        ++dat->lines_done;
        source += stride;
        if (dat->stripe_lines == dat->l0 && !finish_stripe(dat))
            return -1;
    }
    return taken;
}

int Jbig_Close_Output(jbig_data* dat)
{
    if (!dat)
        return 0;
    if (!dat->errors && dat->stripe_lines > 0)
        finish_stripe(dat);
    if (!dat->errors && dat->io_position > 0)
        jbig_write_out(dat);
    int result = dat->errors == 0 ? 1 : 0;
    jbig_release(dat);
    return result;
}

const char* Jbig_Error_String(jbig_data* dat)
{
    return dat && dat->errors ? dat->error_text : nullptr;
}
