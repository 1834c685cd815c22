// Cross-check of the writer with an independent PostScript reader: Ghostscript reads
// every text the tree writes, token by token, builds its arrays and dictionaries, and
// prints what it read. Pairs come back as arrays of two reals; true, false and null as
// executable names; numbers, strings, arrays and dictionaries as themselves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/plugin_harness.h"
#include "platform/tests/peer_tool.h"
#include "shell/base/config_file.h"
#include "shell/base/ps_archive.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/base/tests/config_db_fixture.h"
#include "shell/base/tests/ps_tree_samples.h"

using namespace vq::shell;

namespace {

// I integer, R real, S string, N literal name, X executable name, B boolean, [ array,
// < dictionary (alternating keys and values), K a key (a name or a string), ? other.
struct Item {
    // The meaning of text depends on the type: upper-case hex of the bytes for strings, names and
    // keys, decimal digits for numbers, and nothing for containers, whose content is in children.
    // Both sides of the comparison must follow this form.
    char type;
    std::string text;
    std::vector<Item> children;
};

// canon prints one value per line: a type letter, a space and the text, with containers as an
// opening line, their content and a closing line. hexstr adds 256 to each byte so that there are
// always three hex digits, then drops the first: 65 becomes 321, 16#141, printed as 41. Hex keeps
// line breaks and brackets inside strings from looking like output lines. process gathers all
// tokens above a mark into one array before printing, and an error anywhere in a text prints ERROR
// instead of stopping the remaining files.
constexpr const char* kReader = R"PS(
/hexstr { { 256 add 16 3 string cvrs 1 2 getinterval print } forall } bind def
/canon {
  dup type
  dup /integertype eq { pop (I ) print = } {
  dup /realtype eq { pop (R ) print = } {
  dup /stringtype eq { pop (S ) print hexstr () = } {
  dup /nametype eq { pop dup xcheck { (X ) print } { (N ) print } ifelse dup length string cvs hexstr () = } {
  dup /arraytype eq { pop ([) = { canon } forall (]) = } {
  dup /dicttype eq { pop (<) = { exch canon canon } forall (>) = } {
  dup /booleantype eq { pop (B ) print = } {
  (? ) print = pop
  } ifelse } ifelse } ifelse } ifelse } ifelse } ifelse } ifelse
} def
% Executable names that build arrays and dictionaries are executed; every other token
% stays as the tokenizer made it.
/isbuild {
  dup type /nametype eq {
    dup xcheck {
      dup length 2 le {
        dup 2 string cvs
        dup ([) eq exch dup (]) eq exch dup (<<) eq exch (>>) eq or or or
      } { false } ifelse
    } { false } ifelse
  } { false } ifelse
} bind def
/process {
  (r) file /f exch def
  {
    mark
    { f token not { exit } if isbuild { exec } if } loop
    counttomark array astore exch pop
    { canon } forall
  } stopped { (ERROR) = clear } if
  f closefile
} def
)PS";

// Upper-case digits match what cvrs prints in the reader program. The loop variable is unsigned so
// that bytes above 127 give a valid index into the digits.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Infinities are written as the largest finite floats.
std::string RealText(float value)
{
    if (std::isinf(value))
        value = value > 0 ? FLT_MAX : -FLT_MAX;
    char buffer[64];
    // Nine significant digits are enough to tell any two floats apart, so the tolerance in Same
    // only has to cover the rounding of the writer and of Ghostscript's output.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

// Declared ahead because ListItems and ValueItem call each other for nested containers.
Item ValueItem(const PSValue* v);

void ListItems(const PSValue* list, std::vector<Item>& out)
{
    for (const PSValue* v = list; v; v = v->next) {
        // A node with a null or empty key is written as its value alone, so no key item is
        // expected for it. Array elements take this path, and a keyed node gives two items in a
        // row, as its text gives two tokens.
        if (v->key && *v->key)
            out.push_back({'K', Hex(v->key), {}});
        out.push_back(ValueItem(v));
    }
}

Item ValueItem(const PSValue* v)
{
    switch (v->kind) {
    case kPSBoolean:
        // The reader program does not execute true and false, so they arrive as executable names
        // and not as the boolean type.
        return {'X', Hex(v->value.boolean ? "true" : "false"), {}};
    case kPSInteger:
        return {'I', std::to_string(v->value.integer), {}};
    case kPSReal:
        return {'R', RealText(v->value.real), {}};
    case kPSString:
        return {'S', Hex(v->value.string), {}};
    case kPSPair:
        return {'[', "", {{'R', RealText(v->value.real), {}}, {'R', RealText(v->second), {}}}};
    case kPSArray: {
        Item item{'[', "", {}};
        ListItems(v->value.children, item.children);
        return item;
    }
    case kPSDictionary: {
        Item item{'<', "", {}};
        ListItems(v->value.children, item.children);
        return item;
    }
    default:
        return {'X', Hex("null"), {}};
    }
}

// Items of Ghostscript's output from `line` up to the closer of the current level.
std::vector<Item> ReadItems(const std::vector<std::string>& lines, size_t& line)
{
    // The caller has already consumed the opening line; this consumes the closing line too, so the
    // caller goes on behind the container. Running out of lines also ends the level.
    std::vector<Item> items;
    while (line < lines.size()) {
        const std::string& l = lines[line++];
        if (l == "]" || l == ">")
            break;
        if (l == "[" || l == "<") {
            Item item{l[0], "", {}};
            item.children = ReadItems(lines, line);
            items.push_back(std::move(item));
            continue;
        }
        // An empty string prints as "S " and gives an empty text. An ERROR line becomes type E
        // with the text "ROR", which equals no expected item, so a text that Ghostscript rejects
        // fails the comparison.
        items.push_back({l.empty() ? '?' : l[0], l.size() > 2 ? l.substr(2) : "", {}});
    }
    return items;
}

std::string Describe(const Item& item)
{
    std::string s(1, item.type);
    s += item.text;
    if (!item.children.empty()) {
        s += "(";
        for (const Item& c : item.children)
            s += Describe(c) + " ";
        s += ")";
    }
    return s;
}

bool Same(const Item& expected, const Item& actual);

bool SameList(const std::vector<Item>& expected, const std::vector<Item>& actual)
{
    if (expected.size() != actual.size())
        return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!Same(expected[i], actual[i]))
            return false;
    return true;
}

