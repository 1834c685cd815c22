#include "io-callback.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace vq::kz::testing;

namespace {

// A void-filled block over a memory stream whose messages go to a log and whose exit slot
// returns, so that failures can be watched.
class Block : public ::testing::Test {
protected:
    void SetUp() override
    {
        cb = make_callback_block();
        ASSERT_NE(cb, nullptr);
        attach_messages(cb, &log);
        cb->exit = recording_exit;
        reset_exit_record();
    }
    void TearDown() override { dispose_callback_block(cb); }

    callback_block* cb = nullptr;
    MessageLog log;
};

int counted_closes = 0;
int counting_close(void*)
{
    ++counted_closes;
    return 7;
}

void* some_object(size_t size, const char*)
{
    return ::operator new(size);
}
void release_object(void* object, const char*)
{
    ::operator delete(object);
}

TEST(CallbackBlock, SizeAndEntriesAreThisPlatformsBlock)
{
    EXPECT_EQ(callback_block_size(), static_cast<int>(sizeof(callback_block)));
    EXPECT_EQ(callback_block_size(), 176);
    EXPECT_EQ(callback_n_entries(), 17);
}

TEST_F(Block, SetCallbackSlotStoresEachSlotInItsField)
{
    int marker = 0;
    EXPECT_EQ(set_callback_slot(CALLBACK_HANDLE, cb, &marker), cb);
    EXPECT_EQ(cb->handle, &marker);
    set_callback_slot(CALLBACK_MESSAGE_STREAM, cb, &marker);
    EXPECT_EQ(cb->message_stream, &marker);

    set_callback_slot(CALLBACK_FOPEN, cb, stdio_callback_open);
    set_callback_slot(CALLBACK_FCLOSE, cb, stdio_callback_close);
    set_callback_slot(CALLBACK_FREAD, cb, stdio_callback_read);
    set_callback_slot(CALLBACK_FWRITE, cb, stdio_callback_write);
    set_callback_slot(CALLBACK_FSEEK, cb, stdio_callback_seek);
    set_callback_slot(CALLBACK_FTELL, cb, stdio_callback_tell);
    set_callback_slot(CALLBACK_FEOF, cb, stdio_callback_eof);
    set_callback_slot(CALLBACK_FERROR, cb, stdio_callback_error);
    set_callback_slot(CALLBACK_FFLUSH, cb, stdio_callback_flush);
    set_callback_slot(CALLBACK_MESSAGE_FFLUSH, cb, counting_close);
    set_callback_slot(CALLBACK_FPRINTF, cb, stdio_callback_vprintf);
    set_callback_slot(CALLBACK_MESSAGE, cb, stdio_callback_vprintf);
    set_callback_slot(CALLBACK_ALLOCATE, cb, some_object);
    set_callback_slot(CALLBACK_DEALLOCATE, cb, release_object);
    set_callback_slot(CALLBACK_EXIT, cb, process_exit_callback);
    EXPECT_EQ(cb->open, &stdio_callback_open);
    EXPECT_EQ(cb->close, &stdio_callback_close);
    EXPECT_EQ(cb->read, &stdio_callback_read);
    EXPECT_EQ(cb->write, &stdio_callback_write);
    EXPECT_EQ(cb->seek, &stdio_callback_seek);
    EXPECT_EQ(cb->tell, &stdio_callback_tell);
    EXPECT_EQ(cb->eof, &stdio_callback_eof);
    EXPECT_EQ(cb->error, &stdio_callback_error);
    EXPECT_EQ(cb->flush, &stdio_callback_flush);
    EXPECT_EQ(cb->message_flush, &counting_close);
    EXPECT_EQ(cb->vprintf_handle, &stdio_callback_vprintf);
    EXPECT_EQ(cb->vprintf_message, &stdio_callback_vprintf);
    EXPECT_EQ(cb->allocate, &some_object);
    EXPECT_EQ(cb->release, &release_object);
    EXPECT_EQ(cb->exit, &process_exit_callback);
}

TEST_F(Block, UnknownSlotNumberIsAnAssertion)
{
    set_callback_slot(17, cb, nullptr);
    EXPECT_EQ(exit_calls(), 1);
    EXPECT_EQ(last_exit_code(), 1);
    EXPECT_NE(log.text.find("Assertion 0 failed;\nmissing case in set_callback slot\nAt line "), std::string::npos)
        << log.text;
    EXPECT_EQ(log.flushes, 1);
}

TEST_F(Block, PlaceholdersReportThroughTheCurrentBlockAndReturnTheirValue)
{
    char byte = 0;
    struct Case {
        const char* message;
        long result;
        long expected;
    };
    // Each wrapper call makes cb current, so the placeholder reports through it.
    const Case cases[] = {
        {"CALLBACK_FCLOSE used, but not installed", (cb->handle = &byte, callback_fclose(cb)), -1},
        {"CALLBACK_FREAD used, but not installed", static_cast<long>(callback_fread(cb, 1, 1, &byte)), 0},
        {"CALLBACK_FWRITE used, but not installed", static_cast<long>(callback_fwrite(cb, 1, 1, &byte)), 0},
        {"CALLBACK_FOPEN called, but not installed", callback_fopen(cb, "x", "r") == nullptr ? 0 : 1, 0},
        {"CALLBACK_FSEEK called, but not installed", callback_fseek(cb, 0, 0), -1},
        {"CALLBACK_FTELL called, but not installed", callback_ftell(cb), -1},
        {"CALLBACK_FEOF called, but not installed", callback_feof(cb), 1},
        {"CALLBACK_FERROR called, but not installed", callback_ferror(cb), 1},
        {"CALLBACK_FFLUSH called, but not installed", callback_fflush(cb), -1},
        {"CALLBACK_FPRINTF called, but not installed", callback_fprintf(cb, "x"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.message;
        EXPECT_NE(log.text.find(std::string("Assertion 0 failed;\n") + c.message + "\n"), std::string::npos)
            << c.message;
    }
    EXPECT_EQ(exit_calls(), 10);
}

TEST_F(Block, FcloseOfANullHandleReturnsZeroAndCallsNothing)
{
    counted_closes = 0;
    cb->close = counting_close;
    EXPECT_EQ(callback_fclose(cb), 0);
    EXPECT_EQ(counted_closes, 0);
    int object = 0;
    cb->handle = &object;
    EXPECT_EQ(callback_fclose(cb), 7);
    EXPECT_EQ(counted_closes, 1);
    EXPECT_EQ(cb->handle, nullptr);
}

TEST_F(Block, FgetcAndFputcWorkByteByByte)
{
    MemoryStream s;
    s.data = {0xFF, 0x00};
    attach_stream(cb, &s);
    EXPECT_EQ(callback_fgetc(cb), 255);
    EXPECT_EQ(callback_fgetc(cb), 0);
    EXPECT_EQ(callback_fgetc(cb), -1);
    EXPECT_EQ(callback_fputc(cb, 0x1AB), 1);
    EXPECT_EQ(s.data.back(), 0xAB);
    s.write_capacity = s.position;
    EXPECT_EQ(callback_fputc(cb, 1), -1);
}

TEST_F(Block, BigEndianReadsAndWrites)
{
    MemoryStream s;
    attach_stream(cb, &s);
    EXPECT_EQ(callback_write_byte(cb, 0x1FE), 1);
    EXPECT_EQ(callback_write_short(cb, 0x0102), 1);
    EXPECT_EQ(callback_write_long(cb, 0x01020304u), 1);
    EXPECT_EQ(s.data, (std::vector<uint8_t>{0xFE, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04}));

    s.position = 0;
    uint8_t b = 0;
    uint16_t sh = 0;
    uint32_t l = 0;
    EXPECT_EQ(callback_read_byte(cb, &b), 1);
    EXPECT_EQ(b, 0xFE);
    EXPECT_EQ(callback_read_short(cb, &sh), 1);
    EXPECT_EQ(sh, 258);
    EXPECT_EQ(callback_read_long(cb, &l), 1);
    EXPECT_EQ(l, 0x01020304u);
}

TEST_F(Block, ShortReadsLeaveTheOutputAndReportTheirContext)
{
    MemoryStream s;
    s.data = {0x01, 0x02, 0x03};
    s.max_read_chunk = 1;  // the helpers must gather bytes across short reads
    attach_stream(cb, &s);
    uint16_t sh = 0xBEEF;
    EXPECT_EQ(callback_read_short(cb, &sh), 1);
    EXPECT_EQ(sh, 0x0102);
    uint32_t l = 0xDEADBEEF;
    EXPECT_EQ(callback_read_long(cb, &l), 0);
    EXPECT_EQ(l, 0xDEADBEEFu);
    EXPECT_NE(log.text.find("\nError: "), std::string::npos);
    EXPECT_NE(log.text.find("\nreading a long\n"), std::string::npos) << log.text;
    uint8_t b = 9;
    EXPECT_EQ(callback_read_byte(cb, &b), 0);
    EXPECT_EQ(b, 9);
    EXPECT_NE(log.text.find("\nreading a char\n"), std::string::npos);
    sh = 5;
    EXPECT_EQ(callback_read_short(cb, &sh), 0);
    EXPECT_EQ(sh, 5);
    EXPECT_NE(log.text.find("\nreading a short\n"), std::string::npos);
}

TEST_F(Block, FailedWritesReportTheirContext)
{
    MemoryStream s;
    s.write_capacity = 1;
    attach_stream(cb, &s);
    EXPECT_EQ(callback_write_short(cb, 1), 0);
    EXPECT_NE(log.text.find("writing a short"), std::string::npos);
    EXPECT_EQ(callback_write_long(cb, 1), 0);
    EXPECT_NE(log.text.find("writing a long"), std::string::npos);
    EXPECT_EQ(callback_write_byte(cb, 1), 0);
    EXPECT_NE(log.text.find("writing a char"), std::string::npos);
    EXPECT_GE(s.flushes, 3);  // perror flushes the handle
}

TEST_F(Block, ReadNbytesGathersShortReadsAndStopsQuietlyAtEndOfFile)
{
    MemoryStream s;
    for (int i = 0; i < 10; ++i)
        s.data.push_back(static_cast<uint8_t>(i + 1));
    attach_stream(cb, &s);

    // 4 then 6 bytes.
    s.max_read_chunk = 4;
    uint8_t buffer[10] = {};
    EXPECT_EQ(callback_read_nbytes(cb, buffer, 10), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buffer[i], i + 1);
    EXPECT_GE(s.reads, 3);

    s.data.resize(4);
    s.position = 0;
    s.max_read_chunk = SIZE_MAX;
    EXPECT_EQ(callback_read_nbytes(cb, buffer, 10), 4u);
    EXPECT_TRUE(log.text.empty()) << log.text;
}

TEST_F(Block, ReadNbytesReportsAReadErrorBeforeTheEnd)
{
    MemoryStream s;
    s.data.assign(10, 1);
    s.max_read_chunk = 0;  // reads give nothing, though data remains
    attach_stream(cb, &s);
    uint8_t buffer[10];
    EXPECT_EQ(callback_read_nbytes(cb, buffer, 10), 0u);
    EXPECT_NE(log.text.find("\nreading file\n"), std::string::npos) << log.text;
}

TEST_F(Block, WriteNbytesContinuesAfterPartialWritesAndReportsAFailure)
{
    MemoryStream s;
    s.max_write_chunk = 3;
    attach_stream(cb, &s);
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(callback_write_nbytes(cb, bytes, 10), 10u);
    EXPECT_EQ(s.data, std::vector<uint8_t>(bytes, bytes + 10));
    EXPECT_GE(s.writes, 4);
    EXPECT_TRUE(log.text.empty());

    s.write_capacity = 12;
    EXPECT_EQ(callback_write_nbytes(cb, bytes, 10), 2u);
    EXPECT_NE(log.text.find("\nwriting file\n"), std::string::npos);
}

TEST_F(Block, PerrorNamesTheErrnoTextAndTheContext)
{
    MemoryStream s;
    attach_stream(cb, &s);
    errno = ENOENT;
    callback_perror(cb, "opening page");
    EXPECT_EQ(log.text, std::string("\nError: ") + strerrordesc_np(ENOENT) + "\nopening page\n");
    EXPECT_EQ(s.flushes, 1);
}

TEST_F(Block, SystemErrorStringKnowsErrnoAndNamesUnknownCodes)
{
    EXPECT_STREQ(callback_system_error_string(cb, EINVAL), strerrordesc_np(EINVAL));
    const char* unknown = callback_system_error_string(cb, 99999);
    EXPECT_STREQ(unknown, "Unknown error code, #99999");
    EXPECT_EQ(callback_system_error_string(cb, 99999), unknown);
    EXPECT_STREQ(callback_system_error_string(cb, -3), "Unknown error code, #-3");
}

TEST_F(Block, AllocationsCountTicksWithAndWithoutDebugging)
{
    void* a = callback_allocate(cb, 16, "a");
    callback_deallocate(cb, a, "a");
    callback_deallocate(cb, nullptr, "null");
    EXPECT_EQ(cb->tick, 3);
    EXPECT_EQ(cb->allocations, 1);
    EXPECT_EQ(cb->releases, 1);
    EXPECT_EQ(cb->live, nullptr);

    set_callback_debug_memory(cb, 1);
    EXPECT_EQ(debug_memory_state(cb), 1);
    void* b = callback_allocate(cb, 24, "b");
    ASSERT_NE(cb->live, nullptr);
    EXPECT_EQ(cb->live->object, b);
    EXPECT_EQ(cb->live->size, 24u);
    EXPECT_EQ(cb->live->tick, 4);
    EXPECT_STREQ(cb->live->allocated_as, "b");
    callback_deallocate(cb, b, "free b");
    EXPECT_EQ(cb->live, nullptr);
    ASSERT_NE(cb->released, nullptr);
    EXPECT_EQ(cb->released->tick, 5);
    EXPECT_STREQ(cb->released->released_as, "free b");
    EXPECT_TRUE(log.text.empty());
}

TEST_F(Block, RepeatedAndForeignReleasesAreReported)
{
    set_callback_debug_memory(cb, 1);
    void* a = callback_allocate(cb, 8, "page line");  // tick 1
    callback_deallocate(cb, a, "first free");         // tick 2
    callback_deallocate(cb, a, "second free");        // tick 3: not passed to the heap again
    char buf[20];
    snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_NE(log.text.find(std::string("Tick 3: Free of ") + buf + " (second free), an object alread freed\n"),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("..Object was allocated: page line\n"), std::string::npos);
    EXPECT_NE(log.text.find("..Object was freed at tick 2: first free\n"), std::string::npos);
    EXPECT_EQ(exit_calls(), 0);

    // The freed block is held until cleanup, so no other block can have its address: a
    // stranger's block is reported as one and released, never taken for it.
    log.text.clear();
    void* foreign = std::malloc(8);
    ASSERT_NE(foreign, a);
    callback_deallocate(cb, foreign, "stranger");
    snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(foreign)));
    EXPECT_EQ(log.text, std::string("Tick 4: Free of ") + buf + " : stranger (was allocated elsewhere)\n");
    EXPECT_EQ(exit_calls(), 0);
}

TEST_F(Block, NegativeDebugFlagMakesAReleaseErrorFatal)
{
    set_callback_debug_memory(cb, -1);
    void* foreign = std::malloc(4);
    callback_deallocate(cb, foreign, "stranger");
    EXPECT_EQ(exit_calls(), 1);
    EXPECT_NE(log.text.find("Assertion cb->debug_memory>=0 failed;\nDebugging, memory management errors have occurred"),
              std::string::npos)
        << log.text;
}

TEST_F(Block, DisposeReportsAndReleasesLeaks)
{
    set_callback_debug_memory(cb, 1);
    void* first = callback_allocate(cb, 10, "first");
    callback_allocate(cb, 20, "second");
    void* freed = callback_allocate(cb, 30, "freed");
    callback_deallocate(cb, freed, "freed");
    (void)first;
    dispose_callback_block(cb);  // ASan sees whether both objects were released
    cb = nullptr;
    EXPECT_EQ(log.text.find("Beginning of leak report\n"), 0u) << log.text;
    EXPECT_NE(log.text.find("Tick 2: 20 bytes at "), std::string::npos);
    EXPECT_NE(log.text.find(", allocated: second\n"), std::string::npos);
    EXPECT_NE(log.text.find("Tick 1: 10 bytes at "), std::string::npos);
    EXPECT_NE(log.text.find("3 allocations, 1 deallocations\n"), std::string::npos);
    EXPECT_NE(log.text.find("end of leak report\n"), std::string::npos);
    EXPECT_EQ(log.text.find("freed"), std::string::npos);
}

TEST(CallbackServices, PrintfToBufferWritesOnlyIntoBuffersOverOneHundred)
{
    char buffer[200];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(printf_to_buffer(buffer, 100, "%d", 42), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(printf_to_buffer(buffer, 101, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
    std::string long_text(300, 'a');
    EXPECT_EQ(printf_to_buffer(buffer, 101, "%s", long_text.c_str()), 100);
    EXPECT_EQ(std::strlen(buffer), 100u);
}

TEST_F(Block, FormattedWritesGoToTheirStreams)
{
    MemoryStream s;
    attach_stream(cb, &s);
    EXPECT_EQ(callback_fprintf(cb, "%s=%d", "lines", 12), 8);
    EXPECT_EQ(s.printed, "lines=12");
    EXPECT_EQ(callback_message(cb, "note %d\n", 3), 7);
    EXPECT_EQ(log.text, "note 3\n");
    callback_message_fflush(cb);
    EXPECT_EQ(log.flushes, 1);
}

TEST_F(Block, AnAssertionReportsAndCallsTheExitSlot)
{
    callback_assertion_failed(cb, "x>0", "x must be positive", "coder.cpp", 42);
    EXPECT_EQ(log.text, "Assertion x>0 failed;\nx must be positive\nAt line 42 in file coder.cpp");
    EXPECT_EQ(log.flushes, 1);
    EXPECT_EQ(exit_calls(), 1);
    EXPECT_EQ(last_exit_code(), 1);
    // The exit slot returned, so the next assertion is a fresh one, not a recursive one.
    callback_assertion_failed(cb, "y", "again", "coder.cpp", 43);
    EXPECT_EQ(exit_calls(), 2);
}

callback_block* nested_block = nullptr;
void asserting_exit(int)
{
    callback_assertion_failed(nested_block, "second", "inner", "inner.cpp", 7);
}

TEST(CallbackBlockDeathTest, AnAssertionDuringAnAssertionEndsTheProcess)
{
    EXPECT_EXIT(
        {
            nested_block = make_callback_block();
            nested_block->exit = asserting_exit;
            callback_assertion_failed(nested_block, "first", "outer", "outer.cpp", 3);
        },
        ::testing::ExitedWithCode(1),
        "Recursive error in callback_assertion_failed\nOriginal error is first\nAssert outer : outer.cpp\n at line "
        "3\nSecond error is Assert second : inner\ninner.cpp at 7\n");
}

TEST(CallbackBlockDeathTest, AVoidBlockEndsTheProcessOnAnUnsetSlot)
{
    EXPECT_EXIT(
        {
            callback_block* cb = make_callback_block();
            char byte;
            callback_fread(cb, 1, 1, &byte);
        },
        ::testing::ExitedWithCode(1), "CALLBACK_FREAD used, but not installed");
}

TEST(CallbackBlock, UnixBlockRunsOverAStandardStream)
{
    callback_block* cb = make_unix_callback_block();
    ASSERT_NE(cb, nullptr);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    cb->handle = f;
    EXPECT_EQ(callback_write_long(cb, 0xCAFEF00Du), 1);
    EXPECT_EQ(callback_fprintf(cb, "%s", "ab"), 2);
    EXPECT_EQ(callback_fflush(cb), 0);
    EXPECT_EQ(callback_ftell(cb), 6);
    EXPECT_EQ(callback_fseek(cb, 0, SEEK_SET), 0);
    uint32_t l = 0;
    EXPECT_EQ(callback_read_long(cb, &l), 1);
    EXPECT_EQ(l, 0xCAFEF00Du);
    EXPECT_EQ(callback_fgetc(cb), 'a');
    EXPECT_EQ(callback_fgetc(cb), 'b');
    EXPECT_EQ(callback_fgetc(cb), -1);
    EXPECT_NE(callback_feof(cb), 0);
    EXPECT_EQ(callback_ferror(cb), 0);
    EXPECT_EQ(callback_fclose(cb), 0);
    EXPECT_EQ(cb->handle, nullptr);

    set_stdout_callback(cb);
    EXPECT_EQ(cb->handle, stdout);
    set_stdin_callback(cb);
    EXPECT_EQ(cb->handle, stdin);
    dispose_callback_block(cb);
}

TEST(CallbackBlock, FopenStoresTheOpenedStreamAsTheHandle)
{
    callback_block* cb = make_unix_callback_block();
    std::string path = ::testing::TempDir() + "kz_fopen_test.bin";
    void* handle = callback_fopen(cb, path.c_str(), "wb");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(cb->handle, handle);
    EXPECT_EQ(callback_fputc(cb, 'z'), 1);
    EXPECT_EQ(callback_fclose(cb), 0);
    EXPECT_EQ(callback_fopen(cb, (path + "/missing/x").c_str(), "rb"), nullptr);
    EXPECT_EQ(cb->handle, nullptr);
    std::remove(path.c_str());
    dispose_callback_block(cb);
}

TEST(CallbackBlock, WrappersMakeTheirBlockCurrent)
{
    callback_block* a = make_unix_callback_block();
    callback_block* b = make_unix_callback_block();
    callback_fclose(a);
    EXPECT_EQ(current_callback_block(), a);
    callback_ferror(b);
    EXPECT_EQ(current_callback_block(), b);
    dispose_callback_block(a);
    dispose_callback_block(b);
}

TEST(DefaultCallbackBlock, DfcbMakesOneBlockAndASetBlockReplacesIt)
{
    dispose_default_callback_block();
    EXPECT_EQ(get_default_callback_block(), nullptr);
    callback_block* made = dfcb();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dfcb(), made);
    EXPECT_EQ(default_callbacks.load(), made);

    callback_block* mine = make_callback_block();
    MemoryStream s;
    attach_stream(mine, &s);
    set_default_callback_block(mine);
    EXPECT_EQ(s.printed, "Leaking existing default callback");
    EXPECT_EQ(get_default_callback_block(), mine);
    dispose_callback_block(made);  // the block made by dfcb is the caller's to settle now

    // A block that dfcb did not make is replaced without the note.
    callback_block* other = make_callback_block();
    s.printed.clear();
    set_default_callback_block(other);
    EXPECT_EQ(s.printed, "");
    dispose_callback_block(mine);
    dispose_default_callback_block();
    EXPECT_EQ(get_default_callback_block(), nullptr);
}

}  // namespace
