/*
 * Exercises OutputFile, which gathers writes in two halves of a caller's buffer and sends a full
 * half to disk as one write. The targets are files in a temporary folder, /dev/full for a full
 * disk, and a socket pair whose far end records the size of each write. Tests open, write, flush
 * or seek and close, and check both the bytes that arrive and the buffer state in between. The
 * last test has two Group 4 coders write through the class and compares their files.
 */
#include "plugins/sheetbank/output_file.h"

#include "ccitt.h"
#include "io-callback.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/strip_encoders.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vq::sheetbank {
namespace {

using test::TempFolder;

// The same seed gives the same bytes on every run. Bits 16 to 23 are used because the low bits of
// this kind of generator repeat after a short period.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

std::vector<uint8_t> read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that counts its disk writes: each write arrives as one packet on the other end
// of a sequenced-packet socket pair.
class CountingFile {
public:
    CountingFile()
    {
        int fds[2];
        // A sequenced-packet socket keeps message boundaries, so two writes never merge into one
        // recv as they could on a stream. The output file takes over fds[0] and has to close it;
        // the thread owns fds[1].
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        writer_ = fds[0];
        reader_ = std::thread([this, fd = fds[1]] {
            // At 1 MiB this is far larger than a 64 KB half, so recv does not cut a write short.
            std::vector<uint8_t> packet(1 << 20);
            for (;;) {
                const ssize_t n = ::recv(fd, packet.data(), packet.size(), 0);
                // Zero means the writing end was closed, which is how the thread normally ends.
                if (n <= 0)
                    break;
                sizes_.push_back(static_cast<size_t>(n));
                data_.insert(data_.end(), packet.begin(), packet.begin() + n);
            }
            ::close(fd);
        });
    }
    ~CountingFile()
    {
        // The join waits for the thread, and the thread waits for the writing end to close. The
        // output file must therefore be closed before this object is destroyed.
        if (reader_.joinable())
            reader_.join();
    }
    // The descriptor the output file takes over.
    int writer() const { return writer_; }
    // After the output file closed its end: every write it made.
    const std::vector<size_t>& sizes()
    {
        // A thread can be joined only once, so this is called once per object.
        reader_.join();
        return sizes_;
    }
    // This does not wait for the thread, so call it after sizes(), when nothing is being added any
    // more.
    const std::vector<uint8_t>& data() { return data_; }

private:
    int writer_ = -1;
    std::thread reader_;
    std::vector<size_t> sizes_;
    std::vector<uint8_t> data_;
};

class OutputFileTest : public ::testing::Test {
protected:
    std::filesystem::path make_file(const std::string& name)
    {
        const auto path = folder / name;
        std::ofstream(path).close();
        return path;
    }

    TempFolder folder;
    // An open OutputFile keeps pointers into this memory. As a member of the fixture, it outlives
    // the files local to a test.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(OUTPUT_BUFFER_SIZE);
};

TEST_F(OutputFileTest, HalvesAreWholeSectorsOfTheBuffer)
{
    OutputFile file;
    CountingFile counting;
    ASSERT_EQ(file.open_descriptor(counting.writer(), 512, buffer.data(), buffer.size()), 0u);
    // At least one byte is skipped even when the buffer is already aligned, and at most 512. The
    // worst case leaves 131,584 - 512 = 131,072 bytes, exactly two halves of 65,536.
    EXPECT_GT(file.bufferStart, buffer.data());
    EXPECT_LE(file.bufferStart, buffer.data() + 512);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file.bufferStart) % 512, 0u);
    EXPECT_EQ(file.halfSize % 512, 0u);
    EXPECT_LE(file.bufferStart + 2 * file.halfSize, buffer.data() + buffer.size());
    EXPECT_EQ(file.halfSize, 65536u);  // 131,584 bytes leave two 64 KB halves above any alignment
    // The counting file is declared last and destroyed first, and its destructor waits for this
    // descriptor to close.
    file.close();
}

