/*
 * Passes the encoders' output on to the page file through plain function callbacks and keeps the
 * first error. The handle in the callback block is the sink itself, so the sink must stay at its
 * address while an encoder uses the block, and open_sink must run before the first write.
 */
#include "plugins/sheetbank/encoder_sink.h"

#include "io-callback.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/output_file.h"

namespace vq::sheetbank {

void EncoderSink::open_sink(OutputFile& file, uint64_t offsetLimit)
{
    file_ = &file;
    offsetLimit_ = offsetLimit;
}

uint32_t EncoderSink::fail(uint32_t error)
{
    if (error_ == platform::ERROR_SUCCESS)
        error_ = error;
    if (file_)
        file_->keep_first_error(error);
    return error;
}

callback_block* EncoderSink::make_sink_block()
{
    callback_block* block = make_callback_block();
    if (!block)
        return nullptr;
    set_callback_slot(CALLBACK_HANDLE, block, sink());
    set_callback_slot(CALLBACK_FWRITE, block, &EncoderSink::sink_write);
    set_callback_slot(CALLBACK_FTELL, block, &EncoderSink::sink_position);
    set_callback_slot(CALLBACK_FERROR, block, &EncoderSink::sink_last_error);
    return block;
}

size_t EncoderSink::sink_write(const void* data, size_t size, size_t count, void* sink)
{
    auto* self = static_cast<EncoderSink*>(sink);
    OutputFile& f = *self->file_;
    const size_t bytes = size * count;
    // Tested before writing, so a refused block leaves the file untouched. With a limit of 100 and
    // position 90, 10 bytes pass and 11 fail.
    if (f.current_position() + bytes > self->offsetLimit_) {
        self->fail(platform::ERROR_DISK_FULL);
        return static_cast<size_t>(-1);
    }
    // The file counts bytes, the encoders count items.
    if (f.write(data, size, count) != bytes) {
        self->fail(f.last_error() ? f.last_error() : platform::ERROR_DISK_FULL);
        return static_cast<size_t>(-1);
    }
    // The encoders take a full count as success.
    return count;
}

long EncoderSink::sink_position(void* sink)
{
    return static_cast<long>(static_cast<EncoderSink*>(sink)->file_->current_position());
}

int EncoderSink::sink_last_error(void* sink)
{
    return static_cast<int>(static_cast<EncoderSink*>(sink)->error_);
}

}  // namespace vq::sheetbank
