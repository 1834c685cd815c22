/*
 * Reads pages out of TIFF files and feeds them to an output sink band by band. One libtiff handle,
 * reading through a descriptor, finds a page's directory, maps its tags into the page record and
 * checks the layout; the strips are then listed as segments. Each reader thread opens a second
 * handle on the memory-mapped file at the same directory, takes free bands from the sink, decodes
 * the strips that cover them and adjusts polarity, word order and padding before handing them on.
 * Opening, closing and tag access run under one process-wide lock, while decoding runs on the
 * reader's own handle without it. A page has to be selected before reading, because selection sets
 * the strip geometry that the readers divide by.
 */
#include "harness/page_file_tif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/system_error.h"
#include "unccitt.h"

namespace vq::harness {

namespace {

// libtiff's messages are never shown or logged; the handler only formats them.
void discard_tiff_message(const char* module, const char* format, va_list args)
{
    // snprintf returns the length it wanted, not the length it wrote, so a long module name can
    // give n >= 512. The check below keeps the subtraction from wrapping to a huge size.
    char text[512];
    int n = std::snprintf(text, sizeof text, "%s Error", module ? module : "TIFFLIB");
    if (n > 0 && static_cast<size_t>(n) < sizeof text)
        std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
}

// A handle's own errors are counted on it; its warnings are discarded.
int count_tiff_error(TIFF*, void* header, const char* module, const char* format, va_list args)
{
    // libtiff passes back the pointer given to it in open_client, which is the ITif2Header.
    // DecodeRows compares the resulting count before and after a read.
    discard_tiff_message(module, format, args);
    if (header)
        static_cast<ITif2Header*>(header)->NoteError();
    // A non-zero result tells libtiff that the message is dealt with, so the process-wide handler
    // is not called as well.
    return 1;
}

// Takes the same user pointer as the error handler but leaves the error count alone, so a file
// that merely draws warnings still decodes.
int discard_tiff_warning(TIFF*, void*, const char* module, const char* format, va_list args)
{
    discard_tiff_message(module, format, args);
    return 1;
}

// The two handlers set here belong to the whole process, not to a handle, so every ITif2Header
// constructor may call this and call_once lets the first one do the work.
void install_tiff_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(discard_tiff_message);
        TIFFSetWarningHandler(discard_tiff_message);
    });
}

// A whole value of a float from a file, clamped to what the page record holds.
double clamp_to_int(double value)
{
    // NaN and infinity can come straight from a file's rational tags. Converting either to an
    // integer is undefined, so they become 0 here, before the callers cast.
    if (!std::isfinite(value))
        return 0.0;
    // The fraction survives the clamp: 203.2 stays 203.2, and the caller takes the floor or
    // truncates.
    return std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
}

// A null text, as left by an absent tag, contains nothing.
bool contains(const char* text, const char* part)
{
    return text && std::strstr(text, part) != nullptr;
}

