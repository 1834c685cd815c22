// CAXMLNode: the shell's view of one node of an XML document. A small value type: copies
// share the DOM node, so every copy edits the same node, and every navigation builds fresh
// nodes from the DOM. An element also carries a typed entry in its attributes "name",
// "description", "value" and "type" (xml_entry.h).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "shell/base/bstr_string.h"
#include "shell/remote/com_variant.h"
#include "shell/remote/xml_dom.h"

namespace vq::shell {

class CAXMLNode {
public:
    using AttributeMap = std::map<CBStr, CBStr, BStrLess>;

    // An empty node: no DOM node, type 1, no name or text.
    CAXMLNode();
    CAXMLNode(const CAXMLNode& other) = default;
    CAXMLNode& operator=(const CAXMLNode& other) = default;

    virtual ~CAXMLNode();
    virtual int32_t GetType() const;
    // An element's first text child that is not blank, trimmed; empty otherwise.
    virtual CBStr GetText() const;
    virtual CBStr GetName() const;
    virtual std::vector<CBStr> GetAttributeNames() const;
    virtual AttributeMap GetAttributes() const;
    virtual std::vector<CAXMLNode> GetChildren() const;
    // Appends only to an element; otherwise nothing happens and the result is empty.
    // An element name, or a comment, that XML does not allow is raised (E_INVALIDARG).
    virtual CAXMLNode AppendElement(const CBStr& name);
    virtual CAXMLNode AppendText(const CBStr& text);
    virtual CAXMLNode AppendComment(const CBStr& text);
    // 1 when the element has the attribute; otherwise 0 and empty text.
    virtual int GetAttribute(const CBStr& name, CBStr& text) const;
    // 1 done, 0 when the node is no element.
    virtual int SetAttribute(const CBStr& name, const CBStr& text);
    virtual int RemoveAttribute(const CBStr& name);
    // Takes the node out of its parent (raises E_POINTER without one) and lets go of it;
    // 0 when there is no DOM node.
    virtual int Remove();
    virtual ComVariant GetValue() const;
    // The value only when the entry's name is exactly `key`; VT_EMPTY otherwise.
    virtual ComVariant GetValue(const CBStr& key) const;
    virtual void GetNameAndValue(CBStr& name, ComVariant& value) const;
    // Without a "value" attribute the value is VT_EMPTY.
    virtual void GetEntry(CBStr& name, CBStr& description, ComVariant& value) const;
    virtual void SetValue(const platform::VARIANT& value);
    virtual void SetNamedValue(const CBStr& name, const platform::VARIANT& value);
    virtual void SetEntry(const CBStr& name, const CBStr& description, const platform::VARIANT& value);
    virtual void Clear();

    // Takes the DOM node (an empty reference empties the node); always 1.
    int Attach(const XmlNodeRef& node);
    XmlNodeRef GetDOMNode() const { return dom_; }
    // Writes the entry: name and description when asked, then value and type. A value of
    // a type an entry cannot carry is raised and leaves the entry as it was; a node that
    // is no element raises E_POINTER.
    void StoreEntry(const CBStr& name, const CBStr& description, const platform::VARIANT& value, bool with_name,
                    bool with_description);

private:
    pugi::xml_node element() const;
    CAXMLNode Append(pugi::xml_node_type type, const CBStr& text);

    XmlNodeRef dom_;
    int32_t type_ = kXmlElement;
    CBStr text_;
    CBStr name_;
};

}  // namespace vq::shell
