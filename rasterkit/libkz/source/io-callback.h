// The callback block: the table of I/O, memory and message functions through which every
// coder of the compression library reads and writes, so that one coder runs over a standard
// stream, an image object in memory or a mapped buffer alike.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Slot function types. The handle is the block's opaque stream (slot 0).
using callback_open_fn = void* (*)(const char* name, const char* mode);
using callback_close_fn = int (*)(void* handle);
using callback_read_fn = size_t (*)(void* buffer, size_t size, size_t count, void* handle);
using callback_write_fn = size_t (*)(const void* buffer, size_t size, size_t count, void* handle);
using callback_seek_fn = int (*)(void* handle, long offset, int whence);
using callback_tell_fn = long (*)(void* handle);
using callback_eof_fn = int (*)(void* handle);
using callback_flush_fn = int (*)(void* handle);
using callback_error_fn = int (*)(void* handle);
using callback_vprintf_fn = int (*)(void* stream, const char* format, va_list args);
using callback_allocate_fn = void* (*)(size_t size, const char* description);
using callback_release_fn = void (*)(void* object, const char* description);
using callback_exit_fn = void (*)(int code);

// One record per object allocated while memory debugging is on.
struct callback_memory_record {
    uint32_t size;
    const char* allocated_as;
    const char* released_as;  // null until released
    int32_t tick;             // allocation tick, then release tick
    void* object;
    callback_memory_record* next;
};

// Shared in memory only: the design's 32-bit address fields are native pointers here.
struct callback_block {
    void* handle;
    void* message_stream;
    callback_close_fn close;
    callback_read_fn read;
    callback_write_fn write;
    callback_open_fn open;
    callback_seek_fn seek;
    callback_tell_fn tell;
    callback_eof_fn eof;
    callback_flush_fn flush;
    callback_error_fn error;
    callback_vprintf_fn vprintf_handle;
    callback_vprintf_fn vprintf_message;
    callback_flush_fn message_flush;
    callback_allocate_fn allocate;
    callback_release_fn release;
    callback_exit_fn exit;
    int32_t debug_memory;  // 0 off, positive on, negative on and fatal
    callback_memory_record* live;
    callback_memory_record* released;
    int32_t tick;
    int32_t allocations;
    int32_t releases;
};

static_assert(offsetof(callback_block, handle) == 0);
static_assert(offsetof(callback_block, message_stream) == 8);
static_assert(offsetof(callback_block, close) == 16);
static_assert(offsetof(callback_block, read) == 24);
static_assert(offsetof(callback_block, write) == 32);
static_assert(offsetof(callback_block, open) == 40);
static_assert(offsetof(callback_block, seek) == 48);
static_assert(offsetof(callback_block, tell) == 56);
static_assert(offsetof(callback_block, eof) == 64);
static_assert(offsetof(callback_block, flush) == 72);
static_assert(offsetof(callback_block, error) == 80);
static_assert(offsetof(callback_block, vprintf_handle) == 88);
static_assert(offsetof(callback_block, vprintf_message) == 96);
static_assert(offsetof(callback_block, message_flush) == 104);
static_assert(offsetof(callback_block, allocate) == 112);
static_assert(offsetof(callback_block, release) == 120);
static_assert(offsetof(callback_block, exit) == 128);
static_assert(offsetof(callback_block, debug_memory) == 136);
static_assert(offsetof(callback_block, live) == 144);
static_assert(offsetof(callback_block, released) == 152);
static_assert(offsetof(callback_block, tick) == 160);
static_assert(offsetof(callback_block, allocations) == 164);
static_assert(offsetof(callback_block, releases) == 168);
static_assert(sizeof(callback_block) == 176);

// Public slot numbers of set_callback_slot (not the storage order).
enum callback_slot : int {
    CALLBACK_HANDLE = 0,
    CALLBACK_MESSAGE_STREAM = 1,
    CALLBACK_FOPEN = 2,
    CALLBACK_FCLOSE = 3,
    CALLBACK_FREAD = 4,
    CALLBACK_FWRITE = 5,
    CALLBACK_FSEEK = 6,
    CALLBACK_FTELL = 7,
    CALLBACK_FEOF = 8,
    CALLBACK_FERROR = 9,
    CALLBACK_FFLUSH = 10,
    CALLBACK_MESSAGE_FFLUSH = 11,
    CALLBACK_FPRINTF = 12,
    CALLBACK_MESSAGE = 13,
    CALLBACK_ALLOCATE = 14,
    CALLBACK_DEALLOCATE = 15,
    CALLBACK_EXIT = 16,
};

