/*
 * Runs textual stream commands through a channel and checks both the result code and the reply,
 * which Ghostscript itself parses so that escaping and nesting are judged by a real PostScript
 * reader. A stub handler is registered under two class ids and reports what it was given through
 * globals, since the tests never hold the handler objects the commands create. The fixture clears
 * those globals and builds a new channel for each test, and a test that needs handlers first
 * enters them in the registry and the stream-handler category. The last test exercises the bounded
 * reply buffer on its own, without channel or handlers.
 */
#include "shell/remote/stream_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/com/activation.h"
#include "platform/com/categories.h"
#include "platform/system_error.h"
#include "platform/com/classes.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/remote/tests/job_input_fakes.h"

namespace vq::shell::test {
namespace {

using namespace vq::platform;

// Two small handler classes of the stream-handler category.
constexpr CLSID kFancyClass = {0x5E0C1A01, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr CLSID kPlainClass = {0x5E0C1A02, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
// The parentheses and the single backslash (doubled here only for C++) are the characters a
// PostScript string must escape, so this name takes three extra characters in a reply. The plain
// name takes none.
constexpr char kFancyName[] = "Test (Handler) \\ One of the stream handlers";
constexpr char kPlainName[] = "Plain Handler for plates, films and proofs";

// What the handlers were initialized with, in call order. It is global because the class factory
// makes the handlers out of the test's reach, and SetUp clears it so that one test's entries don't
// show in the next.
std::vector<std::string> g_loaded;
// When set, the template's Form raises a COM error leaving this description (empty: none).
std::optional<std::string> g_formRaises;

// One stub serves both class ids. Load, InitNew and the two template getters carry the behaviour
// the tests rely on; the other methods return fixed codes.
class TestStreamHandler final
    : public ObjectBase<TestStreamHandler, IInputStreamHandler, IStreamTemplate, IPersistMemory> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Attach(const IID&, IUnknown*, IInputStream2*) override { return S_OK; }
    HRESULT Detach(int32_t) override { return S_OK; }
    HRESULT InputStarted(uint32_t, const IID&, IUnknown*) override { return S_OK; }
    HRESULT InputEnded(uint32_t, HRESULT) override { return S_OK; }
    HRESULT get_Form(BSTR* form) override
    {
        // Three states matter: unset returns the form, a text raises with that description, and an
        // empty text raises with no error info set at all. The description has to be set before
        // the raise, which doesn't come back here.
        if (g_formRaises) {
            if (!g_formRaises->empty())
                set_error_info(ErrorInfo{"Test handler", *g_formRaises});
            com_issue_error(E_UNEXPECTED);
        }
        *form = bstr_from_ansi("<< /Queue (a\\b) >>");
        return S_OK;
    }
    HRESULT get_DefaultParams(BSTR* params) override
    {
        *params = nullptr;  // none: written as ()
        return S_OK;
    }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(const void* data, uint32_t size) override
    {
        // The text is built from the given size, so the data needs no terminating zero. It is
        // recorded before the verdict, so a refused "bad" is listed in g_loaded too.
        std::string text(static_cast<const char*>(data), size);
        g_loaded.push_back(text);
        return text == "bad" ? E_INVALIDARG : S_OK;
    }
    HRESULT Save(void*, int32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(uint64_t*) override { return E_NOTIMPL; }
    HRESULT InitNew() override
    {
        // The marker tells an initialization without data from a Load. The create test expects
        // g_loaded to hold "q=1" alone, so an additional InitNew would fail it.
        g_loaded.push_back("(new)");
        return S_OK;
    }
};

HRESULT GetTestClass(const CLSID& clsid, const IID& iid, void** object)
{
    *object = nullptr;
    // The out pointer is already null here, so a caller asking for another class gets null along
    // with the error code.
    if (clsid != kFancyClass && clsid != kPlainClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    return make_com<ClassFactory<TestStreamHandler>>()->QueryInterface(iid, object);
}
const InprocClassRegistration kFancyRegistration(kFancyClass, &GetTestClass);
const InprocClassRegistration kPlainRegistration(kPlainClass, &GetTestClass);

// Ghostscript's reading of a reply, one line per object: names, strings, nulls,
// arrays and the template's dictionary.
std::vector<std::string> GhostscriptReads(const std::string& reply, const platform::test::TempDir& dir)
{
    // "pr" calls itself for nested objects and brackets arrays and dictionaries with a closing END
    // line. The dictionary's two entries are fetched by key, which fixes their order in the output
    // whatever order the dictionary stores them in. A name prints without its slash, so /ok
    // becomes "N:ok".
    static const char kPrinter[] =
        "/pr { dup type /arraytype eq { (ARRAY) = { pr } forall (END) = } {\n"
        "  dup type /dicttype eq { (DICT) = dup /DefaultParams get pr /Form get pr (END) = } {\n"
        "  dup type /stringtype eq { (S:) print = } {\n"
        "  dup type /nametype eq { (N:) print = } { == } ifelse } ifelse } ifelse } ifelse } def\n";
    const auto replyPath = dir.path() / "reply.ps";
    const auto programPath = dir.path() / "read.ps";
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before Ghostscript starts.
    std::ofstream(replyPath, std::ios::binary) << reply;
    // The brackets around "run" gather everything the reply leaves on the operand stack into one
    // array. That is why each expected reading starts with ARRAY and finishes with END, even for a
    // reply that has no array of its own.
    std::ofstream(programPath, std::ios::binary) << kPrinter << "[ (" << replyPath.string() << ") run ] pr\n";
    // Standard error is merged into the output, so a reply Ghostscript can't parse shows up as
    // unexpected lines in the comparison.
    const std::string command =
        std::string(VQ_GHOSTSCRIPT) + " -dNODISPLAY -dNOSAFER -dBATCH -dNOPAUSE -q " + programPath.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class StreamCommands : public JobInputFixture {
protected:
    void SetUp() override
    {
        JobInputFixture::SetUp();
        // The channel is held by a raw pointer and one counted reference, which TearDown gives
        // back. It is given the address of the fixture's frame, a member that outlives it.
        channel = new CERipChannel(&frame);
        channel->AddRef();
        g_loaded.clear();
        g_formRaises.reset();
    }
    void TearDown() override
    {
        // The inputs are closed while the channel is still referenced, and the base fixture is
        // torn down only after the channel is released.
        channel->CloseAll();
        channel->Release();
        JobInputFixture::TearDown();
    }
    void RegisterClasses()
    {
        ComPtr<ICatRegister> categories;
        ASSERT_EQ(co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                     ICatRegister::iid, categories.put_void()),
                  S_OK);
        for (auto [clsid, name] : {std::pair{kFancyClass, kFancyName}, {kPlainClass, kPlainName}}) {
            RegKey key;
            ASSERT_EQ(reg_create_key(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(clsid), KEY_ALL_ACCESS, &key),
                      ERROR_SUCCESS);
            // The class's display name is the default value of its key, and commands name a
            // handler by it. The size counts the terminating zero, as REG_SZ data does.
            reg_set_value(key, "", REG_SZ, name, static_cast<uint32_t>(std::strlen(name) + 1));
            reg_close_key(key);
            CATID catid = CATID_StreamHandler;
            ASSERT_EQ(categories->RegisterClassImplCategories(clsid, 1, &catid), S_OK);
        }
    }

    struct Reply {
        int result;
        std::string text;
    };
    // Runs one command with a reply buffer of the given capacity. One byte more than the capacity
    // is allocated and filled with '#', so a write just past the end is caught. The length goes in
    // as the capacity and comes back as the number of characters used; for an unhandled command no
    // text is taken from the buffer.
    Reply Exec(const std::string& command, uint32_t capacity = 4096)
    {
        CPSValueTree tree(command.c_str());
        std::vector<char> buffer(capacity + 1, '#');
        uint32_t length = capacity;
        PSIExtCallContext context;
        int result = channel->Execute(context, tree.GetRoot(), buffer.data(), length);
        EXPECT_LE(length, capacity);
        EXPECT_EQ(buffer[capacity], '#') << "written past the capacity";
        return {result, result == PSI_NOT_HANDLED ? std::string() : std::string(buffer.data(), length)};
    }
    std::vector<std::string> Read(const Reply& reply) { return GhostscriptReads(reply.text, folder); }
    ComPtr<IInputStream2> Find(const char* name)
    {
        std::u16string wide = ansi_to_wide(name);
        // "attach" takes over the reference FindByName returns without adding another. An unknown
        // name gives an empty pointer, which the tests use to show that an input doesn't exist.
        return ComPtr<IInputStream2>::attach(channel->Streams().FindByName(wide.c_str()));
    }

    FakeJobHost host;
    FakeFrame frame;
    CERipChannel* channel = nullptr;
};

// The reading of an error reply: the code as a name, then the message as a string, within the
// array that GhostscriptReads puts around the whole reply.
std::vector<std::string> Error(const char* code, const char* message)
{
    return {"ARRAY", std::string("N:") + code, std::string("S:") + message, "END"};
}
const std::vector<std::string> kOkNull = {"ARRAY", "N:ok", "null", "END"};

TEST_F(StreamCommands, NoHandlerClassesIsAnError)
{
    // RegisterClasses has not run, so the category has no handler to list. The error has its own
    // result code, distinct from that of a command the channel doesn't know.
    Reply reply = Exec("/streamenumhandlers << >>");
    EXPECT_EQ(reply.result, PSI_ERROR_REPLY);
    EXPECT_EQ(Read(reply), Error("error", "COM enumerate failed"));
    EXPECT_EQ(Exec("/streamother << >>").result, PSI_NOT_HANDLED);
}

TEST_F(StreamCommands, HandlerListEscapedAndBounded)
{
    RegisterClasses();
    Reply reply = Exec("/streamenumhandlers << >>");
    ASSERT_EQ(reply.result, PSI_HANDLED);
    std::vector<std::string> read = Read(reply);
    // Seven lines are the outer array, the name ok, the inner array with two strings, and two
    // ENDs. The size is asserted because fixed positions are read next; the names are sorted
    // because either class may be listed first.
    ASSERT_EQ(read.size(), 7u) << reply.text;
    EXPECT_EQ(read[1], "N:ok");
    std::vector<std::string> names(read.begin() + 3, read.begin() + 5);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string("S:") + kPlainName, std::string("S:") + kFancyName}));
    EXPECT_NE(reply.text.find("(Test \\(Handler\\) \\\\ One of the stream handlers) "), std::string::npos);

    // Room for the first name only; for none; for all but the closing bracket.
    std::string first = read[3].substr(2);
    // The room for the first name is 6 characters ahead of it, the name with a backslash for each
    // escaped character, and 3 for its parentheses and the following space. For the plain name
    // that is 6 + 42 + 0 + 3 = 51, for the other 6 + 43 + 3 + 3 = 55.
    const size_t escapes = std::count_if(first.begin(), first.end(), [](char c) { return c == '(' || c == ')' || c == '\\'; });
    const size_t firstEnd = 6 + first.size() + escapes + 3;
    EXPECT_EQ(Read(Exec("/streamenumhandlers << >>", static_cast<uint32_t>(firstEnd))),
              Error("erroverflow", "response buffer overflow"));
    // The names are 42 and 43 characters long before escaping, so neither fits in 40. With no name
    // listed the answer is the enumeration error, not the overflow one.
    EXPECT_EQ(Read(Exec("/streamenumhandlers << >>", 40)), Error("error", "COM enumerate failed"));
    EXPECT_EQ(Read(Exec("/streamenumhandlers << >>", static_cast<uint32_t>(reply.text.size() - 1))),
              Error("erroverflow", "response buffer overflow"));
}

TEST_F(StreamCommands, CreateOpenCloseEnableDestroy)
{
    RegisterClasses();
    Reply reply = Exec("/streamcreate << /Name (Plates) /Handler (Plain Handler for plates, films and proofs) /Setup (Fast) /Params (q=1) >>");
    EXPECT_EQ(reply.result, PSI_HANDLED);
    EXPECT_EQ(Read(reply), kOkNull);
    EXPECT_EQ(g_loaded, std::vector<std::string>{"q=1"});
    ComPtr<IInputStream2> plates = Find("Plates");
    ASSERT_TRUE(plates);
    // Preset to 1 so that the 0 expected below must come from the call: a newly created input
    // starts out disabled.
    int16_t enabled = 1;
    plates->IsEnabled(&enabled);
    EXPECT_EQ(enabled, 0);
    BSTR text = nullptr;
    plates->get_HandlerName(&text);
    EXPECT_EQ(wide_to_ansi(bstr_view(text)), kPlainName);
    SysFreeString(text);

    struct Case {
        std::string command;
        std::vector<std::string> read;
    };
    // The order matters, as the cases share one channel. Plates exists from the create above, is
    // opened with another setup, switched off and on, and closed; New is made by streamopen from
    // its handler name, so the first destroy succeeds and the second finds nothing.
    const Case cases[] = {
        {"/streamcreate << /Name (Plates) /Handler (Plain Handler for plates, films and proofs) >>",
         Error("errexists", "input channel already exists")},
        {"/streamcreate << /Handler (Plain Handler for plates, films and proofs) >>", Error("errinvalid", "invalid input stream name")},
        {"/streamcreate << /Name null /Handler (Plain Handler for plates, films and proofs) >>", Error("errinvalid", "invalid input stream name")},
        {"/streamcreate << /Name (X) /Handler (Nobody) >>", Error("error", "unknown stream handler")},
        {"/streamcreate << /Name (X) /Handler (Plain Handler for plates, films and proofs) /Params (bad) >>",
         Error("error", "stream initialize failed")},
        {"/streamopen << /Name (Plates) /Setup (Slow) >>", kOkNull},
        {"/streamopen << /Name (Y) /Handler (Nobody) >>", Error("errunknown", "unknown stream handler")},
        {"/streamclose << >>", Error("errunknown", "unknown stream handler")},
        {"/streamdestroy << >>", Error("errunknown", "unknown stream handler")},
        {"/streamenable << /Name (Plates) >>", Error("errinvalid", "invalid enable parameter")},
        {"/streamenable << /Name (Nowhere) /Enable false >>", Error("errhandler", "unknown stream device")},
        {"/streamenable << /Name (Plates) /Enable false >>", kOkNull},
        {"/streamenable << /Name (Plates) /Enable 1 >>", kOkNull},
        {"/streamclose << /Name (Plates) >>", kOkNull},
        {"/streamopen << /Name (New) /Handler (Test \\(Handler\\) \\\\ One of the stream handlers) >>", kOkNull},
        {"/streamdestroy << /Name (New) >>", kOkNull},
        {"/streamdestroy << /Name (New) >>", Error("errunknown", "unknown stream handler")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(Exec(c.command)), c.read) << c.command;

    // The last case that touched Plates closed it, which leaves the input in place but disabled,
    // with the setup from its last open.
    plates->IsEnabled(&enabled);
    EXPECT_EQ(enabled, 0);
    plates->get_Setup(&text);
    EXPECT_EQ(wide_to_ansi(bstr_view(text)), "Slow");
    SysFreeString(text);
    EXPECT_FALSE(Find("X"));
    EXPECT_FALSE(Find("New"));

    // Opening without a Setup clears it.
    EXPECT_EQ(Read(Exec("/streamopen << /Name (Plates) >>")), kOkNull);
    // The pointer still holds the string freed above, so the null expected next shows that the
    // getter wrote it.
    plates->get_Setup(&text);
    EXPECT_EQ(text, nullptr);
    plates->IsEnabled(&enabled);
    EXPECT_EQ(enabled, 1);
}

TEST_F(StreamCommands, TemplateOfAHandlerClass)
{
    RegisterClasses();
    Reply reply = Exec("/streamtemplate << /Handler (Plain Handler for plates, films and proofs) >>");
    EXPECT_EQ(reply.result, PSI_HANDLED);
    // The null default parameters appear as an empty string, and the form's parentheses and
    // backslash are each escaped once more. Ghostscript's reading below then gives back the form
    // as the handler returned it.
    EXPECT_EQ(reply.text, "/ok << /DefaultParams () /Form (<< /Queue \\(a\\\\b\\) >>) >>");
    EXPECT_EQ(Read(reply), (std::vector<std::string>{"ARRAY", "N:ok", "DICT", "S:", "S:<< /Queue (a\\b) >>", "END",
                                                     "END"}));
    EXPECT_EQ(Read(Exec("/streamtemplate << /Handler (Nobody) >>")), Error("error", "unknown stream handler"));
    // The full reply is 57 characters, so 40 can't hold it. The code here is "error", whereas the
    // handler list reports the same message under "erroverflow".
    EXPECT_EQ(Read(Exec("/streamtemplate << /Handler (Plain Handler for plates, films and proofs) >>", 40)),
              Error("error", "response buffer overflow"));
}

TEST_F(StreamCommands, ComErrorInsideACommandIsAnswered)
{
    RegisterClasses();
    struct Case {
        const char* raised;
        std::vector<std::string> read;
    };
    // The parentheses in the first description check that a message is escaped like any other
    // string. The second case raises without a description and still has to give a well-formed
    // reply with an empty message.
    const Case cases[] = {
        {"template store (unreadable)", Error("errhandler", "template store (unreadable)")},
        {"", Error("errhandler", "")},
    };
    for (const Case& c : cases) {
        // Assigning "" still engages the optional, so the getter raises; only the reset in SetUp
        // stops it from raising.
        g_formRaises = c.raised;
        Reply reply = Exec("/streamtemplate << /Handler (Plain Handler for plates, films and proofs) >>");
        EXPECT_EQ(reply.result, PSI_ERROR_REPLY) << c.raised;
        EXPECT_EQ(Read(reply), c.read) << c.raised;
        EXPECT_FALSE(take_error_info()) << "the description is taken, not left behind";
    }
}

TEST(StreamReply, AppendsWholeTextsOrNothing)
{
    char buffer[12];
    CStreamReply reply(buffer, sizeof buffer);
    EXPECT_TRUE(reply.AppendString("a(b"));
    EXPECT_EQ(std::string(buffer, reply.Length()), "(a\\(b)");
    // Escaped and in parentheses this takes 7 characters, and 6 + 7 = 13 exceeds the 12 available.
    // The refused text must leave the length at 6, with no part of it counted.
    EXPECT_FALSE(reply.AppendString("xyz\\"));
    EXPECT_EQ(reply.Length(), 6u);
    EXPECT_TRUE(reply.Append("12345"));
    EXPECT_EQ(reply.Length(), 11u);
    // With 11 of 12 bytes used there is room for a terminating zero. The next character takes that
    // last byte, so a full reply is bounded by its length alone.
    EXPECT_EQ(buffer[11], 0);
    EXPECT_TRUE(reply.Append("!"));
    EXPECT_FALSE(reply.Append("!"));

    // With no capacity even an error can't be written, and the length stays 0.
    CStreamReply none(buffer, 0);
    EXPECT_FALSE(none.Append("x"));
    none.SetError("error", "whatever");
    EXPECT_EQ(none.Length(), 0u);
}

}  // namespace
}  // namespace vq::shell::test
