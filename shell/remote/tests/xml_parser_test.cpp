// CAXMLParser: parsing, loading and saving, the error record, and entries by path and key.
#include "shell/remote/xml_parser.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/remote/tests/xml_test_support.h"

namespace vq::shell {
namespace {

using namespace vq::platform;
using namespace vq::shell::test;

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so parser_ starts without a document every
// time and only files need tidying up. The process id and test name in the folder name keep
// parallel runs apart.
class XmlParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vq_xml_parser_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind; a folder that
        // doesn't exist is no error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    void write(const std::string& file, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a test loads it. Binary mode matters because the tests compare exact CR and LF
        // bytes.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string xml() { return ansi(parser_.GetXml()); }

    fs::path dir_;
    CAXMLParser parser_;
};

// Without a document the calls report the lack instead of raising: saving returns E_POINTER and
// creates no file, a lookup gives VT_EMPTY and a removal returns 0.
TEST_F(XmlParser, NullTextLeavesNoDocument)
{
    EXPECT_EQ(parser_.ParseText(nullptr), 0);
    EXPECT_EQ(xml(), "");
    EXPECT_FALSE(parser_.GetRoot().GetDOMNode());
    EXPECT_EQ(parser_.SaveFile(path("x.xml").c_str()), E_POINTER);
    EXPECT_FALSE(fs::exists(path("x.xml")));
    EXPECT_EQ(parser_.GetValue("r").vt(), VT_EMPTY);
    EXPECT_EQ(parser_.RemoveNode("r"), 0);
}

TEST_F(XmlParser, ParsedTextGivesTheRootAndAClearErrorRecord)
{
    // This failure fills the record first, so the zeros below show that a good parse clears it,
    // not merely that it started out clear.
    ASSERT_EQ(parser_.ParseText("<x>oops"), 0);
    ASSERT_EQ(parser_.ParseText("<?xml version='1.0'?>\n<recipe><a/></recipe>"), 1);
    EXPECT_EQ(ansi(parser_.GetRoot().GetName()), "recipe");
    EXPECT_EQ(parser_.GetErrorCode(), 0);
    EXPECT_EQ(parser_.GetErrorLine(), 0);
    EXPECT_EQ(parser_.GetErrorLinePos(), 0);
    EXPECT_EQ(ansi(parser_.GetErrorSource()), "");
    EXPECT_EQ(ansi(parser_.GetLastError()), "");
}

TEST_F(XmlParser, ParseErrorsFillTheErrorRecord)
{
    // The closing tag on the third line meets the still open <a>. Lines count from 1, which gives
    // 3, and the source is that whole line without its line break.
    ASSERT_EQ(parser_.ParseText("<recipe>\n  <a>\n</recipe>\n"), 0);
    EXPECT_NE(parser_.GetErrorCode(), 0);
    EXPECT_EQ(parser_.GetErrorLine(), 3);
    EXPECT_GT(parser_.GetErrorLinePos(), 0);
    EXPECT_EQ(ansi(parser_.GetErrorSource()), "</recipe>");
    EXPECT_NE(ansi(parser_.GetLastError()), "");
    // A failed parse keeps no partial tree.
    EXPECT_EQ(xml(), "");
    // Reset zeroes the record but keeps the source line.
    parser_.Reset();
    EXPECT_EQ(parser_.GetErrorCode(), 0);
    EXPECT_EQ(ansi(parser_.GetLastError()), "");
    EXPECT_EQ(ansi(parser_.GetErrorSource()), "</recipe>");
}

TEST_F(XmlParser, StructuralFaultsAreParseErrors)
{
    // Some of these have no element at all, some put a second element, text or CDATA beside the
    // root, some repeat an attribute and some place the declaration anywhere but first. pugixml
    // accepts several of them in fragment mode, so check_structure has to refuse them.
    const char* texts[] = {"", "<a/><b/>", "<a/>text", "text<a/>", "<a/><![CDATA[x]]>", "<a x='1' x='2'/>",
                           "<!-- only -->", "<?xml version='1.0'?>", "<r/><?xml version='1.0'?>",
                           "<!-- c --><?xml version='1.0'?><r/>", "<r><?xml version='1.0'?></r>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parser_.ParseText(text), 0);
        EXPECT_NE(parser_.GetErrorCode(), 0);
        EXPECT_NE(ansi(parser_.GetLastError()), "");
    }
}

TEST_F(XmlParser, MalformedUtf8ReadsAsReplacementInTextsAndFailsInFiles)
{
    // 0x80 is a continuation byte without a lead byte, so it becomes U+FFFD, which is EF BF BD in
    // UTF-8.
    ASSERT_EQ(parser_.ParseText("<r a='x\x80y'/>"), 1);
    EXPECT_EQ(ansi(parser_.GetRoot().GetAttributes().at("a")), "x\xef\xbf\xbdy");
    // Two names that differ only in malformed bytes are one name twice.
    EXPECT_EQ(parser_.ParseText("<r t\x80\x8f" "e='1' t\x87\x98" "e='2'/>"), 0);
    write(path("bad.xml"), "<r a='x\x80y'/>");
    EXPECT_EQ(parser_.LoadFile(path("bad.xml").c_str()), 0);
    // The seven characters before the bad byte put it at offset 7, and positions count from 1,
    // hence 8.
    EXPECT_EQ(parser_.GetErrorLinePos(), 8);
    EXPECT_NE(ansi(parser_.GetLastError()), "");
}

TEST_F(XmlParser, NestingAndSizeAreBounded)
{
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<n>";
        for (int i = 0; i < depth; ++i)
            text += "</n>";
        return text;
    };
    // The limit is inclusive: 256 nested elements parse and the 257th is refused.
    EXPECT_EQ(parser_.ParseText(nested(256).c_str()), 1);
    EXPECT_EQ(parser_.ParseText(nested(257).c_str()), 0);
    EXPECT_EQ(parser_.GetErrorCode(), kXmlErrorTooDeep);
    EXPECT_NE(ansi(parser_.GetLastError()), "");

