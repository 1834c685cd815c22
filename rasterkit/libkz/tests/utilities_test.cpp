#include "utilities.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words_of(const char* text, int* result = nullptr)
{
    int argc = -1;
    char** argv = reinterpret_cast<char**>(1);
    int r = parse_line_from_buffer(text, &argc, &argv);
    if (result)
        *result = r;
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.emplace_back(argv[i]);
    if (argc == 0) {
        EXPECT_EQ(argv, nullptr);
    }
    dispose_argc_commands(argc, argv);
    return words;
}

FILE* stream_of(const std::string& bytes)
{
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::vector<std::string> calls;
void flag()
{
    calls.push_back("flag");
}
void one(const char* a)
{
    calls.push_back(std::string("one ") + a);
}
void two(const char* a, const char* b)
{
    calls.push_back(std::string("two ") + a + " " + b);
}
void four(const char* a, const char* b, const char* c, const char* d)
{
    calls.push_back(std::string("four ") + a + b + c + d);
}

const option_entry kOptions[] = {
    {"-f", "a flag", 0, {.a0 = flag}},
    {"", nullptr, 0, {.a0 = nullptr}},
    {"-o", "one value", 1, {.a1 = one}},
    {"-t", nullptr, 2, {.a2 = two}},
    {"-q", "four values", 4, {.a4 = four}},
    {nullptr, nullptr, 0, {.a0 = nullptr}},
};

}  // namespace

TEST(Utilities, CountLeadingDashArgs)
{
    const char* alone[] = {"prog"};
    const char* two_options[] = {"prog", "-a", "-b", "file", "-c"};
    const char* one_option[] = {"prog", "-x"};
    EXPECT_EQ(count_leading_dash_args(1, alone), 0);
    EXPECT_EQ(count_leading_dash_args(5, two_options), 2);
    EXPECT_EQ(count_leading_dash_args(2, one_option), 1);
}

TEST(Utilities, SplitsLinesIntoWords)
{
    EXPECT_EQ(words_of("a (b c) d"), (std::vector<std::string>{"a", "(b c)", "d"}));
    EXPECT_EQ(words_of("  x\t(a (b c) d)e  f\nignored"), (std::vector<std::string>{"x", "(a (b c) d)e", "f"}));
    EXPECT_EQ(words_of("(one\ntwo) three\rfour"), (std::vector<std::string>{"(one\ntwo)", "three"}));
    int result = -1;
    EXPECT_TRUE(words_of("   \n", &result).empty());
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(words_of("", &result).empty());
    EXPECT_EQ(result, 0);

    std::string many;
    for (int i = 0; i < 250; ++i)
        many += "w" + std::to_string(i) + " ";
    std::vector<std::string> words = words_of(many.c_str());
    ASSERT_EQ(words.size(), 200u);
    EXPECT_EQ(words.back(), "w199");
    std::string long_word(300, 'z');
    EXPECT_EQ(words_of(long_word.c_str()), (std::vector<std::string>{std::string(200, 'z')}));
}

TEST(Utilities, ParsesLinesFromAStream)
{
    FILE* f = stream_of("first line\n(x y) z\n\nlast");
    int argc = 0;
    char** argv = nullptr;
    std::vector<std::vector<std::string>> lines;
    while (parse_line_from_stream(f, &argc, &argv)) {
        lines.emplace_back(argv, argv + argc);
        dispose_argc_commands(argc, argv);
    }
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{"first", "line"}, {"(x y)", "z"}, {}, {"last"}}));
    std::fclose(f);
}

TEST(Utilities, ReadsCommandLinesOfAnyLength)
{
    std::string long_line(450, 'q');
    FILE* f = stream_of(long_line + "\nab" + std::string(1, '\0') + "cd" + std::string(1, '\xff') + "ef");
    const std::vector<std::string> expected = {long_line + "\n", "ab\n", "cd\n", "ef\n"};
    for (const std::string& e : expected) {
        char* line = read_command_line_from_stream(f);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line, e);
        std::free(line);
    }
    EXPECT_EQ(read_command_line_from_stream(f), nullptr);
    std::fclose(f);
}

TEST(Utilities, ParsesOptionTables)
{
    calls.clear();
    const char* argv[] = {"-f", "-o", "v", "-x", "-t", "a", "b", "-q", "1", "2", "3", "4", "-t", "only"};
    ::testing::internal::CaptureStderr();
    parse_command_line(14, argv, kOptions);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, (std::vector<std::string>{"flag", "one v", "two a b", "four 1234"}));
    EXPECT_EQ(errors,
              "\nCommand Line Option -x not understood, -h for help\n"
              "\nCommand line option -t requires 2 arguments"
              "\nCommand Line Option only not understood, -h for help\n");

    calls.clear();
    const char* short_args[] = {"-o"};
    const char* short_four[] = {"-q", "1", "2"};
    ::testing::internal::CaptureStderr();
    parse_command_line(1, short_args, kOptions);
    parse_command_line(3, short_four, kOptions);
    errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(errors.find("\nCommand line option -o requires an argument"), std::string::npos);
    EXPECT_NE(errors.find("\nCommand line option -q requires 4 arguments"), std::string::npos);
}

TEST(Utilities, PrintsHelp)
{
    const char* argv[] = {"-h"};
    ::testing::internal::CaptureStdout();
    parse_command_line(1, argv, kOptions);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nRecognised options are:\n-f: a flag\n\n\t\n-o: arg1 one value\n-t: arg1 arg2\n-q: arg1 arg2 arg3 arg4 four "
              "values\n");
}

