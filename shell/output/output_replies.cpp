/*
 * Turns pages, id lists and band maps into bytes in a buffer the caller owns, and sets the
 * caller's length word to what was written. The job details and page id replies are built whole in
 * a string first and copied only if they fit; otherwise the same buffer gets an error reply
 * instead. Page header text takes two steps: one function composes the string, another cuts it to
 * the buffer. Both band map readers, from memory and from a file, feed one bitmap writer, so they
 * set bits alike. Nothing is kept between calls but a C locale used for formatting times.
 */
#include "shell/output/output_replies.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "shell/base/ps_archive.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

namespace {

// Copies a reply that fits (shorter than the capacity, leaving room for its terminator).
bool CopyReply(char* reply, uint32_t& length, const std::string& text)
{
    // Leaves `length` untouched on failure, so the caller can still hand the full capacity to
    // WriteErrorReply. The 7 characters of "/ok [ ]" need a length of at least 8.
    if (!reply || text.size() >= length)
        return false;
    // The terminator is copied too, though the length reported back does not count it.
    std::memcpy(reply, text.c_str(), text.size() + 1);
    length = static_cast<uint32_t>(text.size());
    return true;
}

// Times as the reply gives them whatever locale the shell runs in.
std::string FormatTime(const char* format, const std::tm& time)
{
    // Made on the first call and kept for the life of the process. If it cannot be made, the
    // branch below formats in the process's current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    char text[80] = {};
    if (c)
        strftime_l(text, sizeof text, format, &time, c);
    else
        std::strftime(text, sizeof text, format, &time);
    return text;
}

// The compression number matters for fax pages only: 2001 gives "Fax JBIG" there, while a TIFF
// page answers "TIFF" whatever the number. The names are literals, so the pointer stays valid.
const char* CompressionTypeName(int fileType, int compression)
{
    switch (fileType) {
    case PAGE_TYPE_FAX:
        switch (compression) {
        case -1:
            return "Fax Uncompressed";
        case 7:
            return "Fax HQN";
        case 1000:
            return "Fax SQZ";
        case 2000:
            return "Fax Group 4";
        case 2001:
            return "Fax JBIG";
        case 2002:
            return "Fax Group 3";
        case 2003:
            return "Fax Packbits";
        case 3000:
            return "Fax Vbit";
        default:
            return "Fax Unknown";
        }
    case PAGE_TYPE_TIFF:
        return "TIFF";
    case PAGE_TYPE_PGB:
        return "PGB";
    default:
        return "Unknown";
    }
}

// Entries taken one at a time, from a buffer or a file read in pieces.
class BandMapWriter {
public:
    // A null bitmap counts as capacity 0, so the first Add refuses before anything is written.
    BandMapWriter(uint8_t* bitmap, uint32_t capacity) : bitmap_(bitmap), capacity_(bitmap ? capacity : 0) {}
    // False once the bitmap is full.
    bool Add(uint8_t first)
    {
        // Entry 10 lands in byte 1, bit 2, counting from the lowest bit.
        const uint64_t byte = entries_ / 8;
        if (byte >= capacity_)
            return false;
        const unsigned bit = static_cast<unsigned>(entries_ % 8);
        // A byte starts with all bits set and loses those of missing bands, so bits beyond the
        // last entry read as set. Entries 1, 0, 1 leave 0xFD. Bytes not begun keep what the caller
        // had in them.
        if (bit == 0)
            bitmap_[byte] = 0xFF;
        if (first == 0)
            bitmap_[byte] = static_cast<uint8_t>(bitmap_[byte] & ~(1u << bit));
        ++entries_;
        return true;
    }
    // Rounds up to whole bytes: 0 entries give 0, 8 give 1 and 9 give 2. The result never exceeds
    // the capacity, so it fits 32 bits.
    uint32_t Filled() const { return static_cast<uint32_t>((entries_ + 7) / 8); }

private:
    uint8_t* bitmap_;
    uint64_t capacity_;
    // Counts entries, not bytes: eight to a byte can pass 32 bits when the capacity is large.
    uint64_t entries_ = 0;
};

constexpr size_t kBandEntrySize = 4;

}  // namespace