    // The two tags add seven bytes to a body that already has the full permitted size, so the
    // whole is just over the limit.
    std::string big = "<r>" + std::string(kMaxDocumentBytes, 'x') + "</r>";
    EXPECT_EQ(parser_.ParseText(big.c_str()), 0);
    EXPECT_EQ(parser_.GetErrorCode(), kXmlErrorTooLarge);
    // Files take the byte route, which has its own size check before any decoding, so the same
    // content is tried there too.
    write(path("big.xml"), big);
    EXPECT_EQ(parser_.LoadFile(path("big.xml").c_str()), 0);
    EXPECT_EQ(parser_.GetErrorCode(), kXmlErrorTooLarge);
}

TEST_F(XmlParser, NoDocumentTypeOrExternalEntityIsProcessed)
{
    write(path("secret.txt"), "secret");
    std::string text = "<!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + path("secret.txt") + "'>]><r>&e;</r>";
    ASSERT_EQ(parser_.ParseText(text.c_str()), 1);
    // The entity declared in the document type is unknown to pugixml, which leaves the reference
    // as literal text.
    EXPECT_EQ(ansi(parser_.GetRoot().GetText()), "&e;");
    // The file's path contains the word as well, so this also shows that the document type with
    // its path was not kept in the tree.
    EXPECT_EQ(xml().find("secret"), std::string::npos);
}

TEST_F(XmlParser, MissingFileIsOneDebugLineAndNoParse)
{
    // Leaves a filled record behind, so the zeros checked at the end must come from LoadFile.
    ASSERT_EQ(parser_.ParseText("<a>"), 0);
    std::string missing = path("missing.xml");
    // Capturing starts only now, so nothing the failed parse above may have printed can get into
    // the compared text.
    DebugCapture capture;
    EXPECT_EQ(parser_.LoadFile(missing.c_str()), 0);
    EXPECT_EQ(capture.take(), "CAXMLParser: cannot open file " + missing + "\n");
    // The record was zeroed by the reset and never refreshed by a parse.
    EXPECT_EQ(parser_.GetErrorCode(), 0);
    EXPECT_EQ(ansi(parser_.GetLastError()), "");
}

