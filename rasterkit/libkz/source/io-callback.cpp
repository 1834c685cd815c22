#include "io-callback.h"

#include "kz_error_text.h"
#include "platform/debug_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Several page readers code at once, each with its own block, so the "current block" and
// the assertion guard are per thread; a placeholder then reports through its own caller.
thread_local callback_block* current_block = nullptr;

struct AssertionReport {
    int depth = 0;
    const char* expression = "";
    const char* message = "";
    const char* file = "";
    int line = 0;
};
thread_local AssertionReport assertion_report;

std::mutex default_lock;
bool default_made_by_dfcb = false;

callback_block* use(callback_block* cb)
{
    current_block = cb;
    return cb;
}

int feof_callback_not_installed(void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FEOF called, but not installed", __FILE_NAME__, __LINE__);
    return 1;
}

int ferror_callback_not_installed(void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FERROR called, but not installed", __FILE_NAME__, __LINE__);
    return 1;
}

int fflush_callback_not_installed(void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FFLUSH called, but not installed", __FILE_NAME__, __LINE__);
    return -1;
}

int fprintf_callback_not_installed(void*, const char*, va_list)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FPRINTF called, but not installed", __FILE_NAME__, __LINE__);
    return 0;
}

// Reads or writes exactly n bytes, looping over short transfers; the count that went.
size_t transfer_in(callback_block* cb, uint8_t* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        size_t got = cb->read(buffer + done, 1, n - done, cb->handle);
        if (got == 0 || got > n - done)
            break;
        done += got;
    }
    return done;
}

size_t transfer_out(callback_block* cb, const uint8_t* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        size_t put = cb->write(buffer + done, 1, n - done, cb->handle);
        if (put == 0 || put > n - done)
            break;
        done += put;
    }
    return done;
}

// Released records still hold their blocks (see callback_deallocate): both go now.
void release_records(callback_block* cb, callback_memory_record* record)
{
    while (record) {
        callback_memory_record* next = record->next;
        cb->release(record->object, record->released_as);
        cb->release(record, "memory cleanup");
        record = next;
    }
}

}  // namespace

std::atomic<callback_block*> default_callbacks{nullptr};

// --- standard stream slot functions -------------------------------------------------------

void* stdio_callback_open(const char* name, const char* mode)
{
    return std::fopen(name, mode);
}

int stdio_callback_close(void* handle)
{
    return handle ? std::fclose(static_cast<FILE*>(handle)) : EOF;
}

size_t stdio_callback_read(void* buffer, size_t size, size_t count, void* handle)
{
    return handle ? std::fread(buffer, size, count, static_cast<FILE*>(handle)) : 0;
}

size_t stdio_callback_write(const void* buffer, size_t size, size_t count, void* handle)
{
    return handle ? std::fwrite(buffer, size, count, static_cast<FILE*>(handle)) : 0;
}

int stdio_callback_seek(void* handle, long offset, int whence)
{
    return handle ? std::fseek(static_cast<FILE*>(handle), offset, whence) : -1;
}

long stdio_callback_tell(void* handle)
{
    return handle ? std::ftell(static_cast<FILE*>(handle)) : -1;
}

int stdio_callback_eof(void* handle)
{
    return handle ? std::feof(static_cast<FILE*>(handle)) : 1;
}

int stdio_callback_flush(void* handle)
{
    // A null stream has nothing to flush (fflush(NULL) would flush every stream).
    return handle ? std::fflush(static_cast<FILE*>(handle)) : 0;
}

int stdio_callback_error(void* handle)
{
    return handle ? std::ferror(static_cast<FILE*>(handle)) : 1;
}

int stdio_callback_vprintf(void* stream, const char* format, va_list args)
{
    return stream ? std::vfprintf(static_cast<FILE*>(stream), format, args) : -1;
}

void process_exit_callback(int code)
{
    std::exit(code);
}

// --- making, filling, disposing -----------------------------------------------------------

int callback_block_size()
{
    return static_cast<int>(sizeof(callback_block));
}

int callback_n_entries()
{
    return 17;
}

