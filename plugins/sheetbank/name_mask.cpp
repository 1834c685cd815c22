/*
 * Builds file names and command lines by walking a mask once, copying plain characters and turning
 * each %-field into text. ExpandNameMask parses a field into a MaskField, picks the raw value by
 * its code letter and cleans job text of separators. FormatMaskField then filters, cuts, pads and
 * justifies that value directly in the destination. The separation letter is process-wide state
 * that SetSeparationLetter must have set before a mask with %k is expanded. ColorSuffix stands
 * apart from the masks and works from the colour name alone.
 */
#include "plugins/sheetbank/name_mask.h"

#include "platform/debug_output.h"
#include "plugins/sheetbank/output_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

namespace vq::sheetbank {

namespace {

char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alnum_ascii(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Code page 932 double-byte characters that `%g` keeps: letters, digits, hiragana and
// katakana (all inside the non-kanji level 0 block) and the level 1 and level 2 kanji.
struct Cp932Range {
    uint16_t first, last;
};
constexpr Cp932Range kCp932Kept[] = {
    {0x8140, 0x889E},  // level 0: symbols, full-width letters and digits, kana
    {0x889F, 0x9872},  // level 1 kanji
    {0x989F, 0xFCFC},  // level 2 kanji
};

bool is_cp932_lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool is_cp932_trail(unsigned char c)
{
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// Codes between the ranges, such as 0x9873, are dropped.
bool cp932_kept(uint16_t code)
{
    return std::any_of(std::begin(kCp932Kept), std::end(kCp932Kept),
                       [code](const Cp932Range& r) { return code >= r.first && code <= r.last; });
}

std::string alphanumerics(std::string_view name)
{
    std::string kept;
    const bool trace = platform::debug_output_enabled();
    for (unsigned char c : name) {
        const bool legal = is_alnum_ascii(c);
        if (trace)
            platform::debug_printf(legal ? "Character %X is legal\n" : "Character %X is illegal\n", c);
        if (legal)
            kept += static_cast<char>(c);
    }
    return kept;
}

// Walks the name by character, not by byte, because the second byte of a pair can look like an
// ASCII letter. Cutting between the two would leave half a character in the name.
std::string cp932_letters(std::string_view name)
{
    std::string kept;
    const bool trace = platform::debug_output_enabled();
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (is_cp932_lead(c)) {
            const bool whole = i + 1 < name.size() && is_cp932_trail(static_cast<unsigned char>(name[i + 1]));
            const uint16_t code = static_cast<uint16_t>(c << 8 | (whole ? static_cast<unsigned char>(name[i + 1]) : 0));
            if (trace)
                platform::debug_printf("MultiByte test char is %hX\n", code);
            if (whole && cp932_kept(code)) {
                if (trace)
                    platform::debug_printf("Character %hX is 2 bytes\n", code);
                kept.append(name.substr(i, 2));
            } else if (trace) {
                platform::debug_printf("Character %hX is illegal\n", code);
            }
            // After a lead byte without a valid second byte only that one byte is skipped, so the
            // next is judged on its own.
            i += whole ? 2 : 1;
            continue;
        }
        if (is_alnum_ascii(c)) {
            if (trace)
                platform::debug_printf("Character %hX is 1 byte\n", static_cast<unsigned short>(c));
            kept += static_cast<char>(c);
        } else if (trace) {
            platform::debug_printf("Character %hX is illegal\n", static_cast<unsigned short>(c));
        }
        ++i;
    }
    return kept;
}

// Job text never brings a folder change into a name or an argument.
std::string without_separators(std::string_view value)
{
    std::string kept;
    kept.reserve(value.size());
    for (char c : value)
        if (c != '/' && c != '\\')
            kept += c;
    return kept;
}

std::string decimal(int64_t value)
{
    return std::to_string(value);
}

std::string_view name_part(const char* path)
{
    std::string_view p(path);
    const size_t slash = p.find_last_of('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view text(const char* value)
{
    return value ? std::string_view(value) : std::string_view();
}

// Parses the class after '[': up to the next ']', or up to and including a backslash and
// the character after it.
const char* parse_class(const char* p, MaskField* field)
{
    field->hasClass = true;
    bool negate = false;
    // A '~' straight after the bracket makes the class list the characters to remove instead of
    // those to keep.
    if (*p == '~') {
        negate = true;
        ++p;
    }
    std::bitset<256> set;
    while (*p && *p != ']') {
        if (*p == '\\') {
            ++p;
            if (!*p)
                break;
            char c = *p++;
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 's' ? '\0' : c;
            set.set(static_cast<unsigned char>(c));
            field->characterClass = negate ? ~set : set;
            return p;
        }
        const unsigned char first = static_cast<unsigned char>(*p++);
        // A dash makes a range only when an end character follows it. In "[a-]" it is an ordinary
        // member, while "[a-f]" sets six characters.
        if (*p == '-' && p[1] && p[1] != ']' && p[1] != '\\') {
            const unsigned char last = static_cast<unsigned char>(p[1]);
            // The counter is wider than a byte, so a range that ends at 255 still terminates. A
            // range whose end lies below its start adds nothing.
            for (unsigned c = first; c <= last; ++c)
                set.set(c);
            p += 2;
        } else {
            set.set(first);
        }
    }
    if (*p == ']')
        ++p;
    field->characterClass = negate ? ~set : set;
    return p;
}

// Leaves the pointer behind the last digit and gives 0 when there is none. The cap keeps a long
// run of digits from overflowing while still consuming all of it.
size_t read_number(const char** p)
{
    size_t n = 0;
    while (**p >= '0' && **p <= '9') {
        n = std::min<size_t>(n * 10 + static_cast<size_t>(**p - '0'), 1000000);
        ++*p;
    }
    return n;
}

}  // namespace

// The order of the steps matters: the class filter comes first, then the skip, then the leading
// dots, and only what remains is fitted to the width. Skip therefore counts characters that passed
// the filter, not those of the raw value.
size_t FormatMaskField(char* destination, size_t room, std::string_view raw, const MaskField& field)
{
    if (room == 0)
        return 0;
    std::string value;
    if (field.hasClass) {
        for (char c : raw)
            if (field.characterClass.test(static_cast<unsigned char>(c)))
                value += c;
    } else {
        value.assign(raw);
    }
    value.erase(0, std::min(field.skip, value.size()));
    if (field.jobText)
        value.erase(0, value.find_first_not_of('.') == std::string::npos ? value.size() : value.find_first_not_of('.'));

    size_t length = field.width != 0 ? field.width : value.size();
    // One byte stays reserved for the NUL, so a width larger than the room is cut rather than
    // refused.
    length = std::min(length, room - 1);
    std::memset(destination, field.fill, length);
    const size_t n = std::min(length, value.size());
    size_t to = 0;
    size_t from = 0;
    // With '+', "1234" in width 6 and fill '0' becomes "001234", and "123456" in width 4 keeps its
    // tail "3456". Once a skip was given the cut starts right behind the skipped part instead, so
    // the same value without further skipping gives "1234".
    if (field.rightJustify) {
        if (value.size() <= length)
            to = length - value.size();
        else if (!field.skipGiven)
            from = value.size() - length;
    }
    for (size_t i = 0; i < n; ++i)
        destination[to + i] = field.upper ? upper_ascii(value[from + i]) : value[from + i];
    if (field.jobText) {
        // Not even a right-justified tail of the value may start a name with a dot.
        size_t dots = 0;
        while (dots < length && destination[dots] == '.')
            ++dots;
        // "a.bc" right-justified in width 3 first yields ".bc" and ends as "bc", so job text can
        // come out shorter than its width.
        std::memmove(destination, destination + dots, length - dots);
        length -= dots;
    }
    destination[length] = '\0';
    return length;
}

size_t ExpandNameMask(char* destination, size_t room, const char* mask, const plugin::PluginContext* context,
                      const char* jobName, const char* colorName, const OutputFile* file, const char* hostJobId,
                      const DeviceTexts& deviceTexts)
{
    if (!destination || room == 0)
        return 0;
    destination[0] = '\0';
    if (!mask)
        return 0;
    // The clock is read once, so the date and time fields of one name agree with each other.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const plugin::PageRecord* page = context ? context->pageRecord : nullptr;

    size_t out = 0;
    size_t left = room;  // bytes still free, the NUL included
    // Copies as much as fits and leaves one byte for the NUL; longer text is cut silently.
    auto put = [&](std::string_view s) {
        const size_t n = std::min(s.size(), left - 1);
        std::memcpy(destination + out, s.data(), n);
        out += n;
        left -= n;
    };

    const char* p = mask;
    // Two free bytes are the least that hold one more character and the NUL. This also guarantees
    // that left - 1 in put is not zero here.
    while (*p && left >= 2) {
        if (*p != '%') {
            destination[out++] = *p++;
            --left;
            continue;
        }
        ++p;
        MaskField field;
        // The fill is read before the width, so in "%06n" the 0 is the fill and 6 the width. The
        // test for the end of the mask is needed because strchr also finds the terminating NUL.
        if (*p && std::strchr(" _0=:/?", *p))
            field.fill = *p++;
        field.width = read_number(&p);
        if (*p == '.') {
            ++p;
            field.skipGiven = true;
            field.skip = read_number(&p);
        }
        if (*p == '-' || *p == '+')
            field.rightJustify = *p++ == '+';
        if (*p == '[')
            p = parse_class(p + 1, &field);
        const char code = *p;
        if (!code) {
            put("%");  // a '%' that ends the mask stays and ends the expansion
            break;
        }
        ++p;
        std::string value;
        if (code == '#') {
            // Only the digits 1 to 5 select a device text. Otherwise the "%#" is copied together
            // with the character after it, and a mask that ends here stops the loop before p can
            // pass the NUL.
            const char which = *p;
            if (which < '1' || which > '5') {
                put("%#");
                if (!which)
                    break;
                put(std::string_view(p, 1));
                ++p;
                continue;
            }
            ++p;
            value = without_separators(text(deviceTexts[static_cast<size_t>(which - '1')]));
            field.jobText = true;
        } else {
            const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
            // Codes come in pairs: the capital selects the same value as the small letter but has
            // it written in capitals.
            field.upper = code >= 'A' && code <= 'Z';
            const char c = lower_ascii(code);
            // Text for a code that cannot be filled. It holds only the percent sign and the code,
            // so fill, width and class are lost and "%8Q" comes out as "%q".
            const std::string copied{'%', letter ? c : code};
            if (!letter && code != '!' && code != '*') {
                put(copied);
                continue;
            }
            // These codes read through the file pointer in the switch below, so they must be
            // turned away here when it is null.
            if (std::strchr("fouvwxz!*", c) && !file) {
                put(copied);
                continue;
            }
            char date[16];
            // A value that cannot be had stays empty but is still formatted: "%6n" without a page
            // record gives six fill characters.
            switch (c) {
            case 'b': if (page) value = decimal(page->BottomMargin); break;
            case 'e': if (page) value = decimal(page->Exposure); break;
            case 'm': if (page) value = decimal(page->RightMargin); break;
            case 'n': if (page) value = decimal(page->JobNumber); break;
            case 'p': if (page) value = decimal(page->PageNumber); break;
            case 'r': if (page) value = decimal(page->XResolution); break;
            case 'c':
                value = without_separators(text(colorName));
                field.jobText = true;
                break;
            case 'j':
                value = without_separators(text(jobName));
                field.jobText = true;
                break;
            // Needs no job-text flag, since neither dots nor separators pass the filter.
            case 's': value = alphanumerics(text(jobName)); break;
            case 'g': value = cp932_letters(text(jobName)); break;
            case 'h':
                // The job number stands in when the host sent no id, so the field is empty only
                // without a page record too.
                if (hostJobId && *hostJobId)
                    value = without_separators(hostJobId);
                else if (page)
                    value = decimal(page->JobNumber);
                field.jobText = true;
                break;
            case 'd':
                std::strftime(date, sizeof date, "%y%m%d", &local);
                value = date;
                break;
            case 'y':
                std::strftime(date, sizeof date, "%Y%m%d", &local);
                value = date;
                break;
            case 't':
                std::strftime(date, sizeof date, "%H%M%S", &local);
                value = date;
                break;
            case 'k': value.assign(1, SeparationLetter()); break;
            // The folder codes keep their slashes, as they do not pass through the separator
            // filter.
            case 'l': if (context && context->baseFolder) value = context->baseFolder; break;
            case 'o': value = std::string(file->folder) + '/'; break;
            case 'f': value = name_part(file->path); break;
            case 'v': value = name_part(file->viewPath); break;
            case 'u': value = decimal(file->fileNumber); break;
            case 'w': value = decimal(file->postProcessWindow); break;
            case 'x': value = file->extension; break;
            case 'z': value = file->stem; break;
            case '!': value = decimal(file->softCompress); break;
            case '*': value = decimal(file->copies); break;
            default:
                put(copied);
                continue;
            }
        }
        const size_t n = FormatMaskField(destination + out, left, value, field);
        // A field that fills the room leaves one byte free, which ends the loop with space for the
        // NUL.
        out += n;
        left -= n;
    }
    destination[out] = '\0';
    return out;
}

namespace {

char g_letter = '?';
uint8_t g_spots = 0;

}  // namespace

// Any name outside the process colours counts as a new spot colour on each call, so this must run
// once per separation. The first spot gives '1', the tenth '0', and ResetSeparationLetter starts
// again at '1'.
void SetSeparationLetter(const char* colorName)
{
    const char* name = colorName ? colorName : "";
    if (!strcasecmp(name, "black") || !strcasecmp(name, "gray"))
        g_letter = 'k';
    else if (!strcasecmp(name, "cyan"))
        g_letter = 'c';
    else if (!strcasecmp(name, "magenta"))
        g_letter = 'm';
    else if (!strcasecmp(name, "yellow"))
        g_letter = 'y';
    else
        g_letter = static_cast<char>('0' + ++g_spots % 10);
}

void ResetSeparationLetter()
{
    g_letter = '?';
    g_spots = 0;
}

char SeparationLetter()
{
    return g_letter;
}

// Writes at most three characters and a NUL. Other names give their first letters, so "Orange"
// becomes "Ora", while an empty name leaves an empty suffix.
void ColorSuffix(char extension[4], const char* colorName, int separation)
{
    const char* name = colorName ? colorName : "";
    const char* suffix = nullptr;
    if (!strcasecmp(name, "Cyan"))
        suffix = "cyn";
    else if (!strcasecmp(name, "Black"))
        suffix = "blk";
    else if (!strcasecmp(name, "Magenta"))
        suffix = "mag";
    else if (!strcasecmp(name, "Yellow"))
        suffix = "yel";
    else if (separation == 5)
        suffix = "xxx";
    else if (separation == 6)
        suffix = "zzz";
    else
        suffix = name;
    size_t i = 0;
    for (; i < 3 && suffix[i]; ++i)
        extension[i] = suffix[i] == '/' || suffix[i] == '\\' ? '_' : suffix[i];
    extension[i] = '\0';
}

}  // namespace vq::sheetbank
