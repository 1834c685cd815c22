/*
 * Reads and edits one DOM node through a handle that shares ownership of its document. Attach
 * caches the node's type and name, while attributes, children and an element's text are looked up
 * in the DOM on each call. Those lookups go through element(), which gives a null pugixml node for
 * anything but an element, so readers find nothing there. Entry getters end in GetEntry and entry
 * setters in StoreEntry, which leave the typed conversion to the xml_entry functions.
 */
#include "shell/remote/xml_node.h"

#include "platform/debug_output.h"
#include "shell/remote/xml_entry.h"

namespace vq::shell {

using namespace vq::platform;

namespace {

bool is_blank(char c)
{
    // Bytes of multi-byte UTF-8 characters fall outside both tests, whether char is signed or not,
    // so trimming cannot split a character.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

CBStr text_of(std::string_view utf8)
{
    BSTR s = bstr_from_ansi(utf8);
    if (!s)
        raise_com_error(E_OUTOFMEMORY);
    return CBStr(s, false);
}

}  // namespace

CAXMLNode::CAXMLNode() = default;

CAXMLNode::~CAXMLNode() = default;

int32_t CAXMLNode::GetType() const
{
    // An empty node also answers 1, so this value alone does not show that a DOM node is attached.
    return type_;
}

CBStr CAXMLNode::GetText() const
{
    for (pugi::xml_node child : element().children()) {
        // CDATA sections have a type of their own in pugixml and are passed over here.
        if (child.type() != pugi::node_pcdata)
            continue;
        std::string_view text = trimmed(child.value());
        if (!text.empty())
            return text_of(text);
    }
    return CBStr();
}

CBStr CAXMLNode::GetName() const
{
    return name_;
}

std::vector<CBStr> CAXMLNode::GetAttributeNames() const
{
    std::vector<CBStr> names;
    for (pugi::xml_attribute a : element().attributes())
        names.push_back(text_of(a.name()));
    return names;
}

CAXMLNode::AttributeMap CAXMLNode::GetAttributes() const
{
    AttributeMap map;
    // The map is ordered by BStrLess, not by document order; of names it holds equal, the later
    // value stays.
    for (pugi::xml_attribute a : element().attributes())
        map[text_of(a.name())] = text_of(a.value());
    return map;
}

std::vector<CAXMLNode> CAXMLNode::GetChildren() const
{
    std::vector<CAXMLNode> children;
    for (pugi::xml_node child : element().children()) {
        CAXMLNode node;
        // Each child shares the document's ownership, so it stays usable after this node is gone.
        // Comments and other non-element children are included.
        node.Attach({dom_.dom, child});
        children.push_back(std::move(node));
    }
    return children;
}

CAXMLNode CAXMLNode::Append(pugi::xml_node_type type, const CBStr& text)
{
    pugi::xml_node parent = element();
    if (!parent)
        return CAXMLNode();
    // Checked before append_child, so a refused name leaves the tree untouched.
    if (type == pugi::node_element && !is_xml_name(text.GetAnsi()))
        raise_com_error(E_INVALIDARG);
    pugi::xml_node child = parent.append_child(type);
    if (!child)
        raise_com_error(E_OUTOFMEMORY);
    bool stored = type == pugi::node_element ? child.set_name(text.GetAnsi()) : child.set_value(text.GetAnsi());
    if (!stored) {
        // Takes the half-built child out again; no CAXMLNode refers to it yet, so it need not go
        // through XmlDom::remove.
        parent.remove_child(child);
        raise_com_error(E_OUTOFMEMORY);
    }
    CAXMLNode node;
    node.Attach({dom_.dom, child});
    return node;
}

CAXMLNode CAXMLNode::AppendElement(const CBStr& name)
{
    return Append(pugi::node_element, name);
}

CAXMLNode CAXMLNode::AppendText(const CBStr& text)
{
    return Append(pugi::node_pcdata, text);
}

CAXMLNode CAXMLNode::AppendComment(const CBStr& text)
{
    // A comment may neither hold "--" nor end with "-": it could not be written back.
    std::string_view body = text.GetAnsi();
    // "a-b" and an empty text pass, "a--b" and "a-" do not. This runs ahead of the element test in
    // Append, so a bad text raises on any node.
    if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-'))
        raise_com_error(E_INVALIDARG);
    return Append(pugi::node_comment, text);
}

int CAXMLNode::GetAttribute(const CBStr& name, CBStr& text) const
{
    // Cleared first so that a miss leaves no old text; the result tells a missing attribute (0)
    // from an empty one (1).
    text = CBStr();
    pugi::xml_attribute a = element().attribute(name.GetAnsi());
    if (!a)
        return 0;
    text = text_of(a.value());
    return 1;
}

int CAXMLNode::SetAttribute(const CBStr& name, const CBStr& text)
{
    pugi::xml_node e = element();
    if (!e)
        return 0;
    if (!is_xml_name(name.GetAnsi()))
        raise_com_error(E_INVALIDARG);
    set_attribute(e, name.GetAnsi(), text.GetAnsi());
    return 1;
}

int CAXMLNode::RemoveAttribute(const CBStr& name)
{
    pugi::xml_node e = element();
    if (!e)
        return 0;
    // The result is 1 whether or not the attribute was there.
    e.remove_attribute(name.GetAnsi());
    return 1;
}

int CAXMLNode::Remove()
{
    if (!dom_)
        return 0;
    if (!dom_.dom->remove(dom_.node))
        raise_com_error(E_POINTER);
    // Reached only on success, so a raise keeps the node attached. The cached type and name stay,
    // unlike after Clear, and other copies still refer to the removed node.
    dom_ = XmlNodeRef{};
    return 1;
}

ComVariant CAXMLNode::GetValue() const
{
    CBStr name, description;
    ComVariant value;
    GetEntry(name, description, value);
    return value;
}

ComVariant CAXMLNode::GetValue(const CBStr& key) const
{
    CBStr name, description;
    ComVariant value;
    // The value is converted before the names are compared, so a malformed date or real raises
    // even when `key` does not match.
    GetEntry(name, description, value);
    if (bstr_view(name.GetBSTR()) != bstr_view(key.GetBSTR()))
        return ComVariant();
    return value;
}

void CAXMLNode::GetNameAndValue(CBStr& name, ComVariant& value) const
{
    CBStr description;
    GetEntry(name, description, value);
}

void CAXMLNode::GetEntry(CBStr& name, CBStr& description, ComVariant& value) const
{
    // Resetting all three first means an early return or a raised conversion leaves none of the
    // caller's old values behind.
    name = CBStr();
    description = CBStr();
    value = ComVariant();
    GetAttribute("name", name);
    GetAttribute("description", description);
    CBStr text, type;
    if (!GetAttribute("value", text))
        return;
    if (!GetAttribute("type", type)) {
        value = ComVariant::from_text(text.GetAnsi());
        return;
    }
    value = entry_text_to_variant(type.GetAnsi(), text.GetAnsi());
}

void CAXMLNode::SetValue(const VARIANT& value)
{
    // With both flags false the empty strings are not written, and an existing name and
    // description stay.
    StoreEntry(CBStr(), CBStr(), value, false, false);
}

void CAXMLNode::SetNamedValue(const CBStr& name, const VARIANT& value)
{
    StoreEntry(name, CBStr(), value, true, false);
}

void CAXMLNode::SetEntry(const CBStr& name, const CBStr& description, const VARIANT& value)
{
    StoreEntry(name, description, value, true, true);
}

void CAXMLNode::StoreEntry(const CBStr& name, const CBStr& description, const VARIANT& value, bool with_name,
                           bool with_description)
{
    // A node without a DOM node ignores the call; one attached to something other than an element
    // raises below.
    if (!dom_)
        return;
    pugi::xml_node e = element();
    if (!e)
        raise_com_error(E_POINTER);
    // Converted before the first write, so an unsupported type raises while the attributes are
    // still unchanged.
    EntryText entry = variant_to_entry_text(value, e.attribute("type").value());
    if (with_name)
        set_attribute(e, "name", name.GetAnsi());
    if (with_description)
        set_attribute(e, "description", description.GetAnsi());
    set_attribute(e, "value", entry.text);
    if (!entry.type.empty())
        set_attribute(e, "type", entry.type);
    else
        e.remove_attribute("type");
}

void CAXMLNode::Clear()
{
    dom_ = XmlNodeRef{};
    type_ = kXmlElement;
    text_ = CBStr();
    name_ = CBStr();
}

int CAXMLNode::Attach(const XmlNodeRef& node)
{
    Clear();
    if (!node)
        return 1;
    dom_ = node;
    type_ = xml_node_type(node.node);
    switch (type_) {
    case kXmlElement:
        name_ = text_of(node.node.name());
        break;
    case kXmlText:
    case kXmlComment:
        text_ = text_of(node.node.value());
        break;
    default:
        // The reference and type number are kept for such nodes, so GetDOMNode and GetType still
        // work; only the name stays empty.
        debug_printf("Unsupported XML node type: %d\r\n", type_);
        break;
    }
    return 1;
}

pugi::xml_node CAXMLNode::element() const
{
    if (!dom_ || dom_.node.type() != pugi::node_element)
        return {};
    return dom_.node;
}

}  // namespace vq::shell