TEST(UtilitiesDeathTest, AnEntryWithTooManyArgumentsEndsTheProcess)
{
    const option_entry bad[] = {{"-z", nullptr, 5, {.a0 = flag}}, {nullptr, nullptr, 0, {.a0 = nullptr}}};
    const char* argv[] = {"-z"};
    EXPECT_EXIT(parse_command_line(1, argv, bad), ::testing::ExitedWithCode(1), "\nInternal Error, at option -z");
}

TEST(Utilities, TimersCountAndShowOnlyNamedOnes)
{
    timerReset(0, 63);
    timerOn(3);
    EXPECT_GE(timerOff(3, "decode"), 0.0);
    timerOn(3);
    timerOff(3, "ignored, already named");
    timerOn(4);
    timerOff(4, nullptr);
    timerOn(63);
    timerOff(63, "last");
    ::testing::internal::CaptureStdout();
    timerShow(0, 63, "Timers");
    std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.substr(0, 7), "Timers\n");
    EXPECT_NE(shown.find(" -      2 - decode\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" -      1 - last\n"), std::string::npos);
    EXPECT_EQ(shown.find("ignored"), std::string::npos);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3);

    // Indices outside 0 to 63 are refused.
    timerOn(64);
    timerOn(-1);
    EXPECT_EQ(timerOff(64, "x"), -1.0);
    EXPECT_EQ(timerOff(-5, "x"), -1.0);
    timerReset(-1, 70);
    ::testing::internal::CaptureStdout();
    timerShow(0, 64, "refused");
    timerShow(3, 3, "three");
    EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 6), "three\n");

    timerReset(3, 3);
    timerReset(9, 2);  // nothing when last is below first
    ::testing::internal::CaptureStdout();
    timerShow(0, 63, "");
    shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.find("decode"), std::string::npos);
    EXPECT_NE(shown.find("last"), std::string::npos);
    timerReset(0, 63);
}

TEST(Utilities, SwapsByteOrderOfWholeWords)
{
    uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    endian_swap_32(six, 6);
    EXPECT_EQ(std::vector<uint8_t>(six, six + 6), (std::vector<uint8_t>{4, 3, 2, 1, 5, 6}));
    uint8_t five[5] = {1, 2, 3, 4, 5};
    endian_swap_16(five, 5);
    EXPECT_EQ(std::vector<uint8_t>(five, five + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
}

TEST(Utilities, BigEndianFileTransfers)
{
    FILE* f = std::tmpfile();
    EXPECT_EQ(file_write_byte(f, 0x1AB), 1);
    EXPECT_EQ(file_write_short(f, 0x0102), 1);
    EXPECT_EQ(file_write_long(f, 0x0A0B0C0Du), 1);
    const char tail[] = "xyz";
    EXPECT_EQ(file_write(f, tail, 3), 3u);
    std::rewind(f);
    uint8_t b = 0;
    uint16_t s = 0;
    uint32_t l = 0;
    EXPECT_EQ(file_read_byte(f, &b), 1);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(file_read_short(f, &s), 1);
    EXPECT_EQ(s, 0x0102);
    EXPECT_EQ(file_read_long(f, &l), 1);
    EXPECT_EQ(l, 0x0A0B0C0Du);
    char buffer[8] = {};
    EXPECT_EQ(file_read(f, buffer, 8), 3u);  // end of file: short and quiet
    EXPECT_STREQ(buffer, "xyz");
    ::testing::internal::CaptureStderr();
    l = 77;
    EXPECT_EQ(file_read_long(f, &l), 0);
    EXPECT_EQ(l, 77u);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("reading a long"), std::string::npos);
    std::fclose(f);
}

TEST(Utilities, SafeMallocGivesMemory)
{
    int failed = 0;
    void* p = safe_malloc(100, "line", &failed);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(failed, 0);
    std::free(p);
}

TEST(UtilitiesDeathTest, SafeMallocFailuresReturnOrEnd)
{
    // The children run again with an allocator that may fail, as the heap does without ASan.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* old = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(old ? old : "") + ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const size_t huge = (size_t{1} << 46) + 5;
    EXPECT_EXIT(
        {
            int failed = 0;
            void* p = safe_malloc(huge, "page buffer", &failed);
            std::exit(p == nullptr && failed == 1 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "\nMalloc for 5 bytes failed, page buffer\n");
    EXPECT_EXIT(safe_malloc(huge, "page buffer", nullptr), ::testing::ExitedWithCode(1),
                "Malloc for 5 bytes failed, page buffer");
    if (old)
        setenv("ASAN_OPTIONS", options.substr(0, options.size() - std::strlen(":allocator_may_return_null=1")).c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Utilities, SystemErrorStrings)
{
    EXPECT_STREQ(system_error_string(ENOENT), strerrordesc_np(ENOENT));
    EXPECT_STREQ(system_error_string(123456), "Unknown error code, #123456");
}

// Seconds of the monotonic clock, to the millisecond: each reading lies between the
// steady_clock readings around it (a constant, a count in milliseconds or a wall clock
// would not), and a span it must see shows.
TEST(Utilities, MillisecondTime)
{
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    const clock::time_point t0 = clock::now();
    const double a = millisec_time();
    const clock::time_point t1 = clock::now();
    EXPECT_GE(a, seconds(t0) - 0.001);
    EXPECT_LE(a, seconds(t1));
    // Spin on the clock itself: the span is what the clock shows, not what a sleep gave.
    clock::time_point t2 = clock::now();
    while (t2 - t1 < std::chrono::milliseconds(30))
        t2 = clock::now();
    const double b = millisec_time();
    const clock::time_point t3 = clock::now();
    EXPECT_GE(b, seconds(t2) - 0.001);
    EXPECT_LE(b, seconds(t3));
    EXPECT_GE(b - a, 0.030 - 0.001);
    EXPECT_NEAR(b * 1000.0, std::round(b * 1000.0), 1e-3) << "whole milliseconds";
}
