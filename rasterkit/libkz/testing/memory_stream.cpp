#include "memory_stream.h"

#include <algorithm>
#include <cstring>

namespace vq::kz::testing {

namespace {

MemoryStream* stream_of(void* handle)
{
    return static_cast<MemoryStream*>(handle);
}

size_t read_memory(void* buffer, size_t size, size_t count, void* handle)
{
    MemoryStream* s = stream_of(handle);
    ++s->reads;
    if (size == 0)
        return 0;
    size_t available = s->position < s->data.size() ? s->data.size() - s->position : 0;
    size_t bytes = std::min({size * count, available, s->max_read_chunk});
    size_t items = bytes / size;
    if (items)
        std::memcpy(buffer, s->data.data() + s->position, items * size);
    s->position += items * size;
    return items;
}

size_t write_memory(const void* buffer, size_t size, size_t count, void* handle)
{
    MemoryStream* s = stream_of(handle);
    ++s->writes;
    if (size == 0)
        return 0;
    size_t room = s->write_capacity > s->position ? s->write_capacity - s->position : 0;
    size_t bytes = std::min({size * count, room, s->max_write_chunk});
    size_t items = bytes / size;
    if (items < count && bytes < s->max_write_chunk)
        s->failed = true;
    bytes = items * size;
    if (s->data.size() < s->position + bytes)
        s->data.resize(s->position + bytes);
    if (bytes)
        std::memcpy(s->data.data() + s->position, buffer, bytes);
    s->position += bytes;
    return items;
}

int seek_memory(void* handle, long offset, int whence)
{
    MemoryStream* s = stream_of(handle);
    ++s->seeks;
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<long>(s->position)
                                                            : static_cast<long>(s->data.size());
    if (base + offset < 0)
        return -1;
    s->position = static_cast<size_t>(base + offset);
    return 0;
}

long tell_memory(void* handle)
{
    MemoryStream* s = stream_of(handle);
    ++s->tells;
    return static_cast<long>(s->position);
}

int eof_memory(void* handle)
{
    MemoryStream* s = stream_of(handle);
    return s->position >= s->data.size() ? 1 : 0;
}

int error_memory(void* handle)
{
    return stream_of(handle)->failed ? 1 : 0;
}

int flush_memory(void* handle)
{
    ++stream_of(handle)->flushes;
    return 0;
}

int format_into(std::string& text, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return n;
    std::string piece(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(piece.data(), piece.size(), format, args);
    piece.resize(static_cast<size_t>(n));
    text += piece;
    return n;
}

int printf_memory(void* handle, const char* format, va_list args)
{
    return format_into(stream_of(handle)->printed, format, args);
}

int message_to_log(void* stream, const char* format, va_list args)
{
    return format_into(static_cast<MessageLog*>(stream)->text, format, args);
}

int flush_log(void* stream)
{
    ++static_cast<MessageLog*>(stream)->flushes;
    return 0;
}

thread_local int exits = 0;
thread_local int exit_code = 0;

}  // namespace

void attach_stream(callback_block* cb, MemoryStream* stream)
{
    cb->handle = stream;
    cb->read = read_memory;
    cb->write = write_memory;
    cb->seek = seek_memory;
    cb->tell = tell_memory;
    cb->eof = eof_memory;
    cb->error = error_memory;
    cb->flush = flush_memory;
    cb->vprintf_handle = printf_memory;
}

void attach_messages(callback_block* cb, MessageLog* log)
{
    cb->message_stream = log;
    cb->vprintf_message = message_to_log;
    cb->message_flush = flush_log;
}

void recording_exit(int code)
{
    ++exits;
    exit_code = code;
}

int exit_calls()
{
    return exits;
}

int last_exit_code()
{
    return exit_code;
}

void reset_exit_record()
{
    exits = 0;
    exit_code = 0;
}

}  // namespace vq::kz::testing
