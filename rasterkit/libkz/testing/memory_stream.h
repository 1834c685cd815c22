// A callback-block back end over memory, with knobs for short transfers and failures, and a
// message log; used by the tests, benchmarks and fuzzers of the compression library.
#pragma once

#include "io-callback.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vq::kz::testing {

struct MemoryStream {
    std::vector<uint8_t> data;
    size_t position = 0;
    size_t max_read_chunk = SIZE_MAX;   // bytes one read call delivers at most
    size_t max_write_chunk = SIZE_MAX;  // bytes one write call takes at most
    size_t write_capacity = SIZE_MAX;   // total bytes the stream takes before it fails
    bool failed = false;                // what the error slot reports
    int reads = 0;
    int writes = 0;
    int seeks = 0;
    int tells = 0;
    int flushes = 0;
    std::string printed;  // formatted writes to the handle
};

// Sets the handle and the read, write, seek, tell, eof, error, flush and formatted-write
// slots of cb to the stream.
void attach_stream(callback_block* cb, MemoryStream* stream);

struct MessageLog {
    std::string text;
    int flushes = 0;
};

// Sets the message stream, message write and message flush slots of cb to the log.
void attach_messages(callback_block* cb, MessageLog* log);

// An exit slot that records its calls on this thread and returns.
void recording_exit(int code);
int exit_calls();
int last_exit_code();
void reset_exit_record();

}  // namespace vq::kz::testing