callback_block* set_callback_slot(int slot, callback_block* cb, void* value)
{
    switch (slot) {
    case CALLBACK_HANDLE: cb->handle = value; break;
    case CALLBACK_MESSAGE_STREAM: cb->message_stream = value; break;
    case CALLBACK_FOPEN: cb->open = reinterpret_cast<callback_open_fn>(value); break;
    case CALLBACK_FCLOSE: cb->close = reinterpret_cast<callback_close_fn>(value); break;
    case CALLBACK_FREAD: cb->read = reinterpret_cast<callback_read_fn>(value); break;
    case CALLBACK_FWRITE: cb->write = reinterpret_cast<callback_write_fn>(value); break;
    case CALLBACK_FSEEK: cb->seek = reinterpret_cast<callback_seek_fn>(value); break;
    case CALLBACK_FTELL: cb->tell = reinterpret_cast<callback_tell_fn>(value); break;
    case CALLBACK_FEOF: cb->eof = reinterpret_cast<callback_eof_fn>(value); break;
    case CALLBACK_FERROR: cb->error = reinterpret_cast<callback_error_fn>(value); break;
    case CALLBACK_FFLUSH: cb->flush = reinterpret_cast<callback_flush_fn>(value); break;
    case CALLBACK_MESSAGE_FFLUSH: cb->message_flush = reinterpret_cast<callback_flush_fn>(value); break;
    case CALLBACK_FPRINTF: cb->vprintf_handle = reinterpret_cast<callback_vprintf_fn>(value); break;
    case CALLBACK_MESSAGE: cb->vprintf_message = reinterpret_cast<callback_vprintf_fn>(value); break;
    case CALLBACK_ALLOCATE: cb->allocate = reinterpret_cast<callback_allocate_fn>(value); break;
    case CALLBACK_DEALLOCATE: cb->release = reinterpret_cast<callback_release_fn>(value); break;
    case CALLBACK_EXIT: cb->exit = reinterpret_cast<callback_exit_fn>(value); break;
    default:
        callback_assertion_failed(cb, "0", "missing case in set_callback slot", __FILE_NAME__, __LINE__);
        break;
    }
    return cb;
}

void set_stdin_callback(callback_block* cb)
{
    cb->handle = stdin;
}

void set_stdout_callback(callback_block* cb)
{
    cb->handle = stdout;
}

void fill_void_callback_block(callback_block* cb)
{
    cb->handle = nullptr;
    cb->open = fopen_callback_not_installed;
    cb->close = fclose_callback_not_installed;
    cb->read = fread_callback_not_installed;
    cb->write = fwrite_callback_not_installed;
    cb->seek = fseek_callback_not_installed;
    cb->tell = ftell_callback_not_installed;
    cb->eof = feof_callback_not_installed;
    cb->error = ferror_callback_not_installed;
    cb->flush = fflush_callback_not_installed;
    cb->vprintf_handle = fprintf_callback_not_installed;
    cb->message_stream = stderr;
    cb->vprintf_message = stdio_callback_vprintf;
    cb->message_flush = stdio_callback_flush;
    cb->allocate = default_allocate_callback;
    cb->release = default_deallocate_callback;
    cb->exit = process_exit_callback;
    cb->debug_memory = 0;
    cb->live = nullptr;
    cb->released = nullptr;
    cb->tick = 0;
    cb->allocations = 0;
    cb->releases = 0;
}

callback_block* make_callback_block()
{
    auto* cb = static_cast<callback_block*>(default_allocate_callback(sizeof(callback_block), "callback block"));
    if (cb)
        fill_void_callback_block(cb);
    return cb;
}

void fill_unix_callback_block(callback_block* cb)
{
    cb->handle = nullptr;
    cb->message_stream = stderr;
    cb->open = stdio_callback_open;
    cb->close = stdio_callback_close;
    cb->read = stdio_callback_read;
    cb->write = stdio_callback_write;
    cb->seek = stdio_callback_seek;
    cb->tell = stdio_callback_tell;
    cb->eof = stdio_callback_eof;
    cb->flush = stdio_callback_flush;
    cb->error = stdio_callback_error;
    cb->vprintf_handle = stdio_callback_vprintf;
    cb->message_flush = stdio_callback_flush;
    cb->allocate = default_allocate_callback;
    cb->release = default_deallocate_callback;
    cb->exit = process_exit_callback;
}

callback_block* make_unix_callback_block()
{
    callback_block* cb = make_callback_block();
    if (cb)
        fill_unix_callback_block(cb);
    return cb;
}

callback_block* make_mapped_input_callback_block()
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    cb->handle = nullptr;
    cb->read = [](void*, size_t, size_t, void*) -> size_t { return 0; };
    cb->error = [](void*) { return 0; };
    cb->eof = [](void*) { return 1; };
    return cb;
}

