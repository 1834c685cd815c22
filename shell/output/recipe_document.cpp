/*
 * Reads and writes the component pages of a recipe as property values in an XML tree. A page is
 * first located by its position among its siblings, then its properties are reached by paths that
 * begin with the page's own element name. Reading creates nothing, while writing adds the page and
 * properties it lacks. Absent values and defaults correspond: what is left out when writing reads
 * back as an empty text or 0.
 */
#include "shell/output/recipe_document.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// Nesting of an element below the document element, for the layout of what is made.
int depth_of(const CAXMLNode& node)
{
    int depth = 0;
    XmlNodeRef ref = node.GetDOMNode();
    if (!ref)
        return 0;
    // The document element's parent is the document itself, not an element, so the count stops
    // there: "Image" gives 0 and a "Page" directly below it gives 1.
    for (pugi::xml_node n = ref.node.parent(); n && n.type() == pugi::node_element; n = n.parent())
        ++depth;
    return depth;
}

std::string text_of(const ComVariant& value)
{
    if (value.vt() == p::VT_EMPTY)
        return {};
    return CBStr(value.get()).GetAnsi();
}

// No conversion is tried: a number stored as text reads as 0, the same as an absent one.
int32_t integer_of(const ComVariant& value)
{
    return value.vt() == p::VT_I4 ? value.get().lVal : 0;
}

}  // namespace

ComVariant CRecipeDocument::GetNodeValue(const CAXMLNode& node, const CBStr& path, const CBStr& key)
{
    CAXMLNode found;
    if (!FindNode(node, path, key, found, false, depth_of(node)))
        return {};
    return found.GetValue();
}

bool CRecipeDocument::SetNodeValue(const CAXMLNode& node, const CBStr& path, const CBStr& key,
                                   const p::VARIANT& value)
{
    CAXMLNode found;
    if (!FindNode(node, path, key, found, true, depth_of(node)))
        return false;
    if (key.GetLength() > 0)
        found.SetNamedValue(key, value);
    else
        found.SetValue(value);
    return true;
}

bool CRecipeDocument::FindNthNode(const CAXMLNode& start, const std::string& path, int n, CAXMLNode& out)
{
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    // The last name is counted among the direct children of `start`. For "Image/Page" and n = 1,
    // the call below finds "Image" first, and the recursion then passes over one "Page" child and
    // returns the second. A negative n matches nothing.
    if (rest.empty()) {
        int counted = 0;
        for (const CAXMLNode& child : start.GetChildren()) {
            if (child.GetType() != kXmlElement || child.GetName().Compare(head.c_str()) != 0)
                continue;
            if (counted++ == n) {
                out = child;
                return true;
            }
        }
        return false;
    }
    CAXMLNode found;
    if (!FindNode(start, head.c_str(), CBStr(), found, false, depth_of(start)))
        return false;
    return FindNthNode(found, rest, n, out);
}

bool CRecipeDocument::FindPageNode(int n, CAXMLNode& out)
{
    return FindNthNode(GetRoot(), "Image/Page", n, out);
}

bool CRecipeDocument::ReadPageDesc(int n, RecipePageDesc& desc)
{
    CAXMLNode page;
    if (!FindPageNode(n, page))
        return false;
    desc.Filename = text_of(GetNodeValue(page, "Page/Property", "Filename"));
    desc.Filepath = text_of(GetNodeValue(page, "Page/Property", "Filepath"));
    desc.Device = text_of(GetNodeValue(page, "Page/Property", "Device"));
    desc.Setup = text_of(GetNodeValue(page, "Page/Property", "Setup"));
    desc.JobId = integer_of(GetNodeValue(page, "Page/Property", "JobId"));
    desc.ID = integer_of(GetNodeValue(page, "Page/Property", "ID"));
    return true;
}

void CRecipeDocument::WritePageDesc(CAXMLNode& out, int n, const RecipePageDesc& desc)
{
    CAXMLNode page;
    // A missing page is appended at the end whatever n is: with two pages present, n = 5 makes the
    // page with index 2. New pages therefore have to be written in ascending order without gaps
    // for n to find them again.
    if (!FindPageNode(n, page))
        page = GetRoot().AppendElement("Page");
    SetNodeValue(page, "Page/Property", "Filename", ComVariant::from_text(desc.Filename));
    SetNodeValue(page, "Page/Property", "JobId", ComVariant::from_i4(desc.JobId));
    // An empty text or a zero ID is not written, so on an existing page the former value stays;
    // this call cannot clear a property. Filename and JobId are always replaced.
    if (!desc.Filepath.empty())
        SetNodeValue(page, "Page/Property", "Filepath", ComVariant::from_text(desc.Filepath));
    if (!desc.Device.empty())
        SetNodeValue(page, "Page/Property", "Device", ComVariant::from_text(desc.Device));
    if (!desc.Setup.empty())
        SetNodeValue(page, "Page/Property", "Setup", ComVariant::from_text(desc.Setup));
    if (desc.ID != 0)
        SetNodeValue(page, "Page/Property", "ID", ComVariant::from_i4(desc.ID));
    out = page;
}

}  // namespace vq::shell