// Null gives an empty string, so a missing tag can be searched like any other.
std::string upper(const char* text)
{
    std::string s = text ? text : "";
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // and bytes above 127 can be negative as plain char.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The result is a view into the caller's text and lives no longer than that text. Text of white
// space alone gives an empty view.
std::string_view trim(std::string_view s)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The fields of `text` between ';' (at most `count`).
std::vector<std::string_view> split_fields(std::string_view text, size_t count)
{
    std::vector<std::string_view> fields;
    // With a count of 3, "a;b;c;d" gives "a", "b" and "c", and the rest is dropped. Empty text
    // still gives one empty field, and "a;;c" keeps its empty middle field, so positions stay
    // meaningful.
    while (fields.size() < count) {
        const size_t end = text.find(';');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

// As "%d" reads: leading white space, a sign, at least one digit (clamped to int);
// `used` gets the characters read.
bool scan_int(std::string_view text, int& value, size_t* used = nullptr)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    // Capping at 2^32 after each digit keeps the next multiplication by ten far inside long long,
    // however many digits follow. "99999999999" stops at 2^32 and the clamp below makes it
    // INT_MAX; with a minus sign it becomes INT_MIN.
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL << 32);
    v = negative ? -v : v;
    value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    if (used)
        *used = i;
    return true;
}

// As "%[^=]=%[^;]" reads one field: a key of at least one character, '=', a value of at
// least one character.
bool scan_key_value(std::string_view field, std::string_view& key, std::string_view& value)
{
    // The first '=' divides the field, so "Setup=a=b" has the value "a=b". Both "=x" and "Device="
    // are refused, and key and value are then left as they were.
    const size_t eq = field.find('=');
    if (eq == 0 || eq == std::string_view::npos || eq + 1 >= field.size())
        return false;
    key = field.substr(0, eq);
    value = field.substr(eq + 1);
    return true;
}

// White space around the key and the case of its letters do not count, so " device " matches
// "Device". The name is compared as given and must carry no spaces of its own.
bool key_is(std::string_view key, std::string_view name)
{
    key = trim(key);
    return key.size() == name.size() &&
           std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Copies text into a field of `size` bytes, cut to fit with its terminator.
void set_field(char* field, size_t size, std::string_view text)
{
    // One byte is kept for the terminator, so size must be at least 1. Zeroing the whole remainder
    // also removes the tail of a longer text that was there before.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

}  // namespace

// ---------------------------------------------------------------------------------
// libtiff client procedures: a file descriptor of the handle's own (with its own
// position), or the whole file in memory.

struct ITif2Header::Source {
    // A non-null data pointer selects memory and the descriptor is then ignored. It stays -1 in
    // that case, which is how Close knows there is nothing to close.
    int fd = -1;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

namespace {

using Source = ITif2Header::Source;

// Reads from the handle's own position and advances it by what was really read. Near the end the
// count is short and past it 0; for example, 100 bytes asked for at position 950 of 1000 give 50.
tmsize_t source_read(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<Source*>(handle);
    if (size <= 0)
        return 0;
    if (s->data) {
        if (s->position >= s->size)
            return 0;
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->size - s->position);
        std::memcpy(buffer, s->data + s->position, n);
        s->position += n;
        return static_cast<tmsize_t>(n);
    }
    // The offset is passed explicitly, because a duplicated descriptor shares its file position
    // with the descriptor it came from.
    const ssize_t done = read_at(s->fd, buffer, static_cast<size_t>(size), s->position);
    if (done < 0)
        return -1;
    s->position += static_cast<uint64_t>(done);
    return static_cast<tmsize_t>(done);
}

// The handles are for reading, so a write is reported as failed.
tmsize_t source_write(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t source_size(thandle_t handle)
{
    auto* s = static_cast<Source*>(handle);
    if (s->data)
        return s->size;
    struct stat st {};
    // A failed fstat gives a size of 0, which leaves libtiff with an empty file rather than an
    // error of its own.
    return ::fstat(s->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

toff_t source_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<Source*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = source_size(handle);
    // Relative offsets arrive as unsigned values; moving back wraps, as intended. A
    // position past the end reads nothing.
    s->position = base + offset;
    return s->position;
}

// Closes nothing: the descriptor and the Source belong to ITif2Header, which releases them after
// TIFFClose returns.
int source_close(thandle_t)
{
    return 0;
}

// Returning 0 makes libtiff fall back to source_read. With the file in memory it gets the buffer
// itself and can decode without copying the coded bytes first.
int source_map(thandle_t handle, void** base, toff_t* size)
{
    auto* s = static_cast<Source*>(handle);
    if (!s->data)
        return 0;
    *base = const_cast<uint8_t*>(s->data);  // libtiff only reads through it
    *size = s->size;
    return 1;
}

// Nothing to undo: the memory belongs to whoever passed it to OpenFrom.
void source_unmap(thandle_t, void*, toff_t) {}

}  // namespace

// One lock serves every TIFF handle in the process. OpenFrom calls Close while holding it, and
// Close takes it again, so it has to be a lock that its owning thread can enter twice.
platform::CriticalSection& TiffLock()
{
    static platform::CriticalSection lock;
    return lock;
}

// ---------------------------------------------------------------------------------
// ITif2Header

ITif2Header::ITif2Header()
{
    install_tiff_handlers();
}

ITif2Header::~ITif2Header()
{
    Close();
}

// Registers `this` as the user pointer of the error handler, so the ITif2Header must stay at its
// address while the handle is open. The Source must outlive the handle too. On failure both remain
// the caller's to release.
TIFF* ITif2Header::open_client(const char* mode, Source* source)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, count_tiff_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, discard_tiff_warning, this);
    TIFF* tif = TIFFClientOpenExt(name_.c_str(), mode, source, source_read, source_write, source_seek, source_close,
                                  source_size, source_map, source_unmap, options);
    // libtiff copies the settings out of the options while opening, so they can be freed whether
    // or not the open succeeded.
    TIFFOpenOptionsFree(options);
    return tif;
}

int ITif2Header::Open(int fd, const char* name, const char* mode)
{
    // An open handle is kept and reported as success, even if the arguments name another file.
    // Whoever wants a new file has to call Close first, as Create does.
    if (tif_)
        return 1;
    std::lock_guard lock(TiffLock());
    openError_ = 0;
    // The handle gets a descriptor of its own, so closing it later does not affect the caller's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        // This is the path that sets openError_. When libtiff refuses the file the value stays 0,
        // and Create then reports invalid data instead.
        openError_ = platform::win32_error_from_errno(errno);
        return 0;
    }
    auto* source = new Source;
    source->fd = own;
    name_ = name ? name : "";
    tif_ = open_client(mode, source);
    if (!tif_) {
        ::close(own);
        delete source;
        return 0;
    }
    source_ = source;
    return 1;
}

// Opens a second handle on bytes already in memory, taking just the name from `other`. The bytes
// are not copied and must stay mapped until Close.
int ITif2Header::OpenFrom(const ITif2Header& other, uint64_t directoryOffset, const uint8_t* data, uint64_t size)
{
    if (tif_)
        return 1;
    std::lock_guard lock(TiffLock());
    auto* source = new Source;
    source->data = data;
    source->size = size;
    name_ = other.name_;
    tif_ = open_client("r", source);
    if (!tif_) {
        delete source;
        return 0;
    }
    source_ = source;
    // Opening puts the handle on the file's first directory, so the jump is needed for a later
    // page or a sub-image and skipped otherwise.
    if (TIFFCurrentDirOffset(tif_) != directoryOffset && !TIFFSetSubDirectory(tif_, directoryOffset)) {
        Close();
        return 0;
    }
    return 1;
}

// Does nothing on a closed handle, so the destructor may follow an explicit call. TIFFClose comes
// first because libtiff may still use the Source through the client procedures; the descriptor and
// the Source go afterwards.
void ITif2Header::Close()
{
    if (!tif_)
        return;
    std::lock_guard lock(TiffLock());
    TIFFClose(tif_);
    tif_ = nullptr;
    if (source_) {
        if (source_->fd >= 0)
            ::close(source_->fd);
        delete source_;
        source_ = nullptr;
    }
}

// ---------------------------------------------------------------------------------
// CAPageFileTif

CAPageFileTif::CAPageFileTif() = default;

CAPageFileTif::~CAPageFileTif()
{
    // Reader threads use this object's strip geometry and file map, so they must have ended before
    // any of it is torn down.
    WaitForReaders();
    header_.Close();
}

int CAPageFileTif::Create(const char* path)
{
    return Create(path, 0);
}

// Opens the file and selects a first page: the root image when view is 0, otherwise the first
// sub-image of the root directory.
int CAPageFileTif::Create(const char* path, int view)
{
    if (IsLocked()) {
        SetLastError(platform::ERROR_BUSY);
        return 0;
    }
    header_.Close();
    if (!CAPageFile::Create(path))
        return 0;
    // The 'm' in the mode turns off libtiff's memory mapping for this handle, which reads through
    // the descriptor. The readers' handles get the mapped file instead.
    if (!header_.Open(FileHandle(), Name(), "rm")) {
        SetLastError(header_.OpenError() ? header_.OpenError() : ERROR_INVALID_DATA);
        return 0;
    }
    {
        std::lock_guard lock(TiffLock());
        // The handle has just been opened and still stands on the first directory, so this is the
        // offset that SelectRootImage comes back to.
        rootOffset_ = TIFFCurrentDirOffset(header_.Handle());
        directoryOffset_ = rootOffset_;
    }
    return view ? SelectSubImage(0) : Select(Target::Root, 0);
}

int CAPageFileTif::SelectRootImage()
{
    return Select(Target::Root, 0);
}

int CAPageFileTif::SelectNextImage()
{
    return Select(Target::Next, 0);
}

int CAPageFileTif::SelectSubImage(int index)
{
    return Select(Target::Sub, index);
}

// Moves the handle to another directory, then rebuilds what depends on it in a fixed order: page
// record, strip layout, segments. If the move itself fails, the record, the segments and
// directoryOffset_ are left untouched. Refused while the file is locked.
int CAPageFileTif::Select(Target target, int index)
{
    if (IsLocked()) {
        SetLastError(platform::ERROR_BUSY);
        return 0;
    }
    TIFF* tif = header_.Handle();
    if (!tif) {
        SetLastError(platform::ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard lock(TiffLock());
    bool moved = true;
    switch (target) {
    case Target::Root:
        if (TIFFCurrentDirOffset(tif) != rootOffset_)
            moved = TIFFSetSubDirectory(tif, rootOffset_) != 0;
        break;
    case Target::Next:
        // Follows the link of the directory the handle stands on now, so the outcome depends on
        // what was selected before.
        moved = TIFFReadDirectory(tif) != 0;
        break;
    case Target::Sub: {
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        // The list of sub-images is read from the current directory, not from the root. An index
        // equal to the count is already out of range: with 2 entries, 0 and 1 are accepted.
        if (index < 0 || !TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) || !offsets || index >= count) {
            moved = false;
            break;
        }
        // Copied before the move, because the array belongs to the current directory and libtiff
        // releases it when another one is loaded.
        const uint64_t offset = offsets[index];
        if (TIFFCurrentDirOffset(tif) != offset)
            moved = TIFFSetSubDirectory(tif, offset) != 0;
        break;
    }
    }
    if (!moved) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    // The readers open their own handles at this offset, which is how they land on the page chosen
    // here.
    directoryOffset_ = TIFFCurrentDirOffset(tif);
    ResetSegments();
    if (!MapPageHeader()) {
        SetLastError(platform::ERROR_NOT_SUPPORTED);
        return 0;
    }
    // Has to follow MapPageHeader: the layout is checked against the colour type and line width it
    // put in the record. CheckLayout sets its own error code.
    if (!CheckLayout())
        return 0;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    // Strips are added in ascending order to an emptied list, so a segment's index equals its
    // strip number. ReaderThread relies on that when it asks for a segment by strip.
    for (uint32_t i = 0; i < strips; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        const uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &error);
        // A segment takes its offset and length as 32-bit values, so a strip that starts beyond 4
        // GiB is refused rather than cut to a wrong offset.
        if (error || offset > UINT32_MAX || count > UINT32_MAX) {
            ResetSegments();
            SetLastError(error ? ERROR_INVALID_DATA : platform::ERROR_NOT_SUPPORTED);
            return 0;
        }
        AddSegment(static_cast<uint32_t>(offset), static_cast<uint32_t>(count));
    }
    return 1;
}

// Works out the strip geometry for DecodeRows and ReaderThread and refuses pages that they could
// not deliver. Every refusal goes through one helper that sets the error code and returns 0.
int CAPageFileTif::CheckLayout()
{
    TIFF* tif = header_.Handle();
    auto refuse = [this](uint32_t code) {
        SetLastError(code);
        return 0;
    };
    // A tiled image has no strips to deliver: its reader would end without ending the
    // page, and the output would wait for data for ever.
    tiled_ = TIFFIsTiled(tif) != 0;
    if (tiled_)
        return refuse(platform::ERROR_NOT_SUPPORTED);

    const auto& record = GetRecord();
    uint32_t width = 0;
    uint32_t length = 0;
    uint32_t rowsPerStrip = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    // Width and length have no defaults in libtiff. If a tag is missing the variable keeps its 0
    // and the page is refused below.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (width == 0 || length == 0 || length > INT32_MAX || record.DataWidth <= 0)
        return refuse(ERROR_INVALID_DATA);

    // Colour types 5 and 6 are the ones MapPageHeader assigns to separately stored planes. Every
    // other type has its samples interleaved in the row and counts as one plane.
    planes_ = (record.ColorType == 5 || record.ColorType == 6) ? GetPlaneCount() : 1;
    if (planes_ > samples)
        return refuse(ERROR_INVALID_DATA);
    imageLength_ = length;
    // A file without the tag gets libtiff's default of the largest 32-bit value, meaning one strip
    // for everything, and the minimum turns that into the image length. The result is at least 1,
    // so it can be divided by.
    rowsPerStrip_ = rowsPerStrip < 1 ? length : std::min(rowsPerStrip, length);
    // Rounds up, so a short last strip counts. With 3300 rows at 64 per strip, 3363 / 64 gives 52:
    // 51 full strips cover 3264 rows and the last holds 36. The 64-bit sum cannot wrap.
    stripsPerPlane_ = static_cast<uint32_t>((uint64_t{length} + rowsPerStrip_ - 1) / rowsPerStrip_);
    bitsPerSample_ = bits;
    // DataWidth is in bits and is divided by 8 to compare with libtiff's bytes per row. A
    // DataWidth of 1728 leaves room for 216 bytes.
    const uint64_t scanline = TIFFScanlineSize64(tif);
    // Every row must fit in its band line, and every strip the planes need must exist.
    if (scanline == 0 || scanline > static_cast<uint64_t>(record.DataWidth) / 8)
        return refuse(ERROR_INVALID_DATA);
    if (uint64_t{TIFFNumberOfStrips(tif)} < uint64_t{stripsPerPlane_} * static_cast<uint64_t>(planes_))
        return refuse(ERROR_INVALID_DATA);
    scanlineBytes_ = static_cast<size_t>(scanline);
    uint16_t compression = COMPRESSION_NONE;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    // The library's decoder knows no reversed bit order. Nor does it know uncompressed mode,
    // which the page store's pages allow and never use: a strip that enters it meets a code
    // the decoder refuses, and libtiff reads that strip.
    ownG4_ = compression == COMPRESSION_CCITTFAX4 && bits == 1 && fillOrder == FILLORDER_MSB2LSB &&
             width <= INT32_MAX / 2;
    imageWidth_ = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
    return 1;
}

// Fills the page record from the tags of the current directory. Returns 0 for a page without a
// photometric tag or with one the switch does not list, which Select reports as not supported.
int CAPageFileTif::MapPageHeader()
{
    TIFF* tif = header_.Handle();
    auto& record = GetRecord();

    uint16_t unit = RESUNIT_INCH;
    float xres = 0;
    float yres = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    // The record is in dots per inch. A file with 80 dots per centimetre gives 80 * 2.54 = 203.2,
    // stored as 203 with a fraction of 0.2.
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const double x = std::max(0.0, clamp_to_int(xres * factor));
    const double y = std::max(0.0, clamp_to_int(yres * factor));
    record.XResolution = static_cast<int32_t>(std::floor(x));
    record.XResFrac = static_cast<float>(x - std::floor(x));
    record.YResolution = static_cast<int32_t>(std::floor(y));
    record.YResFrac = static_cast<float>(y - std::floor(y));

    uint32_t width = 0;
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    record.ImageWidth = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
    record.ImageHeight = static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
    float xpos = 0;
    float ypos = 0;
    TIFFGetField(tif, TIFFTAG_XPOSITION, &xpos);
    TIFFGetField(tif, TIFFTAG_YPOSITION, &ypos);
    // Position and resolution use the same unit, so it cancels and no factor is applied: 0.5 inch
    // at 600 per inch is 300 dots. The product is formed in double, where two floats cannot
    // overflow.
    record.LeftMargin = static_cast<int32_t>(std::trunc(clamp_to_int(double{xpos} * xres)));
    record.TopMargin = static_cast<int32_t>(std::trunc(clamp_to_int(double{ypos} * yres)));
    record.RightMargin = 0;
    record.BottomMargin = 0;

    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return 0;
    // Stored before the calls below, since SetImageNegate reads it and rewrites it for the two
    // grey-scale values.
    photometric_ = photometric;
    SetImageNegate(photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0);
    SetMarginNegate(photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0);
    uint16_t page = 0;
    uint16_t pages = 0;
    // The tag counts pages from 0 and the record from 1. Without the tag the page stays 0 and is
    // recorded as page 1.
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages);
    record.PageNumber = page + 1;

    // These fields are not taken from the file. They are reset because the same record is filled
    // again for each page selected.
    record.MediaCenterPageWidth = 0;
    record.MediaCenterPageLength = 0;
    record.Exposure = 0;
    record.MediaSelect = 0;
    record.MediaOffset = 0;
    record.MediaWidth = 0;
    record.CutAfterPage = 0;
    record.PrePageFeed = 0;
    record.PostPageFeed = 0;
    record.TrimThePage = 0;
    record.InsertSheet = 0;

    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const int64_t b = bits;
    const int64_t s = samples;
    const int64_t w = width;
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    // Bits in one line of a band. Interleaved samples share the line, separate planes have a line
    // each: 1000 pixels of 3 samples at 8 bits give 24000 bits interleaved, or 8000 for each
    // plane.
    int64_t lineBits = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MASK:
        SetColorType(b == 1 ? 1 : 2);
        SetColorBits(static_cast<int>(b), 0, 0, 0);
        SetColorValues(0, 0, 0, 65535);
        lineBits = b * w;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
        SetColorType(separate ? 5 : 3);
        SetColorBits(static_cast<int>(b), static_cast<int>(b), static_cast<int>(b), static_cast<int>(b));
        SetColorValues(1, 2, 3, 0);
        lineBits = separate ? b * w : s * b * w;
        break;
    case PHOTOMETRIC_PALETTE:
        SetColorType(3);
        SetColorBits(-6, -6, -6, 0);
        SetColorValues(0, 0, 0, 65535);
        // Palette lines are counted at 8 bits a pixel, whatever depth the file has.
        lineBits = 8 * w;
        break;
    case PHOTOMETRIC_SEPARATED:
        SetColorType(separate ? 6 : 4);
        SetColorBits(static_cast<int>(b), static_cast<int>(b), static_cast<int>(b), static_cast<int>(b));
        SetColorValues(1, 2, 3, 4);
        lineBits = separate ? b * w : s * b * w;
        break;
    default:
        return 0;
    }
    // A line longer than any band can hold is left at 0 and refused by the layout check.
    SetDataWidth(lineBits > 0 && lineBits <= MAX_LINE_BITS ? static_cast<int>(lineBits) : 0);

    char* software = nullptr;
    char* description = nullptr;
    TIFFGetField(tif, TIFFTAG_SOFTWARE, &software);
    TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
    // The description is taken as the colour name just for files whose Software tag contains one
    // of these words; elsewhere it can be any free text.
    if ((contains(software, "eltrane") || contains(software, "NETPOUR")) && description)
        SetColorName(description);
    else
        SetColorName("black");

    char* pageName = nullptr;
    TIFFGetField(tif, TIFFTAG_PAGENAME, &pageName);
    SetJobName(pageName ? pageName : Name());

    MapNames(software);
    return 1;
}