callback_block* make_file_callback_block(FILE* f, const char* expression, const char* file, int line)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    if (!f) {
        callback_assertion_failed(cb, expression, "a FILE must be supplied", file, line);
        dispose_callback_block(cb);
        return nullptr;
    }
    cb->handle = f;
    return cb;
}

void dispose_callback_block(callback_block* cb)
{
    if (!cb)
        return;
    debug_memory_cleanup(cb);
    if (current_block == cb)
        current_block = nullptr;
    std::free(cb);
}

void* default_allocate_callback(size_t size, const char*)
{
    void* val = std::malloc(size ? size : 1);
    KZ_ASSERT(current_block, val != nullptr, "val!=0", "allocation with malloc failed");
    return val;
}

void default_deallocate_callback(void* object, const char*)
{
    std::free(object);
}

// --- placeholders -------------------------------------------------------------------------

int fclose_callback_not_installed(void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FCLOSE used, but not installed", __FILE_NAME__, __LINE__);
    return -1;
}

size_t fread_callback_not_installed(void*, size_t, size_t, void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FREAD used, but not installed", __FILE_NAME__, __LINE__);
    return 0;
}

size_t fwrite_callback_not_installed(const void*, size_t, size_t, void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FWRITE used, but not installed", __FILE_NAME__, __LINE__);
    return 0;
}

void* fopen_callback_not_installed(const char*, const char*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FOPEN called, but not installed", __FILE_NAME__, __LINE__);
    return nullptr;
}

int fseek_callback_not_installed(void*, long, int)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FSEEK called, but not installed", __FILE_NAME__, __LINE__);
    return -1;
}

long ftell_callback_not_installed(void*)
{
    callback_assertion_failed(current_block, "0", "CALLBACK_FTELL called, but not installed", __FILE_NAME__, __LINE__);
    return -1;
}

// --- wrappers -----------------------------------------------------------------------------

callback_block* current_callback_block()
{
    return current_block;
}

void* callback_fopen(callback_block* cb, const char* name, const char* mode)
{
    use(cb)->handle = cb->open(name, mode);
    return cb->handle;
}

int callback_fclose(callback_block* cb)
{
    use(cb);
    void* handle = cb->handle;
    if (!handle)
        return 0;
    cb->handle = nullptr;
    return cb->close(handle);
}

size_t callback_fread(callback_block* cb, size_t size, size_t count, void* buffer)
{
    return use(cb)->read(buffer, size, count, cb->handle);
}

int callback_fgetc(callback_block* cb)
{
    unsigned char byte = 0;
    if (use(cb)->read(&byte, 1, 1, cb->handle) != 1)
        return -1;
    return byte;
}

size_t callback_fwrite(callback_block* cb, size_t size, size_t count, const void* buffer)
{
    return use(cb)->write(buffer, size, count, cb->handle);
}

int callback_fputc(callback_block* cb, int c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    return use(cb)->write(&byte, 1, 1, cb->handle) == 1 ? 1 : -1;
}

int callback_fseek(callback_block* cb, long offset, int whence)
{
    return use(cb)->seek(cb->handle, offset, whence);
}

long callback_ftell(callback_block* cb)
{
    return use(cb)->tell(cb->handle);
}

int callback_feof(callback_block* cb)
{
    return use(cb)->eof(cb->handle);
}

int callback_fflush(callback_block* cb)
{
    return use(cb)->flush(cb->handle);
}

int callback_ferror(callback_block* cb)
{
    return use(cb)->error(cb->handle);
}

int callback_message_fflush(callback_block* cb)
{
    return use(cb)->message_flush(cb->message_stream);
}

int callback_fprintf(callback_block* cb, const char* format, ...)
{
    use(cb);
    va_list args;
    va_start(args, format);
    int result = cb->vprintf_handle(cb->handle, format, args);
    va_end(args);
    return result;
}

int callback_message(callback_block* cb, const char* format, ...)
{
    use(cb);
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int result = cb->vprintf_message(cb->message_stream, format, args);
    va_end(args);
    if (vq::platform::debug_output_enabled()) {
        char text[256];  // longer messages reach the debugger cut short
        int n = std::vsnprintf(text, sizeof text, format, copy);
        if (n > 0)
            vq::platform::debug_output(text);
    }
    va_end(copy);
    return result;
}

