/*
 * Turns XML text or file bytes into a pugixml tree and a tree back into text or bytes. Input is
 * first brought to UTF-8, then checked for size and NUL, parsed, and checked for faults that
 * pugixml lets pass; a failure at any step leaves the tree empty and the error filled. Output goes
 * through one writer, whose character limit depends on the encoding the document declares. Removed
 * nodes move into a holder element inside the same document, so code that walks the top level must
 * pass over it.
 */
#include "shell/remote/xml_dom.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

namespace vq::shell {

namespace {

// As a fragment, so that text and elements beside the root stay visible to the checks
// below instead of being dropped unseen.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_ws_pcdata | pugi::parse_fragment;

// Handles only ASCII, so comparing encoding names doesn't depend on the locale.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_no_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_latin1_name(std::string_view encoding)
{
    for (std::string_view name : {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "latin1", "latin-1", "l1", "cp819",
                                  "IBM819", "iso-ir-100"})
        if (equal_no_case(encoding, name))
            return true;
    return false;
}

// A document that names no encoding counts as UTF-8, the default of XML.
bool is_utf8_name(std::string_view encoding)
{
    return encoding.empty() || equal_no_case(encoding, "UTF-8") || equal_no_case(encoding, "UTF8");
}

bool is_utf16_name(std::string_view encoding)
{
    return equal_no_case(encoding, "UTF-16") || equal_no_case(encoding, "UTF16");
}

// One code point of UTF-8 text at `pos`; malformed sequences give U+FFFD for one byte
// and set `malformed`.
char32_t next_code_point(std::string_view text, size_t& pos, bool* malformed = nullptr)
{
    // Only one byte is passed over, so decoding resumes at the very next one. E2 82 41 gives
    // U+FFFD twice and then "A", and the valid letter isn't swallowed by the broken sequence.
    auto bad = [&] {
        if (malformed)
            *malformed = true;
        ++pos;
        return char32_t{0xFFFD};
    };
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // Comparing with the size first keeps the loop below from reading past the end of a cut-off
    // sequence.
    if (length == 0 || pos + length > text.size())
        return bad();
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, leaving 2; the next bytes make it 0x82 and then 0x20AC.
    char32_t cp = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return bad();
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // An overlong form spells a character in more bytes than it needs, as E0 80 80 would for zero.
    // Two-byte forms need no test because their lead bytes start at C2. Surrogates are refused
    // too, as they aren't characters.
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad();
    pos += length;
    return cp;
}

// Expects a valid code point and checks nothing itself. U+00E9 takes the second branch and becomes
// C3 A9.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Characters XML 1.0 cannot carry at all, not even as references.
bool is_xml_char(char32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Serialises a document as UTF-8 in which no character above `max_char` appears: text and
// attribute values carry such characters as references; names, comments and processing
// instructions cannot, and mark the output as failed.
class Writer {
public:
    // The limit is the highest code point that may appear directly: 0x7F for ASCII, 0xFF for
    // Latin-1, 0x10FFFF for no restriction.
    explicit Writer(char32_t max_char) : max_(max_char) {}

    std::optional<std::string> write(XmlDom& dom)
    {
        for (pugi::xml_node top : dom.document().children()) {
            if (!dom.is_content(top))
                continue;
            node(top);
            out_ += "\r\n";
        }
        // A failure only sets a flag during the walk; here the whole output is dropped, so a
        // caller never gets partial text.
        if (!ok_)
            return std::nullopt;
        return std::move(out_);
    }

private:
    // A walk without recursion: built documents may nest deeper than parsed ones.
    void node(pugi::xml_node top)
    {
        pugi::xml_node n = top;
        while (true) {
            // Only an element with children is descended into, and only such an element gets a
            // closing tag, written on the way back up. One without children is complete once
            // opened, as "/>".
            bool has_children = n.type() == pugi::node_element && n.first_child();
            open(n);
            if (has_children) {
                n = n.first_child();
                continue;
            }
            // Climbs from a last child, closing each parent on the way. The test against the
            // starting node ends the walk there, so its siblings are left to the caller's loop.
            while (n != top && !n.next_sibling()) {
                n = n.parent();
                close(n);
            }
            if (n == top)
                return;
            n = n.next_sibling();
        }
    }

    void open(pugi::xml_node n)
    {
        switch (n.type()) {
        case pugi::node_element:
            out_ += '<';
            raw(n.name());
            for (pugi::xml_attribute a : n.attributes()) {
                out_ += ' ';
                raw(a.name());
                out_ += "=\"";
                escaped(a.value(), true);
                out_ += '"';
            }
            out_ += n.first_child() ? ">" : "/>";
            break;
        case pugi::node_pcdata:
            escaped(n.value(), false);
            break;
        case pugi::node_cdata:
            cdata(n.value());
            break;
        case pugi::node_comment: {
            out_ += "<!--";
            std::string text = n.value();
            // A comment may not contain "--", so blanks are put between the hyphens until none is
            // left: "a---b" becomes "a- --b" and then "a- - -b".
            for (size_t at; (at = text.find("--")) != std::string::npos;)
                text.insert(at + 1, 1, ' ');
            // A final hyphen would run into the closing mark and form "--->", which is not allowed
            // either.
            if (!text.empty() && text.back() == '-')
                text += ' ';
            raw(text);
            out_ += "-->";
            break;
        }
        case pugi::node_pi: {
            out_ += "<?";
            raw(n.name());
            std::string_view data = n.value();
            // Data that already begins with white space is written as it is, so a declaration
            // stored with its leading blank doesn't gain a second one.
            if (!data.empty() && data.front() != ' ' && data.front() != '\t' && data.front() != '\r' &&
                data.front() != '\n')
                out_ += ' ';
            raw(data);
            out_ += "?>";
            break;
        }
        case pugi::node_declaration:
            out_ += "<?xml";
            for (pugi::xml_attribute a : n.attributes()) {
                out_ += ' ';
                raw(a.name());
                out_ += "=\"";
                escaped(a.value(), true);
                out_ += '"';
            }
            out_ += "?>";
            break;
        case pugi::node_doctype:
            out_ += "<!DOCTYPE ";
            raw(n.value());
            out_ += '>';
            break;
        default:
            break;
        }
    }

    void close(pugi::xml_node element)
    {
        out_ += "</";
        raw(element.name());
        out_ += '>';
    }

    // Decimal form: U+20AC is written as &#8364;.
    void reference(char32_t cp) { out_ += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ';'; }

    // Text that has no way to carry a reference.
    void raw(std::string_view text)
    {
        for (size_t pos = 0; pos < text.size();) {
            char32_t cp = next_code_point(text, pos);
            // The replacement is itself subject to the limit below, so under an ASCII or Latin-1
            // limit a forbidden control character in a name or comment makes the output fail.
            if (!is_xml_char(cp))
                cp = 0xFFFD;
            if (cp > max_) {
                // The question mark only lets the walk go on; the output is discarded once the
                // flag is down.
                ok_ = false;
                out_ += '?';
                continue;
            }
            append_utf8(out_, cp);
        }
    }

    void escaped(std::string_view text, bool attribute)
    {
        for (size_t pos = 0; pos < text.size();) {
            char32_t cp = next_code_point(text, pos);
            if (!is_xml_char(cp))
                cp = 0xFFFD;
            switch (cp) {
            case '&': out_ += "&amp;"; continue;
            case '<': out_ += "&lt;"; continue;
            // Escaping this sign also keeps "]]>" from appearing in plain text, where XML forbids
            // it.
            case '>': out_ += "&gt;"; continue;
            // A conforming reader turns a raw CR into LF, and raw white space in an
            // attribute into blanks: references keep them.
            case '\r': out_ += "&#13;"; continue;
            // Attribute values are written between double quotes, so only there must the quote be
            // escaped. Apostrophes need nothing.
            case '"':
                out_ += attribute ? "&quot;" : "\"";
                continue;
            case '\t':
            case '\n':
                if (attribute)
                    reference(cp);
                else
                    out_ += static_cast<char>(cp);
                continue;
            default:
                break;
            }
            if (cp > max_)
                reference(cp);
            else
                append_utf8(out_, cp);
        }
    }

    void cdata(std::string_view text)
    {
        out_ += "<![CDATA[";
        for (size_t pos = 0; pos < text.size();) {
            if (text.substr(pos, 3) == "]]>") {
                // The end mark cannot be escaped inside a section, so it is split over two: the
                // first section ends with "]]" and the next begins with ">".
                out_ += "]]]]><![CDATA[>";
                pos += 3;
                continue;
            }
            char32_t cp = next_code_point(text, pos);
            if (!is_xml_char(cp))
                cp = 0xFFFD;
            if (cp > max_) {
                // References aren't recognised within CDATA, so the section is closed, the
                // reference written as plain text, and a new section opened for the rest.
                out_ += "]]>";
                reference(cp);
                out_ += "<![CDATA[";
            } else {
                append_utf8(out_, cp);
            }
        }
        out_ += "]]>";
    }

    char32_t max_;
    std::string out_;
    bool ok_ = true;
};

// Line, position and source line of a byte offset in UTF-8 text.
void locate(std::string_view text, size_t offset, XmlParseError& error)
{
    // Clamped so that a position at or past the end, as for a document without a root, still gives
    // a line.
    offset = std::min(offset, text.size());
    size_t line_start = 0;
    int32_t line = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            line_start = i + 1;
        }
    }
    int32_t position = 1;
    for (size_t i = line_start; i < offset; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes add nothing, so each character counts once by its lead byte, and
        // those outside the basic plane count twice. After one such character at the start of a
        // line the position is 3.
        if ((c & 0xC0) != 0x80)
            position += c >= 0xF0 ? 2 : 1;  // positions count UTF-16 units
    }
    size_t line_end = text.find_first_of("\r\n", line_start);
    error.line = line;
    error.position = position;
    error.source = std::string(text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                          : line_end - line_start));
}

