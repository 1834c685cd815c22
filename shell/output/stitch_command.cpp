/*
 * Turns the texts of the stitching dialog into an XML command and a saved state, and later
 * completes such a command with the paths of one page. AcceptStitchDialog checks the numbers,
 * rewrites the fields and builds the command, then calls StitchDialogStateText for the state;
 * ReadStitchDialogState reads that state back. CompleteStitchCommandText finds its Component by
 * counting, so it depends on the order in which AcceptStitchDialog writes them.
 */
#include "shell/output/stitch_command.h"

#include <cctype>
#include <charconv>

#include "shell/output/output_strings.h"
#include "shell/output/stitch_messages.h"
#include "shell/remote/xml_parser.h"

namespace vq::shell {

namespace {

// Indexed by StitchOperation, as is kTexts, so the order of both must follow the enum.
// CompleteStitchCommandText compares a command's keyword with these exactly, case included.
constexpr const char* kKeywords[] = {"DoubleUp", "TemplateDoubleUp", "DoubleBurn"};
constexpr const char* kTexts[] = {"Double Up", "Double Up and Double Burn with Template", "Double Burn with Template"};
constexpr const char* kRotations[] = {"0 degrees", "90 degrees", "180 degrees", "270 degrees"};

// Works on one input character at a time, so the ampersand of an entity just written is not
// escaped again. Without the escaping, a quote in a path would end the attribute early.
std::string escaped(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

void element(std::string& out, const char* text)
{
    out += "  ";
    out += text;
    out += '\n';
}

void attribute(std::string& out, const char* name, const std::string& value)
{
    out += "    ";
    out += name;
    out += "=\"" + escaped(value) + "\"\n";
}

std::string canonical(int32_t value)
{
    return std::to_string(value);
}

}  // namespace

const char* StitchOperationKeyword(int operation)
{
    return operation >= 0 && operation <= 2 ? kKeywords[operation] : "";
}

const char* StitchOperationText(int operation)
{
    return operation >= 0 && operation <= 2 ? kTexts[operation] : "";
}

const char* StitchRotationText(int index)
{
    return index >= 0 && index <= 3 ? kRotations[index] : "";
}

const char* StitchDialogString(unsigned id)
{
    switch (id) {
    case IDS_STITCH_STATE_RESTORE_FAILED:
        return "An error occurred while trying to restore dialog state. The dialog will be initialized to default "
               "values.";
    case IDS_STITCH_MEASUREMENT_NOTE:
        return "Offsets are measured in pixels from the upper left corner of the output to the upper left corner of "
               "the incoming page, at the resolution of the template or the incoming page.";
    case IDS_STITCH_INVALID_NUMBER:
        return "Some of the numerical fields contain invalid values. Acceptable\nvalues are integers in the range "
               "from 0 to 2,147,483,647.\nPlease correct this error and try again.";
    case IDS_STITCH_NO_TEMPLATE:
        return "Please specify the path of the template you wish to use.";
    case IDS_STITCH_INVALID_TEMPLATE:
        return "Invalid Template File: %1";
    default:
        return "";
    }
}

bool ParseDecimal(const std::string& text, int32_t& value)
{
    size_t begin = 0;
    size_t end = text.size();
    // isspace needs an unsigned char value; a plain char above 127 could arrive negative, which is
    // undefined.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (begin == end)
        return false;
    // Zeros go before the comparison below, which would otherwise refuse 007. A text of zeros
    // alone, such as 000, is used up here and means 0, while a blank text has already been
    // refused.
    while (begin < end && text[begin] == '0')
        ++begin;
    if (begin == end) {
        value = 0;
        return true;
    }
    const std::string rest = text.substr(begin, end - begin);
    int32_t parsed = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parsed);
    // Three refusals: 2147483648 overflows and sets ec, 12a stops before the end, and -07 parses
    // as -7 but does not read back as typed.
    if (ec != std::errc() || ptr != rest.data() + rest.size() || std::to_string(parsed) != rest)
        return false;
    value = parsed;
    return true;
}

bool ParseNonNegative(const std::string& text, int32_t& value)
{
    int32_t parsed = 0;
    if (!ParseDecimal(text, parsed) || parsed < 0)
        return false;
    value = parsed;
    return true;
}

unsigned AcceptStitchDialog(StitchDialogFields& f, int rotationIndex, int templatePolarityIndex,
                            int incomingPolarityIndex, std::string& command, std::string& state)
{
    // Anything outside the three operations, such as the -1 of fresh fields, counts as DoubleUp.
    const int op = f.m_OperType >= 0 && f.m_OperType <= 2 ? f.m_OperType : STITCH_DOUBLE_UP;
    // DoubleBurn places one incoming page, so m_SecondDown is neither checked nor rewritten for it
    // and goes into the state as typed.
    const bool secondPage = op != STITCH_DOUBLE_BURN;
    int32_t y1 = 0, x = 0, y2 = 0, width = 0, height = 0, resolution = 0;
    // All refusals come before the first write to f, so after a non-zero result the fields,
    // command and state are as the caller gave them.
    if (!ParseNonNegative(f.m_FirstDown, y1) || !ParseNonNegative(f.m_FirstOver, x) ||
        (secondPage && !ParseNonNegative(f.m_SecondDown, y2)))
        return IDS_STITCH_INVALID_NUMBER;
    if (op == STITCH_DOUBLE_UP &&
        (!ParseNonNegative(f.m_ManWidth, width) || !ParseNonNegative(f.m_ManHeight, height) ||
         !ParseNonNegative(f.m_csRes, resolution)))
        return IDS_STITCH_INVALID_NUMBER;
    if (op == STITCH_DOUBLE_UP) {
        f.m_ManWidth = canonical(width);
        f.m_ManHeight = canonical(height);
        f.m_csRes = canonical(resolution);
        f.m_PathName.clear();
    } else {
        if (f.m_PathName.empty())
            return IDS_STITCH_NO_TEMPLATE;
        // The template operations use no typed size: the command gets 0 by 0 and the resolution is
        // emptied, whatever stood there.
        f.m_ManWidth.assign(1, '0');
        f.m_ManHeight.assign(1, '0');
        f.m_csRes.clear();
    }
    static constexpr const char* kAngles[] = {"0", "90", "180", "270"};
    const std::string rotation = rotationIndex >= 1 && rotationIndex <= 3 ? kAngles[rotationIndex] : "0";
    f.m_FirstDown = canonical(y1);
    f.m_FirstOver = canonical(x);
    if (secondPage)
        f.m_SecondDown = canonical(y2);
    // The command takes polarity and rotation from the indexes, but the state takes them from
    // m_TempPol, m_InPol and m_strInRotation as they stand in f, so the caller has to set both
    // alike.
    const std::string templatePolarity = templatePolarityIndex == 1 ? "Negative" : "Positive";
    const std::string incomingPolarity = incomingPolarityIndex == 1 ? "Negative" : "Positive";

    std::string out = "<?xml version=\"1.0\"?>\n";
    out += "<stitch Operation=\"";
    out += StitchOperationKeyword(op);
    out += "\">\n";
    element(out, "<Result");
    attribute(out, "Width", f.m_ManWidth);
    attribute(out, "Height", f.m_ManHeight);
    element(out, "/>");
    if (op != STITCH_DOUBLE_UP) {
        // The template comes first, which makes the incoming page the second Component;
        // CompleteStitchCommandText counts on that.
        element(out, "<Component");
        attribute(out, "Path", f.m_PathName);
        attribute(out, "Polarity", templatePolarity);
        element(out, "/>");
    }
    element(out, "<Component");
    attribute(out, "XOffset", f.m_FirstOver);
    attribute(out, "YOffset", f.m_FirstDown);
    attribute(out, "Rotation", rotation);
    attribute(out, "Polarity", incomingPolarity);
    element(out, "/>");
    if (secondPage) {
        // The second placement shares XOffset and differs in YOffset. Its Polarity stands before
        // Rotation, the reverse of the Component above, and must stay so because the text is
        // byte-exact.
        element(out, "<Component");
        attribute(out, "XOffset", f.m_FirstOver);
        attribute(out, "YOffset", f.m_SecondDown);
        attribute(out, "Polarity", incomingPolarity);
        attribute(out, "Rotation", rotation);
        element(out, "/>");
    }
    out += "</stitch>\n";
    // Stored before the state is written, because StitchDialogStateText takes the operation's text
    // from m_OperType; a -1 would come out empty there.
    f.m_OperType = op;
    command = std::move(out);
    state = StitchDialogStateText(f);
    return 0;
}

std::string StitchDialogStateText(const StitchDialogFields& f)
{
    // The order here is the order of the attributes. The null pointer marks the operation, whose
    // text is looked up instead of read from a field.
    const std::pair<const char*, const std::string*> fields[] = {
        {"m_OperType", nullptr},         {"m_PathName", &f.m_PathName},   {"m_TempPol", &f.m_TempPol},
        {"m_ManWidth", &f.m_ManWidth},   {"m_ManHeight", &f.m_ManHeight}, {"m_InPol", &f.m_InPol},
        {"m_csRes", &f.m_csRes},         {"m_FirstDown", &f.m_FirstDown}, {"m_FirstOver", &f.m_FirstOver},
        {"m_SecondDown", &f.m_SecondDown}, {"m_strInRotation", &f.m_strInRotation},
    };
    std::string out = "<DialogState\n";
    for (const auto& [name, value] : fields) {
        out += "   ";
        out += name;
        out += "=\"" + escaped(value ? *value : std::string(StitchOperationText(f.m_OperType))) + "\"\n";
    }
    out += "/>\n";
    return out;
}

bool ReadStitchDialogState(const std::string& text, StitchDialogFields& fields, bool& parseError)
{
    CAXMLParser parser;
    return ReadStitchDialogState(parser, text, fields, parseError);
}

bool ReadStitchDialogState(CAXMLParser& parser, const std::string& text, StitchDialogFields& f, bool& parseError)
{
    parseError = false;
    // Nothing saved is no parse error. Whenever the result is false, the fields keep their values.
    if (text.empty())
        return false;
    if (!parser.ParseText(text.c_str())) {
        parseError = true;
        return false;
    }
    const CAXMLNode& root = parser.GetRoot();
    auto read = [&](const char* name) {
        CBStr value;
        root.GetAttribute(name, value);
        return std::string(value.GetAnsi());
    };
    // The saved operation is a text and goes to m_OperText; m_OperType keeps its value, so the
    // caller has to turn the text into an operation. The numbers are not checked here.
    f.m_OperText = read("m_OperType");
    f.m_PathName = read("m_PathName");
    f.m_TempPol = read("m_TempPol");
    f.m_InPol = read("m_InPol");
    f.m_csRes = read("m_csRes");
    f.m_ManWidth = read("m_ManWidth");
    f.m_ManHeight = read("m_ManHeight");
    f.m_FirstDown = read("m_FirstDown");
    f.m_SecondDown = read("m_SecondDown");
    f.m_FirstOver = read("m_FirstOver");
    f.m_strInRotation = read("m_strInRotation");
    return true;
}

std::string CompleteStitchCommandText(CAXMLParser& parser, const std::string& command, const std::string& sourcePath,
                                      const std::string& resultPath)
{
    try {
        if (!parser.ParseText(command.c_str())) {
            PostStitchMessage(output_string(IDS_STITCH_PARSE_ERROR));
            return {};
        }
        CAXMLNode& root = parser.GetRoot();
        CBStr operation;
        root.GetAttribute("Operation", operation);
        const std::string keyword = operation.GetAnsi();
        int wanted;
        if (keyword == kKeywords[STITCH_DOUBLE_UP])
            wanted = 1;
        else if (keyword == kKeywords[STITCH_TEMPLATE_DOUBLE_UP] || keyword == kKeywords[STITCH_DOUBLE_BURN])
            wanted = 2;
        else
            return {};
        int components = 0;
        bool sourceSet = false;
        bool resultSet = false;
        for (CAXMLNode& child : root.GetChildren()) {
            if (sourceSet && resultSet)
                break;
            if (child.GetType() != kXmlElement)
                continue;
            const CBStr name = child.GetName();
            // The count rises only for a Component met before the source is set. For
            // TemplateDoubleUp the first gives 1, not 2, and is passed over; the second gives 2
            // and gets the path; later ones stay as they are.
            if (!sourceSet && name.Compare("Component") == 0 && ++components == wanted) {
                child.SetAttribute("Path", sourcePath.c_str());
                sourceSet = true;
            } else if (!resultSet && name.Compare("Result") == 0) {
                child.SetAttribute("Path", resultPath.c_str());
                resultSet = true;
            }
        }
        return parser.GetXml().GetAnsi();
    } catch (const platform::ComError& e) {
        PostStitchMessage(StitchComErrorMessage(e.Error()));
        return {};
    }
}

}  // namespace vq::shell