void callback_exit(callback_block* cb, int code)
{
    use(cb)->exit(code);
}

void* callback_allocate(callback_block* cb, size_t size, const char* description)
{
    use(cb);
    void* object = cb->allocate(size, description);
    ++cb->tick;
    ++cb->allocations;
    if (cb->debug_memory != 0) {
        auto* record = static_cast<callback_memory_record*>(
            cb->allocate(sizeof(callback_memory_record), "memory debug record"));
        if (record) {
            record->size = static_cast<uint32_t>(size);
            record->allocated_as = description;
            record->released_as = nullptr;
            record->tick = cb->tick;
            record->object = object;
            record->next = cb->live;
            cb->live = record;
        }
    }
    return object;
}

void callback_deallocate(callback_block* cb, void* object, const char* description)
{
    use(cb);
    ++cb->tick;
    if (!object)
        return;
    ++cb->releases;
    if (cb->debug_memory != 0) {
        callback_memory_record** link = &cb->live;
        while (*link && (*link)->object != object)
            link = &(*link)->next;
        if (*link) {
            // The block stays with its record until cleanup instead of going back to the
            // heap: were its address handed out again, a second release of this block and
            // the release of a stranger's block at that address would look the same.
            callback_memory_record* record = *link;
            *link = record->next;
            record->tick = cb->tick;
            record->released_as = description;
            record->next = cb->released;
            cb->released = record;
            return;
        } else {
            callback_memory_record* record = cb->released;
            while (record && record->object != object)
                record = record->next;
            auto address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
            if (record) {
                callback_message(cb, "Tick %d: Free of %lx (%s), an object alread freed\n", cb->tick, address,
                                 description ? description : "");
                callback_message(cb, "..Object was allocated: %s\n",
                                 record->allocated_as ? record->allocated_as : "");
                callback_message(cb, "..Object was freed at tick %d: %s\n", record->tick,
                                 record->released_as ? record->released_as : "");
            } else {
                callback_message(cb, "Tick %d: Free of %lx : %s (was allocated elsewhere)\n", cb->tick, address,
                                 description ? description : "");
            }
            KZ_ASSERT(cb, cb->debug_memory >= 0, "cb->debug_memory>=0",
                      "Debugging, memory management errors have occurred");
            // An object already freed must not reach the heap a second time.
            if (record)
                return;
        }
    }
    cb->release(object, description);
}

int debug_memory_state(callback_block* cb)
{
    return cb->debug_memory;
}

void set_callback_debug_memory(callback_block* cb, int flag)
{
    cb->debug_memory = flag;
}

void debug_memory_report(callback_block* cb)
{
    callback_message(cb, "Beginning of leak report\n");
    for (callback_memory_record* record = cb->live; record; record = record->next)
        callback_message(cb, "Tick %ld: %ld bytes at %lx, allocated: %s\n", static_cast<long>(record->tick),
                         static_cast<long>(record->size),
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record->object)),
                         record->allocated_as ? record->allocated_as : "");
    if (cb->allocations != cb->releases)
        callback_message(cb, "%d allocations, %d deallocations\n", cb->allocations, cb->releases);
    callback_message(cb, "end of leak report\n");
}

void debug_memory_cleanup(callback_block* cb)
{
    release_records(cb, cb->released);
    cb->released = nullptr;
    if (cb->live || cb->allocations != cb->releases) {
        debug_memory_report(cb);
        callback_memory_record* record = cb->live;
        cb->live = nullptr;
        while (record) {
            callback_memory_record* next = record->next;
            cb->release(record->object, "memory cleanup of allocated data");
            cb->release(record, "memory cleanup");
            record = next;
        }
    }
}

// --- services -----------------------------------------------------------------------------

void callback_assertion_failed(callback_block* cb, const char* expression, const char* message, const char* file,
                               int line)
{
    AssertionReport& report = assertion_report;
    if (cb && report.depth == 0) {
        ++report.depth;
        report.expression = expression;
        report.message = message;
        report.file = file;
        report.line = line;
        callback_message(cb, "Assertion %s failed;\n%s\nAt line %d in file %s", expression, message, line, file);
        callback_message_fflush(cb);
        callback_exit(cb, 1);
        --report.depth;
        return;
    }
    std::fprintf(stderr,
                 "Recursive error in callback_assertion_failed\nOriginal error is %s\nAssert %s : %s\n at line %d\n",
                 report.expression, report.message, report.file, report.line);
    std::fprintf(stderr, "Second error is Assert %s : %s\n%s at %d\n", expression, message, file, line);
    std::fflush(stderr);
    std::_Exit(1);
}

