/*
 * Turns the text of an XML stitch command into calls on a merge job. InterpretStitchCommand parses
 * the text, settles the operation and then walks the root's children once. Interpretation checks
 * each Component or Result element and passes its values on to AddComponent or SetResult. The
 * first failed check writes its message and ends the walk. Because the job is filled along the
 * way, it may already hold components or a result when the answer is false.
 */
#include "quiltmaker/stitch_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/format_message.h"
#include "platform/system_error.h"
#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_strings.h"
#include "shell/remote/xml_parser.h"

namespace vq::quiltmaker {

namespace p = vq::platform;
using shell::CAXMLNode;
using shell::CAXMLParser;
using shell::CBStr;

// Numbers repeat between the groups: 3 is both G4 and COPY. A number therefore has a meaning only
// together with the attribute it was read from. The match is exact, including case.
const StitchKeyword StitchKeywords[20] = {
    {"None", 0},     {"PagePair", 2},  {"Step-n-Repeat", 4}, {"CompAssembly", 6}, {"Template", 8},
    {"DoubleUp", 10}, {"TemplateDoubleUp", 13}, {"DoubleBurn", 15}, {"NONE", 0}, {"G3", 1},
    {"G32D", 2},     {"G4", 3},        {"LZW", 4},           {"PACK", 5},         {"OR", 0},
    {"XOR", 1},      {"AND", 2},       {"COPY", 3},          {"Positive", 0},     {"Negative", 1},
};

// The number is written only on a match.
bool LookupStitchKeyword(std::string_view word, int32_t& number)
{
    for (const StitchKeyword& k : StitchKeywords) {
        if (word == k.word) {
            number = k.number;
            return true;
        }
    }
    return false;
}

namespace {

// Unlike isspace, this does not depend on the locale and accepts negative char values.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's characters and lasts only as long as they do. Text made
// of blanks alone becomes empty.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Leading blanks stay, as part of the file name.
std::string trim_blanks_right(std::string text)
{
    while (!text.empty() && is_blank(text.back()))
        text.pop_back();
    return text;
}

bool valid_angle(int32_t angle)
{
    return angle == 0 || angle == 90 || angle == 180 || angle == 270;
}

// The element's attribute: true and its text when present.
bool attribute(const CAXMLNode& node, const char* name, std::string& text)
{
    CBStr value;
    // Presence is told apart from content: an empty attribute still counts as present. When it is
    // absent the text is cleared, so a variable used for several attributes keeps nothing of the
    // one before.
    const bool present = node.GetAttribute(name, value) != 0;
    text = present ? std::string(value.GetAnsi()) : std::string();
    return present;
}

std::string message(unsigned id, std::initializer_list<p::MessageArg> args = {})
{
    return p::format_message(StitchString(id), args);
}

// Whether `current` names the same file as `previous`: 0 and the answer, or the message.
bool same_file(const std::string& previous, const std::string& current, bool& same, std::string& failure)
{
    auto open_file = [&](const std::string& path, struct stat& st) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            const uint32_t code = p::win32_error_from_errno(error);
            failure = message(IDS_CANNOT_OPEN, {path, p::system_message(code).value_or("")});
            return false;
        }
        ::close(fd);
        return true;
    };
    struct stat a {};
    struct stat b {};
    if (!open_file(previous, a) || !open_file(current, b))
        return false;
    // Device and inode together identify a file, so two spellings of a path, or a link and its
    // target, count as the same.
    same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return true;
}

// Carries what one element needs to know of those before it. n counts the components taken so far,
// including the current one, and lastPath is the file that a component without a Path falls back
// to.
struct Interpretation {
    CMergeJob& job;
    int32_t operation;
    int componentsNeeded;
    int n = 0;
    bool resultSeen = false;
    std::string lastPath;

    bool is_template_operation() const { return operation == OPERATION_TEMPLATE_DOUBLE_UP || operation == OPERATION_DOUBLE_BURN; }