TEST_F(XmlParser, FileThatDoesNotParseIsOneDebugLine)
{
    write(path("bad.xml"), "<a><b></a>");
    DebugCapture capture;
    EXPECT_EQ(parser_.LoadFile(path("bad.xml").c_str()), 0);
    EXPECT_EQ(capture.take(), "CAXMLParser: XMLDOMDocument->Load or ParseNode failed " + path("bad.xml") + "\n");
    EXPECT_NE(parser_.GetErrorCode(), 0);
    // The file has one line, so the source line is the entire content.
    EXPECT_EQ(ansi(parser_.GetErrorSource()), "<a><b></a>");
}

TEST_F(XmlParser, CreateNewWritesTheDeclaration)
{
    // The single quotes survive because this declaration is held as a processing instruction whose
    // data is written out raw. Each top-level node is followed by CR LF.
    ASSERT_EQ(parser_.CreateNew("recipe", true, ""), 1);
    EXPECT_EQ(xml(), "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<recipe/>\r\n");
    ASSERT_EQ(parser_.CreateNew("recipe", true, " version='1.0' encoding='UTF-8'"), 1);
    EXPECT_EQ(xml(), "<?xml version='1.0' encoding='UTF-8'?>\r\n<recipe/>\r\n");
    ASSERT_EQ(parser_.CreateNew("recipe", false, ""), 1);
    EXPECT_EQ(xml(), "<recipe/>\r\n");
    EXPECT_EQ(ansi(parser_.GetRoot().GetName()), "recipe");
    // Both arguments are checked for what would break the markup: a blank cannot stand in an
    // element name, and a "?>" inside the declaration data would end it early and let further
    // markup follow.
    EXPECT_EQ(raised([&] { parser_.CreateNew("two words", true, ""); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { parser_.CreateNew("r", true, " version='1.0'?><evil/><?x"); }), E_INVALIDARG);
}

TEST_F(XmlParser, ElementsMadeByPathAreLaidOutOnePerLine)
{
    ASSERT_EQ(parser_.CreateNew("r", false, ""), 1);
    parser_.SetValue("r/a", i4(5));
    // The line breaks are text nodes holding CR LF. The writer puts out CR as &#13; so that a
    // reader doesn't fold it away, while the CR LF after the root comes from the writer itself and
    // stays raw.
    EXPECT_EQ(xml(), "<r>&#13;\n\t<a value=\"5\" type=\"integer\"/>&#13;\n</r>\r\n");
    parser_.SetValue("r/b/c", text("x"));
    // The indent follows the depth: <c> is two levels below the root and gets two tabs, and the
    // closing tag of its parent gets one.
    EXPECT_EQ(xml(),
              "<r>&#13;\n\t<a value=\"5\" type=\"integer\"/>&#13;\n\t<b>&#13;\n\t\t<c value=\"x\"/>&#13;\n\t</b>&#13;\n</r>\r\n");
    // A second child goes on its own line directly after the first, with no blank line between
    // them.
    parser_.SetValue("r/b/d", text("y"));
    EXPECT_EQ(xml(), "<r>&#13;\n\t<a value=\"5\" type=\"integer\"/>&#13;\n\t<b>&#13;\n\t\t<c value=\"x\"/>&#13;\n\t\t"
                     "<d value=\"y\"/>&#13;\n\t</b>&#13;\n</r>\r\n");
}

TEST_F(XmlParser, FindNodeLaysOutForTheLevelGiven)
{
    ASSERT_EQ(parser_.ParseText("<r><s/></r>"), 1);
    CAXMLNode s = parser_.GetRoot().GetChildren().at(0);
    CAXMLNode found;
    // The path starts with the name of the node passed in, not with the root. Level 1 says how
    // deep that node sits, so the new child gets two tabs and the closing tag one.
    ASSERT_EQ(parser_.FindNode(s, "s/t", "k", found, true, 1), 1);
    EXPECT_EQ(ansi(found.GetName()), "t");
    EXPECT_EQ(xml(), "<r><s>&#13;\n\t\t<t name=\"k\"/>&#13;\n\t</s></r>\r\n");
    CAXMLNode again;
    EXPECT_EQ(parser_.FindNode(s, "s/t", "k", again, false, 1), 1);
    // Comparing the underlying nodes shows that the second call found the same element instead of
    // making another.
    EXPECT_EQ(again.GetDOMNode().node, found.GetDOMNode().node);
}

TEST_F(XmlParser, KeysSelectSiblings)
{
    ASSERT_EQ(parser_.CreateNew("r", false, ""), 1);
    parser_.SetValue("r/e", "k1", i4(1));
    parser_.SetValue("r/e", "k2", i4(2));
    // An existing key is overwritten in place, so two elements remain, not three.
    parser_.SetValue("r/e", "k1", i4(3));
    std::vector<CAXMLNode> elements;
    // The root's children include the layout text between the elements, so only those of type 1,
    // elements, are collected.
    for (const CAXMLNode& child : parser_.GetRoot().GetChildren())
        if (child.GetType() == 1)
            elements.push_back(child);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].GetValue("k1").get().lVal, 3);
    EXPECT_EQ(elements[1].GetValue("k2").get().lVal, 2);
    EXPECT_EQ(parser_.GetValue("r/e", "k2").get().lVal, 2);
    // Keys are compared with regard to case.
    EXPECT_EQ(parser_.GetValue("r/e", "K2").vt(), VT_EMPTY);
}

