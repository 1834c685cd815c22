#include "pgb_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <strings.h>

namespace vq::rasterkit::pgb {

namespace {

struct KeyShape {
    KeyType type;
    int count;
    const char* name;
};

// Index by Key.
constexpr KeyShape kShapes[kKeyCount] = {
    {kMarker, 0, "<<"},
    {kInteger, 0, "/PageHeaderVersion"},
    {kInteger, 0, "/HeaderSize"},
    {kBoolean, 0, "/HighByteFirst"},
    {kInteger, 0, "/BandHeight"},
    {kInteger, 0, "/BytesInLine"},
    {kInteger, 0, "/BytesInBand"},
    {kInteger, 0, "/ColorFactor"},
    {kInteger, 0, "/TrimStart"},
    {kInteger, 0, "/TrimEnd"},
    {kInteger, 0, "/MaxBand"},
    {kInteger, 0, "/Compressed"},
    {kIntegerList, 8, "/DeviceSpecifier"},
    {kText, 0, "/DeviceName"},
    {kInteger, 0, "/XResolution"},
    {kInteger, 0, "/YResolution"},
    {kInteger, 0, "/PrintQuality"},
    {kBoolean, 0, "/ImageNegate"},
    {kBoolean, 0, "/MarginNegate"},
    {kInteger, 0, "/Exposure"},
    {kInteger, 0, "/XNegEnhance"},
    {kInteger, 0, "/YNegEnhance"},
    {kInteger, 0, "/MediaSelect"},
    {kInteger, 0, "/MediaOffset"},
    {kInteger, 0, "/MediaWidth"},
    {kInteger, 0, "/FFFF"},
    {kInteger, 0, "/LeftMargin"},
    {kInteger, 0, "/RightMargin"},
    {kInteger, 0, "/TopMargin"},
    {kInteger, 0, "/BottomMargin"},
    {kInteger, 0, "/ImageWidth"},
    {kInteger, 0, "/ImageHeight"},
    {kInteger, 0, "/DataWidth"},
    {kBoolean, 0, "/CutAfterPage"},
    {kInteger, 0, "/PrePageFeed"},
    {kInteger, 0, "/PostPageFeed"},
    {kInteger, 0, "/NoCopies"},
    {kInteger, 0, "/CtCopies"},
    {kBoolean, 0, "/QueueType"},
    {kInteger, 0, "/JobNumber"},
    {kInteger, 0, "/PageNumber"},
    {kText, 0, "/JobName"},
    {kBoolean, 0, "/Locked"},
    {kBoolean, 0, "/MediaCenterPageWidth"},
    {kInteger, 0, "/ColorType"},
    {kIntegerList, 4, "/ColorBits"},
    {kIntegerList, 4, "/ColorValues"},
    {kText, 0, "/ColorName"},
    {kBoolean, 0, "/TrimThePage"},
    {kNumber, 1, "/XResFrac"},
    {kNumber, 1, "/YResFrac"},
    {kBoolean, 0, "/RunLength"},
    {kInteger, 0, "/ScreenDataCount"},
    {kInteger, 0, "/PluginDecompression"},
    {kBoolean, 0, "/InsertSheet"},
    {kInteger, 0, "/PaintNo"},
    {kBoolean, 0, "/MediaCenterPageLength"},
    {kInteger, 0, "/MediaHeight"},
    {kMarker, 0, ">>"},
};

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A decimal integer as atol reads it (leading white space, a sign, digits), held to 32 bits.
int32_t read_integer(std::string_view text)
{
    const std::string s(text);
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Numbers are read and written in the C locale, whatever the process's numeric locale:
// a comma-decimal locale would stop a read at the point and write a comma.
double read_number(std::string_view text)
{
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string s(text);
    return c_locale ? ::strtod_l(s.c_str(), nullptr, c_locale) : std::strtod(s.c_str(), nullptr);
}

// As "%f" in the C locale.
std::string format_number(double value)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

std::string read_text(std::string_view value)
{
    const size_t open = value.find('(');
    if (open != std::string_view::npos) {
        const size_t close = value.rfind(')');
        value = close != std::string_view::npos && close > open ? value.substr(open + 1, close - open - 1)
                                                                : value.substr(open + 1);
    }
    std::string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '/' && i + 1 < value.size() && (value[i + 1] == '(' || value[i + 1] == ')'))
            ++i;
        text.push_back(value[i]);
    }
    return text;
}

void read_list(std::string_view value, std::vector<int32_t>& list)
{
    const size_t open = value.find('[');
    if (open != std::string_view::npos) {
        const size_t close = value.rfind(']');
        value = close != std::string_view::npos && close > open ? value.substr(open + 1, close - open - 1)
                                                                : value.substr(open + 1);
    }
    std::fill(list.begin(), list.end(), 0);
    size_t n = 0;
    while (n < list.size()) {
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (value.empty())
            break;
        const size_t end = std::min(value.find(' '), value.size());
        list[n++] = read_integer(value.substr(0, end));
        value.remove_prefix(end);
    }
}

template <class... Args>
void append(std::string& out, const char* format, Args... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args...);
    out.resize(at + static_cast<size_t>(n));
}

}  // namespace

PgbKeyTable::PgbKeyTable()
{
    keys_.resize(kKeyCount);
    for (size_t i = 0; i < kKeyCount; ++i) {
        PgbKey& k = keys_[i];
        k.type = kShapes[i].type;
        k.count = kShapes[i].count;
        k.name = kShapes[i].name;
        if (k.type == kNumber)
            k.numbers.assign(static_cast<size_t>(k.count), 0.0);
        if (k.type == kIntegerList)
            k.list.assign(static_cast<size_t>(k.count), 0);
    }
}