    bool component(const CAXMLNode& node, std::string& failure)
    {
        ++n;
        // In the two template operations the first component is the template. Its offsets are not
        // read, and 0, 0 goes to the job.
        const bool isTemplate = is_template_operation() && n == 1;
        // DoubleUp needs a path for the first component only. The template operations need one for
        // the first two, so just the third of TemplateDoubleUp may leave it out.
        const bool pathRequired = n == 1 || (is_template_operation() && n == 2);
        bool sameAsPrevious = false;
        std::string path;
        if (!attribute(node, "Path", path)) {
            if (pathRequired) {
                failure = message(IDS_COMPONENT_NO_PATH);
                return false;
            }
            sameAsPrevious = true;
        } else {
            path = trim_blanks_right(path);
            // A component whose path is required is not compared with the one before. In
            // TemplateDoubleUp the third is thus compared with the second, and the second is not
            // compared with the template.
            if (!pathRequired && !same_file(lastPath, path, sameAsPrevious, failure))
                return false;
            lastPath = path;
        }
        int32_t polarity = 0;
        std::string text;
        if (attribute(node, "Polarity", text) && !LookupStitchKeyword(trim(text), polarity)) {
            failure = message(IDS_BAD_POLARITY, {int64_t{n}});
            return false;
        }
        int32_t x = 0;
        int32_t y = 0;
        if (!isTemplate) {
            std::string xs;
            std::string ys;
            const bool hasX = attribute(node, "XOffset", xs);
            const bool hasY = attribute(node, "YOffset", ys);
            if (!hasX && !hasY) {
                // With no offsets, a repeat of the previous file gets -1, -1 and a different file
                // gets 0, 0. Negative offsets written in the command are refused below, so the -1
                // pair reaches the job from here alone.
                x = y = sameAsPrevious ? -1 : 0;
            } else if (hasX != hasY) {
                failure = message(IDS_ONE_OFFSET, {int64_t{n}});
                return false;
            } else {
                // atoi takes the leading number, so "12mm" counts as 12.
                x = std::atoi(xs.c_str());
                y = std::atoi(ys.c_str());
                if (x < 0 || y < 0) {
                    failure = message(IDS_BAD_OFFSETS, {int64_t{n}, int64_t{x}, int64_t{y}});
                    return false;
                }
            }
        }
        int32_t rotation = 0;
        if (attribute(node, "Rotation", text) && (!ParseStrictInteger(text, rotation) || !valid_angle(rotation))) {
            // Parsing again tells the two faults apart: "45" is a number but no valid angle, and
            // the message quotes 45, while "90deg" is no strict integer and atoi supplies the 90
            // to quote.
            if (!ParseStrictInteger(text, rotation))
                rotation = std::atoi(text.c_str());  // what the C library reads of it
            failure = message(IDS_BAD_COMPONENT_ROTATION, {int64_t{n}, int64_t{rotation}});
            return false;
        }
        // Without the attribute the job receives -1, which differs from OR, whose number is 0.
        int32_t rop = -1;
        if (attribute(node, "Operation", text) && !LookupStitchKeyword(text, rop)) {
            failure = message(IDS_BAD_ROP, {int64_t{n}});
            return false;
        }
        // lastPath is the element's own path or, if it had none, the previous component's.
        if (!job.AddComponent(lastPath, x, y, rotation, rop, polarity, false)) {
            failure = message(IDS_COMPONENT_NOT_FOUND, {int64_t{n}});
            return false;
        }
        return true;
    }