// Each attribute begins with its newline, so the text opens with one and ends without one.
std::string PageHeaderText(const Page& page, bool remoteJob)
{
    const harness::CAPageImage& image = page.GetImage();
    std::string text;
    // Measures with a null buffer first, then grows the text by exactly that much, so no value is
    // cut however long it is.
    auto add = [&text](const char* format, auto... values) {
        const int n = std::snprintf(nullptr, 0, format, values...);
        if (n <= 0)
            return;
        const size_t at = text.size();
        // The extra byte takes snprintf's terminator and is trimmed off again below, so the next
        // attribute follows directly.
        text.resize(at + static_cast<size_t>(n) + 1);
        std::snprintf(text.data() + at, static_cast<size_t>(n) + 1, format, values...);
        text.resize(at + static_cast<size_t>(n));
    };
    // Going through 32 bits first keeps a negative value at 32-bit size: -1 prints as 4294967295,
    // not as a 64-bit number.
    auto unsignedValue = [](int value) { return static_cast<unsigned long>(static_cast<uint32_t>(value)); };
    // A newline starts the next attribute, so free text from the page passes through OneLine
    // before it is added.
    auto line = [](const std::string& value) { return OneLine(value); };

    // The status time is read through a non-const accessor that changes nothing.
    std::tm statusTime{};
    const std::time_t status = const_cast<Page&>(page).GetStatusTime();
    localtime_r(&status, &statusTime);

    add("\n/Size %" PRIu64, static_cast<uint64_t>(page.GetFileSize()));
    add("\n/JobName %s", line(std::string(image.GetJobName())).c_str());
    add("\n/PageNumber %ld", static_cast<long>(image.GetPageNumber()));
    add("\n/NumberOfPages %ld", static_cast<long>(page.GetNumberOfPages()));
    add("\n/Creator %s", line(page.GetCreator()).c_str());
    add("\n/CreateTime %s", line(FormatTime("%Y:%m:%d %H:%M:%S", page.GetCreated())).c_str());
    add("\n/ImageWidth %lu", unsignedValue(image.GetImageWidth()));
    add("\n/ImageHeight %lu", unsignedValue(image.GetImageHeight()));
    add("\n/DataWidth %lu", unsignedValue(image.GetDataWidth()));
    add("\n/Compression %ld", static_cast<long>(image.GetPluginDecompression()));
    add("\n/ResolutionMultiplier %lu", 1ul);
    add("\n/XResolution %lu", unsignedValue(image.GetXResolution()));
    add("\n/YResolution %lu", unsignedValue(image.GetYResolution()));
    add("\n/LeftMargin %lu", unsignedValue(image.GetLeftMargin()));
    add("\n/RightMargin %lu", unsignedValue(image.GetRightMargin()));
    add("\n/TopMargin %lu", unsignedValue(image.GetTopMargin()));
    add("\n/BottomMargin %lu", unsignedValue(image.GetBottomMargin()));
    add("\n/Layer %ld", static_cast<long>(image.GetColorNumber()));
    // A fax page answers with its setup number even when it has a setup name; other pages do so
    // only when the name is empty.
    if (!page.GetSetup().empty() && page.GetFileType() != PAGE_TYPE_FAX)
        add("\n/PSet %s", line(page.GetSetup()).c_str());
    else
        add("\n/PSet %ld", static_cast<long>(page.GetSetupNumber()));
    add("\n/ImageNegate %s", image.GetImageNegate() ? "true" : "false");
    add("\n/Priority %ld", 0l);
    add("\n/JobID %lu", remoteJob ? 0ul : unsignedValue(image.GetJobNumber()));
    add("\n/CompressionType %s", CompressionTypeName(page.GetFileType(), image.GetPluginDecompression()));
    add("\n/FileName %s", line(page.GetFileName()).c_str());
    add("\n/Status %s", line(page.GetStatusText()).c_str());
    add("\n/StatusTime %s", line(FormatTime("%X %x", statusTime)).c_str());
    add("\n/Device %s", line(page.GetDevice()).c_str());
    add("\n/CreateTimeLocale %s", line(FormatTime("%X %x", page.GetCreated())).c_str());
    return text;
}