void PgbKeyTable::set_text(Key key, std::string_view text)
{
    keys_[key].has_text = true;
    keys_[key].text.assign(text);
}

void PgbKeyTable::set_list(Key key, const std::vector<int32_t>& values)
{
    std::vector<int32_t>& list = keys_[key].list;
    std::fill(list.begin(), list.end(), 0);
    std::copy_n(values.begin(), std::min(values.size(), list.size()), list.begin());
}

PgbKey* PgbKeyTable::find(std::string_view name)
{
    for (PgbKey& k : keys_)
        if (std::string_view(k.name).size() == name.size() &&
            ::strncasecmp(k.name, name.data(), name.size()) == 0)
            return &k;
    return nullptr;
}

void PgbKeyTable::parse_line(std::string_view line)
{
    line = trim(line);
    const size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : trim(line.substr(space + 1));
    PgbKey* key = name.empty() ? nullptr : find(name);
    if (!key)
        return;
    switch (key->type) {
    case kMarker: break;
    case kInteger: key->value = read_integer(value); break;
    case kBoolean:
        key->value = value.size() == 4 && ::strncasecmp(value.data(), "TRUE", 4) == 0 ? 1 : 0;
        break;
    case kText:
        key->has_text = true;
        key->text = read_text(value);
        break;
    case kNumber: key->numbers.assign(static_cast<size_t>(key->count), 0.0); key->numbers[0] = read_number(value); break;
    case kIntegerList: read_list(value, key->list); break;
    }
}

void PgbKeyTable::parse_text(const char* text)
{
    std::string_view rest(text);
    while (true) {
        const size_t end = rest.find_first_of("\n\r");
        const std::string_view line = rest.substr(0, end);
        if (line.empty())
            return;
        parse_line(line);
        if (end == std::string_view::npos)
            return;
        rest.remove_prefix(end + 1);
    }
}

std::string PgbKeyTable::format() const
{
    std::string out;
    for (const PgbKey& k : keys_) {
        switch (k.type) {
        case kMarker: append(out, "%s\n", k.name); break;
        case kInteger: append(out, "%s %d\n", k.name, k.value); break;
        case kBoolean: append(out, "%s %s\n", k.name, k.value ? "true" : "false"); break;
        case kText: append(out, "%s (%s)\n", k.name, k.has_text ? k.text.c_str() : " "); break;
        case kNumber:
            append(out, "%s %s\n", k.name, format_number(k.numbers.empty() ? 0.0 : k.numbers[0]).c_str());
            break;
        case kIntegerList:
            append(out, "%s [ ", k.name);
            for (int32_t v : k.list)
                append(out, " %d", v);
            out += " ] \n";
            break;
        }
    }
    return out;
}

uint32_t PgbLayout::strip_lines(uint32_t strip) const
{
    if (strip >= strips)
        return 0;
    return std::min<uint32_t>(band_height, height - strip * band_height);
}

bool read_layout(const PgbKeyTable& keys, uint64_t file_size, PgbLayout* layout)
{
    const int32_t version = keys.integer(kPageHeaderVersion);
    const int32_t header_size = keys.integer(kHeaderSize);
    const int32_t compression = keys.integer(kCompressed);
    const int32_t width = keys.integer(kImageWidth);
    const int32_t height = keys.integer(kImageHeight);
    const int32_t band_height = keys.integer(kBandHeight);
    const int32_t bytes_in_line = keys.integer(kBytesInLine);
    if (version < kHeaderVersionMin || header_size < static_cast<int32_t>(kHeaderSizeMin) ||
        header_size > static_cast<int32_t>(kHeaderSizeMax) || keys.integer(kMaxBand) <= 0 ||
        (compression != kCompressionCoded && compression != kCompressionNone) || width <= 0 || height <= 0 ||
        band_height <= 0 || bytes_in_line <= 0 || bytes_in_line % 4 != 0 ||
        bytes_in_line < (static_cast<int64_t>(width) + 31) / 32 * 4 ||
        static_cast<int64_t>(keys.integer(kBytesInBand)) != static_cast<int64_t>(band_height) * bytes_in_line)
        return false;
    PgbLayout l;
    l.header_size = static_cast<uint32_t>(header_size);
    l.high_byte_first = keys.integer(kHighByteFirst) != 0;
    l.version = version;
    l.compression = compression;
    l.width = static_cast<uint32_t>(width);
    l.height = static_cast<uint32_t>(height);
    l.bytes_in_line = static_cast<uint32_t>(bytes_in_line);
    l.band_height = static_cast<uint32_t>(band_height);
    l.strips = (l.height - 1) / l.band_height + 1;
    if (l.tables_end() > file_size)
        return false;
    *layout = l;
    return true;
}

bool locate_strip(const PgbLayout& layout, uint32_t index, uint32_t byte_count, uint32_t offset, uint64_t file_size,
                  PgbStrip* strip)
{
    PgbStrip s;
    s.lines = layout.strip_lines(index);
    s.offset = offset;
    if (s.lines == 0)
        return false;
    if (byte_count == 0) {
        *strip = s;
        return true;
    }
    s.coded = (byte_count & 1) != 0;
    s.bytes = byte_count & ~1u;
    if (!s.coded && uint64_t{s.bytes} != uint64_t{s.lines} * layout.bytes_in_line)
        return false;
    if (s.offset + s.bytes > file_size)
        return false;
    *strip = s;
    return true;
}

uint32_t table_word(const uint8_t* p, bool high_byte_first)
{
    return high_byte_first ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                           : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

}  // namespace vq::rasterkit::pgb