int printf_to_buffer(char* buffer, int size, const char* format, ...)
{
    if (size <= 100)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (n < 0)
        return 0;
    return n < size ? n : size - 1;
}

const char* kz_error_text(int code)
{
    if (const char* text = strerrordesc_np(code))
        return text;
    // Unknown codes get one text each for the life of the process instead of a fresh,
    // never-released allocation per call.
    static std::mutex lock;
    static std::map<int, std::string> unknown;
    std::lock_guard guard(lock);
    auto [it, added] = unknown.try_emplace(code);
    if (added) {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown error code, #%d", code);
        it->second = text;
    }
    return it->second.c_str();
}

const char* callback_system_error_string(callback_block* cb, int code)
{
    use(cb);
    return kz_error_text(code);
}

void callback_perror(callback_block* cb, const char* context)
{
    int code = errno;
    callback_message(cb, "\nError: %s\n%s\n", callback_system_error_string(cb, code), context);
    callback_fflush(cb);
}

size_t callback_read_nbytes(callback_block* cb, void* buffer, size_t n)
{
    use(cb);
    size_t done = transfer_in(cb, static_cast<uint8_t*>(buffer), n);
    if (done < n && !callback_feof(cb))
        callback_perror(cb, "reading file");
    return done;
}

size_t callback_write_nbytes(callback_block* cb, const void* buffer, size_t n)
{
    use(cb);
    size_t done = transfer_out(cb, static_cast<const uint8_t*>(buffer), n);
    if (done < n)
        callback_perror(cb, "writing file");
    return done;
}

namespace {

int write_big_endian(callback_block* cb, uint32_t value, size_t n, const char* context)
{
    uint8_t bytes[4];
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    if (transfer_out(use(cb), bytes, n) != n) {
        callback_perror(cb, context);
        return 0;
    }
    return 1;
}

bool read_big_endian(callback_block* cb, uint32_t* value, size_t n, const char* context)
{
    uint8_t bytes[4];
    if (transfer_in(use(cb), bytes, n) != n) {
        callback_perror(cb, context);
        return false;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | bytes[i];
    *value = v;
    return true;
}

}  // namespace

int callback_write_byte(callback_block* cb, int b)
{
    return write_big_endian(cb, static_cast<uint32_t>(b), 1, "writing a char");
}

int callback_write_short(callback_block* cb, int s)
{
    return write_big_endian(cb, static_cast<uint32_t>(s), 2, "writing a short");
}

int callback_write_long(callback_block* cb, uint32_t l)
{
    return write_big_endian(cb, l, 4, "writing a long");
}

int callback_read_byte(callback_block* cb, uint8_t* b)
{
    uint32_t v;
    if (!read_big_endian(cb, &v, 1, "reading a char"))
        return 0;
    *b = static_cast<uint8_t>(v);
    return 1;
}

int callback_read_short(callback_block* cb, uint16_t* s)
{
    uint32_t v;
    if (!read_big_endian(cb, &v, 2, "reading a short"))
        return 0;
    *s = static_cast<uint16_t>(v);
    return 1;
}

int callback_read_long(callback_block* cb, uint32_t* l)
{
    uint32_t v;
    if (!read_big_endian(cb, &v, 4, "reading a long"))
        return 0;
    *l = v;
    return 1;
}

// --- default block ------------------------------------------------------------------------

callback_block* dfcb()
{
    if (callback_block* cb = default_callbacks.load())
        return cb;
    std::lock_guard guard(default_lock);
    if (callback_block* cb = default_callbacks.load())
        return cb;
    callback_block* cb = make_unix_callback_block();
    default_callbacks.store(cb);
    default_made_by_dfcb = cb != nullptr;
    return cb;
}

void set_default_callback_block(callback_block* cb)
{
    std::lock_guard guard(default_lock);
    if (default_made_by_dfcb && cb)
        callback_fprintf(cb, "Leaking existing default callback");
    default_callbacks.store(cb);
    default_made_by_dfcb = false;
}

callback_block* get_default_callback_block()
{
    return default_callbacks.load();
}

void dispose_default_callback_block()
{
    std::lock_guard guard(default_lock);
    dispose_callback_block(default_callbacks.exchange(nullptr));
    default_made_by_dfcb = false;
}