bool Same(const Item& expected, const Item& actual)
{
    switch (expected.type) {
    case 'K':
        // A key is written as a name, or in parentheses when its characters would end a name. At
        // the top level the second form stays a string; as a dictionary key Ghostscript turns it
        // into a name.
        return (actual.type == 'N' || actual.type == 'S') && actual.text == expected.text;
    case 'R': {
        // The type has to match as well: a real written without its decimals would come back as an
        // integer and fail here.
        if (actual.type != 'R')
            return false;
        double e = std::strtod(expected.text.c_str(), nullptr);
        double a = std::strtod(actual.text.c_str(), nullptr);
        // Written with three decimals; Ghostscript prints about six digits.
        return std::fabs(a - e) <= 5e-4 + 1e-5 * std::fabs(e);
    }
    case '<': {
        // Dictionaries are unordered: match entries by key.
        if (actual.type != '<' || expected.children.size() != actual.children.size())
            return false;
        // The map points into actual.children, which stays unchanged while it is in use. Entries
        // are found by the hex text of the key alone, whatever its item type.
        std::map<std::string, const Item*> entries;
        for (size_t i = 0; i + 1 < actual.children.size(); i += 2)
            entries[actual.children[i].text] = &actual.children[i + 1];
        for (size_t i = 0; i + 1 < expected.children.size(); i += 2) {
            auto found = entries.find(expected.children[i].text);
            if (found == entries.end() || !Same(expected.children[i + 1], *found->second))
                return false;
        }
        // Repeated keys in actual fold into one map entry: four children under a single key give 1
        // * 2, which is not 4.
        return entries.size() * 2 == expected.children.size();
    }
    case '[':
        return actual.type == '[' && SameList(expected.children, actual.children);
    default:
        return actual.type == expected.type && actual.text == expected.text;
    }
}

std::string RunGhostscript(const std::string& program)
{
    std::string command = VQ_GHOSTSCRIPT;
    // -q keeps the start-up banner out of the output, -dNOSAFER lets the program open the text
    // files by path, and -dBATCH makes Ghostscript exit after the program; otherwise it would wait
    // at its prompt and the read loop below would not reach the end.
    command += " -dNODISPLAY -dNOSAFER -dBATCH -dNOPAUSE -q ";
    command += program;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Has Ghostscript read each text and compares what it read with the tree the text was
// written from.
void ExpectGhostscriptReads(const std::vector<std::string>& texts, const std::vector<const PSValue*>& roots)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    auto dir = std::filesystem::temp_directory_path() / ("vq_ps_gs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string program = std::string(kReader) + "[\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        auto path = dir / ("tree" + std::to_string(i) + ".ps");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Ghostscript starts.
        std::ofstream(path, std::ios::binary) << texts[i];
        program += "(" + path.string() + ")\n";
    }
    // Each file's output is preceded by a line "FILE " with its path. Lines from canon have a
    // single type letter before the space or are a lone bracket, so they cannot be taken for this
    // marker.
    program += "] { dup (FILE ) print = process } forall\n";
    auto program_path = dir / "read.ps";
    std::ofstream(program_path, std::ios::binary) << program;

    std::string output = RunGhostscript(program_path.string());
    // The files go before the checks start, because a failing ASSERT below leaves the function
    // early.
    std::filesystem::remove_all(dir);

    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    size_t line = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Skips whatever precedes the next marker. The n-th marker belongs to texts[n], since the
        // program lists the files in that order.
        while (line < lines.size() && lines[line].rfind("FILE ", 0) != 0)
            ++line;
        ASSERT_LT(line, lines.size()) << "no output for text " << i << ":\n" << output.substr(0, 2000);
        ++line;
        size_t end = line;
        while (end < lines.size() && lines[end].rfind("FILE ", 0) != 0)
            ++end;
        std::vector<std::string> part(lines.begin() + static_cast<long>(line), lines.begin() + static_cast<long>(end));
        line = end;

        std::vector<Item> expected;
        // texts and roots run in parallel, and the trees behind the roots must still be alive
        // here.
        ListItems(roots[i], expected);
        size_t at = 0;
        std::vector<Item> actual = ReadItems(part, at);
        // These dictionary wrappers only serve Describe. The top level is compared in order as a
        // plain list, because its tokens are never built into a Ghostscript dictionary.
        Item e{'<', "", expected};
        Item a{'<', "", actual};
        EXPECT_TRUE(SameList(expected, actual)) << "text " << i << ": " << texts[i] << "\nexpected "
                                                << Describe(e) << "\nactual   " << Describe(a);
    }
}

}  // namespace