// Reads device, setup, copies and job details from the text tags, in one of two forms chosen by
// the Software tag. Both names are cleared first, so a page without the tags does not keep those
// of the page before it.
void CAPageFileTif::MapNames(const char* software)
{
    TIFF* tif = header_.Handle();
    auto& record = GetRecord();
    std::memset(deviceName_, 0, sizeof deviceName_);
    std::memset(setupName_, 0, sizeof setupName_);
    char* target = nullptr;
    TIFFGetField(tif, TIFFTAG_TARGETPRINTER, &target);
    const bool pageStore = upper(software).find("SHEETBANK") != std::string::npos;

    if (!pageStore) {
        if (!target)
            return;
        // This form is labelled but also positional, as in "Device=P1;Setup=S2;Copies=3". A field
        // with the wrong label is skipped without affecting the others, and a swapped order
        // matches nothing.
        const auto fields = split_fields(target, 3);
        std::string_view key;
        std::string_view value;
        if (fields.size() > 0 && scan_key_value(fields[0], key, value) && key_is(key, "Device"))
            set_field(deviceName_, sizeof deviceName_, trim(value));
        if (fields.size() > 1 && scan_key_value(fields[1], key, value) && key_is(key, "Setup") &&
            value.size() < 35)
            set_field(setupName_, sizeof setupName_, trim(value));
        int copies = 0;
        if (fields.size() > 2 && scan_key_value(fields[2], key, value) && key_is(key, "Copies") &&
            scan_int(value, copies))
            record.NoCopies = copies;
        return;
    }

    char* document = nullptr;
    TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &document);
    if (document) {
        // ";"-separated: anything, the job number, the host job id (at most 32 characters).
        const auto fields = split_fields(document, 3);
        int jobNumber = 0;
        size_t used = 0;
        // For "x;123;HOST1" the job number is 123 and the host id HOST1. For "x;123 ;HOST1" the
        // number is still taken, but it ends after 3 of 4 characters, so the id is not. An empty
        // first field stops both.
        if (fields.size() > 1 && !fields[0].empty() && scan_int(fields[1], jobNumber, &used)) {
            record.JobNumber = jobNumber;
            // The id follows only when the number is followed by the next ';' at once.
            if (used == fields[1].size() && fields.size() > 2 && !fields[2].empty())
                SetHostJobID(std::string(fields[2].substr(0, 32)).c_str());
        }
    }
    if (target) {
        const auto fields = split_fields(target, 3);
        // Here the fields carry no labels and are copied untrimmed. The first empty one ends the
        // reading, so a setup name is not taken without a device name.
        if (fields.empty() || fields[0].empty())
            return;
        set_field(deviceName_, sizeof deviceName_, fields[0]);
        if (fields.size() < 2 || fields[1].empty())
            return;
        set_field(setupName_, sizeof setupName_, fields[1]);
        int copies = 0;
        if (fields.size() > 2 && scan_int(fields[2], copies))
            record.NoCopies = 0;
    }
}

