// CAXMLNode: navigation, editing and the typed entry.
#include "shell/remote/xml_node.h"

#include <climits>

#include "shell/remote/tests/xml_test_support.h"

namespace vq::shell {
namespace {

using namespace vq::platform;
using namespace vq::shell::test;

// The nodes handed out are handles into the document that parser_ holds. Tests use a node only
// until the next parse() or entry(), which gives the same parser a new text.
class XmlNode : public ::testing::Test {
protected:
    // The root of a parsed document.
    CAXMLNode parse(const char* text)
    {
        EXPECT_EQ(parser_.ParseText(text), 1) << text << ": " << ansi(parser_.GetLastError());
        return parser_.GetRoot();
    }
    CAXMLNode entry(const char* attributes)
    {
        // Wraps the attributes in a lone element under a root: "value='x'" becomes <r><e
        // value='x'/></r>, and the e is returned.
        std::string text = std::string("<r><e ") + attributes + "/></r>";
        return parse(text.c_str()).GetChildren().at(0);
    }
    std::string attribute(const CAXMLNode& node, const char* name, bool* present = nullptr)
    {
        // A missing attribute and an empty one both come back as "", so a test that must tell them
        // apart passes `present`.
        CBStr value;
        int found = node.GetAttribute(name, value);
        if (present)
            *present = found == 1;
        return ansi(value);
    }

    CAXMLParser parser_;
};

// A default-made node reports type 1 though it has no DOM node behind it. Reading gives empty
// results, and editing does nothing and reports 0 or another empty node instead of raising.
TEST_F(XmlNode, EmptyNodeIsAnElementWithNothingInIt)
{
    CAXMLNode node;
    EXPECT_EQ(node.GetType(), 1);
    EXPECT_EQ(ansi(node.GetName()), "");
    EXPECT_EQ(ansi(node.GetText()), "");
    EXPECT_TRUE(node.GetChildren().empty());
    EXPECT_TRUE(node.GetAttributeNames().empty());
    EXPECT_TRUE(node.GetAttributes().empty());
    EXPECT_EQ(node.GetValue().vt(), VT_EMPTY);
    EXPECT_EQ(node.AppendElement("a").GetDOMNode().node, pugi::xml_node());
    EXPECT_EQ(node.SetAttribute("a", "b"), 0);
    EXPECT_EQ(node.RemoveAttribute("a"), 0);
    // There is no result to check; the point is that this does not raise, unlike storing on a text
    // node, which raises E_POINTER.
    node.SetEntry("n", "d", i4(1).get());
    EXPECT_EQ(node.Remove(), 0);
    EXPECT_FALSE(node.GetDOMNode());
}

TEST_F(XmlNode, CopiesEditTheSameDomNode)
{
    CAXMLNode root = parse("<r><a/></r>");
    CAXMLNode first = root.GetChildren().at(0);
    CAXMLNode copy = first;
    copy.SetAttribute("k", "v");
    EXPECT_EQ(attribute(first, "k"), "v");
    // Walks down from the root again, which proves the edit is in the document and not just in the
    // two handles.
    EXPECT_EQ(attribute(parser_.GetRoot().GetChildren().at(0), "k"), "v");
}

TEST_F(XmlNode, AttachReadsTypeNameAndText)
{
    CAXMLNode root = parse("<r>  hello <!--note--><b/></r>");
    std::vector<CAXMLNode> children = root.GetChildren();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].GetType(), 3);
    EXPECT_EQ(ansi(children[0].GetName()), "");
    EXPECT_EQ(ansi(children[0].GetText()), "");  // text only of elements
    EXPECT_EQ(children[1].GetType(), 8);
    EXPECT_EQ(children[2].GetType(), 1);
    EXPECT_EQ(ansi(children[2].GetName()), "b");
    EXPECT_EQ(ansi(root.GetName()), "r");
}

// Only direct text children count, the first one that is not blank wins, and its outer white space
// is trimmed. Here the blank text and the "inner" of the child element are passed over, "  y  "
// gives "y", and "z" is not added to it.
TEST_F(XmlNode, TextIsTheFirstTextChildThatIsNotBlank)
{
    CAXMLNode root = parse("<r/>");
    root.AppendText(" \r\n\t ");
    root.AppendElement("x").AppendText("inner");
    root.AppendText("  y  ");
    root.AppendText("z");
    EXPECT_EQ(ansi(root.GetText()), "y");
    // A comment, blank text, CDATA and a child's text all fail to count, so nothing is left.
    EXPECT_EQ(ansi(parse("<r><!-- c --> \n <![CDATA[cdata]]> <b>no</b></r>").GetText()), "");
}