TEST_F(OutputFileTest, OneHalfFullGoesToDiskAsOneWriteAndFillingGoesOnInTheOther)
{
    OutputFile file;
    CountingFile counting;
    ASSERT_EQ(file.open_descriptor(counting.writer(), 512, buffer.data(), buffer.size()), 0u);
    const auto bytes = pattern(file.halfSize * 2 + 700);

    ASSERT_EQ(file.write(bytes.data(), 1, file.halfSize), file.halfSize);
    // The first half is still on its way to the socket, so its bytes must not be overwritten;
    // filling goes on in the second half.
    EXPECT_TRUE(file.writePending);
    EXPECT_EQ(file.writePointer, file.bufferStart + file.halfSize);
    EXPECT_EQ(file.bufferEnd, file.bufferStart + 2 * file.halfSize);

    // Less than a sector in the half: a sector flush writes nothing and keeps the bytes.
    ASSERT_EQ(file.write(bytes.data() + file.halfSize, 1, 300), 300u);
    EXPECT_EQ(file.flush(FLUSH_SECTORS), 0u);
    EXPECT_EQ(file.writePointer, file.bufferStart + file.halfSize + 300);

    // The second half fills: one more whole-half write; then an exact flush of the rest.
    ASSERT_EQ(file.write(bytes.data() + file.halfSize + 300, 1, file.halfSize + 400), file.halfSize + 400);
    // The position includes bytes still in the buffer: 65,536 + 300 + 65,936 = 131,772.
    EXPECT_EQ(file.current_position(), bytes.size());
    EXPECT_EQ(file.close(), 0u);

    // The last write call brings 65,936 bytes. The first 65,236 complete the second half, and the
    // other 700 go out at close.
    const std::vector<size_t> expected = {file.halfSize, file.halfSize, 700};
    EXPECT_EQ(counting.sizes(), expected);
    EXPECT_EQ(counting.data(), bytes);
}

TEST_F(OutputFileTest, ASectorFlushMovesTheTailToTheOtherHalf)
{
    OutputFile file;
    CountingFile counting;
    ASSERT_EQ(file.open_descriptor(counting.writer(), 512, buffer.data(), buffer.size()), 0u);
    const auto bytes = pattern(1500);
    // One item of 1500 bytes: the result counts bytes, not items as fwrite would.
    ASSERT_EQ(file.write(bytes.data(), 1500, 1), 1500u);
    EXPECT_EQ(file.flush(FLUSH_SECTORS), 0u);  // 1024 bytes out, 476 moved on
    EXPECT_EQ(file.writePointer, file.bufferStart + file.halfSize + 476);
    EXPECT_TRUE(file.dirty);
    // An exact flush also writes a part sector, here the 476 bytes left over, so nothing stays
    // dirty.
    EXPECT_EQ(file.flush(FLUSH_EXACT), 0u);
    EXPECT_FALSE(file.dirty);
    EXPECT_EQ(file.flush(FLUSH_EXACT), 0u);  // nothing left: no write
    EXPECT_EQ(file.close(), 0u);
    EXPECT_EQ(counting.sizes(), (std::vector<size_t>{1024, 476}));
    EXPECT_EQ(counting.data(), bytes);
}

TEST_F(OutputFileTest, ARealFileGetsEveryByteInOrder)
{
    const auto path = make_file("page.bin");
    OutputFile file;
    ASSERT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u);
    EXPECT_GE(file.sectorSize, 512u);
    EXPECT_EQ(file.halfSize % file.sectorSize, 0u);
    EXPECT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u) << "a second open does nothing";

    const auto bytes = pattern(1'000'003);
    size_t at = 0;
    // The pieces run from one byte to 400,000, more than the whole buffer, so a single call has to
    // fill and write several halves.
    for (size_t piece : {1u, 4095u, 70000u, 3u, 400000u})
        at += file.write(bytes.data() + at, 1, piece);
    EXPECT_EQ(file.write(bytes.data() + at, 1, bytes.size() - at), bytes.size() - at);
    // The length also counts bytes that have not reached the disk yet.
    EXPECT_EQ(file.file_length(), bytes.size());
    EXPECT_EQ(file.close(), 0u);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(read_all(path), bytes);
}

TEST_F(OutputFileTest, ARegularFileTakesAFullHalfAtOnceAndTheOffsetMovesOn)
{
    const auto path = make_file("at_once.bin");
    OutputFile file;
    ASSERT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u);
    const auto bytes = pattern(file.halfSize * 2 + 100);
    ASSERT_EQ(file.write(bytes.data(), 1, file.halfSize + 100), file.halfSize + 100);
    // Unlike the socket, a regular file takes the half within the call, so no write is left
    // pending and the offset has already moved on.
    EXPECT_FALSE(file.writePending);
    EXPECT_EQ(file.overlapped.offset, file.halfSize);
    EXPECT_EQ(read_all(path).size(), file.halfSize) << "the full half is in the file already";
    ASSERT_EQ(file.write(bytes.data() + file.halfSize + 100, 1, file.halfSize), file.halfSize);
    EXPECT_EQ(file.overlapped.offset, 2u * file.halfSize);
    EXPECT_EQ(file.close(), 0u);
    EXPECT_EQ(read_all(path), bytes);
}