void fail(XmlParseError& error, int32_t code, std::string reason, std::string_view text, size_t offset)
{
    error.code = code;
    error.reason = std::move(reason);
    locate(text, offset, error);
}

// A null node means that no fault was found; callers test just that.
struct StructureFault {
    pugi::xml_node node;
    int32_t code = 0;
    const char* reason = nullptr;
};

bool is_blank_text(const char* text)
{
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

// The caller passes the vector so that its storage is reused from one element to the next. Sorting
// puts equal names side by side, so one pass over neighbours finds a repeat.
bool has_duplicate_attribute(pugi::xml_node element, std::vector<std::string_view>& names)
{
    names.clear();
    for (pugi::xml_attribute a : element.attributes())
        names.emplace_back(a.name());
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// What the parser lets pass but a document may not hold: elements nested deeper than the
// limit, one attribute given twice, more than one top-level element or text beside it, a
// declaration after the start.
StructureFault check_structure(pugi::xml_document& document)
{
    int top_elements = 0;
    for (pugi::xml_node top : document.children()) {
        if (top.type() == pugi::node_element && ++top_elements > 1)
            return {top, kXmlErrorBase + pugi::status_bad_start_element, "Only one top level element is allowed."};
        if (top.type() == pugi::node_declaration && top != document.first_child())
            return {top, kXmlErrorBase + pugi::status_bad_pi, "The XML declaration must open the document."};
        // Blank text is let through here and removed after parsing, while CDATA beside the root is
        // refused even when blank.
        if ((top.type() == pugi::node_pcdata && !is_blank_text(top.value())) || top.type() == pugi::node_cdata)
            return {top, kXmlErrorBase + pugi::status_bad_pcdata, "Text is not allowed outside the top level element."};
    }
    // The document node stands in for a missing element, and parse_utf8 takes it as the sign to
    // report the end of the text.
    if (top_elements == 0)
        return {document, kXmlErrorBase + pugi::status_no_document_element, "No document element found."};
    std::vector<std::string_view> names;
    // Counts the elements around the current node, starting at 0 for the root. At depth 255 the
    // element is the 256th and passes; at 256 the sum is 257 and it is refused.
    int depth = 0;
    pugi::xml_node n = document.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            if (depth + 1 > kMaxDepth)
                return {n, kXmlErrorTooDeep, "Elements are nested deeper than 256 levels."};
            if (has_duplicate_attribute(n, names))
                return {n, kXmlErrorBase + pugi::status_bad_attribute, "An attribute is given twice."};
        }
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node with a following sibling is found; arriving at the document means
        // that the whole tree has been seen. Like the writer's walk it uses no recursion.
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
            if (n == document)
                return {};
        }
        if (n)
            n = n.next_sibling();
    }
    return {};
}

