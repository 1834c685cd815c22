/*
 * Streams images into a TIFF page file: start writes a provisional header, the write calls push
 * pixel lines through a fresh encoder for each strip, and finish patches the header kept in memory
 * and writes it again over the first. An embedded view and its thumbnail are appended behind the
 * page, each at the offset the image before it recorded, so images must be finished in that order.
 * Lines of a view also feed scalers whose output a nested writer stores as the thumbnail. Once
 * error_ is set, later write, close and finish calls return it at once. The free functions at the
 * end put the TIFF behind an existing EPS file.
 */
#include "plugins/sheetbank/tiff_writer.h"

#include "ccitt.h"
#include "io-callback.h"
#include "platform/page_identity.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/line_bytes.h"
#include "plugins/sheetbank/output_file.h"
#include "plugins/sheetbank/scale_engine.h"
#include "plugins/sheetbank/strip_encoders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace vq::sheetbank {

using platform::ERROR_DISK_FULL;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_NOT_ENOUGH_MEMORY;
using platform::ERROR_SUCCESS;

namespace {

// TIFF field type codes, which fix the size of one element: 1 byte for ASCII, 2 for SHORT, 4 for
// LONG and 8 for RATIONAL.
constexpr uint16_t TYPE_ASCII = 2;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_RATIONAL = 5;

constexpr uint8_t EPS_MAGIC[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr size_t EPS_HEADER_BYTES = 32;
// More than the header is read, but only the first EPS_HEADER_BYTES are interpreted and kept.
constexpr size_t EPS_READ_BYTES = 256;

// Storing byte by byte, low byte first, gives little-endian output on any host and needs no
// alignment: 0x1234 becomes 34 12.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bytes a string takes out of line: its length plus the terminating NUL, rounded up to 4. Three
// characters need 4 bytes, four characters need 8.
uint32_t text_room(const std::string& s)
{
    return static_cast<uint32_t>((s.size() + 4) / 4 * 4);
}

// Formats twice, first to measure and then to fill a string of exactly that size. A formatting
// error gives a negative length, which becomes an empty string.
std::string format(const char* fmt, auto... args)
{
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    // The extra byte lets snprintf put its NUL on the terminator the string already owns.
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

// Matches the four process colours without regard to case; any other separation name, such as a
// spot colour, is returned unchanged.
std::string plate_name(const std::string& separation)
{
    static const struct {
        const char* name;
        const char* letter;
    } plates[] = {{"cyan", "C"}, {"magenta", "M"}, {"yellow", "Y"}, {"black", "K"}};
    for (const auto& p : plates)
        if (strcasecmp(separation.c_str(), p.name) == 0)
            return p.letter;
    return separation;
}

}  // namespace

uint16_t tiff_compression(const std::string& compress, int32_t bits)
{
    uint16_t c = TIFF_COMPRESSION_NONE;
    if (compress == "CCITT Group 4" || compress == "Optimized for Text")
        c = TIFF_COMPRESSION_G4;
    else if (compress == "Packbits" || compress == "Optimized for Images")
        c = TIFF_COMPRESSION_PACKBITS;
    // Group 4 codes only bilevel pixels, so a deeper image falls back to PackBits: "Optimized for
    // Text" at 8 bits gives PackBits, at 1 bit Group 4.
    if (bits > 1 && c == TIFF_COMPRESSION_G4)
        c = TIFF_COMPRESSION_PACKBITS;
    return c;
}

// A null name is accepted, and start then treats it as an empty format name.
bool TiffWriter::accepts(const char* formatName)
{
    return !formatName || std::strcmp(formatName, "TIF - multiple tiles") != 0;
}

// Receives scaled rows for one plane. The plane pointer and stride are filled in only after the
// scaler exists, because the thumbnail's size comes from creating it, so no row may be delivered
// before start has set them.
struct TiffWriter::ThumbnailSink {
    std::vector<uint8_t>* plane;
    size_t stride;
    static int deliver(int32_t row, int32_t width, const uint8_t* bytes, void* context)
    {
        auto* self = static_cast<ThumbnailSink*>(context);
        std::memcpy(self->plane->data() + static_cast<size_t>(row) * self->stride, bytes, static_cast<size_t>(width));
        return 1;
    }
};

TiffWriter::TiffWriter() = default;

// Cleans up a strip left open by an error. The encoder goes first because it was opened on the
// callback block and may still write through it while closing.
TiffWriter::~TiffWriter()
{
    if (g4_)
        CCitt4_Close(g4_);
    if (block_)
        dispose_callback_block(block_);
}

uint32_t TiffWriter::start(OutputFile& file, const ImageInfo& image, const char* formatName,
                           const PageFileSettings& settings)
{
    open_sink(file, settings.offsetLimit);
    image_ = image;
    settings_ = settings;
    formatName_ = formatName ? formatName : "";
    file.status = {};
    if (!accepts(formatName_.c_str()))
        return fail(platform::ERROR_NOT_SUPPORTED);
    // Chunky bilevel images must have one sample, while planar ones may have up to four, since
    // each plane is then stored as its own bilevel line.
    if (image.width <= 0 || image.height <= 0 || image.samples <= 0 || image.samples > 4 ||
        (image.bits != 1 && image.bits != 2 && image.bits != 4 && image.bits != 8 && image.bits != 16) ||
        (image.bits == 1 && image.layout == LAYOUT_CHUNKY && image.samples != 1))
        return fail(ERROR_INVALID_PARAMETER);

    // Compression and layout.
    compression_ = tiff_compression(settings.compress, image.bits);
    pecom_ = formatName_ == "PECOM TIF file";
    // This format is stored uncompressed whatever the settings ask for.
    if (pecom_)
        compression_ = TIFF_COMPRESSION_NONE;
    const bool planar = image.layout == LAYOUT_PRESEPARATED || image.layout == LAYOUT_PLANAR;
    const int32_t rowsPerBand = image.rowsPerBand > 0 ? image.rowsPerBand : image.height;
    if (formatName_ == "TIF - multiple strips" && image.height > rowsPerBand)
        layout_ = 1;
    else
        layout_ = planar ? 1 : 0;
    planes_ = planar ? static_cast<uint32_t>(image.samples) : 1;
    // Rounds up so that a short last band gets its own strip. With height 1000 and 300 rows per
    // band there are 4 strips per plane, the last of 100 rows; four planes make 16.
    stripsPerPlane_ = layout_ == 0 ? 1 : static_cast<uint32_t>((image.height + rowsPerBand - 1) / rowsPerBand);
    strips_ = planes_ * stripsPerPlane_;
    // A planar line holds one sample per pixel, a chunky line all of them.
    rowBytes_ = stored_line_bytes(static_cast<uint32_t>(image.width), planar ? 1 : static_cast<uint32_t>(image.samples),
                                  static_cast<uint32_t>(image.bits));
    row_.assign(rowBytes_ + 8, 0);

    // File mode 2: the first image of the file may go in as an EPS file's preview. The view
    // and its thumbnail follow in the same TIFF, from the same base.
    const bool laterImage = formatName_ == "Embedded" || formatName_ == "thumbnail";
    // Only the first image may move the file's base; the view and thumbnail must keep it, or their
    // offsets would no longer count from the same TIFF start.
    if (file.fileMode == 2 && !laterImage) {
        if (const uint32_t e = begin_eps_preview(file))
            return fail(e);
    }
    hasSubimage_ = settings.viewFormat == "Embedded" && formatName_ != "thumbnail";
    // A later image starts at the current end of the file, which is the offset the preceding image
    // stored in its SubIFD entry when it finished.
    imageOffset_ = laterImage ? file.file_length() : 0;
    // TIFF requires a directory to begin on an even offset. The 16-byte padding in finish provides
    // that for the images that follow.
    if (imageOffset_ % 2 != 0)
        return fail(ERROR_INVALID_PARAMETER);

    // An embedded view keeps its thumbnail: one engine per plane over 8-bit view lines.
    if (formatName_ == "Embedded" && hasSubimage_) {
        ImageInfo plane = image;
        plane.samples = 1;
        plane.layout = LAYOUT_CHUNKY;
        plane.wordsPerLine = (image.width + 3) / 4;
        plane.viewQuality = QUALITY_ACCURATE;
        // Only 8-bit views get a thumbnail. If one plane's scaler cannot be created, those already
        // made are dropped as well, so the thumbnail has every plane or does not exist.
        for (uint32_t k = 0; image.bits == 8 && k < planes_; ++k) {
            auto sink = std::make_unique<ThumbnailSink>();
            auto scaler = Scaler::create(plane, &thumbnail_, image.xResolution / 8.0, false,
                                         &ThumbnailSink::deliver, sink.get());
            if (!scaler) {
                thumbnailScalers_.clear();
                thumbnailSinks_.clear();
                break;
            }
            thumbnailScalers_.push_back(std::move(scaler));
            thumbnailSinks_.push_back(std::move(sink));
        }
        // Rows are padded to whole 32-bit words, because write_thumbnail hands these buffers to
        // write_planes with a stride in words. A width of 101 gives 104 bytes, or 26 words.
        const size_t stride = (static_cast<size_t>(thumbnail_.width) + 3) / 4 * 4;
        thumbnailPlanes_.resize(thumbnailScalers_.size());
        for (size_t k = 0; k < thumbnailScalers_.size(); ++k) {
            thumbnailPlanes_[k].assign(stride * static_cast<size_t>(thumbnail_.height), 0);
            thumbnailSinks_[k]->plane = &thumbnailPlanes_[k];
            thumbnailSinks_[k]->stride = stride;
        }
        // Without a thumbnail nothing follows the view: it gets no SubIFDs.
        hasSubimage_ = !thumbnailScalers_.empty();
    }

    if (const uint32_t e = build_header())
        return fail(e);
    if (const uint32_t e = write_header())
        return e;
    // The host reads the page's identity from the header once the page is open.
    if (imageOffset_ == 0 && !settings.pageIdentity.empty())
        if (const uint32_t e = file.seek(false, static_cast<int64_t>(file.current_position())))
            return fail(e);
    stripStart_ = file.current_position();

    // A single strip stays open from here until close or finish; with layout 1 each band opens and
    // closes its own strips.
    if (layout_ == 0)
        return begin_strip();
    return ERROR_SUCCESS;
}

// Collects the directory entries, places values too long for an entry behind the directory, then
// serialises both into header_. Strip offsets, byte counts and the SubIFD offset are left zero and
// patched later, so the header's size must not change after this.
uint32_t TiffWriter::build_header()
{
    const ImageInfo& im = image_;
    const bool indexed = settings_.firstColorBits == -6;
    const auto samples = static_cast<uint32_t>(im.samples);

    std::string documentName = format("%s;%d;%s", settings_.jobName.c_str(), settings_.jobNumber,
                                      settings_.hostJobId.c_str());
    std::string pageName = format("%d. %s(%s)", settings_.pageNumber, settings_.jobName.c_str(),
                                  plate_name(settings_.separationName).c_str());
    if (pecom_) {
        char a[17] = {}, b[17] = {}, c[17] = {};
        // Each part must be non-empty, and the first two at most 16 characters, or the match
        // fails. "1234/front/cyan" gives document name "1234" and page name "front/cyan"; other
        // names take the fallback.
        if (std::sscanf(settings_.jobName.c_str(), "%16[^/]/%16[^/]/%16[^/]", a, b, c) == 3) {
            documentName = a;
            pageName = format("%s/%s", b, c);
        } else {
            documentName = settings_.jobName.substr(0, 16);
            pageName = settings_.jobName;
        }
    }
    const std::string& description = settings_.separationName;
    const std::string software = TIFF_SOFTWARE;
    const std::string target = format("%s;%s", settings_.majorDevice.c_str(), settings_.minorDevice.c_str());

    // The strings must be final by now, since their lengths enter the sum. The last term is room
    // for two arrays of 4 bytes per strip, offsets and counts.
    uint64_t size = 422 + (pecom_ ? 16 : 0) + (indexed ? 6ull << im.bits : 0) + 2ull * samples +
                    text_room(software) + text_room(description) + text_room(target) + text_room(pageName) +
                    text_room(documentName) + 8ull * strips_;
    const uint64_t sector = file_->sectorSize ? file_->sectorSize : DEFAULT_SECTOR_SIZE;
    // Rounding up to whole sectors makes the strip data of the first image begin on a sector
    // boundary: 900 bytes become 1024 with 512-byte sectors.
    size = (size + sector - 1) / sector * sector;
    if (size > 0x7FFFFFFF)
        return ERROR_NOT_ENOUGH_MEMORY;
    headerSize_ = static_cast<uint32_t>(size);
    header_.assign(headerSize_, 0);

    // Out-of-line values follow the room for 30 entries.
    const uint64_t ifd = imageOffset_ == 0 ? 8 : imageOffset_;
    // A directory of 30 entries takes 2 + 12 * 30 + 4 = 366 bytes, rounded here to 368; the first
    // image adds the 8-byte file header, giving 376.
    uint64_t next = imageOffset_ == 0 ? 376 : imageOffset_ + 368;
    bool overflow = false;
    // Copies a value into the header and returns its offset as the TIFF counts it, from the start
    // of the TIFF, whereas header_ is indexed from imageOffset_. A value that does not fit sets
    // overflow, which is checked once after all entries are made.
    const auto place = [&](const void* data, size_t bytes, bool text) -> uint32_t {
        const uint64_t at = next;
        const size_t room = text ? (bytes + 3) / 4 * 4 : bytes;
        if (at + room - imageOffset_ > headerSize_ || at + room > PAGE_FILE_OFFSET_LIMIT) {
            overflow = true;
            return 0;
        }
        std::memcpy(header_.data() + (at - imageOffset_), data, bytes);
        next += room;
        return static_cast<uint32_t>(at);
    };
    // The count includes the NUL, so strings of up to three characters are stored inside the entry
    // itself.
    const auto text = [&](uint16_t tag, const std::string& s) {
        const auto count = static_cast<uint32_t>(s.size() + 1);
        Entry e{tag, TYPE_ASCII, count, 0};
        if (count <= 4)
            std::memcpy(&e.value, s.c_str(), count);  // little-endian bytes in place
        else
            e.value = place(s.c_str(), count, true);
        entries_.push_back(e);
    };
    const auto value = [&](uint16_t tag, uint16_t type, uint32_t v) {
        entries_.push_back(Entry{tag, type, 1, v});
    };
    const auto rational = [&](uint16_t tag, uint32_t numerator) {
        uint8_t r[8];
        put32(r, numerator);
        put32(r + 4, 1);
        entries_.push_back(Entry{tag, TYPE_RATIONAL, 1, place(r, 8, false)});
    };
    // Reserves a zeroed array to be filled strip by strip. A single strip needs no array, as its
    // number sits in the entry. The returned index stays valid because entries are only appended.
    const auto strip_array = [&](uint16_t tag) {
        Entry e{tag, TYPE_LONG, strips_, 0};
        if (strips_ > 1) {
            std::vector<uint8_t> zeros(4ull * strips_, 0);
            e.value = place(zeros.data(), zeros.size(), false);
        }
        entries_.push_back(e);
        return static_cast<int>(entries_.size() - 1);
    };

    entries_.clear();
    // Entries must be added in ascending tag order, as TIFF demands; a new tag belongs at its
    // numeric place, not at the end.
    value(254, TYPE_LONG, 0);
    value(256, TYPE_LONG, static_cast<uint32_t>(im.width));
    value(257, TYPE_LONG, static_cast<uint32_t>(im.height));
    {
        Entry e{258, TYPE_SHORT, samples, 0};
        std::vector<uint8_t> bps(2ull * samples);
        for (uint32_t i = 0; i < samples; ++i)
            put16(bps.data() + 2 * i, static_cast<uint16_t>(im.bits));
        // Up to two SHORTs fit in the entry: two 8-bit samples give 0x00080008. Three or more need
        // at least 6 bytes and go out of line.
        if (samples <= 2)
            e.value = uint32_t{bps[0]} | uint32_t{bps[1]} << 8 | (samples == 2 ? uint32_t{bps[2]} << 16 : 0u);
        else
            e.value = place(bps.data(), bps.size(), false);
        entries_.push_back(e);
    }
    value(259, TYPE_SHORT, compression_);
    // Four samples are CMYK and three RGB. For a single sample without a palette, 1 means zero is
    // black and 0 means zero is white; the PECOM format turns the meaning of negate around.
    uint16_t photometric;
    if (samples == 4)
        photometric = 5;
    else if (samples == 3)
        photometric = 2;
    else if (indexed)
        photometric = 3;
    else
        photometric = (im.negate != 0) != pecom_ ? 1 : 0;
    value(262, TYPE_SHORT, photometric);
    if (compression_ == TIFF_COMPRESSION_G4)
        value(266, TYPE_SHORT, 1);
    text(269, documentName);
    text(270, description);
    if (pecom_)
        text(272, "Z");
    offsetsEntry_ = strip_array(273);
    value(277, TYPE_SHORT, samples);
    value(278, TYPE_LONG, static_cast<uint32_t>(layout_ == 0 ? im.height : std::max(im.rowsPerBand, 1)));
    countsEntry_ = strip_array(279);
    // Converts dots per inch to dots per centimetre, rounded up: 300 becomes 119. The resolution
    // unit written below switches to centimetres to match.
    const auto pecom_resolution = [](int32_t r) {
        return static_cast<uint32_t>(std::ceil(r * 0.39370078740157477));
    };
    rational(282, pecom_ ? pecom_resolution(im.xResolution) : static_cast<uint32_t>(im.xResolution));
    rational(283, pecom_ ? pecom_resolution(im.yResolution) : static_cast<uint32_t>(im.yResolution));
    if (planes_ > 1 || im.layout == LAYOUT_PLANAR || im.layout == LAYOUT_PRESEPARATED)
        value(284, TYPE_SHORT, 2);
    text(285, pageName);
    if (compression_ == TIFF_COMPRESSION_G4)
        value(293, TYPE_LONG, 2);
    value(296, TYPE_SHORT, pecom_ ? 3 : 2);
    // Two SHORTs in one value: the zero-based page number in the low half and a total of 0,
    // meaning unknown, in the high half. finish replaces both.
    entries_.push_back(Entry{297, TYPE_SHORT, 2, static_cast<uint32_t>(static_cast<uint16_t>(settings_.pageNumber - 1))});
    pageNumberEntry_ = static_cast<int>(entries_.size() - 1);
    text(305, software);
    if (indexed) {
        const uint32_t colours = 1u << im.bits;
        // TIFF stores all reds, then all greens, then all blues. The first 216 colours form a 6 x
        // 6 x 6 cube, the rest are full white: index 100 has digits 2, 4, 4 and so 0x6666, 0xCCCC,
        // 0xCCCC.
        std::vector<uint8_t> map(6ull * colours);
        for (uint32_t i = 0; i < colours; ++i) {
            uint16_t r = 0xFFFF, g = 0xFFFF, b = 0xFFFF;
            if (i < 216) {
                r = static_cast<uint16_t>(i / 36 * 0x3333);
                g = static_cast<uint16_t>(i / 6 % 6 * 0x3333);
                b = static_cast<uint16_t>(i % 6 * 0x3333);
            }
            put16(map.data() + 2 * i, r);
            put16(map.data() + 2 * (colours + i), g);
            put16(map.data() + 2 * (2 * colours + i), b);
        }
        entries_.push_back(Entry{320, TYPE_SHORT, 3 * colours, place(map.data(), map.size(), false)});
    }
    // Zero is a placeholder; close and finish store the padded end of the file, where the next
    // image's directory will start.
    if (hasSubimage_) {
        value(330, TYPE_LONG, 0);
        subimageEntry_ = static_cast<int>(entries_.size() - 1);
    }
    text(337, target);
    if (pecom_) {
        std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(settings_.separationLetter))));
        // One letter, 14 blanks and the NUL make the 16 bytes counted for this format in the
        // header size.
        letter.append(14, ' ');
        text(34017, letter);
    }
    // More entries than the reserved room holds would overwrite the out-of-line values behind it,
    // so this is checked before anything is serialised.
    if (overflow || entries_.size() > TIFF_MAX_ENTRIES)
        return ERROR_INVALID_PARAMETER;

    uint8_t* h = header_.data();
    if (imageOffset_ == 0) {
        h[0] = 'I';
        h[1] = 'I';
        put16(h + 2, 42);
        put32(h + 4, 8);
    }
    uint8_t* d = h + (ifd - imageOffset_);
    put16(d, static_cast<uint16_t>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
        uint8_t* e = d + 2 + 12 * i;
        put16(e, entries_[i].tag);
        put16(e + 2, entries_[i].type);
        put32(e + 4, entries_[i].count);
        put32(e + 8, entries_[i].value);
    }
    put32(d + 2 + 12 * entries_.size(), 0);  // no next IFD
    // The page's identity in the directory's room that no entry takes, which readers skip.
    const std::string identity = platform::page_identity_field(settings_.pageIdentity);
    // Written only if the directory, including its 4-byte link to the next one, ends before the
    // identity's position. Later images are left out because that position counts from the start
    // of the file.
    if (imageOffset_ == 0 && !identity.empty() && ifd + 2 + 12 * entries_.size() + 4 <= platform::TIFF_PAGE_IDENTITY_AT)
        std::memcpy(h + platform::TIFF_PAGE_IDENTITY_AT, identity.data(), identity.size());
    return ERROR_SUCCESS;
}