TEST_F(XmlParser, EmptyKeyPassesOverNamedElements)
{
    // A call without a key finds an element whose name attribute is absent or blank, such as <f>,
    // but not <e name='x'>.
    ASSERT_EQ(parser_.ParseText("<r><e name='x' value='1'/><f name='' value='2'/></r>"), 1);
    EXPECT_EQ(ansi(parser_.GetValue("r/f")), "2");
    EXPECT_EQ(parser_.GetValue("r/e").vt(), VT_EMPTY);
    // The named <e> doesn't count as a match, so a second <e> is added after the existing
    // children, which keep their places.
    parser_.SetValue("r/e", text("new"));
    EXPECT_EQ(xml(), "<r><e name=\"x\" value=\"1\"/><f name=\"\" value=\"2\"/>&#13;\n\t<e value=\"new\"/>&#13;\n</r>\r\n");
    EXPECT_EQ(ansi(parser_.GetValue("r/e", "x")), "1");
    EXPECT_EQ(ansi(parser_.GetValue("r/e")), "new");
}

TEST_F(XmlParser, PathMustStartAtTheRoot)
{
    ASSERT_EQ(parser_.ParseText("<r><a/></r>"), 1);
    CAXMLNode node;
    // Even with creation asked for, a path whose first step isn't the root's name makes nothing.
    EXPECT_EQ(parser_.GetNode("x/a", node, true), 0);
    parser_.SetValue("x/a", i4(1));
    // A leading slash makes the first step differ from the root's name, so this call changes
    // nothing and raises nothing.
    parser_.SetValue("/r/a", i4(1));
    EXPECT_EQ(xml(), "<r><a/></r>\r\n");
    EXPECT_EQ(parser_.GetNode("r/a", node, false), 1);
    EXPECT_EQ(ansi(node.GetName()), "a");
    EXPECT_EQ(parser_.GetNode("r", node, false), 1);
    EXPECT_EQ(ansi(node.GetName()), "r");
    // An invalid step raises, and the unchanged text below shows that nothing was half made before
    // that.
    EXPECT_EQ(raised([&] { parser_.SetValue("r/b c", i4(1)); }), E_INVALIDARG);
    EXPECT_EQ(xml(), "<r><a/></r>\r\n");
}

TEST_F(XmlParser, RootIsNeverRemoved)
{
    ASSERT_EQ(parser_.ParseText("<r><a><b/></a><a name='k'/></r>"), 1);
    CAXMLNode b;
    ASSERT_EQ(parser_.GetNode("r/a/b", b, false), 1);
    EXPECT_EQ(parser_.RemoveNode("r"), 0);
    EXPECT_EQ(parser_.RemoveNode("r/missing"), 0);
    // With the key only the second <a> goes. The next call, without one, takes the first <a>
    // together with the <b> inside it.
    EXPECT_EQ(parser_.RemoveNode("r/a", "k"), 1);
    EXPECT_EQ(parser_.RemoveNode("r/a"), 1);
    EXPECT_EQ(xml(), "<r/>\r\n");
    // A node handed out before stays usable.
    EXPECT_EQ(ansi(b.GetName()), "b");
    // XmlDom::remove moves a subtree aside instead of freeing it, so a handle into it still points
    // at a live node.
    b.SetAttribute("still", "here");
}