// Answers for the directory now selected. With a sub-image selected, it tells whether that one has
// sub-images itself.
int CAPageFileTif::HasView()
{
    TIFF* tif = header_.Handle();
    if (!tif)
        return 0;
    std::lock_guard lock(TiffLock());
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    return TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && count >= 1 ? 1 : 0;
}

// A band of this many lines matches a whole strip, which lets DecodeRows decode straight into it
// when the line lengths agree too.
int CAPageFileTif::GetLinesPerBand()
{
    return static_cast<int>(rowsPerStrip_);
}

void CAPageFileTif::SetImageNegate(int negate)
{
    // The reader inverts the data of a black-is-zero handle.
    const int photometric = photometric_.load();
    if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)
        photometric_ = negate ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    CAPageImage::SetImageNegate(negate);
}

// Returns 0 and leaves the entry unchanged when the page has no palette or the index is outside
// it.
int CAPageFileTif::GetPaletteEntry(short index, PaletteEntry& entry)
{
    TIFF* tif = header_.Handle();
    if (!tif || photometric_ != PHOTOMETRIC_PALETTE || index < 0)
        return 0;
    std::lock_guard lock(TiffLock());
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // The colour map has 2^bits entries, so 4 bits allow 0 to 15. The test for more than 16 bits
    // comes first and keeps the shift within int.
    if (bits > 16 || index >= (1 << bits))
        return 0;
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return 0;
    // The three arrays belong to libtiff, so the values are copied while the lock is held.
    entry.red = red[index];
    entry.green = green[index];
    entry.blue = blue[index];
    return 1;
}

