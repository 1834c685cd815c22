/*
 * Loads, builds, queries and saves one XML document, and reads or writes typed entries in it by
 * path and key. ParseText, LoadFile and CreateNew begin with Reset, fill document_ and finish in
 * AttachRoot, which makes root_ the starting point for lookups by path. Those lookups go through
 * find, which walks down name by name and, when asked to create, hands the missing remainder to
 * create_chain. Without a document the entry and node methods do nothing or return 0. Failed
 * parses are kept in the error fields and reported as 0, while refused names and failed saves are
 * raised as COM errors.
 */
#include "shell/remote/xml_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/debug_output.h"
#include "shell/base/atomic_file.h"
#include "shell/remote/xml_entry.h"

namespace vq::shell {

using namespace vq::platform;

namespace {

// The leading space is needed: CreateNew joins this text directly to "<?xml", and without it the
// two would read as one longer name.
constexpr const char* kDefaultDeclaration = " version='1.0' encoding='ISO-8859-1'";

// The path's first name and the rest; without a "/", or with one in front, the whole path
// is the first name.
std::pair<std::string_view, std::string_view> split_path(std::string_view path)
{
    size_t slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return {path, {}};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

pugi::xml_node append(pugi::xml_node parent, pugi::xml_node_type type)
{
    pugi::xml_node node = parent.append_child(type);
    if (!node)
        raise_com_error(E_OUTOFMEMORY);
    return node;
}

pugi::xml_node insert_before(pugi::xml_node parent, pugi::xml_node_type type, pugi::xml_node before)
{
    pugi::xml_node node = parent.insert_child_before(type, before);
    if (!node)
        raise_com_error(E_OUTOFMEMORY);
    return node;
}

void set_value(pugi::xml_node node, const std::string& value)
{
    if (!node.set_value(value.c_str()))
        raise_com_error(E_OUTOFMEMORY);
}

std::string line_break(int tabs)
{
    return "\r\n" + std::string(static_cast<size_t>(std::max(tabs, 0)), '\t');
}

// Makes the chain of elements named in `rest` under `parent`, each on its own line.
pugi::xml_node create_chain(pugi::xml_node parent, std::string_view rest, std::string_view key, int level)
{
    // All names are checked before the first node is made, so a bad one raises with the tree still
    // unchanged.
    std::vector<std::string> names;
    for (std::string_view left = rest; !left.empty();) {
        auto [head, tail] = split_path(left);
        if (!is_xml_name(head))
            raise_com_error(E_INVALIDARG);
        names.emplace_back(head);
        left = tail;
    }
    int tabs = level + 1;
    for (size_t i = 0; i < names.size(); ++i, ++tabs) {
        pugi::xml_node last = parent.last_child();
        pugi::xml_node element;
        // Text at the end of the parent is taken as the line break before its closing tag: the new
        // element goes in front of it and needs only its own leading break. Otherwise both breaks
        // are added, the closing one a tab shallower.
        if (!last || last.type() != pugi::node_pcdata) {
            set_value(append(parent, pugi::node_pcdata), line_break(tabs));
            element = append(parent, pugi::node_element);
            set_value(append(parent, pugi::node_pcdata), line_break(tabs - 1));
        } else {
            element = insert_before(parent, pugi::node_element, last);
            set_value(insert_before(parent, pugi::node_pcdata, element), line_break(tabs));
        }
        if (!element.set_name(names[i].c_str()))
            raise_com_error(E_OUTOFMEMORY);
        // An element that will get a child receives its closing break now, so the next round takes
        // the insertion branch. With an empty root at level 0 and rest "a/b", a stands after one
        // tab, b after two, and a's closing tag again after one.
        if (i + 1 < names.size())
            set_value(append(element, pugi::node_pcdata), line_break(tabs));
        parent = element;
    }
    // An empty key writes no "name", which is what find accepts for an empty key.
    if (!key.empty())
        set_attribute(parent, "name", std::string(key));
    return parent;
}

// Searches depth first in document order and returns the first hit. An element standing for the
// last name never creates: when its key differs it returns empty, and its parent then adds a
// sibling through create_chain. For the same reason a path of one name creates nothing.
pugi::xml_node find(pugi::xml_node start, std::string_view path, std::string_view key, bool create, int level)
{
    if (start.type() != pugi::node_element)
        return {};
    auto [head, rest] = split_path(path);
    if (head != start.name())
        return {};
    if (rest.empty()) {
        pugi::xml_attribute name = start.attribute("name");
        bool match = name ? key == name.value() : key.empty();
        return match ? start : pugi::xml_node();
    }
    for (pugi::xml_node child : start.children())
        if (pugi::xml_node found = find(child, rest, key, create, level + 1))
            return found;
    if (!create)
        return {};
    return create_chain(start, rest, key, level);
}

}  // namespace

CAXMLParser::CAXMLParser() = default;

CAXMLParser::~CAXMLParser() = default;

void CAXMLParser::Reset()
{
    document_.reset();
    root_.Clear();
    error_code_ = 0;
    error_line_ = 0;
    error_position_ = 0;
    error_reason_ = CBStr();
}

bool CAXMLParser::CreateDocument()
{
    try {
        document_ = std::make_shared<XmlDom>();
    } catch (const std::bad_alloc&) {
        document_.reset();
    }
    return document_ != nullptr;
}

void CAXMLParser::RefreshError(const XmlParseError& error)
{
    error_code_ = error.code;
    error_line_ = error.line;
    error_position_ = error.position;
    error_source_ = CBStr(error.source.c_str());
    error_reason_ = CBStr(error.reason.c_str());
}

bool CAXMLParser::AttachRoot()
{
    root_.Attach({document_, document_->document_element()});
    return true;
}

int CAXMLParser::ParseText(const char* text)
{
    Reset();
    if (!text)
        return 0;
    if (!CreateDocument())
        return 0;
    XmlParseError error;
    bool parsed = parse_xml_text(*document_, text, error);
    // The record is copied on success too, and on failure before document_ is dropped, so the
    // reason outlives the document.
    RefreshError(error);
    if (!parsed) {
        document_.reset();
        return 0;
    }
    return AttachRoot() ? 1 : 0;
}

CBStr CAXMLParser::GetXml() const
{
    if (!document_)
        return CBStr();
    return CBStr(xml_text(*document_).c_str());
}

CAXMLNode& CAXMLParser::GetRoot()
{
    return root_;
}

int CAXMLParser::CreateNew(const CBStr& root_name, bool with_declaration, const CBStr& declaration)
{
    // Reset comes before the checks, so a refused name or declaration also leaves the parser
    // without its former document.
    Reset();
    if (!is_xml_name(root_name.GetAnsi()))
        raise_com_error(E_INVALIDARG);
    std::string data = declaration.GetLength() ? declaration.GetAnsi() : kDefaultDeclaration;
    if (with_declaration) {
        // The declaration must read as one: nothing may follow it but the root.
        pugi::xml_document probe;
        std::string text = "<?xml" + data + "?><r/>";
        // The structure alone is not enough: the data " version='1.0'?><?y " would add a second
        // instruction, which these parse flags leave out of the tree, so "?>" inside the data is
        // refused separately.
        bool valid = probe.load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration) &&
                     probe.first_child().type() == pugi::node_declaration &&
                     probe.first_child().next_sibling() == probe.document_element() &&
                     !probe.document_element().next_sibling() && data.find("?>") == std::string::npos;
        if (!valid)
            raise_com_error(E_INVALIDARG);
    }
    if (!CreateDocument())
        return 0;
    pugi::xml_document& document = document_->document();
    if (with_declaration) {
        // Stored as an instruction named xml, the declaration keeps its text as one value instead
        // of being split into attributes.
        pugi::xml_node pi = append(document, pugi::node_pi);
        if (!pi.set_name("xml"))
            raise_com_error(E_OUTOFMEMORY);
        set_value(pi, data);
    }
    pugi::xml_node root = append(document, pugi::node_element);
    if (!root.set_name(root_name.GetAnsi()))
        raise_com_error(E_OUTOFMEMORY);
    return AttachRoot() ? 1 : 0;
}

int CAXMLParser::LoadFile(const CBStr& path)
{
    Reset();
    // Opened only to catch a file that cannot be opened; the reading goes through read_whole_file.
    // On this return the error code, line, position and reason stay as Reset left them.
    int fd = ::open(path.GetAnsi(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        debug_printf("CAXMLParser: cannot open file %s\n", path.GetAnsi());
        return 0;
    }
    ::close(fd);
    if (!CreateDocument()) {
        debug_printf("CAXMLParser: CreateInstance failed file %s\n", path.GetAnsi());
        return 0;
    }
    XmlParseError error;
    bool parsed = false;
    std::error_code size_error;
    // The size is checked first so that an oversized file gets its own error code; exactly
    // kMaxDocumentBytes still passes. When the size cannot be found, the read below decides.
    uintmax_t size = std::filesystem::file_size(path.GetAnsi(), size_error);
    std::string bytes;
    if (!size_error && size > kMaxDocumentBytes) {
        error.code = kXmlErrorTooLarge;
        error.reason = "The document is larger than 16 MiB.";
    } else if (read_whole_file(path.GetAnsi(), kMaxDocumentBytes, bytes) != ReadResult::kRead) {
        error.code = kXmlErrorUnreadable;
        error.reason = "The file cannot be read.";
    } else {
        parsed = parse_xml_bytes(*document_, bytes, error);
    }
    RefreshError(error);
    if (!parsed) {
        debug_printf("CAXMLParser: XMLDOMDocument->Load or ParseNode failed %s\n", path.GetAnsi());
        document_.reset();
        return 0;
    }
    return AttachRoot() ? 1 : 0;
}

HRESULT CAXMLParser::SaveFile(const CBStr& path)
{
    if (!document_)
        return E_POINTER;
    std::optional<std::string> bytes = xml_file_bytes(*document_);
    if (!bytes)
        raise_com_error(E_FAIL);
    std::string why;
    if (!replace_file(path.GetAnsi(), *bytes, &why))
        raise_com_error(E_ACCESSDENIED);
    return S_OK;
}

ComVariant CAXMLParser::GetValue(const CBStr& path)
{
    return GetValue(path, CBStr());
}

ComVariant CAXMLParser::GetValue(const CBStr& path, const CBStr& key)
{
    CBStr description;
    ComVariant value;
    GetEntry(path, key, description, value);
    return value;
}

void CAXMLParser::GetEntry(const CBStr& path, const CBStr& key, CBStr& description, ComVariant& value)
{
    // Both outputs are emptied first, so a missing document or entry gives an empty description
    // and variant, and GetValue then returns that empty variant.
    description = CBStr();
    value = ComVariant();
    if (!document_)
        return;
    pugi::xml_node element = find(root_.GetDOMNode().node, path.GetAnsi(), key.GetAnsi(), false, 0);
    if (!element)
        return;
    description = CBStr(element.attribute("description").value());
    value = entry_text_to_variant(element.attribute("type").value(), element.attribute("value").value());
}

void CAXMLParser::StoreEntry(const CBStr& path, const CBStr& key, const CBStr& description, const VARIANT& value,
                             bool with_description)
{
    if (!document_)
        return;
    // A value no entry can carry is refused before anything is created.
    variant_to_entry_text(value, "");
    pugi::xml_node element = find(root_.GetDOMNode().node, path.GetAnsi(), key.GetAnsi(), true, 0);
    if (!element)
        return;
    // The type already on the element goes into the conversion; a new element has none and passes
    // "".
    EntryText entry = variant_to_entry_text(value, element.attribute("type").value());
    if (with_description)
        set_attribute(element, "description", description.GetAnsi());
    set_attribute(element, "value", entry.text);
    // The type is rewritten with each value, and an empty one removes the attribute, so a leftover
    // type cannot misdescribe the new text.
    if (!entry.type.empty())
        set_attribute(element, "type", entry.type);
    else
        element.remove_attribute("type");
}

void CAXMLParser::SetValue(const CBStr& path, const VARIANT& value)
{
    StoreEntry(path, CBStr(), CBStr(), value, false);
}

void CAXMLParser::SetValue(const CBStr& path, const CBStr& key, const VARIANT& value)
{
    StoreEntry(path, key, CBStr(), value, false);
}

void CAXMLParser::SetEntry(const CBStr& path, const CBStr& key, const CBStr& description, const VARIANT& value)
{
    StoreEntry(path, key, description, value, true);
}

int CAXMLParser::FindNode(const CAXMLNode& start, const CBStr& path, const CBStr& key, CAXMLNode& node, bool create,
                          int level)
{
    if (!document_)
        return 0;
    // The search runs in the document start belongs to, and the found node is attached to that
    // one; document_ is only tested for presence.
    XmlNodeRef from = start.GetDOMNode();
    if (!from)
        return 0;
    pugi::xml_node found = find(from.node, path.GetAnsi(), key.GetAnsi(), create, level);
    if (!found)
        return 0;
    node.Attach({from.dom, found});
    return 1;
}

int CAXMLParser::GetNode(const CBStr& path, CAXMLNode& node, bool create)
{
    return GetNode(path, CBStr(), node, create);
}

int CAXMLParser::GetNode(const CBStr& path, const CBStr& key, CAXMLNode& node, bool create)
{
    // Cleared up front because FindNode leaves node as it was when it returns 0.
    node.Clear();
    return FindNode(root_, path, key, node, create, 0);
}

int CAXMLParser::RemoveNode(const CBStr& path)
{
    return RemoveNode(path, CBStr());
}

int CAXMLParser::RemoveNode(const CBStr& path, const CBStr& key)
{
    if (!document_)
        return 0;
    XmlNodeRef root = root_.GetDOMNode();
    pugi::xml_node found = find(root.node, path.GetAnsi(), key.GetAnsi(), false, 0);
    // The root element is spared because root_ keeps referring to it and later lookups start
    // there.
    if (!found || found == root.node)
        return 0;
    if (!root.dom->remove(found))
        raise_com_error(E_POINTER);
    return 1;
}

int32_t CAXMLParser::GetErrorCode() const
{
    return error_code_;
}

int32_t CAXMLParser::GetErrorLine() const
{
    return error_line_;
}

int32_t CAXMLParser::GetErrorLinePos() const
{
    return error_position_;
}

CBStr CAXMLParser::GetErrorSource() const
{
    return error_source_;
}

CBStr CAXMLParser::GetLastError() const
{
    return error_reason_;
}

}  // namespace vq::shell