TEST_F(XmlNode, OtherNodeTypesAreListedAfterOneDebugLineEach)
{
    CAXMLNode root = parse("<r><?pi data?><![CDATA[x]]></r>");
    // Set up after parsing and just before GetChildren(), so that the captured lines are those of
    // the listing.
    DebugCapture capture;
    std::vector<CAXMLNode> children = root.GetChildren();
    EXPECT_EQ(capture.take(), "Unsupported XML node type: 7\r\nUnsupported XML node type: 4\r\n");
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].GetType(), 7);
    EXPECT_EQ(children[1].GetType(), 4);
    for (const CAXMLNode& child : children) {
        EXPECT_EQ(ansi(child.GetName()), "");
        EXPECT_EQ(ansi(child.GetText()), "");
        // The DOM node has to stay reachable, because the name and text of such nodes read as
        // empty; dump() in the cross-check takes their content from it.
        EXPECT_TRUE(child.GetDOMNode());
    }
}

TEST_F(XmlNode, AttributesListedInDomOrderAndMappedByUtf16Units)
{
    // U+10400 is a surrogate pair (D801 DC00) and so sorts before U+FF21 in UTF-16,
    // though after it by code point.
    CAXMLNode root = parse("<r b='1' a='2' B='3' \xef\xbc\xa1='4' \xf0\x90\x90\x80='5'/>");
    std::vector<std::string> names;
    for (const CBStr& name : root.GetAttributeNames())
        names.push_back(ansi(name));
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "B", "\xef\xbc\xa1", "\xf0\x90\x90\x80"}));
    std::vector<std::string> ordered;
    for (const auto& [name, value] : root.GetAttributes())
        ordered.push_back(ansi(name) + "=" + ansi(value));
    // The map sorts by the first differing unit: B is 0042, a 0061, b 0062, then D801 of the pair,
    // then FF21.
    EXPECT_EQ(ordered, (std::vector<std::string>{"B=3", "a=2", "b=1", "\xf0\x90\x90\x80=5", "\xef\xbc\xa1=4"}));
}