std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Latin-1 byte values equal their code points. The cast comes first because a signed char such
    // as E9 would otherwise widen to a huge number.
    for (char c : bytes)
        append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian)
{
    // Halving the size drops an odd last byte, which is dealt with after the conversion.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        // For U+00E9 the big-endian bytes are 00 E9 and the little-endian ones E9 00; both give
        // 0x00E9.
        units[i] = static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    }
    std::string text = platform::wide_to_ansi(units);
    // A lone last byte becomes U+FFFD instead of vanishing. After a complete root it then counts
    // as text beside it and the parse fails.
    if (bytes.size() % 2)
        text += "\xEF\xBF\xBD";
    return text;
}

// Works on raw bytes before decoding, which is enough for encodings that share ASCII. The
// declaration counts only at the very start.
std::string_view declaration_data(std::string_view text)
{
    if (text.substr(0, 5) != "<?xml")
        return {};
    size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return {};
    return text.substr(5, end - 5);
}

// The encoding the document's declaration names; empty without one.
std::string document_encoding(XmlDom& dom)
{
    // Every branch returns, so only the first top-level node is looked at. A parsed declaration
    // has attributes, while one stored as a processing instruction named "xml" has raw data that
    // must be searched.
    for (pugi::xml_node top : dom.document().children()) {
        if (top.type() == pugi::node_declaration)
            return top.attribute("encoding").value();
        if (top.type() == pugi::node_pi && std::string_view(top.name()) == "xml")
            return declared_encoding(top.value());
        return {};
    }
    return {};
}

}  // namespace