unsigned CAPageFileTif::PSetNumber()
{
    // As "%*[^0-9]%d" reads the setup name: the number after the first run of non-digits.
    const std::string_view name(setupName_, strnlen(setupName_, sizeof setupName_));
    const size_t digit = name.find_first_of("0123456789");
    int number = 0;
    // "SET12A" gives 12. "12" gives the failure value, because at least one non-digit has to come
    // before the number, and so does a name with no digit at all.
    if (digit == 0 || digit == std::string_view::npos || !scan_int(name.substr(digit), number))
        return static_cast<unsigned>(-1);
    return static_cast<unsigned>(number);
}

const char* CAPageFileTif::PSetName()
{
    return setupName_;
}

const char* CAPageFileTif::Destination()
{
    return deviceName_;
}

int CAPageFileTif::IsLastPage()
{
    TIFF* tif = header_.Handle();
    if (!tif)
        return 0;
    std::lock_guard lock(TiffLock());
    uint16_t page = 0;
    uint16_t pages = 0;
    if (!TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages))
        return 0;
    // The page is counted from 0, so page 4 of 5 is the last. A total of 0 never matches, and a
    // missing tag also answers 0.
    return page + 1 == pages ? 1 : 0;
}

// ---------------------------------------------------------------------------------
// Reading

