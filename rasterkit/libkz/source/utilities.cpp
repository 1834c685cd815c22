#include "utilities.h"

#include "kz_error_text.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxWords = 200;
constexpr size_t kMaxWordLength = 200;
constexpr int kTimers = 64;

struct Timer {
    double total = 0;
    int32_t count = 0;
    std::string name;  // empty: never named
    double running = -1;  // 0 while running, -1 stopped
    double start = 0;
};

Timer timers[kTimers];

bool valid_range(int first, int last)
{
    return first >= 0 && last < kTimers;
}

// Word splitting over a source of characters; -1 is the end of the text.
template <class Next>
int split_line(Next next, int* argc, char*** argv)
{
    *argc = 0;
    *argv = nullptr;
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    int depth = 0;
    bool any = false;
    auto end_word = [&]() {
        if (in_word && static_cast<int>(words.size()) < kMaxWords)
            words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (;;) {
        int c = next();
        if (c < 0 || c == 0) {
            if (c == 0)
                any = true;
            break;
        }
        any = true;
        const bool line_end = c == '\n' || c == '\r';
        const bool separator = c == ' ' || c == '\t' || line_end;
        if (separator && depth == 0) {
            end_word();
            if (line_end)
                break;
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        in_word = true;
        if (word.size() < kMaxWordLength)
            word.push_back(static_cast<char>(c));
    }
    end_word();
    if (!any)
        return 0;
    if (!words.empty()) {
        *argv = static_cast<char**>(std::malloc(sizeof(char*) * words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            (*argv)[i] = strdup(words[i].c_str());
        *argc = static_cast<int>(words.size());
    }
    return 1;
}

int write_big_endian(FILE* f, uint32_t value, int n, const char* context)
{
    uint8_t bytes[4];
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    if (std::fwrite(bytes, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
        std::perror(context);
        return 0;
    }
    return 1;
}

bool read_big_endian(FILE* f, uint32_t& value, int n, const char* context)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
        std::perror(context);
        return false;
    }
    value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return true;
}

}  // namespace

void print_help(const option_entry* table)
{
    std::printf("\nRecognised options are:");
    for (const option_entry* e = table; e->name; ++e) {
        if (e->name[0] == '\0')
            std::printf("\n\n\t");
        else
            std::printf("\n%s:", e->name);
        for (int a = 1; a <= e->nargs; ++a)
            std::printf(" arg%d", a);
        if (e->help)
            std::printf(" %s", e->help);
    }
    std::printf("\n");
}

void parse_command_line(int argc, const char* const* argv, const option_entry* table)
{
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-h") == 0) {
            print_help(table);
            continue;
        }
        const option_entry* e = table;
        while (e->name && (e->name[0] == '\0' || std::strcmp(e->name, arg) != 0))
            ++e;
        if (!e->name) {
            std::fprintf(stderr, "\nCommand Line Option %s not understood, -h for help\n", arg);
            continue;
        }
        if (e->nargs < 0 || e->nargs > 4) {
            std::fprintf(stderr, "\nInternal Error, at option %s", arg);
            std::exit(1);
        }
        if (argc - 1 - i < e->nargs) {
            if (e->nargs == 1)
                std::fprintf(stderr, "\nCommand line option %s requires an argument", arg);
            else
                std::fprintf(stderr, "\nCommand line option %s requires %d arguments", arg, e->nargs);
            continue;
        }
        const char* const* a = argv + i + 1;
        switch (e->nargs) {
        case 0: e->handler.a0(); break;
        case 1: e->handler.a1(a[0]); break;
        case 2: e->handler.a2(a[0], a[1]); break;
        case 3: e->handler.a3(a[0], a[1], a[2]); break;
        default: e->handler.a4(a[0], a[1], a[2], a[3]); break;
        }
        i += e->nargs;
    }
}

int count_leading_dash_args(int argc, const char* const* argv)
{
    int n = 0;
    for (int i = 1; i < argc && argv[i] && argv[i][0] == '-'; ++i)
        ++n;
    return n;
}