void WriteHeaderText(char* buffer, int32_t& capacity, const std::string& text)
{
    if (!buffer || capacity <= 0) {
        capacity = 0;
        return;
    }
    const size_t room = static_cast<size_t>(capacity);
    // One byte is held back for the terminator: a 25-character text in a capacity of 10 gives 9
    // characters, one zero byte and a returned length of 9.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(buffer, text.data(), n);
    // Clears at least one byte, which ends the text, and wipes whatever the caller's buffer held
    // behind it.
    std::memset(buffer + n, 0, room - n);
    capacity = static_cast<int32_t>(n);
}

uint32_t FillBandMap(const uint8_t* entries, size_t size, uint8_t* bitmap, uint32_t capacity)
{
    BandMapWriter writer(bitmap, capacity);
    // The subtraction cannot wrap, because `at` advances by 4 only while at least 4 bytes remain.
    // Ten bytes give two entries and the last two are ignored; null entries give 0 bytes filled.
    for (size_t at = 0; entries && size - at >= kBandEntrySize; at += kBandEntrySize)
        if (!writer.Add(entries[at]))
            break;
    return writer.Filled();
}

int32_t ReadBandMapFile(const std::string& path, uint8_t* bitmap, uint32_t capacity, uint32_t& filled)
{
    filled = 0;
    // Never blocks on a pipe some sender left under the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        // Nothing locks a file against readers here: one the shell may not open is the
        // sender's still.
        return errno == EACCES || errno == EPERM ? BLOCK_MAP_BUSY : BLOCK_MAP_NONE;
    BandMapWriter writer(bitmap, capacity);
    // The entries are taken as they were written: a last entry still being written waits
    // for the next request.
    uint8_t block[64 * 1024];
    // Bytes of an entry split between two reads, moved to the front of the block. Fewer than 4 are
    // carried into the next read, so there is always room for more.
    size_t kept = 0;
    bool more = true;
    while (more) {
        const ssize_t got = ::read(fd, block + kept, sizeof block - kept);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a failed read end the loop alike; the entries taken so far still count.
        if (got <= 0)
            break;
        const size_t size = kept + static_cast<size_t>(got);
        size_t at = 0;
        for (; size - at >= kBandEntrySize; at += kBandEntrySize)
            if (!writer.Add(block[at])) {
                // The bitmap is full, so the rest of the file is left unread.
                more = false;
                break;
            }
        // After a read of 10 bytes two entries are used and 2 bytes kept; the next read appends
        // behind them and completes the third entry.
        kept = size - at;
        std::memmove(block, block + at, kept);
    }
    ::close(fd);
    filled = writer.Filled();
    // An opened file answers partial even when it holds no whole entry; `filled` is then 0.
    return BLOCK_MAP_PARTIAL;
}

int WriteErrorReply(char* reply, uint32_t& length, const char* operation, const char* info)
{
    const int n = std::snprintf(nullptr, 0, "/error (%s; ErrInfo: %s; )", operation, info);
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, "/error (%s; ErrInfo: %s; )", operation, info);
    // Must come before the cut below, where a length of 0 would wrap around when 1 is taken from
    // it.
    if (!reply || length == 0) {
        length = 0;
        return 0;
    }
    // Unlike the other replies, an error is cut rather than refused: a capacity of 10 gives
    // "/error (G" and a length of 9.
    const size_t written = std::min<size_t>(text.size(), length - 1);
    std::memcpy(reply, text.data(), written);
    reply[written] = '\0';
    length = static_cast<uint32_t>(written);
    return 0;
}