namespace {

// A G4 strip read by the compression library's own decoder, two to three times libtiff's
// speed; kept open across bands, so a strip that spans two is decoded once.
class OwnG4Strip {
public:
    OwnG4Strip() = default;
    OwnG4Strip(const OwnG4Strip&) = delete;
    OwnG4Strip& operator=(const OwnG4Strip&) = delete;
    ~OwnG4Strip() { Close(); }

    // Rows [from, from + rows) of strip `strip` (its coded bytes `data`) into `out`, `stride`
    // bytes apart, each cleared past its `width` pixels. False where the strip is not whole,
    // clean G4 up to the last of those rows (a bad code, the end of the data or EOFB before
    // it): the caller reads those rows with libtiff, so damaged strips fail as they always did.
    bool Read(const uint8_t* data, size_t length, uint32_t strip, uint32_t from, uint32_t rows, int width, uint8_t* out,
              size_t stride)
    {
        const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
        // The decoder only moves forward, and u_->lines is the number of rows it has passed.
        // Another strip or an earlier row therefore means starting again from the first row of the
        // strip.
        if (!u_ || strip != strip_ || from < static_cast<uint32_t>(u_->lines)) {
            Close();
            u_ = Unccitt4_Open_MMapped(data, length, width, static_cast<int>(rowBytes), nullptr);
            if (!u_)
                return false;
            strip_ = strip;
            length_ = length;
            skip_.resize(rowBytes);
        }
        // Rows before `from` depend on each other in G4, so they must be decoded even when another
        // reader took the band they belong to. Each lands in the same scratch line and is dropped.
        while (static_cast<uint32_t>(u_->lines) < from)
            if (!Decoded(1, skip_.data(), 0))
                return false;
        if (!Decoded(rows, out, stride))
            return false;
        if (rowBytes < stride)
            for (uint32_t i = 0; i < rows; ++i)
                std::memset(out + i * stride + rowBytes, 0, stride - rowBytes);
        return true;
    }

private:
    // Decodes the next rows and accepts them only if the full count came back, the line counter
    // moved by the same amount, no error was flagged and no bits beyond the strip's data were
    // used. Otherwise the decoder is closed, so the next Read starts afresh; rows already written
    // are left for the caller to overwrite.
    bool Decoded(uint32_t rows, uint8_t* out, size_t stride)
    {
        const int before = u_->lines;
        const bool clean = Unccitt4_Decode(u_, static_cast<int>(rows), out, static_cast<int>(stride)) ==
                               static_cast<int>(rows) &&
                           u_->lines == before + static_cast<int>(rows) && !u_->error_flag &&
                           uncomp_consumed_bits(u_) <= 8 * static_cast<uint64_t>(length_);
        if (!clean)
            Close();
        return clean;
    }
    void Close()
    {
        if (u_)
            Uncomp_Free(u_);
        u_ = nullptr;
    }