TEST(PSValueTreeGhostscript, EveryWrittenTextReadsTheSame)
{
    if (std::string(VQ_GHOSTSCRIPT).empty() || !std::filesystem::exists(VQ_GHOSTSCRIPT))
        VQ_PEER_MISSING("Ghostscript");

    // Held by pointer so that each tree stays at its address while the vector grows; the roots
    // collected below point into trees that live until the comparison is over.
    std::vector<std::unique_ptr<CPSValueTree>> trees;
    {
        CPSValueTree& tree = *trees.emplace_back(std::make_unique<CPSValueTree>());
        PSValue* shell = tree.GetContainer("Shell", kPSDictionary);
        tree.SetInt("LogNameMode", 1, shell);
        tree.SetString("LogDirectory", "C:\\Log", shell);
        tree.GetContainer("CPSI", kPSDictionary, shell);
    }
    {
        std::string all;
        for (int c = 1; c < 256; ++c)
            all += static_cast<char>(c);
        CPSValueTree& tree = *trees.emplace_back(std::make_unique<CPSValueTree>());
        tree.SetString("bytes", all.c_str());
        // Skips byte 1 and stops at byte 12, so the key is bytes 2 to 12. It ends just before the
        // carriage return, 13, which a PostScript reader would turn into a line feed inside
        // parentheses.
        tree.SetString(all.substr(0, 12).c_str() + 1, "key with control bytes");
        tree.SetReal("max", FLT_MAX);
        // Expected to come back as FLT_MAX, which is what RealText makes of an infinity.
        tree.SetReal("inf", INFINITY);
        tree.SetInt("min", INT32_MIN);
    }
    for (unsigned seed = 1; seed <= 60; ++seed) {
        vq::shell::test::TreeGenerator generator(seed);
        generator.Fill(*trees.emplace_back(std::make_unique<CPSValueTree>()), nullptr, 0);
    }
    std::vector<std::string> texts;
    std::vector<const PSValue*> roots;
    for (const auto& tree : trees) {
        texts.push_back(tree->ToString());
        roots.push_back(tree->GetRoot());
    }
    ExpectGhostscriptReads(texts, roots);
}

// The texts the shell stores: a whole configuration database as the backup file holds it,
// and "Shell.cfg" with its header of comments.
class GhostscriptStoredTexts : public vq::shell::test::ConfigFixture {};

TEST_F(GhostscriptStoredTexts, TheBackupFileAndTheConfigurationFileReadTheSame)
{
    if (std::string(VQ_GHOSTSCRIPT).empty() || !std::filesystem::exists(VQ_GHOSTSCRIPT))
        VQ_PEER_MISSING("Ghostscript");

    vq::harness::CAPluginHarness harness;
    ASSERT_EQ(harness.Create(plugins.c_str()), 1);
    vq::harness::CAPluginConfigDB db(&harness);
    vq::shell::test::fill_database(db);
    std::string backup;
    CPSArchive archive;
    archive.OpenText(&backup, 1, 1);
    ASSERT_EQ(archive.SubGroup("Config"), 1);
    ASSERT_EQ(db.Archive(archive), 1);
    archive.EndGroup();

    CConfigFile config;
    config.SetText("/Shell << /LogDirectory (C:\\\\Log\\\\) /LogNameMode 1 /ExcludeFiles [ (.tmp) (.map) ] "
                   "/OutputEnabled true /CPSI << /ReservedMemory 33554432 /BufferParams << /Rate 2.5 >> >> >>");
    const auto path = folder.path() / "Shell.cfg";
    ASSERT_EQ(config.Save(path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Asks for the prefix at position 0, which shows that the saved text really begins with a
    // comment the tokenizer has to skip.
    ASSERT_EQ(saved.rfind("%\r\n", 0), 0u);

    // archive and config are locals of this test, so both roots stay valid during the call.
    ExpectGhostscriptReads({backup, saved}, {archive.GetTree().GetRoot(), config.GetRoot()});
}