// Position within header_, not in the file: the first image has the 8-byte file header ahead of
// its directory, later ones have none. Entry 3 of the first image lies at 8 + 2 + 36 = 46.
size_t TiffWriter::entry_position(int index) const
{
    const uint64_t ifd = imageOffset_ == 0 ? 8 : imageOffset_;
    return static_cast<size_t>(ifd - imageOffset_) + 2 + 12 * static_cast<size_t>(index);
}

// Changes the entry list and the serialised header together; the value field is 8 bytes into an
// entry. It must not be called after finish has released header_.
void TiffWriter::set_entry_value(int index, uint32_t value)
{
    entries_[static_cast<size_t>(index)].value = value;
    put32(header_.data() + entry_position(index) + 8, value);
}

// With several strips the two entries hold the offsets of their arrays, which were given as TIFF
// positions and are turned back into header_ indices here.
void TiffWriter::set_strip(uint32_t index, uint32_t offset, uint32_t count)
{
    if (strips_ == 1) {
        set_entry_value(offsetsEntry_, offset);
        set_entry_value(countsEntry_, count);
        return;
    }
    put32(header_.data() + (entries_[static_cast<size_t>(offsetsEntry_)].value - imageOffset_) + 4 * index, offset);
    put32(header_.data() + (entries_[static_cast<size_t>(countsEntry_)].value - imageOffset_) + 4 * index, count);
}