    UNCOMP* u_ = nullptr;
    uint32_t strip_ = 0;
    size_t length_ = 0;
    std::vector<uint8_t> skip_;
};

}  // namespace

// Decodes rows with libtiff on the calling reader's own handle, taking no lock. The strip number
// is derived from the row: at 64 rows per strip, row 130 lies in the strip starting at 128, number
// 2 of its plane, and each further plane adds stripsPerPlane_.
bool CAPageFileTif::DecodeRows(const ITif2Header& header, int plane, uint32_t row, uint32_t rows, uint8_t* out, size_t stride)
{
    TIFF* tif = header.Handle();
    const uint32_t stripStart = row / rowsPerStrip_ * rowsPerStrip_;
    const uint32_t stripRows = std::min(rowsPerStrip_, imageLength_ - stripStart);
    const uint32_t strip = static_cast<uint32_t>(plane) * stripsPerPlane_ + row / rowsPerStrip_;
    // Any error libtiff reports while it decodes fails the rows, whatever it returned.
    const unsigned errors = header.ErrorCount();
    if (row == stripStart && rows == stripRows && scanlineBytes_ == stride) {
        // A whole strip of rows as long as the band's lines: straight into the band.
        const tmsize_t size = static_cast<tmsize_t>(scanlineBytes_ * rows);
        return TIFFReadEncodedStrip(tif, strip, out, size) == size && header.ErrorCount() == errors;
    }
    // Row by row: libtiff goes on from the row it stopped at, so a strip that spans bands
    // of one reader is decoded once.
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* line = out + static_cast<size_t>(i) * stride;
        if (TIFFReadScanline(tif, line, row + i, static_cast<uint16_t>(plane)) < 0 || header.ErrorCount() != errors)
            return false;
        if (scanlineBytes_ < stride)
            std::memset(line + scanlineBytes_, 0, stride - scanlineBytes_);
    }
    return true;
}