TEST_F(XmlParser, DocumentEntriesReadAbsentValuesAsEmptyText)
{
    ASSERT_EQ(parser_.ParseText("<r><i type='integer'/><s description='d'/><d type='date'/><d2 type='date' "
                                "value=''/><t type='time' value='05:06:07'/></r>"),
              1);
    // An integer without a value reads as 0 and an untyped entry as empty text, but no date can be
    // made from nothing, so those raise.
    EXPECT_EQ(parser_.GetValue("r/i").vt(), VT_I4);
    EXPECT_EQ(parser_.GetValue("r/i").get().lVal, 0);
    CBStr description;
    ComVariant value;
    parser_.GetEntry("r/s", "", description, value);
    EXPECT_EQ(ansi(description), "d");
    EXPECT_EQ(ansi(value), "");
    EXPECT_EQ(raised([&] { parser_.GetValue("r/d"); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(raised([&] { parser_.GetValue("r/d2"); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(parser_.GetValue("r/t").vt(), VT_DATE);
    // Both variables still hold the results of the earlier call, so this shows that a missing
    // entry clears them.
    parser_.GetEntry("r/none", "", description, value);
    EXPECT_EQ(value.vt(), VT_EMPTY);
    EXPECT_EQ(ansi(description), "");
}

TEST_F(XmlParser, DocumentEntriesWriteValueTypeAndDescription)
{
    ASSERT_EQ(parser_.ParseText("<r><d type='date' value='2020-01-01' description='old'/></r>"), 1);
    // Automation dates count days from 30 December 1899, so 46085 is 4 March 2026. SetValue leaves
    // the description alone.
    parser_.SetValue("r/d", ComVariant::from_date(46085.0));
    CAXMLNode d;
    ASSERT_EQ(parser_.GetNode("r/d", d, false), 1);
    EXPECT_EQ(ansi(d.GetAttributes().at("type")), "date");
    EXPECT_EQ(ansi(d.GetAttributes().at("value")), "2026-03-04");
    EXPECT_EQ(ansi(d.GetAttributes().at("description")), "old");
    parser_.SetEntry("r/d", "", "new", text("s"));
    EXPECT_EQ(ansi(d.GetAttributes().at("description")), "new");
    // Text is the untyped case, so writing it takes away the type attribute left by the date.
    EXPECT_EQ(d.GetAttributes().count("type"), 0u);
    // The key names only a new element.
    parser_.SetEntry("r/n", "key", "d", i4(1));
    // The last child of the root is the layout text before its closing tag, and text has no name.
    EXPECT_EQ(ansi(parser_.GetRoot().GetChildren().back().GetName()), "");
    CAXMLNode n;
    ASSERT_EQ(parser_.GetNode("r/n", "key", n, false), 1);
    EXPECT_EQ(ansi(n.GetAttributes().at("name")), "key");
    // A value no entry carries creates nothing.
    ComVariant real8;
    // The type is set by hand because an entry has no form for a double; the refusal must come
    // before the element is made.
    real8.get().vt = VT_R8;
    EXPECT_EQ(raised([&] { parser_.SetValue("r/x", real8.get()); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(parser_.GetNode("r/x", n, false), 0);
}

TEST_F(XmlParser, NodesOutliveAReset)
{
    ASSERT_EQ(parser_.ParseText("<r><a>t</a></r>"), 1);
    // This handle keeps the old tree usable after the parser itself has let go of it.
    CAXMLNode root = parser_.GetRoot();
    parser_.Reset();
    EXPECT_FALSE(parser_.GetRoot().GetDOMNode());
    EXPECT_EQ(xml(), "");
    ASSERT_EQ(root.GetChildren().size(), 1u);
    EXPECT_EQ(ansi(root.GetChildren()[0].GetText()), "t");
}

TEST_F(XmlParser, SavedInTheDeclaredEncodingAndLoadedBack)
{
    // "é" fits ISO-8859-1, "€" does not and travels as a reference.
    ASSERT_EQ(parser_.CreateNew("r", true, ""), 1);
    // The text is given as UTF-8. In the file é, U+00E9, becomes the single byte E9, and €,
    // U+20AC, becomes its decimal reference 8364.
    parser_.SetValue("r/a", text("\xc3\xa9\xe2\x82\xac<&>"));
    parser_.GetRoot().AppendComment("caf\xc3\xa9");
    ASSERT_EQ(parser_.SaveFile(path("latin.xml").c_str()), S_OK);
    std::string bytes = read(path("latin.xml"));
    EXPECT_EQ(bytes, "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<r>&#13;\n\t<a value=\"\xe9&#8364;&lt;&amp;&gt;\"/>"
                     "&#13;\n<!--caf\xe9--></r>\r\n");
    CAXMLParser reader;
    ASSERT_EQ(reader.LoadFile(path("latin.xml").c_str()), 1);
    EXPECT_EQ(ansi(reader.GetValue("r/a")), "\xc3\xa9\xe2\x82\xac<&>");
    // Once loaded, the declaration is a parsed node and its attributes are written with double
    // quotes, so only the part from the root onward can be compared as it stands.
    std::string body = xml().substr(xml().find("<r>"));
    EXPECT_EQ(ansi(reader.GetXml()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + body);

    ASSERT_EQ(parser_.CreateNew("r", true, " version='1.0' encoding='UTF-8'"), 1);
    parser_.SetValue("r/a", text("\xe2\x82\xac"));
    ASSERT_EQ(parser_.SaveFile(path("utf8.xml").c_str()), S_OK);
    EXPECT_NE(read(path("utf8.xml")).find("value=\"\xe2\x82\xac\""), std::string::npos);
    ASSERT_EQ(reader.LoadFile(path("utf8.xml").c_str()), 1);
    EXPECT_EQ(ansi(reader.GetValue("r/a")), "\xe2\x82\xac");

    // A name the declared encoding cannot carry fails the save and leaves the file.
    ASSERT_EQ(parser_.CreateNew("r", true, ""), 1);
    // Element names cannot hold references, so no Latin-1 form of this one exists.
    parser_.GetRoot().AppendElement("\xe2\x82\xac");
    EXPECT_EQ(raised([&] { parser_.SaveFile(path("utf8.xml").c_str()); }), E_FAIL);
    // The target still holds the UTF-8 document saved before, so the failure came before the file
    // was touched.
    ASSERT_EQ(reader.LoadFile(path("utf8.xml").c_str()), 1);
}

TEST_F(XmlParser, FilesReadInUtf16AndUtf8WithByteOrderMarks)
{
    std::string text = "<r a='\xc3\xa9'/>";
    std::u16string wide = ansi_to_wide(text);
    std::string le = "\xff\xfe", be = "\xfe\xff";
    // Both byte orders are put together by hand, so reading them is tested independently of the
    // code that saves UTF-16.
    for (char16_t u : wide) {
        le += static_cast<char>(u & 0xFF);
        le += static_cast<char>(u >> 8);
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    for (const std::string& bytes : {le, be, "\xef\xbb\xbf" + text}) {
        write(path("f.xml"), bytes);
        ASSERT_EQ(parser_.LoadFile(path("f.xml").c_str()), 1);
        EXPECT_EQ(ansi(parser_.GetRoot().GetAttributes().at("a")), "\xc3\xa9");
    }
    write(path("u16.xml"), "");
    // The text itself is UTF-8: ParseText doesn't decode by the declaration, but SaveFile follows
    // it.
    ASSERT_EQ(parser_.ParseText("<?xml version='1.0' encoding='UTF-16'?><r a='\xc3\xa9'/>"), 1);
    ASSERT_EQ(parser_.SaveFile(path("u16.xml").c_str()), S_OK);
    // The explicit length is needed because the literal contains a NUL, at which a plain C string
    // would end.
    EXPECT_EQ(read(path("u16.xml")).substr(0, 4), std::string("\xff\xfe<\0", 4));
    ASSERT_EQ(parser_.LoadFile(path("u16.xml").c_str()), 1);
    EXPECT_EQ(ansi(parser_.GetRoot().GetAttributes().at("a")), "\xc3\xa9");
}

TEST_F(XmlParser, SaveFailureIsRaised)
{
    ASSERT_EQ(parser_.CreateNew("r", true, ""), 1);
    // Which error is raised depends on the system, so any failure will do.
    EXPECT_NE(raised([&] { parser_.SaveFile(path("no/such/folder/x.xml").c_str()); }), S_OK);
}

}  // namespace
}  // namespace vq::shell