// Used for the first write and for each rewrite. It leaves the position just behind the header, so
// close and finish must seek back to the end before more data is written.
uint32_t TiffWriter::write_header()
{
    OutputFile& f = *file_;
    if (imageOffset_ + headerSize_ > settings_.offsetLimit)
        return fail(ERROR_DISK_FULL);
    if (f.current_position() != imageOffset_) {
        if (const uint32_t e = f.seek(false, static_cast<int64_t>(imageOffset_)))
            return fail(e);
    }
    if (f.write(header_.data(), 1, headerSize_) != headerSize_)
        return fail(f.last_error() ? f.last_error() : ERROR_DISK_FULL);
    return ERROR_SUCCESS;
}

// TIFF strips are decoded independently, so each gets a new encoder with no state from the one
// before.
uint32_t TiffWriter::begin_strip()
{
    stripStart_ = file_->current_position();
    const auto width = static_cast<uint32_t>(image_.width);
    // Stored bilevel rows end on a byte boundary: a width of 1001 pixels is passed on as 1008
    // bits.
    const uint32_t rowBits = (width + 7) / 8 * 8;
    switch (compression_) {
    case TIFF_COMPRESSION_G4:
        // Lines of 65536 bits or more go to the separate wide encoder; narrower ones use the
        // callback-based codec.
        if (static_cast<uint64_t>(image_.width) * image_.bits < 65536) {
            block_ = make_sink_block();
            if (!block_)
                return fail(ERROR_NOT_ENOUGH_MEMORY);
            g4_ = CCitt4_Open_Callback(block_, nullptr, 4096, static_cast<int>(width), static_cast<int>(rowBits),
                                       nullptr);
            if (!g4_)
                return fail(ERROR_NOT_ENOUGH_MEMORY);
        } else {
            wideG4_ = WideG4Encoder::create(G4_BUFFER_SIZE, width, rowBits, &EncoderSink::sink_write, sink());
            if (!wideG4_)
                return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        break;
    case TIFF_COMPRESSION_PACKBITS:
        packBits_ = PackBitsEncoder::create(static_cast<uint32_t>(rowBytes_), &EncoderSink::sink_write, sink());
        if (!packBits_)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        break;
    default:
        break;
    }
    stripOpen_ = true;
    return ERROR_SUCCESS;
}

uint32_t TiffWriter::write_strip_line(const uint8_t* row)
{
    int r = 0;
    switch (compression_) {
    case TIFF_COMPRESSION_G4:
        r = g4_ ? (CCitt4_Encode(g4_, 1, row, static_cast<int>(rowBytes_)) < 0 ? -1 : 0) : wideG4_->encode(1, row);
        break;
    case TIFF_COMPRESSION_PACKBITS:
        r = packBits_->encode(row);
        break;
    default:
        r = sink_write(row, 1, rowBytes_, sink()) == rowBytes_ ? 0 : -1;
        break;
    }
    // The error recorded by the sink is the most specific, then the file's own; a full disk is
    // assumed when neither has one.
    if (r < 0)
        return fail(error_ ? error_ : (file_->last_error() ? file_->last_error() : ERROR_DISK_FULL));
    return ERROR_SUCCESS;
}

// Does nothing when no strip is open, which lets finish follow close, or follow bands that have
// already closed their strips.
uint32_t TiffWriter::end_strip(uint32_t index)
{
    if (!stripOpen_)
        return ERROR_SUCCESS;
    stripOpen_ = false;
    bool ok = true;
    if (g4_) {
        ok = CCitt4_Close(g4_) == 1;
        g4_ = nullptr;
    }
    if (block_) {
        dispose_callback_block(block_);
        block_ = nullptr;
    }
    if (wideG4_) {
        // The close call stands before ok so that it runs even after an earlier failure.
        ok = wideG4_->close() == 0 && ok;
        wideG4_.reset();
    }
    if (packBits_) {
        ok = packBits_->close() == 0 && ok;
        packBits_.reset();
    }
    if (!ok || error_)
        return fail(error_ ? error_ : ERROR_DISK_FULL);
    // The end is taken only after the encoders are closed, since closing may still write their
    // last bytes. A strip from 4096 to 5000 is recorded as offset 4096, count 904.
    const uint64_t end = file_->current_position();
    set_strip(index, static_cast<uint32_t>(stripStart_), static_cast<uint32_t>(end - stripStart_));
    return ERROR_SUCCESS;
}

// Bilevel words are repacked into row_, while deeper lines are copied as they are, so the source
// line must hold at least rowBytes_ bytes.
uint32_t TiffWriter::put_line(const uint32_t* line)
{
    if (image_.bits == 1)
        store_bilevel_line(line, static_cast<uint32_t>(image_.width), row_.data());
    else
        std::memcpy(row_.data(), line, rowBytes_);
    return write_strip_line(row_.data());
}

// Does nothing for a plane without a scaler, so callers need not ask whether a thumbnail is being
// made.
void TiffWriter::feed_thumbnail(int plane, const uint32_t* line)
{
    if (static_cast<size_t>(plane) < thumbnailScalers_.size())
        thumbnailScalers_[static_cast<size_t>(plane)]->feed(line);
}

uint32_t TiffWriter::write_line(const uint32_t* line)
{
    if (error_)
        return error_;
    if (layout_ != 0 || !stripOpen_ || planes_ != 1)
        return fail(ERROR_INVALID_PARAMETER);
    if (linesWritten_ >= image_.height)
        return fail(ERROR_INVALID_PARAMETER);
    if (const uint32_t e = put_line(line))
        return e;
    feed_thumbnail(0, line);
    ++linesWritten_;
    return ERROR_SUCCESS;
}

// For a single strip the band is split into lines and may have any height. Otherwise it becomes
// one strip, and its line count must fit the layout fixed by start.
uint32_t TiffWriter::write_band(const uint32_t* band, int32_t lines)
{
    if (error_)
        return error_;
    if (!band || lines <= 0)
        return ERROR_SUCCESS;
    const size_t words = static_cast<size_t>(image_.wordsPerLine);
    if (layout_ == 0) {
        for (int32_t i = 0; i < lines; ++i)
            if (const uint32_t e = write_line(band + words * static_cast<size_t>(i)))
                return e;
        return ERROR_SUCCESS;
    }
    if (planes_ != 1)
        return fail(ERROR_INVALID_PARAMETER);
    // Only the last band may be short, because the header states one row count for all strips. For
    // height 1000 and 300 rows per band the calls must bring 300, 300, 300 and 100 lines.
    if (stripRow_ >= stripsPerPlane_ || linesWritten_ + lines > image_.height ||
        (lines != image_.rowsPerBand && linesWritten_ + lines != image_.height))
        return fail(ERROR_INVALID_PARAMETER);
    if (const uint32_t e = begin_strip())
        return e;
    for (int32_t i = 0; i < lines; ++i) {
        const uint32_t* line = band + words * static_cast<size_t>(i);
        if (const uint32_t e = put_line(line))
            return e;
        feed_thumbnail(0, line);
    }
    if (const uint32_t e = end_strip(stripRow_))
        return e;
    ++stripRow_;
    linesWritten_ += lines;
    return ERROR_SUCCESS;
}

// Writes the same band of every plane, one strip each, and counts its lines only once.
uint32_t TiffWriter::write_planes(int32_t lines, const uint32_t* const planes[4], int32_t stride)
{
    if (error_)
        return error_;
    if (lines <= 0)
        return ERROR_SUCCESS;
    if (layout_ != 1 || planes_ < 1 || stripRow_ >= stripsPerPlane_ || linesWritten_ + lines > image_.height ||
        (lines != image_.rowsPerBand && linesWritten_ + lines != image_.height))
        return fail(ERROR_INVALID_PARAMETER);
    for (uint32_t k = 0; k < planes_; ++k) {
        if (const uint32_t e = begin_strip())
            return e;
        for (int32_t i = 0; i < lines; ++i) {
            const uint32_t* line = planes[k] + static_cast<size_t>(stride) * static_cast<size_t>(i);
            if (const uint32_t e = put_line(line))
                return e;
            feed_thumbnail(static_cast<int>(k), line);
        }
        // The arrays list all strips of plane 0, then those of plane 1 and so on, though the data
        // lies in the file band by band. With 4 strips per plane, band 1 of plane 2 has index 2 *
        // 4 + 1 = 9.
        if (const uint32_t e = end_strip(k * stripsPerPlane_ + stripRow_))
            return e;
    }
    ++stripRow_;
    linesWritten_ += lines;
    return ERROR_SUCCESS;
}

// Appends zeros at the end of the file up to the next multiple, which may not exceed 16, the size
// of the zero buffer. A length of 1000 gets 8 bytes; 1008 is already aligned and gets none.
uint32_t TiffWriter::pad_to(uint64_t multiple)
{
    static const uint8_t zeros[16] = {};
    const uint64_t end = file_->file_length();
    if (file_->current_position() != end) {
        if (const uint32_t e = file_->seek(false, static_cast<int64_t>(end)))
            return fail(e);
    }
    const size_t pad = static_cast<size_t>((multiple - end % multiple) % multiple);
    if (pad && sink_write(zeros, 1, pad, sink()) != pad)
        return error_;
    return ERROR_SUCCESS;
}

// Ends an open strip, so a single-strip image takes no more lines afterwards. The page numbers set
// by start remain until finish.
uint32_t TiffWriter::close()
{
    if (!file_)
        return ERROR_INVALID_PARAMETER;
    if (error_)
        return error_;
    if (const uint32_t e = end_strip(0))
        return e;
    if (const uint32_t e = pad_to(16))
        return e;
    // The strip data is flushed before the header that points to it is rewritten.
    if (const uint32_t e = file_->flush(FLUSH_EXACT))
        return fail(e);
    if (hasSubimage_)
        set_entry_value(subimageEntry_, static_cast<uint32_t>(file_->file_length()));
    const uint64_t end = file_->file_length();
    if (const uint32_t e = write_header())
        return e;
    if (const uint32_t e = file_->seek(false, static_cast<int64_t>(end)))
        return fail(e);
    if (const uint32_t e = file_->flush(FLUSH_EXACT))
        return fail(e);
    return ERROR_SUCCESS;
}

// Makes the header final, then continues with whatever completes the file: the thumbnail of a
// view, or the EPS header when no further image is due.
uint32_t TiffWriter::finish()
{
    if (!file_)
        return ERROR_INVALID_PARAMETER;
    if (error_)
        return error_;
    if (const uint32_t e = end_strip(0))
        return e;
    // A page that ended short of its height would read as a whole page with missing strips.
    if (linesWritten_ != image_.height)
        return fail(ERROR_INVALID_DATA);
    if (hasSubimage_) {
        // The next IFD must start on a word boundary.
        if (const uint32_t e = pad_to(16))
            return e;
        set_entry_value(subimageEntry_, static_cast<uint32_t>(file_->file_length()));
    }
    // The index of this file goes in the low half and the number of files in the high half: index
    // 2 of 8 gives 0x00080002.
    const uint32_t pages = static_cast<uint16_t>(settings_.fileIndex) |
                           uint32_t{static_cast<uint16_t>(settings_.filesInJob)} << 16;
    set_entry_value(pageNumberEntry_, pages);
    const uint64_t end = file_->file_length();
    if (const uint32_t e = write_header())
        return e;
    if (const uint32_t e = file_->seek(false, static_cast<int64_t>(end)))
        return fail(e);
    if (const uint32_t e = file_->flush(FLUSH_EXACT))
        return fail(e);
    // No entry can be patched from here on; the memory is given back before the thumbnail's writer
    // builds its own header.
    header_.clear();
    header_.shrink_to_fit();

    // The nested writer appends at the file's end, the offset just stored in this image's SubIFD
    // entry. Its own finish completes a pending EPS header.
    if (!thumbnailScalers_.empty()) {
        if (const uint32_t e = write_thumbnail())
            return fail(e);
        return ERROR_SUCCESS;  // the thumbnail completes the file
    }
    // A page that still expects an embedded view leaves the EPS header pending, because the TIFF's
    // length is not yet final.
    if (!hasSubimage_ && file_->epsPending) {
        if (const uint32_t e = complete_eps_preview(*file_))
            return fail(e);
    }
    return ERROR_SUCCESS;
}

// Stores the collected planes through a second writer on the same file, as a planar image whose
// single band gives one strip per plane.
uint32_t TiffWriter::write_thumbnail()
{
    // The scalers must finish before the planes are read, so that their last rows have been
    // delivered.
    for (auto& scaler : thumbnailScalers_)
        scaler->finish();
    ImageInfo thumb = thumbnail_;
    thumb.samples = static_cast<int32_t>(thumbnailScalers_.size());
    thumb.layout = LAYOUT_PLANAR;
    thumb.rowsPerBand = thumb.height;
    thumb.wordsPerLine = (thumb.width + 3) / 4;
    // The view's settings are reused, compression included; start gives a thumbnail no subimage
    // even though viewFormat still says "Embedded".
    PageFileSettings settings = settings_;
    TiffWriter writer;
    if (const uint32_t e = writer.start(*file_, thumb, "thumbnail", settings))
        return e;
    const uint32_t* planes[4] = {};
    for (size_t k = 0; k < thumbnailPlanes_.size(); ++k)
        planes[k] = reinterpret_cast<const uint32_t*>(thumbnailPlanes_[k].data());
    if (const uint32_t e = writer.write_planes(thumb.height, planes, thumb.wordsPerLine))
        return e;
    return writer.finish();
}

// Leaves the file ready for a TIFF at offset 0 of its base: behind the EPS data, or at the start
// of the file when there is none.
uint32_t begin_eps_preview(OutputFile& file)
{
    uint8_t head[EPS_READ_BYTES] = {};
    size_t count = sizeof head;
    if (const uint32_t e = file.seek(false, 0))
        return e;
    // count goes in as the buffer size and comes back as the bytes read, so a short or empty file
    // fails the checks below instead of being judged by the zeroed buffer.
    if (const uint32_t e = file.read(&count, head))
        return e;
    if (count < sizeof EPS_MAGIC || std::memcmp(head, EPS_MAGIC, sizeof EPS_MAGIC) != 0)
        return file.seek(false, 0);  // no EPS file: the TIFF goes from the start
    const uint64_t length = file.file_length();
    if (count < EPS_HEADER_BYTES || length > PAGE_FILE_OFFSET_LIMIT)
        return ERROR_INVALID_DATA;
    // Every section the header names must lie inside the file: its PostScript, and the
    // metafile and TIFF previews when present.
    for (size_t field = 4; field < 28; field += 8) {
        // Offset and length pairs sit at bytes 4, 12 and 20. Both are held in 64 bits so that
        // their sum cannot wrap round and pass the test; the PostScript pair is checked even when
        // it is zero.
        const uint64_t offset = get32(head + field);
        const uint64_t bytes = get32(head + field + 4);
        const bool present = field == 4 || offset != 0 || bytes != 0;
        if (present && (offset < EPS_HEADER_BYTES || offset + bytes > length))
            return ERROR_INVALID_DATA;
    }
    std::memcpy(file.epsHeader, head, EPS_HEADER_BYTES);
    // The new preview replaces any TIFF section the header named. For a 50000-byte EPS the offset
    // becomes 50000, and the length stays 0 until complete_eps_preview fills it in.
    put32(file.epsHeader + 20, static_cast<uint32_t>(length));
    put32(file.epsHeader + 24, 0);
    file.epsPending = true;
    return file.set_base(length);
}

uint32_t complete_eps_preview(OutputFile& file)
{
    if (!file.epsPending)
        return ERROR_SUCCESS;
    // The length must be taken before the base moves back, or it would include the EPS data in
    // front of the TIFF.
    const uint64_t tiffLength = file.file_length();
    if (tiffLength > PAGE_FILE_OFFSET_LIMIT)
        return ERROR_DISK_FULL;
    put32(file.epsHeader + 24, static_cast<uint32_t>(tiffLength));
    if (const uint32_t e = file.set_base(0))
        return e;
    if (file.write(file.epsHeader, 1, EPS_HEADER_BYTES) != EPS_HEADER_BYTES)
        return file.last_error() ? file.last_error() : ERROR_DISK_FULL;
    file.epsPending = false;
    if (const uint32_t e = file.seek(false, static_cast<int64_t>(file.file_length())))
        return e;
    return file.flush(FLUSH_EXACT);
}

// Both branches close the file before changing it by path, and the first reads the base before
// that close. With an empty path nothing is cut or removed.
void remove_output_file(OutputFile& file)
{
    if (file.epsPending) {
        // The EPS file was the user's: only the preview added to it goes.
        const uint64_t eps = file.base;
        file.close();
        file.epsPending = false;
        if (file.path[0] != '\0')
            (void)::truncate(file.path, static_cast<off_t>(eps));
        return;
    }
    file.close();
    if (file.path[0] != '\0')
        ::unlink(file.path);
}

}  // namespace vq::sheetbank
