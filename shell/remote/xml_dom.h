// The DOM behind the shell's XML classes: a pugixml document shared by every node handed
// out of it, so that a node stays usable after its parser has moved on or dropped the
// document. Parsing, serialising in the declared encoding, and the checks a DOM makes on
// the names and texts it is given live here.
//
// Documents come from outside (recipe files, stitch commands): no DTD is processed and no
// external entity is ever loaded (pugixml reads neither, and the parse options below keep
// the document type declaration out), texts over kMaxDocumentBytes and element nesting
// over kMaxDepth are refused as parse errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vq::shell {

// Node type numbers as the DOM reports them.
inline constexpr int32_t kXmlElement = 1;
inline constexpr int32_t kXmlText = 3;
inline constexpr int32_t kXmlCData = 4;
inline constexpr int32_t kXmlProcessingInstruction = 7;
inline constexpr int32_t kXmlComment = 8;
inline constexpr int32_t kXmlDocument = 9;
inline constexpr int32_t kXmlDocumentType = 10;

inline constexpr size_t kMaxDocumentBytes = size_t{16} << 20;
inline constexpr int kMaxDepth = 256;

// One document. Removed nodes are moved to a holding element outside the document's
// content instead of being freed, so that nodes still referring to them stay valid.
class XmlDom {
public:
    pugi::xml_document& document() { return document_; }
    // Empties the document.
    void reset()
    {
        document_.reset();
        removed_ = pugi::xml_node();
    }
    // The first element child of the document, if any (never the holding element).
    pugi::xml_node document_element() const;
    // Takes `node` out of its parent; false when it has none (or was taken out before).
    // Running out of memory is raised as platform::ComError.
    bool remove(pugi::xml_node node);
    // A top-level child that is not the holding element.
    bool is_content(pugi::xml_node top_level) const { return top_level != removed_; }

private:
    pugi::xml_document document_;
    pugi::xml_node removed_;
};

// A shared reference to one DOM node; null when empty.
struct XmlNodeRef {
    std::shared_ptr<XmlDom> dom;
    pugi::xml_node node;

    explicit operator bool() const { return dom && node; }
};

// The DOM type number of a node.
int32_t xml_node_type(pugi::xml_node node);

// Whether `name` may name an element or attribute.
bool is_xml_name(std::string_view name);

// A parse error, with what the error record of a parser keeps.
struct XmlParseError {
    int32_t code = 0;
    int32_t line = 0;
    int32_t position = 0;
    std::string source;
    std::string reason;
};

// Error codes of our own beside those of the parser's statuses (0x8004C000 + status).
inline constexpr int32_t kXmlErrorBase = static_cast<int32_t>(0x8004C000u);
inline constexpr int32_t kXmlErrorTooLarge = static_cast<int32_t>(0x8004C100u);
inline constexpr int32_t kXmlErrorTooDeep = static_cast<int32_t>(0x8004C101u);
inline constexpr int32_t kXmlErrorUnreadable = static_cast<int32_t>(0x8004C102u);

// Parses UTF-8 text into `dom`, malformed sequences read as U+FFFD. On failure `error`
// tells why and the document is empty.
bool parse_xml_text(XmlDom& dom, std::string_view text, XmlParseError& error);
// Parses the bytes of a file: UTF-8 or UTF-16 by byte-order mark, else by the encoding its
// declaration names (ISO-8859-1 or UTF-8). Malformed UTF-8 is a parse error here.
bool parse_xml_bytes(XmlDom& dom, std::string_view bytes, XmlParseError& error);

// The whole document as UTF-8 text, declaration included as it stands.
std::string xml_text(XmlDom& dom);
// The document as the bytes of a file in the encoding its declaration names (UTF-8 when
// it names none); characters that encoding lacks are written as character references,
// and nothing when a name, comment or processing instruction holds one.
std::optional<std::string> xml_file_bytes(XmlDom& dom);

// The encoding named by the data of an "xml" declaration; empty when it names none.
std::string declared_encoding(std::string_view declaration_data);

}  // namespace vq::shell