pugi::xml_node XmlDom::document_element() const
{
    // The holder of removed nodes is an element at the top level too and must not be taken for the
    // root.
    for (pugi::xml_node top : document_.children())
        if (top.type() == pugi::node_element && top != removed_)
            return top;
    return {};
}

bool XmlDom::remove(pugi::xml_node node)
{
    pugi::xml_node parent = node.parent();
    // The document itself has no parent, and a direct child of the holder was removed before;
    // neither is moved.
    if (!parent || parent == removed_)
        return false;
    // The holder is made at the first removal and serves all later ones.
    if (!removed_)
        removed_ = document_.append_child("removed");
    // Freeing the node instead would leave other references to it dangling.
    if (!removed_ || !removed_.append_move(node))
        platform::throw_com_error(platform::E_OUTOFMEMORY, __FILE__, __LINE__);
    return true;
}

int32_t xml_node_type(pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_element: return kXmlElement;
    case pugi::node_pcdata: return kXmlText;
    case pugi::node_cdata: return kXmlCData;
    case pugi::node_pi:
    case pugi::node_declaration: return kXmlProcessingInstruction;
    case pugi::node_comment: return kXmlComment;
    case pugi::node_document: return kXmlDocument;
    case pugi::node_doctype: return kXmlDocumentType;
    default: return 0;
    }
}

// Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded. Digits, "-" and
// "." may follow but not lead: "a2" is a name, "2a" is not.
bool is_xml_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        bool follow = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!start && !(i > 0 && follow))
            return false;
    }
    return true;
}

// Gives an empty string whenever the form isn't complete. From " version='1.0' encoding='UTF-8'"
// it returns UTF-8; white space around the equals sign is accepted.
std::string declared_encoding(std::string_view data)
{
    size_t at = data.find("encoding");
    if (at == std::string_view::npos)
        return {};
    // Eight is the length of the word just found.
    size_t pos = at + 8;
    auto skip = [&] {
        while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n'))
            ++pos;
    };
    skip();
    if (pos >= data.size() || data[pos] != '=')
        return {};
    ++pos;
    skip();
    if (pos >= data.size() || (data[pos] != '\'' && data[pos] != '"'))
        return {};
    char quote = data[pos++];
    // The value ends at the same kind of quote that opened it.
    size_t end = data.find(quote, pos);
    if (end == std::string_view::npos)
        return {};
    return std::string(data.substr(pos, end - pos));
}

namespace {

// The text with every malformed UTF-8 sequence replaced by U+FFFD; `malformed` tells
// where the first one was (npos for none).
std::string well_formed_utf8(std::string_view text, size_t& malformed)
{
    malformed = std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    // The result can be longer than the input, since a single bad byte turns into the three bytes
    // of U+FFFD.
    for (size_t pos = 0; pos < text.size();) {
        size_t at = pos;
        bool bad = false;
        append_utf8(out, next_code_point(text, pos, &bad));
        if (bad && malformed == std::string_view::npos)
            malformed = at;
    }
    return out;
}

// Parses text known to be well-formed UTF-8.
bool parse_utf8(XmlDom& dom, std::string_view text, XmlParseError& error)
{
    error = XmlParseError{};
    // The old tree goes before any check, so a refused text never leaves the previous document in
    // place.
    dom.reset();
    // The size is measured after conversion to UTF-8. A Latin-1 file with 10 MiB of é passes the
    // check on its bytes but doubles to 20 MiB and is refused here.
    if (text.size() > kMaxDocumentBytes) {
        fail(error, kXmlErrorTooLarge, "The document is larger than 16 MiB.", text, 0);
        return false;
    }
    // pugixml keeps names and values as C strings, so anything after a NUL would be lost without
    // notice.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        fail(error, kXmlErrorBase + pugi::status_bad_pcdata, "The document holds a NUL character.", text, nul);
        return false;
    }
    pugi::xml_parse_result result = dom.document().load_buffer(text.data(), text.size(), kParseOptions,
                                                               pugi::encoding_utf8);
    if (!result) {
        fail(error, kXmlErrorBase + result.status, result.description(), text, static_cast<size_t>(result.offset));
        dom.reset();
        return false;
    }
    if (StructureFault fault = check_structure(dom.document()); fault.node) {
        // The offset must be worked out before the reset below, which destroys the node.
        // offset_debug gives -1 when it has no offset, and that is raised to 0.
        size_t at = fault.node == dom.document() ? text.size()
                                                 : static_cast<size_t>(std::max<ptrdiff_t>(fault.node.offset_debug(), 0));
        fail(error, fault.code, fault.reason, text, at);
        dom.reset();
        return false;
    }
    // White space beside the root is layout of the file, not content.
    for (pugi::xml_node top = dom.document().first_child(); top;) {
        // Fetched before the removal, because remove_child frees the node and its links with it.
        pugi::xml_node next = top.next_sibling();
        if (top.type() == pugi::node_pcdata)
            dom.document().remove_child(top);
        top = next;
    }
    return true;
}