// Delivers bands until the sink has none left, something fails or the image ends. It returns 0
// just for the reader that delivers the last rows and calls EndOfData; a reader that runs out of
// bands returns 1 without having failed.
unsigned CAPageFileTif::ReaderThread()
{
    CAPageImageSink* sink = OutputDevice();
    if (tiled_) {
        Fail(platform::ERROR_NOT_SUPPORTED);
        return 1;
    }
    const uint8_t* file = nullptr;
    const int view = FileMap().MapViewOfFile(&file, 0, static_cast<size_t>(FileSize()));
    if (view < 0) {
        Fail(FileMap().GetLastError());
        return 1;
    }
    ITif2Header own;
    if (!own.OpenFrom(header_, directoryOffset_, file, FileSize())) {
        FileMap().UnmapViewOfFile(view);
        Fail(ERROR_INVALID_DATA);
        return 1;
    }

    const size_t stride = static_cast<size_t>(GetDataWidth()) / 8;
    const int linesPerBand = sink->LinesPerBand();
    // Word order matters for 1-bit data alone, and the swap is made when the sink is not
    // big-endian.
    const bool swap = bitsPerSample_ == 1 && !sink->IsBigEndian();
    OwnG4Strip g4;
    unsigned result = 1;
    if (linesPerBand <= 0 ||
        static_cast<uint64_t>(linesPerBand) * stride * static_cast<uint64_t>(planes_) > sink->GetBandSize()) {
        Fail(platform::ERROR_INSUFFICIENT_BUFFER);
    } else if (scanlineBytes_ > stride) {
        // The page's line was made narrower than the file's rows since the file was
        // opened (a device completes the page's header): a row would not fit its line.
        Fail(ERROR_INVALID_DATA);
    } else {
        for (;;) {
            int bandNumber = 0;
            int bandLines = 0;
            auto* band = static_cast<uint8_t*>(sink->GetFreeBuffer(&bandNumber, &bandLines));
            if (!band)
                break;  // stopped, or every band of the page is taken
            // Band numbers count from 0 in steps of linesPerBand: at 128 lines, band 25 starts at
            // row 3200. The product is 64-bit, so it is compared with the image length before it
            // is narrowed.
            const uint64_t first = static_cast<uint64_t>(linesPerBand) * static_cast<uint64_t>(bandNumber);
            if (first >= imageLength_) {
                Fail(platform::ERROR_INVALID_PARAMETER);  // the page record was made longer than the image
                break;
            }
            const auto firstRow = static_cast<uint32_t>(first);
            // The last band may be short: with 3300 rows, the band starting at 3200 holds 100.
            const uint32_t n = std::min(static_cast<uint32_t>(linesPerBand), imageLength_ - firstRow);
            uint32_t failure = 0;
            for (int plane = 0; plane < planes_ && !failure; ++plane) {
                // Planes are packed by the rows present, n, and not by linesPerBand, so a short
                // last band has no gap between its planes.
                uint8_t* planeStart = band + static_cast<size_t>(plane) * n * stride;
                for (uint32_t row = firstRow; row < firstRow + n && !failure;) {
                    const uint32_t strip = static_cast<uint32_t>(plane) * stripsPerPlane_ + row / rowsPerStrip_;
                    int last = 0;
                    const CAPageFileSegment* segment = GetSegment(static_cast<int>(strip), &last);
                    // A strip past the end of the file is a read error, never a read.
                    if (!segment || uint64_t{segment->offset} + segment->length > FileSize()) {
                        failure = platform::ERROR_HANDLE_EOF;
                        break;
                    }
                    // Each pass stops at the end of the strip or of the band, whichever comes
                    // first. At 64 rows per strip, a band of rows 100 to 199 is read as 28 rows of
                    // strip 1, all 64 of strip 2 and 8 of strip 3.
                    const uint32_t rows = std::min(rowsPerStrip_ - row % rowsPerStrip_, firstRow + n - row);
                    uint8_t* out = planeStart + size_t{row - firstRow} * stride;
                    // The faster decoder is tried first where the page allows it. If it refuses,
                    // libtiff decodes the same rows again into the same place, and only its
                    // refusal fails the band.
                    const bool decoded =
                        (ownG4_ && g4.Read(file + segment->offset, segment->length, strip, row % rowsPerStrip_, rows,
                                           imageWidth_, out, stride)) ||
                        DecodeRows(own, plane, row, rows, out, stride);
                    if (!decoded)
                        failure = ERROR_INVALID_DATA;
                    row += rows;
                }
            }
            if (failure) {
                Fail(failure);
                break;
            }
            const size_t lines = static_cast<size_t>(n) * static_cast<size_t>(planes_);
            const size_t bytes = lines * stride;
            if (photometric_ == PHOTOMETRIC_MINISBLACK && bitsPerSample_ == 1 && scanlineBytes_ == stride) {
                // Rows that fill their lines are inverted as one: right of the image width
                // the lines are cleared below.
                InvertBytes(band, bytes);
            } else if (photometric_ == PHOTOMETRIC_MINISBLACK && (bitsPerSample_ == 1 || bitsPerSample_ == 8)) {
                // Only the row is inverted: the bytes past it stay white.
                for (size_t line = 0; line < lines; ++line)
                    InvertBytes(band + line * stride, scanlineBytes_);
            }
            // Inversion comes before this step and clearing after it, since inversion can turn the
            // padding black. ClearBeyondWidth is told whether the words were swapped, because that
            // decides which bits lie beyond the width.
            if (swap)
                SwapWords(band, bytes);
            // Right of the image width a 1-bit line is white, whatever the file stored there.
            if (bitsPerSample_ == 1)
                ClearBeyondWidth(band, lines, stride, static_cast<uint32_t>(std::max(0, GetImageWidth())), !swap);
            // The sink is given the rows per plane, not the total over all planes.
            sink->PutDataBuffer(band, static_cast<int>(n));
            if (firstRow + n >= imageLength_) {
                sink->EndOfData();
                result = 0;
                break;
            }
        }
    }
    // The handle reads from the mapped file, so it is closed before the view is released.
    own.Close();
    FileMap().UnmapViewOfFile(view);
    return result;
}

}  // namespace vq::harness