TEST_F(XmlNode, AppendsOnlyToElements)
{
    CAXMLNode root = parse("<r>t</r>");
    CAXMLNode text_node = root.GetChildren().at(0);
    // Appending to a node that is no element is refused quietly with an empty node, and setting an
    // attribute with 0.
    EXPECT_FALSE(text_node.AppendElement("a").GetDOMNode());
    EXPECT_FALSE(text_node.AppendComment("c").GetDOMNode());
    EXPECT_EQ(text_node.SetAttribute("a", "1"), 0);
    CAXMLNode element = root.AppendElement("e");
    CAXMLNode comment = root.AppendComment("note");
    CAXMLNode text = root.AppendText("more");
    EXPECT_EQ(ansi(element.GetName()), "e");
    EXPECT_EQ(comment.GetType(), 8);
    EXPECT_STREQ(comment.GetDOMNode().node.value(), "note");
    EXPECT_EQ(text.GetType(), 3);
    // The original "t" plus the three nodes appended above; the refused calls on the text node
    // added nothing.
    EXPECT_EQ(root.GetChildren().size(), 4u);
    // A name that is not valid XML raises, in contrast to the quiet refusal for the wrong kind of
    // node.
    EXPECT_EQ(raised([&] { root.AppendElement("a b"); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { root.SetAttribute("1x", "v"); }), E_INVALIDARG);
}

TEST_F(XmlNode, AttributesSetReadAndRemoved)
{
    CAXMLNode root = parse("<r a='1'/>");
    bool present = false;
    EXPECT_EQ(attribute(root, "a", &present), "1");
    EXPECT_TRUE(present);
    EXPECT_EQ(attribute(root, "missing", &present), "");
    EXPECT_FALSE(present);
    // Setting an attribute that exists replaces its value and reports 1.
    EXPECT_EQ(root.SetAttribute("a", "2"), 1);
    EXPECT_EQ(attribute(root, "a"), "2");
    EXPECT_EQ(root.RemoveAttribute("a"), 1);
    EXPECT_EQ(attribute(root, "a", &present), "");
    EXPECT_FALSE(present);
}

TEST_F(XmlNode, RemoveTakesTheNodeOutAndKeepsWhatItRead)
{
    CAXMLNode root = parse("<r><a><b/></a><c/></r>");
    CAXMLNode a = root.GetChildren().at(0);
    // Copied before the removal, because Remove() detaches only the handle it is called on.
    CAXMLNode copy = a;
    EXPECT_EQ(a.Remove(), 1);
    EXPECT_FALSE(a.GetDOMNode());
    // Name and type were read when the handle was attached, so they outlast the DOM node.
    EXPECT_EQ(ansi(a.GetName()), "a");
    EXPECT_EQ(a.GetType(), 1);
    EXPECT_EQ(root.GetChildren().size(), 1u);
    EXPECT_EQ(ansi(parser_.GetXml()), "<r><c/></r>\r\n");
    // Another copy still reaches the removed node, which now has no parent.
    EXPECT_EQ(copy.GetChildren().size(), 1u);
    // Removing needs a parent. A node already taken out raises, whereas a handle with no DOM node
    // just returns 0.
    EXPECT_EQ(raised([&] { copy.Remove(); }), E_POINTER);
}

TEST_F(XmlNode, EntryReadByItsType)
{
    struct Case {
        const char* attributes;
        VARTYPE vt;
        std::string value;  // the value as text
    };
    // Integers skip leading blanks and stop at the first character that is no digit, so "12ab"
    // gives 12 and "x9" gives 0; too large a number is held at 2147483647. Only the exact word
    // "true" is true. Type names are case-sensitive, and an unknown one reads as a string. Without
    // a "value" attribute the result is VT_EMPTY, whatever the type says.
    const Case cases[] = {
        {"value='plain'", VT_BSTR, "plain"},
        {"value='12ab' type='integer'", VT_I4, "12"},
        {"value='' type='integer'", VT_I4, "0"},
        {"value='  -7' type='integer'", VT_I4, "-7"},
        {"value='x9' type='integer'", VT_I4, "0"},
        {"value='99999999999' type='integer'", VT_I4, "2147483647"},
        {"value='1.5' type='real'", VT_R4, "1.5"},
        {"value='true' type='boolean'", VT_BOOL, "-1"},
        {"value='True' type='boolean'", VT_BOOL, "0"},
        {"value='yes' type='boolean'", VT_BOOL, "0"},
        {"value='2026-03-04 05:06:07' type='datetime'", VT_DATE, "2026-03-04 05:06:07"},
        {"value='2026-03-04' type='date'", VT_DATE, "2026-03-04"},
        {"value='05:06:07' type='time'", VT_DATE, "05:06:07"},
        {"value='red' type='colour'", VT_BSTR, "red"},
        {"value='1' type='Integer'", VT_BSTR, "1"},
        {"type='integer'", VT_EMPTY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ComVariant value = entry(c.attributes).GetValue();
        ASSERT_EQ(value.vt(), c.vt);
        if (c.vt == VT_EMPTY)
            continue;
        ComVariant as_text;
        // Converting to text lets one string column check every type. A true VT_BOOL is stored as
        // -1 and prints so, and a date without a time part, or a time without a date, prints only
        // the part it has.
        ASSERT_EQ(VariantChangeType(as_text.receive(), &value.get(), 0, VT_BSTR), S_OK);
        EXPECT_EQ(ansi(as_text), c.value);
    }
}

TEST_F(XmlNode, EntryNameDescriptionAndKey)
{
    CAXMLNode node = entry("name='Speed' description='how fast' value='3' type='integer'");
    CBStr name, description;
    ComVariant value;
    node.GetEntry(name, description, value);
    EXPECT_EQ(ansi(name), "Speed");
    EXPECT_EQ(ansi(description), "how fast");
    EXPECT_EQ(value.get().lVal, 3);
    EXPECT_EQ(node.GetValue("Speed").get().lVal, 3);
    // The key must match the entry's name in case too, or the result is VT_EMPTY.
    EXPECT_EQ(node.GetValue("speed").vt(), VT_EMPTY);
    // An empty key is no wildcard: it fails on a named entry and matches one without a name, as
    // the last check here shows.
    EXPECT_EQ(node.GetValue("").vt(), VT_EMPTY);
    node.GetNameAndValue(name, value);
    EXPECT_EQ(ansi(name), "Speed");
    EXPECT_EQ(entry("value='x'").GetValue("").vt(), VT_BSTR);
}

// Integers fall back to 0 on bad or empty text, but reals and dates raise, so callers of
// GetValue() must expect an exception for these types.
TEST_F(XmlNode, ConversionFailuresOfRealsAndDatesAreRaised)
{
    EXPECT_EQ(raised([&] { entry("value='1,5' type='real'").GetValue(); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(raised([&] { entry("value='' type='date'").GetValue(); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(raised([&] { entry("value='soon' type='datetime'").GetValue(); }), DISP_E_TYPEMISMATCH);
}

TEST_F(XmlNode, EntryWrittenWithItsType)
{
    struct Case {
        const char* before;
        ComVariant value;
        std::string text;
        std::string type;  // "" for no "type" attribute
    };
    ComVariant date = ComVariant::from_date(46085.25);  // 2026-03-04 06:00:00
    // The type attribute follows the new value, not the old entry. A string drops it, even where
    // one stood before. A date keeps an existing "date" or "time" and otherwise becomes
    // "datetime", but its text carries both date and time in each case.
    Case cases[] = {
        {"value='1' type='integer'", text("word"), "word", ""},
        {"", i4(-12), "-12", "integer"},
        {"", ComVariant::from_r4(2.5f), "2.5", "real"},
        {"type='date'", date, "2026-03-04 06:00:00", "date"},
        {"type='time'", date, "2026-03-04 06:00:00", "time"},
        {"type='integer'", date, "2026-03-04 06:00:00", "datetime"},
        {"type='colour'", date, "2026-03-04 06:00:00", "datetime"},
        {"", ComVariant::from_bool(true), "true", "boolean"},
        {"type='integer'", ComVariant::from_bool(false), "false", "boolean"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.text + " over " + c.before);
        CAXMLNode node = entry(c.before);
        node.SetValue(c.value.get());
        bool typed = false;
        EXPECT_EQ(attribute(node, "value"), c.text);
        EXPECT_EQ(attribute(node, "type", &typed), c.type);
        // Tells a "type" that is absent from one that is present but empty, which read the same.
        EXPECT_EQ(typed, !c.type.empty());
        bool named = false;
        attribute(node, "name", &named);
        // SetValue() stores only the value and its type; it must not give an unnamed entry a name.
        EXPECT_FALSE(named);
    }
}

TEST_F(XmlNode, WrittenEntriesReadBack)
{
    // One entry is reused for all the values, so each write must also replace the type left by the
    // one before. The closing string has to remove the "boolean" of its predecessor, or it would
    // not read back as a string.
    CAXMLNode node = entry("");
    const ComVariant values[] = {i4(INT_MIN), ComVariant::from_r4(0.1f), ComVariant::from_date(46085.5),
                                 ComVariant::from_bool(true), text("a & <b> \"c\"")};
    for (const ComVariant& value : values) {
        node.SetNamedValue("k", value.get());
        ComVariant back = node.GetValue("k");
        EXPECT_EQ(back.vt(), value.vt());
        EXPECT_EQ(VariantChangeType(back.receive(), &back.get(), 0, VT_BSTR), S_OK);
    }
    node.SetEntry("n", "d", i4(5).get());
    EXPECT_EQ(attribute(node, "name"), "n");
    EXPECT_EQ(attribute(node, "description"), "d");
    // Found under "n" because SetEntry() replaced the name "k" from the loop.
    EXPECT_EQ(node.GetValue("n").get().lVal, 5);
}

TEST_F(XmlNode, ValueOfAnotherTypeIsRefusedAndLeavesTheEntry)
{
    CAXMLNode node = entry("name='old' value='7' type='integer'");
    ComVariant real8;
    // Built by hand as a double. Reals are stored from VT_R4, and a VT_R8 is refused rather than
    // narrowed.
    real8.get().vt = VT_R8;
    real8.get().dblVal = 2.5;
    EXPECT_EQ(raised([&] { node.SetEntry("new", "d", real8.get()); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(raised([&] { node.SetValue(ComVariant().get()); }), DISP_E_TYPEMISMATCH);
    // The value's type has to be settled before the first attribute is written. Otherwise the
    // refused SetEntry() would leave the name "new" or a description beside the old value 7.
    EXPECT_EQ(attribute(node, "name"), "old");
    EXPECT_EQ(attribute(node, "value"), "7");
    EXPECT_EQ(attribute(node, "type"), "integer");
    bool described = false;
    attribute(node, "description", &described);
    EXPECT_FALSE(described);
}

TEST_F(XmlNode, StoringOnANodeThatIsNoElementIsRaised)
{
    CAXMLNode text_node = parse("<r>t</r>").GetChildren().at(0);
    // The text node has a DOM node but can't hold attributes, so the store raises instead of being
    // dropped silently as on an empty node.
    EXPECT_EQ(raised([&] { text_node.SetValue(i4(1).get()); }), E_POINTER);
}

TEST_F(XmlNode, ClearEmptiesTheNode)
{
    CAXMLNode node = parse("<r>t</r>").GetChildren().at(0);
    node.Clear();
    // The handle was a text node of type 3; after Clear() it is back to type 1, the same state as
    // a default-made node.
    EXPECT_EQ(node.GetType(), 1);
    EXPECT_EQ(ansi(node.GetText()), "");
    EXPECT_FALSE(node.GetDOMNode());
}

}  // namespace
}  // namespace vq::shell
