// What a page-file writer's encoders write through: its output file, kept below the offset
// the file's header can record, with the first error kept for the writer and the file.
#pragma once

#include <cstddef>
#include <cstdint>

struct callback_block;

namespace vq::sheetbank {

struct OutputFile;

class EncoderSink {
protected:
    // Starts writing to `file`, whose offsets must stay within `offsetLimit`.
    void open_sink(OutputFile& file, uint64_t offsetLimit);
    // Keeps `error` unless an earlier one is kept, and gives it back.
    uint32_t fail(uint32_t error);
    // The handle the callbacks below take.
    void* sink() { return this; }
    // A callback block whose handle, write, position and error slots reach this sink; null
    // when memory runs out.
    callback_block* make_sink_block();

    // The encoders' callbacks; `sink` is sink(). A write gives back `count`, or -1 with the
    // error kept.
    static size_t sink_write(const void* data, size_t size, size_t count, void* sink);
    static long sink_position(void* sink);
    static int sink_last_error(void* sink);

    OutputFile* file_ = nullptr;
    uint32_t error_ = 0;

private:
    uint64_t offsetLimit_ = 0;
};

}  // namespace vq::sheetbank