char* read_command_line_from_stream(FILE* f)
{
    std::string line;
    int c = std::getc(f);
    if (c == EOF)
        return nullptr;
    while (c != EOF && c != '\n' && c != 0 && c != 0xFF) {
        line.push_back(static_cast<char>(c));
        c = std::getc(f);
    }
    line.push_back('\n');
    return strdup(line.c_str());
}

int parse_line_from_stream(FILE* f, int* argc, char*** argv)
{
    return split_line([f]() { return std::getc(f); }, argc, argv);
}

int parse_line_from_buffer(const char* text, int* argc, char*** argv)
{
    return split_line(
        [&text]() {
            if (*text == '\0')
                return -1;
            return static_cast<int>(static_cast<unsigned char>(*text++));
        },
        argc, argv);
}

void dispose_argc_commands(int argc, char** argv)
{
    if (!argv)
        return;
    for (int i = 0; i < argc; ++i)
        std::free(argv[i]);
    std::free(argv);
}

double millisec_time()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ms.count()) * 0.001;
}

void timerReset(int first, int last)
{
    if (!valid_range(first, last))
        return;
    for (int i = first; i <= last; ++i)
        timers[i] = Timer{};
}

void timerOn(int index)
{
    if (!valid_range(index, index))
        return;
    timers[index].running = 0;
    timers[index].start = millisec_time();
}

double timerOff(int index, const char* name)
{
    if (!valid_range(index, index))
        return -1;
    Timer& t = timers[index];
    t.running = -1;
    double elapsed = millisec_time() - t.start;
    ++t.count;
    t.total += elapsed;
    if (t.name.empty() && name && *name)
        t.name = name;
    return elapsed;
}

void timerShow(int first, int last, const char* title)
{
    if (!valid_range(first, last))
        return;
    std::printf("%s\n", title ? title : "");
    for (int i = first; i <= last; ++i)
        if (!timers[i].name.empty())
            std::printf("%10.5f - %6ld - %s\n", timers[i].total, static_cast<long>(timers[i].count),
                        timers[i].name.c_str());
}

size_t file_read(FILE* f, void* buffer, size_t n)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t got = std::fread(bytes + done, 1, n - done, f);
        if (got == 0) {
            if (!std::feof(f))
                std::perror("reading file");
            break;
        }
        done += got;
    }
    return done;
}

size_t file_write(FILE* f, const void* buffer, size_t n)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t put = std::fwrite(bytes + done, 1, n - done, f);
        if (put == 0) {
            std::perror("writing file");
            break;
        }
        done += put;
    }
    return done;
}

int file_write_byte(FILE* f, int b)
{
    return write_big_endian(f, static_cast<uint32_t>(b), 1, "writing a char");
}

int file_write_short(FILE* f, int s)
{
    return write_big_endian(f, static_cast<uint32_t>(s), 2, "writing a short");
}

int file_write_long(FILE* f, uint32_t l)
{
    return write_big_endian(f, l, 4, "writing a long");
}

int file_read_byte(FILE* f, uint8_t* b)
{
    uint32_t v;
    if (!read_big_endian(f, v, 1, "reading a char"))
        return 0;
    *b = static_cast<uint8_t>(v);
    return 1;
}

int file_read_short(FILE* f, uint16_t* s)
{
    uint32_t v;
    if (!read_big_endian(f, v, 2, "reading a short"))
        return 0;
    *s = static_cast<uint16_t>(v);
    return 1;
}

int file_read_long(FILE* f, uint32_t* l)
{
    uint32_t v;
    if (!read_big_endian(f, v, 4, "reading a long"))
        return 0;
    *l = v;
    return 1;
}

void endian_swap_32(void* buffer, size_t length)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i + 4 <= length; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

void endian_swap_16(void* buffer, size_t length)
{
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i + 2 <= length; i += 2)
        std::swap(p[i], p[i + 1]);
}

void* safe_malloc(size_t size, const char* description, int* failed)
{
    void* memory = std::malloc(size ? size : 1);
    if (memory)
        return memory;
    std::fprintf(stderr, "\nMalloc for %d bytes failed, %s\n", static_cast<int>(size), description ? description : "");
    if (failed) {
        *failed = 1;
        return nullptr;
    }
    std::exit(1);
}

const char* system_error_string(int error)
{
    return kz_error_text(error);
}