int WriteJobDetailsReply(char* reply, uint32_t& length, const Page* page)
{
    if (!page)
        return WriteErrorReply(reply, length, "GetJobDetails", "invalid page id");
    const harness::CAPageImage& image = page->GetImage();
    std::string text;
    {
        // The inner block ends the archive's life before `text` is read, so nothing is still
        // writing to the string when it is copied.
        CPSArchive archive;
        archive.OpenText(&text, 1, 0);
        archive.SubGroup("jobdetails");
        archive.Store("HostJobID", page->GetJobID().c_str());
        archive.Store("OutputDevice", page->GetDevice().c_str());
        archive.Store("PSet", page->GetSetup().c_str());
        archive.Store("FileName", page->GetFileName().c_str());
        archive.StoreLong("FileSize", page->GetFileSize());
        archive.Store("JobName", std::string(image.GetJobName()).c_str());
        archive.Store("ImageNegate", image.GetImageNegate());
        archive.Store("ColorName", std::string(image.GetColorName()).c_str());
        archive.Store("ColorType", static_cast<uint32_t>(image.GetColorType()));
        archive.Store("CtCopies", static_cast<uint32_t>(image.GetCtCopies()));
        archive.Store("NoCopies", static_cast<uint32_t>(image.GetNoCopies()));
        archive.Store("JobNumber", static_cast<uint32_t>(image.GetJobNumber()));
        archive.Store("ImageHeight", static_cast<uint32_t>(image.GetImageHeight()));
        archive.Store("ImageWidth", static_cast<uint32_t>(image.GetImageWidth()));
        archive.Store("PageNumber", static_cast<uint32_t>(image.GetPageNumber()));
        archive.Store("XResolution", image.GetXResReal());
        archive.Store("YResolution", image.GetYResReal());
        archive.EndGroup();
    }
    if (!CopyReply(reply, length, text))
        return WriteErrorReply(reply, length, "GetJobDetails", "overflown response buffer");
    return 1;
}

int WritePageIdsReply(char* reply, uint32_t& length, const char* key, const std::vector<uint32_t>& queueIds,
                      int startIndex)
{
    const int count = static_cast<int>(queueIds.size());
    if (count == 0) {
        if (!CopyReply(reply, length, "/ok [ ]"))
            return WriteErrorReply(reply, length, "GetPageIDs", "overflown response buffer");
        return 1;
    }
    // A start index outside the list begins at the front again: with 5 ids, 2 gives the last
    // three, while -1 and 5 both give all five.
    const int first = startIndex > 0 && startIndex < count ? startIndex : 0;
    int n = count - first;
    // Budgets 10 bytes an id, so a length of 45 allows 4. This is an estimate; CopyReply still
    // checks the finished text against the real capacity.
    const int room = static_cast<int>(length / 10);
    const bool partial = n > room;
    if (partial)
        n = room;
    if (first + n > count)
        return WriteErrorReply(reply, length, "GetPageIDs", "incorrect page count");

    std::string text;
    try {
        CPSValueTree tree;
        // "partial" replaces the caller's key, which is how the client learns that more ids remain
        // to be asked for.
        PSValue* array = tree.NewArray(partial ? "partial" : (key ? key : ""));
        for (int i = 0; i < n; ++i)
            tree.SetInt(nullptr, static_cast<int32_t>(queueIds[static_cast<size_t>(first + i)]), array, i);
        text = tree.ToString();
    } catch (const std::bad_alloc&) {
        return WriteErrorReply(reply, length, "GetPageIDs", "memory allocation failed");
    }
    if (!CopyReply(reply, length, text))
        return WriteErrorReply(reply, length, "GetPageIDs", "overflown response buffer");
    return 1;
}

}  // namespace vq::shell
