// What the writers leave behind and what the readers accept: white right of the image width,
// no half-written page, writes failed by the file system, PGB numbers in any locale and
// damaged TIFF strips.
#include "fax_image_file.h"
#include "pgb_format.h"
#include "pgb_image.h"
#include "platform/tests/peer_tool.h"
#include "test_support.h"
#include "tiff_image_file.h"
#include "unsqz.h"
#include "uncompress.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using namespace vq::kz::testing;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1001;  // a partial byte and a partial word at the end of each line
// 1001 pixels need 126 bytes, and rounding up to whole 32-bit words gives 32 words, or 128 bytes.
// Each line so ends in 23 padding bits, 1001 to 1023, which is where these tests look.
constexpr size_t kLineBytes = 128;

// A library DIB of the page whose bits right of the width are black (clear), as a bitmap
// made by other code may hold them.
DibPtr dib_with_black_padding(const TestPage& page)
{
    DibPtr dib = dib_from_page(page, 2400, 2400);
    // DIB rows fill whole 32-bit words: (1001 + 31) / 32 * 4 is 128. ClearPadding takes this same
    // stride, so it reaches the last bit of each row.
    const size_t stride = (static_cast<size_t>(page.width) + 31) / 32 * 4;
    uint8_t* bits = qzGetDibBitsAddr(dib.get());
    for (int y = 0; y < page.height; ++y)
        QzImageFile::ClearPadding(bits + static_cast<size_t>(y) * stride, stride, static_cast<uint32_t>(page.width),
                                  0);
    return dib;
}

// The first bit right of `width` in a line that is not `white`, or -1.
long first_padding_bit_not(const uint8_t* line, size_t bytes, int width, int white)
{
    // Bits count from the most significant end of each byte. For width 1001 the first bit tested
    // is in byte 125 with a shift of 6, mask 0x40, because mask 0x80 of that byte is still pixel
    // 1000. A line with no bits past the width gives -1.
    for (size_t x = static_cast<size_t>(width); x < bytes * 8; ++x)
        if (((line[x / 8] >> (7 - x % 8)) & 1) != white)
            return static_cast<long>(x);
    return -1;
}

// One writer under test. `make` builds a fresh object on each call, so a test can take separate
// writer and reader objects of one class and no state passes between cases.
struct Written {
    std::string name;
    std::function<std::unique_ptr<QzImageFile>()> make;
    int compression;
};