// UTF-8 of a file must be well formed; a malformed sequence is a parse error there.
bool parse_utf8_file(XmlDom& dom, std::string_view text, XmlParseError& error)
{
    size_t malformed;
    // Only the position matters here; the converted copy is dropped and sound text is parsed as it
    // came.
    well_formed_utf8(text, malformed);
    if (malformed == std::string_view::npos)
        return parse_utf8(dom, text, error);
    error = XmlParseError{};
    dom.reset();
    fail(error, kXmlErrorBase + pugi::status_bad_pcdata, "The text is not valid UTF-8.", text, malformed);
    return false;
}

}  // namespace

// As the system's code page turns text into Unicode, malformed sequences become U+FFFD.
bool parse_xml_text(XmlDom& dom, std::string_view text, XmlParseError& error)
{
    if (text.size() > kMaxDocumentBytes)
        return parse_utf8(dom, text, error);  // refused there for its size
    size_t malformed;
    std::string clean = well_formed_utf8(text, malformed);
    // Lines and positions in an error refer to the cleaned text, in which each replaced byte
    // counts as one character.
    return parse_utf8(dom, clean, error);
}

bool parse_xml_bytes(XmlDom& dom, std::string_view bytes, XmlParseError& error)
{
    if (bytes.size() > kMaxDocumentBytes) {
        error = XmlParseError{};
        dom.reset();
        // No line or source is given, because the bytes have not been decoded at this point.
        error.code = kXmlErrorTooLarge;
        error.reason = "The document is larger than 16 MiB.";
        return false;
    }
    // Byte order marks are looked at before the declaration and win over it; they are cut off so
    // that the parser doesn't see them.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return parse_utf8_file(dom, bytes.substr(3), error);
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return parse_utf8(dom, utf16_to_utf8(bytes.substr(2), false), error);
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return parse_utf8(dom, utf16_to_utf8(bytes.substr(2), true), error);
    // UTF-16 without a mark is known by its opening "<?" in two-byte units. The lengths are
    // explicit because the patterns contain NUL bytes.
    if (bytes.substr(0, 4) == std::string_view("<\0?\0", 4))
        return parse_utf8(dom, utf16_to_utf8(bytes, false), error);
    if (bytes.substr(0, 4) == std::string_view("\0<\0?", 4))
        return parse_utf8(dom, utf16_to_utf8(bytes, true), error);
    if (is_latin1_name(declared_encoding(declaration_data(bytes))))
        return parse_utf8(dom, latin1_to_utf8(bytes), error);
    // Every other declared encoding is read as UTF-8 as well, so a file in one of them loads only
    // if its bytes happen to be valid UTF-8.
    return parse_utf8_file(dom, bytes, error);
}

std::string xml_text(XmlDom& dom)
{
    // With the limit at the last code point nothing can exceed it, so the writer cannot fail and
    // the result may be used unchecked.
    return *Writer(0x10FFFF).write(dom);
}

std::optional<std::string> xml_file_bytes(XmlDom& dom)
{
    std::string encoding = document_encoding(dom);
    if (is_utf8_name(encoding))
        return Writer(0x10FFFF).write(dom);
    if (is_utf16_name(encoding)) {
        std::string text = *Writer(0x10FFFF).write(dom);
        std::u16string units = platform::ansi_to_wide(text);
        // The mark FF FE announces little-endian order, matching the loop below, which puts the
        // low byte first.
        std::string bytes = "\xFF\xFE";
        for (char16_t u : units) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        return bytes;
    }
    // Other single-byte encodings share ASCII; whatever lies above it travels as references.
    bool latin1 = is_latin1_name(encoding);
    // Under any other name the limit is 0x7F, so a euro sign in a value is written as &#8364;
    // while the same sign in an element name makes the save fail.
    std::optional<std::string> text = Writer(latin1 ? 0xFF : 0x7F).write(dom);
    if (!text)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text->size());
    // The writer let nothing above the limit through, so each code point fits one byte: C3 A9 in
    // the UTF-8 text becomes E9.
    for (size_t pos = 0; pos < text->size();)
        bytes += static_cast<char>(next_code_point(*text, pos));
    return bytes;
}

}  // namespace vq::shell