TEST_F(OutputFileTest, AHalfTheFileRefusesAtOnceFailsTheWriteAndStaysBuffered)
{
    const auto path = make_file("read_only.bin");
    OutputFile file;
    // Writing to a descriptor opened read-only fails with EBADF, which shows up here as
    // ERROR_INVALID_HANDLE.
    ASSERT_EQ(file.open_descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 512, buffer.data(), buffer.size()), 0u);
    const auto bytes = pattern(file.halfSize);
    EXPECT_EQ(file.write(bytes.data(), 1, bytes.size()), static_cast<size_t>(-1));
    EXPECT_EQ(file.last_error(), platform::ERROR_INVALID_HANDLE);
    // The offset moves only after a successful write, so a retry would put the same half in the
    // same place.
    EXPECT_EQ(file.overlapped.offset, 0u);
    EXPECT_EQ(file.writePointer, file.bufferStart + file.halfSize) << "the half stays for the next try";
    // Close tries the kept half once more and passes on the same error.
    EXPECT_EQ(file.close(), platform::ERROR_INVALID_HANDLE);
    EXPECT_TRUE(read_all(path).empty());
}

TEST_F(OutputFileTest, ASeekBackRewritesTheHeaderAfterTheDataIsOnDisk)
{
    const auto path = make_file("header.bin");
    OutputFile file;
    ASSERT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u);
    // The placeholder is as long as the real header, so rewriting it leaves the data behind it
    // untouched.
    const std::vector<uint8_t> placeholder(8, 0);
    const std::vector<uint8_t> header = {'I', 'I', 42, 0, 1, 2, 3, 4};
    const auto data = pattern(200'000);
    file.write(placeholder.data(), 1, placeholder.size());
    file.write(data.data(), 1, data.size());

    // Buffered data must go out before the position changes, or it would land at offset 0 instead
    // of after the placeholder.
    ASSERT_EQ(file.seek(false, 0), 0u);
    EXPECT_EQ(file.current_position(), 0u);
    EXPECT_EQ(read_all(path).size(), 200'008u) << "everything buffered reached the disk before the seek";
    file.write(header.data(), 1, header.size());
    // After the header the position is 8. Without this seek, "end" would overwrite the first data
    // bytes.
    ASSERT_EQ(file.seek(false, static_cast<int64_t>(file.file_length())), 0u);
    file.write("end", 1, 3);
    ASSERT_EQ(file.close(), 0u);

    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), {'e', 'n', 'd'});
    EXPECT_EQ(read_all(path), expected);
}

TEST_F(OutputFileTest, ReadsSeeBufferedBytesAndABaseMovesPositionZero)
{
    const auto path = make_file("read.bin");
    OutputFile file;
    ASSERT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u);
    const auto data = pattern(5000);
    file.write(data.data(), 1, data.size());
    ASSERT_EQ(file.seek(false, 1000), 0u);
    std::vector<uint8_t> back(3000);
    // The count goes in as the bytes wanted and comes back as the bytes read.
    size_t count = back.size();
    ASSERT_EQ(file.read(&count, back.data()), 0u);
    EXPECT_EQ(count, 3000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));
    EXPECT_EQ(file.current_position(), 4000u);

    count = back.size();
    ASSERT_EQ(file.read(&count, back.data()), 0u);
    // The first read ended at 4000 of 5000 bytes, so only 1000 of the 3000 asked for are left.
    EXPECT_EQ(count, 1000u) << "the read stops at the end of the file";

    // Byte 4096 becomes position 0, and lengths count from there: 5000 - 4096 = 904.
    ASSERT_EQ(file.set_base(4096), 0u);
    EXPECT_EQ(file.current_position(), 0u);
    EXPECT_EQ(file.file_length(), 5000u - 4096u);
    EXPECT_EQ(file.seek(false, -1), 131u) << "no position before the base";
    EXPECT_EQ(file.last_error(), 131u);
    // The refused seek left the position at 0, so the byte lands at 4096 in the file.
    file.write("X", 1, 1);
    EXPECT_EQ(file.close(), 0u);
    EXPECT_EQ(read_all(path)[4096], 'X');
}