// Making, filling and disposing.
int callback_block_size();
int callback_n_entries();
callback_block* set_callback_slot(int slot, callback_block* cb, void* value);
// Function slots: the function must have the slot's type (see callback_block).
template <class R, class... A>
inline callback_block* set_callback_slot(int slot, callback_block* cb, R (*function)(A...))
{
    return set_callback_slot(slot, cb, reinterpret_cast<void*>(function));
}
void set_stdin_callback(callback_block* cb);
void set_stdout_callback(callback_block* cb);
void fill_void_callback_block(callback_block* cb);
callback_block* make_callback_block();
void fill_unix_callback_block(callback_block* cb);
callback_block* make_unix_callback_block();
// A unix block for a decoder that reads mapped data in place: no handle, reads deliver
// nothing, no error and always at the end.
callback_block* make_mapped_input_callback_block();
void dispose_callback_block(callback_block* cb);
// A unix block on f for a coder opened on a FILE. A null f is the caller's bug: it is
// reported as the assertion `expression` at the caller's file and line (KZ_FILE_BLOCK
// supplies them) and no block is made.
callback_block* make_file_callback_block(FILE* f, const char* expression, const char* file, int line);
#define KZ_FILE_BLOCK(f, expression) make_file_callback_block((f), (expression), __FILE_NAME__, __LINE__)
// The coder `open` makes on a block made for it alone (null: none): the coder owns the
// block, and the block is disposed of here when there is no coder.
template <class Open>
auto open_owning_block(callback_block* cb, Open&& open) -> decltype(open(cb))
{
    if (!cb)
        return nullptr;
    auto* coder = open(cb);
    if (!coder) {
        dispose_callback_block(cb);
        return nullptr;
    }
    coder->owns_block = 1;
    return coder;
}
void* default_allocate_callback(size_t size, const char* description);
void default_deallocate_callback(void* object, const char* description);

// Not-installed placeholders of the I/O slots.
int fclose_callback_not_installed(void* handle);
size_t fread_callback_not_installed(void* buffer, size_t size, size_t count, void* handle);
size_t fwrite_callback_not_installed(const void* buffer, size_t size, size_t count, void* handle);
void* fopen_callback_not_installed(const char* name, const char* mode);
int fseek_callback_not_installed(void* handle, long offset, int whence);
long ftell_callback_not_installed(void* handle);

// The standard-stream slot functions (the handle is a FILE*), for blocks filled by hand.
void* stdio_callback_open(const char* name, const char* mode);
int stdio_callback_close(void* handle);
size_t stdio_callback_read(void* buffer, size_t size, size_t count, void* handle);
size_t stdio_callback_write(const void* buffer, size_t size, size_t count, void* handle);
int stdio_callback_seek(void* handle, long offset, int whence);
long stdio_callback_tell(void* handle);
int stdio_callback_eof(void* handle);
int stdio_callback_flush(void* handle);
int stdio_callback_error(void* handle);
int stdio_callback_vprintf(void* stream, const char* format, va_list args);
void process_exit_callback(int code);

// Slot wrappers; each records cb as the current block first.
void* callback_fopen(callback_block* cb, const char* name, const char* mode);
int callback_fclose(callback_block* cb);
size_t callback_fread(callback_block* cb, size_t size, size_t count, void* buffer);
int callback_fgetc(callback_block* cb);
size_t callback_fwrite(callback_block* cb, size_t size, size_t count, const void* buffer);
int callback_fputc(callback_block* cb, int c);
int callback_fseek(callback_block* cb, long offset, int whence);
long callback_ftell(callback_block* cb);
int callback_feof(callback_block* cb);
int callback_fflush(callback_block* cb);
int callback_ferror(callback_block* cb);
int callback_message_fflush(callback_block* cb);
int callback_fprintf(callback_block* cb, const char* format, ...) __attribute__((format(printf, 2, 3)));
int callback_message(callback_block* cb, const char* format, ...) __attribute__((format(printf, 2, 3)));
void callback_exit(callback_block* cb, int code);
void* callback_allocate(callback_block* cb, size_t size, const char* description);
void callback_deallocate(callback_block* cb, void* object, const char* description);
int debug_memory_state(callback_block* cb);
void set_callback_debug_memory(callback_block* cb, int flag);
void debug_memory_report(callback_block* cb);
void debug_memory_cleanup(callback_block* cb);

// Services.
void callback_assertion_failed(callback_block* cb, const char* expression, const char* message,
                               const char* file, int line);
int printf_to_buffer(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
const char* callback_system_error_string(callback_block* cb, int code);
void callback_perror(callback_block* cb, const char* context);
size_t callback_read_nbytes(callback_block* cb, void* buffer, size_t n);
size_t callback_write_nbytes(callback_block* cb, const void* buffer, size_t n);
int callback_write_byte(callback_block* cb, int b);
int callback_write_short(callback_block* cb, int s);
int callback_write_long(callback_block* cb, uint32_t l);
int callback_read_byte(callback_block* cb, uint8_t* b);
int callback_read_short(callback_block* cb, uint16_t* s);
int callback_read_long(callback_block* cb, uint32_t* l);

// The process-wide default block.
extern std::atomic<callback_block*> default_callbacks;
callback_block* dfcb();
void set_default_callback_block(callback_block* cb);
callback_block* get_default_callback_block();
void dispose_default_callback_block();

// The block most recently passed to a wrapper on this thread.
callback_block* current_callback_block();

// An assertion of the library: reports through cb and yields false when the condition
// fails (the exit slot may return, and the caller then backs out).
#define KZ_ASSERT(cb, condition, expression, message) \
    ((condition) ? true : (callback_assertion_failed((cb), (expression), (message), __FILE_NAME__, __LINE__), false))
