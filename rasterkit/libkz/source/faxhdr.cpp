#include "faxhdr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

const char kNoHeader[] = "No FaxHeader supplied";
const char kBufferSmall[] = "Buffer is smaller than HeaderSize";
const char kTooLarge[] = "Header is too large";
const char kFormat[] = "Header format error";
const char kNoEnd[] = "Unable skip to end of header";
const char kDestination[] = "Destination format error";

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& text, const char* format, ...)
{
    char line[320];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

// A field that a caller may have filled to its last byte without a NUL.
std::string field(const char* value, size_t size)
{
    return std::string(value, strnlen(value, size));
}

const char* boolean(int32_t value)
{
    return value ? "true" : "false";
}

std::string header_text(const FaxHeader* h)
{
    std::string t;
    const FaxTime& c = h->CreateTime;
    append(t, "<<\n");
    append(t, " /FaxHeaderVersion %ld\n", static_cast<long>(h->FaxHeaderVersion));
    append(t, " /HeaderSize %lu\n", static_cast<unsigned long>(h->HeaderSize));
    append(t, " /Size %lu\n", static_cast<unsigned long>(h->Size));
    append(t, " /JobName %s\n", field(h->JobName, sizeof h->JobName).c_str());
    append(t, " /PageNumber %ld\n", static_cast<long>(h->PageNumber));
    append(t, " /NumberOfPages %ld\n", static_cast<long>(h->NumberOfPages));
    append(t, " /Creator %s\n", field(h->Creator, sizeof h->Creator).c_str());
    append(t, " /CreateTime %04d:%02d:%02d %02d:%02d:%02d\n", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday, c.tm_hour,
           c.tm_min, c.tm_sec);
    append(t, " /ImageWidth %lu\n", static_cast<unsigned long>(h->ImageWidth));
    append(t, " /ImageHeight %lu\n", static_cast<unsigned long>(h->ImageHeight));
    append(t, " /DataWidth %lu\n", static_cast<unsigned long>(h->DataWidth));
    append(t, " /BandHeight %lu\n", static_cast<unsigned long>(h->BandHeight));
    append(t, " /Compression %ld\n", static_cast<long>(h->Compression));
    append(t, " /ResolutionMultiplier %lu\n", static_cast<unsigned long>(h->ResolutionMultiplier));
    append(t, " /XResolution %lu\n", static_cast<unsigned long>(h->XResolution));
    append(t, " /YResolution %lu\n", static_cast<unsigned long>(h->YResolution));
    append(t, " /LeftMargin %lu\n", static_cast<unsigned long>(h->LeftMargin));
    append(t, " /RightMargin %lu\n", static_cast<unsigned long>(h->RightMargin));
    append(t, " /TopMargin %lu\n", static_cast<unsigned long>(h->TopMargin));
    append(t, " /BottomMargin %lu\n", static_cast<unsigned long>(h->BottomMargin));
    append(t, " /Layer %ld\n", static_cast<long>(h->Layer));
    append(t, " /PSet %ld\n", static_cast<long>(h->PSet));
    append(t, " /ImageNegate %s\n", boolean(h->ImageNegate));
    append(t, " /DoubleTruck %s\n", boolean(h->DoubleTruck));
    append(t, " /Mirror %s\n", boolean(h->Mirror));
    append(t, " /Rotation %ld\n", static_cast<long>(h->Rotation));
    append(t, " /Priority %ld\n", static_cast<long>(h->Priority));
    if (h->FaxHeaderVersion >= 2)
        append(t, " /JobID %lu\n", static_cast<unsigned long>(h->JobID));
    if (h->FaxHeaderVersion >= 3)
        append(t, " /Mux %s\n", field(h->Mux, sizeof h->Mux).c_str());
    append(t, ">>\n");
    // The record holds 64 names at most.
    const int destinations = std::min(h->NumDestinations, kFaxMaxDestinations);
    if (destinations > 0) {
        append(t, "<<\n");
        append(t, " /NumDestinations %ld\n", static_cast<long>(destinations));
        for (int i = 0; i < destinations; ++i)
            append(t, " /Destination %s\n", field(h->Destination[i], sizeof h->Destination[i]).c_str());
        append(t, ">>\n");
    }
    return t;
}

// --- parsing ------------------------------------------------------------------------------

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skip_space(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && is_space(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view strip(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Lines as a line reader of 255 characters gives them: at most 254, with their line feed.
// A NUL ends the text.
class Lines {
public:
    Lines(const char* text, size_t length) : text_(text ? std::string_view(text, strnlen(text, length)) : std::string_view()) {}

    std::optional<std::string_view> next()
    {
        if (position_ >= text_.size())
            return std::nullopt;
        size_t end = std::min(text_.size(), position_ + 254);
        size_t lf = text_.find('\n', position_);
        if (lf != std::string_view::npos && lf < end)
            end = lf + 1;
        std::string_view line = text_.substr(position_, end - position_);
        position_ = end;
        return line;
    }
    size_t consumed() const { return position_; }
    void rewind_to(size_t position) { position_ = position; }

private:
    std::string_view text_;
    size_t position_ = 0;
};

// The first word of a line.
std::string_view first_word(std::string_view line)
{
    line = skip_space(line);
    size_t n = 0;
    while (n < line.size() && !is_space(line[n]))
        ++n;
    return line.substr(0, n);
}

// " /Key ": what follows the key, or nothing when the line is another key.
std::optional<std::string_view> after_key(std::string_view line, std::string_view key)
{
    line = skip_space(line);
    if (line.empty() || line.front() != '/')
        return std::nullopt;
    line.remove_prefix(1);
    if (line.substr(0, key.size()) != key)
        return std::nullopt;
    return line.substr(key.size());
}

// A decimal number as a scan of "%ld" reads it: blanks, a sign, digits; the rest is ignored.
std::optional<int64_t> number(std::string_view& s)
{
    s = skip_space(s);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return std::nullopt;
    int64_t value = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        value = value * 10 + (s[i] - '0');
        if (value > (int64_t{1} << 40))
            return std::nullopt;
        ++i;
    }
    s.remove_prefix(i);
    return negative ? -value : value;
}

bool signed_value(std::string_view line, std::string_view key, int32_t& out)
{
    auto rest = after_key(line, key);
    if (!rest)
        return false;
    auto v = number(*rest);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(*v);
    return true;
}

bool unsigned_value(std::string_view line, std::string_view key, uint32_t& out)
{
    auto rest = after_key(line, key);
    if (!rest)
        return false;
    auto v = number(*rest);
    if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max())
        return false;
    out = static_cast<uint32_t>(*v);
    return true;
}

// Copies a value into a field of size bytes; a value that does not fit is refused.
bool store(std::string_view value, char* field, size_t size)
{
    if (value.size() >= size)
        return false;
    std::memcpy(field, value.data(), value.size());
    std::memset(field + value.size(), 0, size - value.size());
    return true;
}

// The rest of the line after the key, stripped; empty values are taken.
bool rest_value(std::string_view line, std::string_view key, char* field, size_t size)
{
    auto rest = after_key(line, key);
    if (!rest)
        return false;
    std::string_view value = *rest;
    if (!value.empty() && value.back() == '\n')
        value.remove_suffix(1);
    return store(strip(value), field, size);
}

// One word after the key; empty values are taken.
bool word_value(std::string_view line, std::string_view key, char* field, size_t size)
{
    auto rest = after_key(line, key);
    if (!rest)
        return false;
    return store(first_word(*rest), field, size);
}

bool boolean_value(std::string_view line, std::string_view key, int32_t& out)
{
    auto rest = after_key(line, key);
    if (!rest)
        return false;
    std::string_view word = first_word(*rest);
    auto equals = [&](std::string_view name) {
        return word.size() == name.size() && std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (equals("true"))
        out = 1;
    else if (equals("false"))
        out = 0;
    else
        return false;
    return true;
}

bool time_value(std::string_view line, FaxTime& t)
{
    auto rest = after_key(line, "CreateTime");
    if (!rest)
        return false;
    std::string_view s = *rest;
    int64_t v[6];
    for (int i = 0; i < 6; ++i) {
        if (i == 1 || i == 2 || i == 4 || i == 5) {
            if (s.empty() || s.front() != ':')
                return false;
            s.remove_prefix(1);
        }
        auto n = number(s);
        if (!n || *n < -100000 || *n > 100000)
            return false;
        v[i] = *n;
    }
    t.tm_year = static_cast<int32_t>(v[0]);
    t.tm_mon = static_cast<int32_t>(v[1]);
    t.tm_mday = static_cast<int32_t>(v[2]);
    t.tm_hour = static_cast<int32_t>(v[3]);
    t.tm_min = static_cast<int32_t>(v[4]);
    t.tm_sec = static_cast<int32_t>(v[5]);
    return true;
}

void normalise_time(FaxTime& t)
{
    std::tm c{};
    c.tm_sec = t.tm_sec;
    c.tm_min = t.tm_min;
    c.tm_hour = t.tm_hour;
    c.tm_mday = t.tm_mday;
    c.tm_mon = t.tm_mon - 1;
    c.tm_year = t.tm_year - 1900;
    c.tm_isdst = -1;
    std::mktime(&c);
    t = {c.tm_sec, c.tm_min, c.tm_hour, c.tm_mday, c.tm_mon, c.tm_year, c.tm_wday, c.tm_yday, c.tm_isdst};
}

int failure(Lines& lines, const char** error, const char* text)
{
    if (error)
        *error = text;
    return -static_cast<int>(std::min<size_t>(lines.consumed(), std::numeric_limits<int>::max()));
}

}  // namespace

int createFaxHeader(char* buffer, size_t size, const FaxHeader* header, int pad, const char** error)
{
    const char* ignored;
    if (!error)
        error = &ignored;
    if (!header) {
        *error = kNoHeader;
        return 0;
    }
    if (header->HeaderSize > size) {
        *error = kBufferSmall;
        return 0;
    }
    std::string text = header_text(header);
    const int length = static_cast<int>(text.size());
    if (text.size() > header->HeaderSize) {
        *error = kTooLarge;
        return -length;
    }
    std::memcpy(buffer, text.data(), text.size());
    *error = "";
    if (pad) {
        std::memset(buffer + text.size(), ' ', header->HeaderSize - text.size());
        return static_cast<int>(header->HeaderSize);
    }
    if (text.size() < size)
        buffer[text.size()] = '\0';
    return length;
}

int extractFaxHeader(const char* text, size_t length, FaxHeader* h, const char** error)
{
    const char* ignored;
    if (!error)
        error = &ignored;
    *error = "";
    h->NumDestinations = 0;
    Lines lines(text, length);
    auto line = [&]() { return lines.next().value_or(std::string_view()); };

    if (first_word(line()) != "<<")
        return failure(lines, error, kFormat);
    bool ok = signed_value(line(), "FaxHeaderVersion", h->FaxHeaderVersion) &&
              unsigned_value(line(), "HeaderSize", h->HeaderSize) && unsigned_value(line(), "Size", h->Size) &&
              rest_value(line(), "JobName", h->JobName, sizeof h->JobName) &&
              signed_value(line(), "PageNumber", h->PageNumber) &&
              signed_value(line(), "NumberOfPages", h->NumberOfPages) &&
              word_value(line(), "Creator", h->Creator, sizeof h->Creator) && time_value(line(), h->CreateTime) &&
              unsigned_value(line(), "ImageWidth", h->ImageWidth) &&
              unsigned_value(line(), "ImageHeight", h->ImageHeight) &&
              unsigned_value(line(), "DataWidth", h->DataWidth) &&
              unsigned_value(line(), "BandHeight", h->BandHeight) &&
              signed_value(line(), "Compression", h->Compression) &&
              unsigned_value(line(), "ResolutionMultiplier", h->ResolutionMultiplier) &&
              unsigned_value(line(), "XResolution", h->XResolution) &&
              unsigned_value(line(), "YResolution", h->YResolution) &&
              unsigned_value(line(), "LeftMargin", h->LeftMargin) &&
              unsigned_value(line(), "RightMargin", h->RightMargin) &&
              unsigned_value(line(), "TopMargin", h->TopMargin) &&
              unsigned_value(line(), "BottomMargin", h->BottomMargin) && signed_value(line(), "Layer", h->Layer) &&
              signed_value(line(), "PSet", h->PSet) && boolean_value(line(), "ImageNegate", h->ImageNegate) &&
              boolean_value(line(), "DoubleTruck", h->DoubleTruck) && boolean_value(line(), "Mirror", h->Mirror) &&
              signed_value(line(), "Rotation", h->Rotation) && signed_value(line(), "Priority", h->Priority);
    if (!ok)
        return failure(lines, error, kFormat);

    h->JobID = 0;
    std::memset(h->Mux, 0, sizeof h->Mux);
    if (h->FaxHeaderVersion >= 2) {
        if (!unsigned_value(line(), "JobID", h->JobID))
            return failure(lines, error, kFormat);
        if (h->FaxHeaderVersion >= 3 && !rest_value(line(), "Mux", h->Mux, sizeof h->Mux))
            return failure(lines, error, kFormat);
    }

    if (h->FaxHeaderVersion < 4) {
        if (first_word(line()) != ">>")
            return failure(lines, error, kNoEnd);
    } else {
        // Later versions may carry keys this reader does not know.
        for (;;) {
            auto next = lines.next();
            if (!next)
                return failure(lines, error, kNoEnd);
            if (first_word(*next) == ">>")
                break;
        }
    }

    const size_t end_of_first_block = lines.consumed();
    if (first_word(line()) == "<<") {
        int32_t count = 0;
        if (!signed_value(line(), "NumDestinations", count) || count < 0 || count > kFaxMaxDestinations)
            return failure(lines, error, kDestination);
        for (int i = 0; i < count; ++i)
            if (!word_value(line(), "Destination", h->Destination[i], sizeof h->Destination[i]))
                return failure(lines, error, kDestination);
        if (first_word(line()) != ">>")
            return failure(lines, error, kDestination);
        h->NumDestinations = count;
    } else {
        lines.rewind_to(end_of_first_block);
    }

    normalise_time(h->CreateTime);
    return static_cast<int>(lines.consumed());
}

FaxHeader* read_FAXHeader_from_callback(callback_block* cb, FaxHeader* header)
{
    char text[4096];
    size_t got = 0;
    while (got < sizeof text) {
        size_t n = callback_fread(cb, 1, sizeof text - got, text + got);
        if (n == 0 || n > sizeof text - got)
            break;
        got += n;
    }
    if (got < sizeof text) {
        callback_perror(cb, "not enough data, reading fax header");
        return nullptr;
    }
    FaxHeader* record = header;
    if (!record) {
        record = static_cast<FaxHeader*>(callback_allocate(cb, sizeof(FaxHeader), "FaxHeader"));
        if (!record)
            return nullptr;
        std::memset(record, 0, sizeof *record);
    }
    const char* error = "";
    int consumed = extractFaxHeader(text, sizeof text, record, &error);
    if (consumed <= 0) {
        callback_message(cb, "\nError at file position %ld, parsing fax header: %s", static_cast<long>(-consumed),
                         error);
        if (!header)
            callback_deallocate(cb, record, "FaxHeader");
        return nullptr;
    }
    return record;
}

FaxHeader* read_FAXHeader_from_file(FILE* f)
{
    callback_block* defaults = dfcb();
    callback_block* cb = make_unix_callback_block();
    if (!cb || !defaults) {
        dispose_callback_block(cb);
        return nullptr;
    }
    cb->handle = f;
    auto* record = static_cast<FaxHeader*>(callback_allocate(defaults, sizeof(FaxHeader), "FAXHeader"));
    FaxHeader* result = nullptr;
    if (record) {
        std::memset(record, 0, sizeof *record);
        result = read_FAXHeader_from_callback(cb, record);
        if (!result)
            callback_deallocate(defaults, record, "FAXHeader");
    }
    dispose_callback_block(cb);
    return result;
}

uint32_t print_FAXHeader_to_callback(const FaxHeader* header, callback_block* cb, int fill)
{
    if (!header) {
        callback_message(cb, "\ncreateFaxHeader failed");
        return 0;
    }
    const uint32_t size = header->HeaderSize;
    auto* buffer = static_cast<char*>(callback_allocate(cb, size, "header buffer"));
    if (!buffer)
        return 0;
    std::memset(buffer, fill, size);
    const char* error = "";
    int result = createFaxHeader(buffer, size, header, 0, &error);
    uint32_t written = size;
    if (result < 1) {
        callback_message(cb, "\ncreateFaxHeader failed");
        if (result < 0)
            callback_message(cb, "\nHeader would be too large");
        written = 0;
    } else {
        size_t done = 0;
        while (done < size) {
            size_t n = callback_fwrite(cb, 1, size - done, buffer + done);
            if (n == 0 || n > size - done)
                break;
            done += n;
        }
        if (done < size) {
            callback_perror(cb, "Writing faxheader");
            written = 0;
        }
    }
    callback_deallocate(cb, buffer, "header buffer");
    return written;
}

uint32_t print_FAXHeader_to_file(const FaxHeader* header, FILE* f, int fill)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return 0;
    cb->handle = f;
    uint32_t result = print_FAXHeader_to_callback(header, cb, fill);
    dispose_callback_block(cb);
    return result;
}