TEST_F(OutputFileTest, AFullDiskOnTheFinalWriteIsReportedAtClose)
{
    OutputFile file;
    // Linux's /dev/full accepts an open but fails every write with "no space left". Four bytes fit
    // in the buffer, so the error cannot appear before close.
    ASSERT_EQ(file.open("/dev/full", buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(file.write("page", 1, 4), 4u) << "buffered";
    EXPECT_EQ(file.close(), platform::ERROR_DISK_FULL);
    EXPECT_EQ(file.status.kind, STATUS_WIN32);
    EXPECT_EQ(file.status.code, platform::ERROR_DISK_FULL);
    EXPECT_EQ(file.last_error(), platform::ERROR_DISK_FULL);
}

TEST_F(OutputFileTest, AFailedDiskWriteFailsTheWriteAndLaterWritesTryAgain)
{
    OutputFile file;
    ASSERT_EQ(file.open("/dev/full", buffer.data(), buffer.size()), 0u);
    const auto bytes = pattern(file.halfSize);
    EXPECT_EQ(file.write(bytes.data(), 1, bytes.size()), bytes.size()) << "the first half is still in flight";
    // Going on past the second half needs the outcome of the first write, so the disk-full error
    // surfaces one call after the write that caused it.
    EXPECT_EQ(file.write(bytes.data(), 1, bytes.size()), static_cast<size_t>(-1));
    EXPECT_EQ(file.last_error(), platform::ERROR_DISK_FULL);
    EXPECT_EQ(file.write(bytes.data(), 1, bytes.size()), static_cast<size_t>(-1)) << "the disk is tried again";
    EXPECT_EQ(file.close(), platform::ERROR_DISK_FULL);
}

TEST_F(OutputFileTest, TheCompressionLibraryWritesThroughTheCallbackSlots)
{
    const auto viaLibrary = make_file("library.g4");
    const auto viaOwn = make_file("own.g4");
    const int width = 1728, height = 40;
    std::vector<uint8_t> rows(static_cast<size_t>(width / 8 * height), 0);
    // Each line holds a run of 300 black pixels, 7 further right than the line above. T.6 can code
    // an edge relative to the line above only within 3 pixels, so the start of the run needs
    // horizontal mode with explicit run lengths.
    for (int y = 0; y < height; ++y)
        for (int x = y * 7; x < y * 7 + 300; ++x)
            rows[static_cast<size_t>(y * (width / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));

    {
        OutputFile file;
        ASSERT_EQ(file.open(viaLibrary.c_str(), buffer.data(), buffer.size()), 0u);
        callback_block* cb = make_unix_callback_block();
        // The callbacks lead back to this file object, so the block is used and disposed of before
        // the file is closed.
        file.fill_callbacks(cb);
        EXPECT_EQ(callback_ftell(cb), 0);
        CCITT4* coder = CCitt4_Open_Callback(cb, nullptr, 4096, width, width, nullptr);
        ASSERT_NE(coder, nullptr);
        EXPECT_EQ(CCitt4_Encode(coder, height, rows.data(), width / 8), height);
        // The coder is closed before the position is read, since closing it writes out what it
        // still holds.
        EXPECT_EQ(CCitt4_Close(coder), 1);
        EXPECT_GT(callback_ftell(cb), 0);
        EXPECT_EQ(callback_ferror(cb), 0);
        dispose_callback_block(cb);
        EXPECT_EQ(file.close(), 0u);
    }
    {
        OutputFile file;
        ASSERT_EQ(file.open(viaOwn.c_str(), buffer.data(), buffer.size()), 0u);
        auto encoder = WideG4Encoder::create(G4_BUFFER_SIZE, width, width, &OutputFile::write_callback, &file);
        ASSERT_TRUE(encoder);
        // This encoder reports success as 0, while the library returns the number of lines, and 1
        // from its close.
        EXPECT_EQ(encoder->encode(height, rows.data()), 0);
        // The encoder is closed first so that its last bytes are in the file's buffer when the
        // file closes.
        EXPECT_EQ(encoder->close(), 0);
        EXPECT_EQ(file.close(), 0u);
    }
    EXPECT_EQ(read_all(viaOwn), read_all(viaLibrary)) << "both coders follow T.6 to the bit";
}

}  // namespace
}  // namespace vq::sheetbank
