// Small general services of the compression library over standard streams: option tables,
// line and word splitting, named interval timers, exact-count and big-endian transfers, byte
// swaps, a reporting allocator and error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A handler takes as many text arguments as its entry's count says.
union option_handler {
    void (*a0)();
    void (*a1)(const char*);
    void (*a2)(const char*, const char*);
    void (*a3)(const char*, const char*, const char*);
    void (*a4)(const char*, const char*, const char*, const char*);
};

// An option table ends with an entry whose name is null; an empty name is a heading.
struct option_entry {
    const char* name;
    const char* help;
    int nargs;  // 0 to 4
    option_handler handler;
};

// argv[0] is an option, not the program name.
void parse_command_line(int argc, const char* const* argv, const option_entry* table);
void print_help(const option_entry* table);
// argv[0] is the program name: the arguments after it that begin with "-", up to the first
// that does not.
int count_leading_dash_args(int argc, const char* const* argv);

// One line of any length (malloc'd, line feed included; a NUL, a 0xFF byte or the end of the
// stream end it as a line feed would); null at the end of the stream.
char* read_command_line_from_stream(FILE* f);
// Words of one line (at most 200 of at most 200 characters; blanks inside parentheses belong
// to the word); 1, or 0 at the end (count 0, array null). Free with dispose_argc_commands.
int parse_line_from_stream(FILE* f, int* argc, char*** argv);
int parse_line_from_buffer(const char* text, int* argc, char*** argv);
void dispose_argc_commands(int argc, char** argv);

// Seconds of the system's millisecond tick count.
double millisec_time();
// Timers 0 to 63; other indices are refused (no effect, timerOff gives -1).
void timerReset(int first, int last);
void timerOn(int index);
double timerOff(int index, const char* name);
void timerShow(int first, int last, const char* title);

size_t file_read(FILE* f, void* buffer, size_t n);
size_t file_write(FILE* f, const void* buffer, size_t n);
int file_write_byte(FILE* f, int b);
int file_write_short(FILE* f, int s);
int file_write_long(FILE* f, uint32_t l);
int file_read_byte(FILE* f, uint8_t* b);
int file_read_short(FILE* f, uint16_t* s);
int file_read_long(FILE* f, uint32_t* l);

void endian_swap_32(void* buffer, size_t length);
void endian_swap_16(void* buffer, size_t length);

// Heap memory. On failure "\nMalloc for %d bytes failed, %s\n" goes to standard error; then,
// with failed given, *failed = 1 and null is returned (the caller backs out by returns, as
// no frame is jumped over), else the process ends with code 1.
void* safe_malloc(size_t size, const char* description, int* failed);

// The platform's text of an errno value, else "Unknown error code, #<n>".
const char* system_error_string(int error);