    bool result(const CAXMLNode& node, std::string& failure)
    {
        // Set before the checks; the caller skips further Result elements once it is true.
        resultSeen = true;
        std::string path;
        if (!attribute(node, "Path", path)) {
            failure = message(IDS_NO_OUTPUT_PATH);
            return false;
        }
        int32_t width = 0;
        int32_t height = 0;
        // Only DoubleUp reads a size, and it takes both values or neither. In the other cases the
        // job receives 0, 0.
        if (operation == OPERATION_DOUBLE_UP) {
            std::string ws;
            std::string hs;
            const bool hasW = attribute(node, "Width", ws);
            const bool hasH = attribute(node, "Height", hs);
            if (!hasW && hasH) {
                failure = message(IDS_HEIGHT_WITHOUT_WIDTH);
                return false;
            }
            if (hasW) {
                if (!ParseStrictInteger(ws, width)) {
                    failure = message(IDS_BAD_WIDTH);
                    return false;
                }
                if (!hasH) {
                    failure = message(IDS_WIDTH_WITHOUT_HEIGHT);
                    return false;
                }
                if (!ParseStrictInteger(hs, height)) {
                    failure = message(IDS_BAD_HEIGHT);
                    return false;
                }
                // Zero passes and looks to the job like a size that was not given.
                if (width < 0 || height < 0) {
                    failure = message(IDS_NEGATIVE_SIZE);
                    return false;
                }
            }
        }
        // Without the attribute, 3 stands, which is G4 in the keyword table.
        int32_t compression = 3;
        std::string text;
        if (attribute(node, "Compression", text) && !LookupStitchKeyword(text, compression)) {
            failure = message(IDS_BAD_COMPRESSION);
            return false;
        }
        int32_t rotation = 0;
        if (attribute(node, "Rotation", text) && (!ParseStrictInteger(text, rotation) || !valid_angle(rotation))) {
            failure = message(IDS_BAD_OUTPUT_ROTATION);
            return false;
        }
        job.SetResult(path, width, height, compression, rotation, operation);
        return true;
    }
};

}  // namespace

bool ParseStrictInteger(std::string_view text, int32_t& value)
{
    text = trim(text);
    if (text.empty())
        return false;
    const bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    // The last digit is kept, so "000" becomes "0" and "-007" becomes "-7".
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 11)
        return false;
    std::string normal(negative ? 1 : 0, '-');
    normal.append(digits);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(normal.c_str(), &end, 10);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%ld", number);
    // Comparing the printed number with the text rejects whatever strtol skipped or ignored: "+5"
    // prints as "5" and "12a" as "12". The range test is needed where long has 64 bits, since
    // 3000000000 prints back unchanged there. The caller's value is untouched on failure.
    if (errno != 0 || normal != printed || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int32_t>(number);
    return true;
}

bool InterpretStitchCommand(const std::string& command, CMergeJob& job, std::string& failure)
{
    CAXMLParser parser;
    if (!parser.ParseText(command.c_str())) {
        const std::string reason = parser.GetLastError().GetAnsi();
        failure = message(IDS_XML_PARSE_ERROR,
                          {int64_t{parser.GetErrorLine()}, int64_t{parser.GetErrorLinePos()},
                           int64_t{static_cast<uint32_t>(parser.GetErrorCode())}, reason});
        return false;
    }
    CAXMLNode& root = parser.GetRoot();
    std::string text;
    int32_t operation = -1;
    if (!attribute(root, "Operation", text) || !LookupStitchKeyword(text, operation)) {
        failure = message(IDS_NO_OPERATION);
        return false;
    }
    // A word such as Step-n-Repeat is in the table and gets this message, while an unknown word
    // has already failed above.
    if (operation != OPERATION_DOUBLE_UP && operation != OPERATION_TEMPLATE_DOUBLE_UP &&
        operation != OPERATION_DOUBLE_BURN) {
        failure = message(IDS_OPERATION_NOT_SUPPORTED);
        return false;
    }
    // TemplateDoubleUp takes the template and two more components, the other operations two in
    // all.
    Interpretation it{job, operation, operation == OPERATION_TEMPLATE_DOUBLE_UP ? 3 : 2, 0, false, {}};
    for (const CAXMLNode& child : root.GetChildren()) {
        if (child.GetType() != shell::kXmlElement)
            continue;
        const std::string name = child.GetName().GetAnsi();
        if (name == "Component") {
            // Surplus components are passed over unchecked, so a fault in them does not fail the
            // command.
            if (it.n == it.componentsNeeded)
                continue;
            if (!it.component(child, failure))
                return false;
        } else if (name == "Result" && !it.resultSeen) {
            if (!it.result(child, failure))
                return false;
        }
    }
    // Checked after the walk because Result may stand before, between or after the components.
    if (!it.resultSeen || it.n != it.componentsNeeded) {
        failure = message(IDS_NOT_ENOUGH_INFORMATION);
        return false;
    }
    job.SetMode(0);
    return true;
}

}  // namespace vq::quiltmaker