std::vector<Written> writers()
{
    // The names also act as keys: stored_lines picks its way of decoding by them, the padding test
    // skips some by them, and they become part of scratch file names. Renaming an entry means
    // changing those comparisons too.
    return {
        {"fax_raw", [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionNone},
        {"fax_sqz", [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionSqz},
        {"fax_g4", [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionG4},
        {"fax_jbig", [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionJbig},
        {"tiff_g4", [] { return std::make_unique<QzTiffImage>(); }, COMPRESSION_CCITTFAX4},
        {"tiff_none", [] { return std::make_unique<QzTiffImage>(); }, COMPRESSION_NONE},
        {"pgb", [] { return std::make_unique<QzPgbImage>(); }, kPgbCompression},
    };
}

// --- white right of the width ---------------------------------------------------------------

// The stored lines of a written file as the file holds them, bits right of the width included.
std::vector<std::vector<uint8_t>> stored_lines(const Written& w, const std::vector<uint8_t>& file, int height,
                                               int* white)
{
    // `*white` receives the bit value that means white in the returned lines. It stays 0 except
    // for TIFF, where the file's own tag decides. A name with no branch here returns no lines,
    // which the caller's count check reports.
    std::vector<std::vector<uint8_t>> lines;
    *white = 0;
    if (w.name == "fax_raw") {
        for (int y = 0; y < height; ++y) {
            const auto at = file.begin() + static_cast<long>(kFaxHeaderBytes + static_cast<size_t>(y) * kLineBytes);
            lines.emplace_back(at, at + static_cast<long>(kLineBytes));
        }
    } else if (w.name == "fax_sqz") {
        // Only the body after the fax header is coded data. If the open fails the loop is skipped
        // and the caller sees too few lines.
        UNCOMP* u = Unsqz_Open_MMapped(file.data() + kFaxHeaderBytes, file.size() - kFaxHeaderBytes, kWidth,
                                       static_cast<int>(kLineBytes), nullptr);
        EXPECT_NE(u, nullptr);
        for (int y = 0; u && y < height; ++y) {
            std::vector<uint8_t> line(kLineBytes);
            // Decoding one line per call into a buffer of the full 128 bytes keeps the padding
            // bits, which a comparison of pixels alone would lose.
            EXPECT_EQ(Unsqz_Decode(u, 1, line.data(), static_cast<int>(kLineBytes)), 1);
            lines.push_back(line);
        }
        if (u)
            Uncomp_Free(u);
    } else if (w.name.rfind("tiff", 0) == 0) {
        // TIFFOpen works on a path, so the bytes go back to disk under a name of their own.
        const std::string path = scratch_file("padding_check.tif");
        write_file(path, file);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        EXPECT_NE(tif, nullptr);
        // Min-is-white files store white as 0 and the others as 1. Taking this from the tag lets
        // the test accept either polarity.
        uint16_t photometric = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        *white = photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1;
        for (int y = 0; tif && y < height; ++y) {
            // libtiff packs lines to bytes, not words: 1001 one-bit pixels give 126 bytes, so here
            // only 7 padding bits are left to check.
            std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0), 1);
            lines.push_back(line);
        }
        if (tif)
            TIFFClose(tif);
    } else if (w.name == "pgb") {
        // The strips as the library reads them: lines of words, most significant bit first.
        std::vector<uint8_t> copy(file);
        // The reader gets a writable copy because `file` is const. The copy is declared first and
        // so outlives the reader.
        QzPgbImage reader;
        EXPECT_EQ(reader.Open(copy.data(), copy.size(), 0), 1);
        for (int y = 0; y < height; ++y) {
            std::vector<uint8_t> line(kLineBytes);
            EXPECT_EQ(reader.Read(line.data(), 1, static_cast<int>(kLineBytes)), 1);
            lines.push_back(line);
        }
    }
    return lines;
}

// The source DIB has black padding, so white padding in the file can only come from the writer.
// The pixels are compared as well, since the last pixel shares byte 125 with padding, and
// whitening one bit too many would erase it.
TEST(WrittenPadding, BitsRightOfTheWidthAreStoredWhiteByEveryWriter)
{
    const TestPage page = make_random_page(kWidth, 40, 21);
    DibPtr dib = dib_with_black_padding(page);
    for (const Written& w : writers()) {
        SCOPED_TRACE(w.name);
        const std::string path = scratch_file("padding_" + w.name);
        auto writer = w.make();
        ASSERT_GT(writer->WriteImageFile(path.c_str(), dib.get(), w.compression, nullptr), 0u)
            << writer->GetLastError();
        // G4 and JBIG code only the image's pixels: nothing right of the width is stored.
        if (w.name == "fax_g4" || w.name == "fax_jbig" || w.name == "tiff_g4")
            continue;
        int white = 0;
        const auto lines = stored_lines(w, read_file(path), page.height, &white);
        // A failed open or an unknown name returns too few lines. Stopping here also keeps the
        // indexing below within the vector.
        ASSERT_EQ(lines.size(), static_cast<size_t>(page.height));
        for (int y = 0; y < page.height; ++y) {
            ASSERT_EQ(first_padding_bit_not(lines[static_cast<size_t>(y)].data(), lines[static_cast<size_t>(y)].size(),
                                            kWidth, white),
                      -1)
                << "line " << y;
            for (int x = 0; x < kWidth; ++x) {
                // The comparison with `white` turns the stored bit into "is black" for either
                // polarity: a set bit is black when white is 0, and a clear bit is black when
                // white is 1.
                const bool bit = (lines[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
                ASSERT_EQ(bit != (white != 0), page.pixel(x, y)) << x << "," << y;
            }
        }
    }
}

// The files are written normally and then edited on disk, because the writers themselves do not
// leave black padding. The fax file needs only its padding bits changed, while the PGB file has
// its strip and strip table rebuilt.
TEST(WrittenPadding, FilesWithBlackPaddingReadWhiteRightOfTheWidth)
{
    const TestPage page = make_random_page(kWidth, 30, 22);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    // A raw fax file and a raw-strip PGB file as an older writer left them: padding black.
    for (const std::string kind : {"fax", "pgb"}) {
        SCOPED_TRACE(kind);
        const std::string path = scratch_file("old_padding." + kind);
        std::unique_ptr<QzImageFile> writer;
        if (kind == "fax")
            writer = std::make_unique<QzFaxImage>();
        else
            writer = std::make_unique<QzPgbImage>();
        ASSERT_GT(writer->WriteImageFile(path.c_str(), dib.get(), kind == "fax" ? kFaxCompressionNone : kPgbCompression,
                                         nullptr),
                  0u);
        std::vector<uint8_t> file = read_file(path);
        if (kind == "fax") {
            for (int y = 0; y < page.height; ++y) {
                uint8_t* line = file.data() + kFaxHeaderBytes + static_cast<size_t>(y) * kLineBytes;
                // In the fax file a set bit is black, so filling with 1 blackens the padding. This
                // is the opposite of the DIB, where black is 0.
                QzImageFile::ClearPadding(line, kLineBytes, kWidth, 1);
            }
        } else {
            // Every strip stored again raw, each line's last word all black (words low byte first).
            pgb::PgbLayout layout;
            pgb::PgbKeyTable keys;
            keys.parse_text(reinterpret_cast<const char*>(file.data()));
            ASSERT_TRUE(pgb::read_layout(keys, file.size(), &layout));
            std::vector<uint8_t> copy(file);
            // The writer's strip is decoded through the library's own reader, so the test needs no
            // decoder for it. The reader works on a copy while `file` is kept for patching.
            QzPgbImage reader;
            ASSERT_EQ(reader.Open(copy.data(), copy.size(), 0), 1);
            std::vector<uint8_t> raw;
            for (int y = 0; y < page.height; ++y) {
                std::vector<uint8_t> line(kLineBytes);
                ASSERT_EQ(reader.Read(line.data(), 1, static_cast<int>(kLineBytes)), 1);
                // Read returns the most significant byte first and the raw strip wants it last, so
                // the four bytes of each word are reversed: 12 34 56 78 becomes 78 56 34 12.
                for (size_t i = 0; i < kLineBytes; i += 4)
                    std::swap(line[i], line[i + 3]), std::swap(line[i + 1], line[i + 2]);
                // The last word holds pixels 992 to 1023, so this blackens 9 real pixels along
                // with the 23 padding bits. The check at the end of the test relies on those 9
                // pixels.
                std::memset(line.data() + kLineBytes - 4, 0xFF, 4);
                raw.insert(raw.end(), line.begin(), line.end());
            }
            // The patch below rewrites a single table entry, which is right only when the whole
            // page is in one strip.
            ASSERT_EQ(layout.strips, 1u);
            // The table's one entry is two 32-bit words, 8 bytes, directly after the header; the
            // strip data follows it.
            const uint32_t offset = layout.header_size + 8;
            // Cuts off the old strip but keeps the header and the room for the table entry, so the
            // raw lines land exactly at `offset`.
            file.resize(offset);
            file.insert(file.end(), raw.begin(), raw.end());
            // The entry is the strip's length and then its position. Here the length is 30 lines
            // of 128 bytes, 3840, stored low byte first as 00 0F 00 00.
            const uint32_t words[2] = {static_cast<uint32_t>(raw.size()), offset};
            for (int t = 0; t < 2; ++t)
                for (int b = 0; b < 4; ++b)
                    file[layout.header_size + 4 * static_cast<size_t>(t) + static_cast<size_t>(b)] =
                        static_cast<uint8_t>(words[t] >> (8 * b));
        }
        write_file(path, file);
        std::unique_ptr<QzImageFile> reader;
        if (kind == "fax")
            reader = std::make_unique<QzFaxImage>();
        else
            reader = std::make_unique<QzPgbImage>();
        DibPtr back(reader->ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(back) << reader->GetLastError();
        const size_t stride = (static_cast<size_t>(std::abs(qzGetDibWidth(back.get()))) + 31) / 32 * 4;
        const uint8_t* bits = qzGetDibBitsAddr(back.get());
        for (int y = 0; y < page.height; ++y) {
            const uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
            ASSERT_EQ(first_padding_bit_not(row, stride, kWidth, 1), -1) << "line " << y;
            // The last stored word was black: its pixels inside the width read black.
            if (kind == "pgb") {
                // Pixel 992 starts the last word (31 * 32). Black here shows that the patched
                // strip was really read, and that the reader whitened only from pixel 1001 on, not
                // the whole word.
                for (int x = 992; x < kWidth; ++x)
                    ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, 0) << x;
            }
        }
    }
}

// --- no half-written page -------------------------------------------------------------------

struct StopAt {
    // The first line number the source refuses; 0 refuses even the first line.
    int line;
    const TestPage* page;
};

// Line source handed to WriteImageMem: 0 means the line was supplied and a negative result stops
// the write. `user` points to the caller's StopAt, which must live until the write returns.
int stopping_source(void* user, void* line, int number, int bytes)
{
    const auto* s = static_cast<StopAt*>(user);
    if (number >= s->line)
        return -1;
    // Set bits are white in the supplied line, so filling first leaves white whatever lies beyond
    // the page's own stride. TestPage rows have black set, hence the complement in the copy below.
    std::memset(line, 0xFF, static_cast<size_t>(bytes));
    for (int i = 0; i < s->page->stride && i < bytes; ++i)
        static_cast<uint8_t*>(line)[i] = static_cast<uint8_t>(~s->page->row(number)[i]);
    return 0;
}

TEST(HalfWrittenPages, AWriteStoppedEarlyLeavesNothingThatReadsAsAPage)
{
    // 250 lines of 128 bytes: a PGB strip holds 1024 of them, so stop inside the page.
    const TestPage page = make_random_page(kWidth, 2500, 23);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    for (const Written& w : writers()) {
        SCOPED_TRACE(w.name);
        // Stops before any line, exactly after one and two full strips of 1024 lines, and with
        // just the last line lacking. The strip boundaries matter because everything written up to
        // there is complete in itself.
        for (int stop : {0, 1024, 2048, 2499}) {
            SCOPED_TRACE(stop);
            // The block is far larger than the page, whose raw lines take 2500 * 128 = 320000
            // bytes, so lack of room cannot be the cause of failure. It is refilled for every case
            // so that nothing from an earlier write remains in it.
            std::vector<uint8_t> block(4u << 20, 0x5A);
            StopAt at{stop, &page};
            auto writer = w.make();
            EXPECT_EQ(writer->WriteImageMem(block.data(), block.size(), dib.get(), w.compression, stopping_source, &at,
                                            nullptr),
                      0u);
            // The error code shows that the refused line ended the write and not some other
            // failure.
            EXPECT_EQ(writer->GetLastError(), QZERR_CALLBACK);
            auto reader = w.make();
            // The failed write returned no size, so the reader is given the whole block, with
            // whatever the writer left at its start.
            DibPtr back(reader->ReadImageMem(block.data(), block.size(), nullptr, nullptr, nullptr));
            EXPECT_FALSE(back);
        }
    }
}

// A file whose header says more lines than its body holds: the header of a taller page on
// the body of a shorter one.
TEST(HalfWrittenPages, AFaxBodyEndingBeforeTheHeadersLinesIsRefused)
{
    const TestPage shorter = make_text_page(kWidth, 200, 24);
    const TestPage taller = make_text_page(kWidth, 260, 24);
    for (int coding : {kFaxCompressionNone, kFaxCompressionSqz, kFaxCompressionG4, kFaxCompressionJbig}) {
        SCOPED_TRACE(coding);
        const std::string a = scratch_file("short_a.fax"), b = scratch_file("short_b.fax");
        QzFaxImage writer;
        // The temporary DIB lives until the end of the full statement, so its pointer stays valid
        // throughout the write.
        ASSERT_GT(writer.WriteImageFile(a.c_str(), dib_from_page(shorter).get(), coding, nullptr), 0u);
        ASSERT_GT(writer.WriteImageFile(b.c_str(), dib_from_page(taller).get(), coding, nullptr), 0u);
        std::vector<uint8_t> file = read_file(b);
        const std::vector<uint8_t> body = read_file(a);
        // Keeps only the taller page's header. For the raw coding the header then promises 260
        // lines, 33280 bytes, over a body of 200 lines, 25600 bytes.
        file.resize(kFaxHeaderBytes);
        file.insert(file.end(), body.begin() + kFaxHeaderBytes, body.end());
        write_file(b, file);
        QzFaxImage reader;
        DibPtr back(reader.ReadImageFile(b.c_str(), nullptr, nullptr, nullptr));
        EXPECT_FALSE(back);
        EXPECT_EQ(reader.GetLastError(), QZERR_READ);
    }
}

// --- writes failed by the file system -------------------------------------------------------

enum class Block { SizeLimit, ReadOnlyFile, ReadOnlyFolder };

// Runs `write` in a child process in `folder` (as an unprivileged user when this is root,
// so that permissions count); its exit status.
int in_child(const fs::path& folder, Block block, const std::function<int()>& write)
{
    // A child process is used because dropped privileges, the working directory and the size limit
    // would otherwise stay with the test program. It leaves through _exit so that the parent's
    // exit handlers and buffered output do not run twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Done while still privileged, since the unprivileged user may lack access to the folders
        // above. The write then uses a relative name.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(90);
        // Groups go first and the user last: once setuid has given up root, the process may no
        // longer change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(91);
        if (block == Block::SizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ would by default kill the child at the limit. With it ignored, the write
            // call fails with an error that the writer can report.
            const rlimit limit{20000, 20000};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(92);
        }
        ::_exit(write());
    }
    int status = 0;
    // A child ended by a signal counts as -1, so a crash cannot pass for exit status 0.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Each writer meets each kind of refusal, and afterwards the old file must be unchanged and alone
// in its folder, so no temporary file may stay behind.
TEST(WriteFailures, TheFileSystemRefusesAndThePreviousFileStays)
{
    const TestPage page = make_random_page(2000, 800, 25);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    const std::vector<uint8_t> previous(3000, 'P');
    int n = 0;
    for (const Written& w : writers()) {
        for (Block block : {Block::SizeLimit, Block::ReadOnlyFile, Block::ReadOnlyFolder}) {
            SCOPED_TRACE(w.name + " case " + std::to_string(static_cast<int>(block)));
            // Every case has its own folder, so the permissions set for one do not affect the
            // next.
            const fs::path folder = scratch_dir() / ("refused_" + std::to_string(n++));
            fs::create_directories(folder);
            const fs::path file = folder / "page";
            // Written before the modes are changed, because a read-only folder would refuse the
            // new file.
            write_file(file.string(), previous);
            ::chmod(folder.c_str(), block == Block::ReadOnlyFolder ? 0555 : 0777);
            ::chmod(file.c_str(), block == Block::ReadOnlyFile ? 0444 : 0666);
            // The size limit strikes only once data is being written, whereas the permission cases
            // must fail earlier, on creation. A read-only file in a writable folder could still be
            // replaced by a rename, so that case requires the writer to respect the file's own
            // mode.
            const int expected = block == Block::SizeLimit ? QZERR_WRITE : QZERR_CREATE;
            // Test assertions made in the child would not reach the parent, so the outcome travels
            // as exit status: 1 for a write that succeeded, 2 for the wrong error, 0 for the
            // expected refusal.
            const int status = in_child(folder, block, [&] {
                auto writer = w.make();
                const size_t written = writer->WriteImageFile("page", dib.get(), w.compression, nullptr);
                if (written != 0)
                    return 1;
                const int error = writer->GetLastError();
                // A header that could not be completed is a failed write too.
                if (error != expected && !(expected == QZERR_WRITE && error == QZERR_HEADER))
                    return 2;
                return 0;
            });
            EXPECT_EQ(status, 0);
            ::chmod(folder.c_str(), 0755);
            EXPECT_EQ(read_file(file.string()), previous);
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(folder))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"page"});
        }
    }
}

TEST(WriteFailures, AWholeWriteReplacesThePreviousFileKeepingItsMode)
{
    const TestPage page = make_text_page(kWidth, 50, 26);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    for (const Written& w : writers()) {
        SCOPED_TRACE(w.name);
        const fs::path folder = scratch_dir() / ("replaced_" + w.name);
        fs::create_directories(folder);
        const fs::path file = folder / "page";
        write_file(file.string(), std::vector<uint8_t>(100, 'P'));
        ::chmod(file.c_str(), 0640);
        auto writer = w.make();
        const size_t written = writer->WriteImageFile(file.c_str(), dib.get(), w.compression, nullptr);
        ASSERT_GT(written, 0u);
        // The returned count must be the exact file size, so no bytes of the old content may trail
        // the new page.
        EXPECT_EQ(fs::file_size(file), written);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits. Mode 0640 differs from the 0644 a new file gets under
        // the common umask, so it shows that the old mode was carried over.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        auto reader = w.make();
        DibPtr back(reader->ReadImageFile(file.c_str(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(back);
        EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, kWidth));
    }
}

// --- PGB numbers in a comma-decimal locale --------------------------------------------------

TEST(PgbLocale, NumbersAreWrittenAndReadWithAPointInACommaLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        VQ_PEER_MISSING("the locale de_DE.UTF-8");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");  // the locale is in force

    // Parsing, formatting and parsing again all run under the comma locale. A conversion that
    // followed the locale would stop at the point and read 0.25 as 0.
    pgb::PgbKeyTable keys;
    keys.parse_line("/XResFrac 0.25");
    keys.parse_line("/YResFrac 1200.5");
    const std::string text = keys.format();
    pgb::PgbKeyTable back;
    back.parse_text(text.c_str());
    // Restored before the checks, so that a failed assertion cannot leave the comma locale to
    // later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_NE(text.find("/XResFrac 0.250000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/YResFrac 1200.500000\n"), std::string::npos) << text;
    ASSERT_FALSE(back[pgb::kXResFrac].numbers.empty());
    // Exact equality is sound here because 0.25 and 1200.5 have exact binary forms.
    EXPECT_EQ(back[pgb::kXResFrac].numbers[0], 0.25);
    EXPECT_EQ(back[pgb::kYResFrac].numbers[0], 1200.5);
}

// --- damaged TIFF strips --------------------------------------------------------------------

int g_peerErrors = 0;

void count_peer_error(const char*, const char*, va_list)
{
    ++g_peerErrors;
}

// Whether libtiff itself (on its own, through the process-wide handler) reports an error
// while decoding every strip of the file.
bool libtiff_reports_an_error(const std::string& path)
{
    // Both handlers are global to the process, so the old ones are kept and put back at the end.
    // Warnings are silenced and do not count as errors.
    TIFFErrorHandler before = TIFFSetErrorHandler(count_peer_error);
    TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    g_peerErrors = 0;
    // libtiff reports a failed open through the same handler, so a file it cannot open also gives
    // true.
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        // Sized for a full strip, which also covers a shorter last one. The decode results are
        // ignored because the verdict rests on the handler's count alone.
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
            TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(before);
    TIFFSetWarningHandler(warnings);
    return g_peerErrors > 0;
}

TEST(DamagedTiff, AG4StripLibtiffReportsDamagedFailsTheLoad)
{
    // 2048 bytes hold 16 lines of this width, so the 160-line page becomes 10 strips and the
    // damage can be kept within one of them.
    set_switch("TIFFStripSizeKB", 2);  // 16 lines a strip
    const TestPage page = make_text_page(kWidth, 160, 27);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    const std::string path = scratch_file("damaged.tif");
    QzTiffImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_CCITTFAX4, nullptr), 0u);
    // Cleared as soon as the file is written, so the strip size does not carry over to later code.
    clear_switches();

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_GT(TIFFNumberOfStrips(tif), 4u);
    const uint64_t offset = TIFFGetStrileOffset(tif, 3);
    const uint64_t size = TIFFGetStrileByteCount(tif, 3);
    TIFFClose(tif);
    // Guarantees that the step size / 6 below is at least 2, so the loop moves forward.
    ASSERT_GT(size, 16u);
    const std::vector<uint8_t> whole = read_file(path);

    // Damaged at several places of the one strip; every damage libtiff reports is a refusal.
    int reported = 0;
    // The bound keeps the four overwritten bytes inside the strip. A strip of 120 bytes would be
    // damaged at 2, 22, 42, 62, 82 and 102, one place per round.
    for (uint64_t at = 2; at + 4 < size; at += size / 6) {
        // Each round starts from the undamaged bytes, so damages do not add up.
        std::vector<uint8_t> file = whole;
        std::memset(file.data() + offset + at, 0, 4);
        write_file(path, file);
        if (!libtiff_reports_an_error(path))
            continue;
        ++reported;
        QzTiffImage reader;
        DibPtr back(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
        EXPECT_FALSE(back) << "damage at " << at;
        EXPECT_EQ(reader.GetLastError(), QZERR_READ);
    }
    // Without this the test would pass even if libtiff had reported none of the damages and the
    // reader had never been tried.
    EXPECT_GT(reported, 0);
    // The undamaged file must load from the same path, which ties the refusals above to the
    // damage.
    write_file(path, whole);
    QzTiffImage reader;
    DibPtr back(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(back);
}

}  // namespace
