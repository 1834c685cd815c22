// Documents the writer makes, checked by independent readers: xmllint finds them well
// formed, and Python's minidom reads the same elements, attributes, texts and comments
// (CR LF and tabs included) as our DOM holds. Texts our parser refuses, xmllint refuses.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/tests/peer_tool.h"
#include "shell/remote/tests/xml_test_support.h"

namespace vq::shell {
namespace {

using namespace vq::platform;
using namespace vq::shell::test;

namespace fs = std::filesystem;

// Each value has to stay on one line of the dump, so line breaks and tabs become two characters.
// The backslash is doubled as well, or a text holding a backslash and an n would print the same as
// one holding a line feed.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Our DOM below the root, in the form minidom_dump.py prints.
void dump(const CAXMLNode& node, std::string& out)
{
    pugi::xml_node dom = node.GetDOMNode().node;
    switch (node.GetType()) {
    case 1: {
        out += "E " + ansi(node.GetName()) + "\n";
        std::vector<std::pair<std::string, std::string>> attributes;
        for (pugi::xml_attribute a : dom.attributes())
            attributes.emplace_back(a.name(), a.value());
        // Attributes are put in byte order of their names, so the comparison does not depend on
        // the order in the document.
        std::sort(attributes.begin(), attributes.end());
        for (const auto& [name, value] : attributes)
            out += "A " + name + "=" + escaped(value) + "\n";
        for (const CAXMLNode& child : node.GetChildren())
            dump(child, out);
        // The closing line shows the nesting and keeps text after a child element from joining the
        // text before it.
        out += "/E\n";
        break;
    }
    case 3:
    case 4: {
        std::string text = escaped(dom.value());
        // Neighbouring text and CDATA nodes are joined, because two texts written side by side
        // read back as one. The search starts before the final newline to find where the last line
        // begins: in "E r\nT ab\n" it finds the newline at 3, so the line starts at 4, and "cd"
        // goes in at 8 to give "T abcd".
        size_t last = out.rfind('\n', out.size() - 2);
        last = last == std::string::npos ? 0 : last + 1;
        if (out.compare(last, 2, "T ") == 0)
            out.insert(out.size() - 1, text);
        else
            out += "T " + text + "\n";
        break;
    }
    case 8: out += "C " + escaped(dom.value()) + "\n"; break;
    case 7: out += "P " + std::string(dom.name()) + " " + escaped(dom.value()) + "\n"; break;
    default: break;
    }
}

// The command's exit status and what it printed.
int run(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    // The pipe is read to its end even when nobody wants the output, so the command can't stall on
    // a full pipe or be cut off while writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output)
            output->append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal gives -1, as does a pipe that did not open, so neither can pass
    // for the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// xmllint's verdict on `file`: 0 when it is well-formed.
int xmllint(const std::string& file)
{
    std::string command = VQ_XMLLINT;
    command += " --noout '";
    // The quotes keep the shell from splitting a path with spaces; the path itself must hold no
    // single quote.
    command += file;
    command += "'";
    return run(command);
}

// What minidom_dump.py prints of `file`: Python's reading of it, in dump()'s form.
int minidom_dump(const std::string& file, std::string* output)
{
    std::string command = VQ_PYTHON3;
    command += " '";
    command += VQ_MINIDOM_DUMP;
    command += "' '";
    command += file;
    command += "'";
    return run(command, output);
}

// Gives each test a directory of its own process and removes it afterwards with all the files in
// it.
class XmlCrossCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(VQ_XMLLINT) || !fs::exists(VQ_PYTHON3))
            VQ_PEER_MISSING("xmllint or python3");
        dir_ = fs::temp_directory_path() / ("vq_xml_cross_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Puts the same hard content into any document, whatever its root is called. A failed ASSERT in
// here leaves only this function, and the calling test goes on.
void add_entries(CAXMLParser& parser)
{
    std::string name = ansi(parser.GetRoot().GetName());
    auto root = [&](const char* rest) { return CBStr((name + rest).c_str()); };
    parser.SetEntry(root("/job/copies"), "", "copies to image", i4(3));
    // Holds the markup characters, both kinds of quote and a tab. A reader turns a bare tab in an
    // attribute value into a space, so the writer has to escape it there.
    parser.SetValue(root("/job/name"), text("A & B <proof> \"final\" 'x'\ttab"));
    parser.SetValue(root("/job/flag"), "first", ComVariant::from_bool(true));
    parser.SetValue(root("/job/flag"), "second", ComVariant::from_bool(false));
    // The whole part counts days and the fraction is the time of day: 46085 is 2026-03-04 and .75
    // is 18:00.
    parser.SetValue(root("/job/when"), ComVariant::from_date(46085.75));
    parser.SetValue(root("/job/scale"), ComVariant::from_r4(0.25f));
    // These take two, three and four bytes in UTF-8. US-ASCII has none of them and ISO-8859-1 only
    // the first, so such documents need character references; the last is also a surrogate pair in
    // UTF-16.
    parser.SetValue(root("/deep/er/still/deeper"), text("caf\xc3\xa9 \xe2\x82\xac \xf0\x90\x90\x80"));
    // XML readers turn a bare CR or CR LF into a single LF, so these line ends survive only if the
    // CR is written as a character reference.
    parser.SetValue(root("/lines"), text("one\r\ntwo\nthree\rfour"));
    CAXMLNode node;
    // The parsed document's job carries a name; the made ones' do not.
    ASSERT_TRUE(parser.GetNode(root("/job"), node, false) || parser.GetNode(root("/job"), "j", node, false));
    node.AppendComment(" a note ");
    node.AppendText("  text & <more>  ");
    node.AppendElement("empty");
    // Takes out the entry set above, so the written document has also been through a removal.
    parser.RemoveNode(root("/job/scale"));
}

TEST_F(XmlCrossCheck, WrittenDocumentsAreWellFormedAndReadAlike)
{
    struct Case {
        const char* name;
        std::function<void(CAXMLParser&)> make;
    };
    const Case cases[] = {
        {"latin1", [](CAXMLParser& p) { ASSERT_EQ(p.CreateNew("recipe", true, ""), 1); }},
        {"utf8", [](CAXMLParser& p) { ASSERT_EQ(p.CreateNew("recipe", true, " version='1.0' encoding='UTF-8'"), 1); }},
        {"utf16", [](CAXMLParser& p) { ASSERT_EQ(p.CreateNew("recipe", true, " version=\"1.0\" encoding=\"UTF-16\""), 1); }},
        {"ascii", [](CAXMLParser& p) { ASSERT_EQ(p.CreateNew("recipe", true, " version='1.0' encoding='US-ASCII'"), 1); }},
        {"bare", [](CAXMLParser& p) { ASSERT_EQ(p.CreateNew("stitch", false, ""), 1); }},
        {"parsed",
         [](CAXMLParser& p) {
             // Unlike the made documents, this one starts out with indentation, a comment, a
             // processing instruction and mixed text, which must all survive editing and saving.
             ASSERT_EQ(p.ParseText("<?xml version='1.0' encoding='ISO-8859-1'?>\n<recipe a='1'>\n  <!-- kept -->\n"
                                   "  <job name='j'><?app data?>x</job>\n</recipe>\n"),
                       1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAXMLParser parser;
        c.make(parser);
        add_entries(parser);
        std::string file = (dir_ / c.name).string();
        file += ".xml";
        ASSERT_EQ(parser.SaveFile(file.c_str()), S_OK);
        EXPECT_EQ(xmllint(file), 0);
        std::string theirs, ours;
        // Fatal on failure, since comparing a partial dump would only add noise.
        ASSERT_EQ(minidom_dump(file, &theirs), 0);
        dump(parser.GetRoot(), ours);
        EXPECT_EQ(theirs, ours);
        // And we read back what we wrote.
        CAXMLParser reader;
        ASSERT_EQ(reader.LoadFile(file.c_str()), 1);
        std::string again;
        dump(reader.GetRoot(), again);
        EXPECT_EQ(again, ours);
    }
}

TEST_F(XmlCrossCheck, TextsThatDoNotParseAreRefusedByXmllintToo)
{
    // Unclosed, crossed and mismatched tags, a repeated attribute, a second root, text outside the
    // root, bad names and values, and declarations that are misplaced or have no root after them.
    const char* texts[] = {
        "",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a x='1' x='2'/>",
        "<a/><b/>",
        "<a/>tail",
        "lead<a/>",
        "<a b=c/>",
        "<1a/>",
        "<a><!-- open </a>",
        "<a><![CDATA[x</a>",
        "<?xml version='1.0'?>",
        "<r/><?xml version='1.0'?>",
        "<r><?xml version='1.0'?></r>",
        "<!-- only a comment -->",
    };
    CAXMLParser parser;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parser.ParseText(text), 0);
        EXPECT_NE(parser.GetErrorCode(), 0);
        EXPECT_NE(ansi(parser.GetLastError()), "");
        std::string file = (dir_ / "bad.xml").string();
        // Binary mode hands xmllint the same bytes our parser got, and truncation clears the
        // previous text from the shared file. The temporary stream closes at the end of this
        // statement, so the content is written out before xmllint starts.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_NE(xmllint(file), 0);
    }
}

}  // namespace
}  // namespace vq::shell
