// The shell's queries as the interpreter asks them, through the host's handler list.
#include "shell/frame/shell_query_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "shell/interp/testing/fake_psi_host.h"

namespace vq::shell {
namespace {

// Checks the replies a CShellQueryHandler writes for named queries, first called directly and then
// through a fake interpreter host. The direct tests go through ask(), which supplies the buffer,
// passes its capacity in and hands back the result code, the text and the length the handler left.
// The handler takes no host argument, so whether a fake host is alive when it is built decides
// whether it registers. The last test submits a job whose calls reach the handler from the host.
struct Reply {
    int result;
    std::string text;
    uint32_t length;
};

// The buffer has 8 guard bytes of '#' beyond the stated capacity, so a write past the limit shows
// up as a changed guard. The length goes in as the capacity and comes back as the handler set it.
// The text is read up to its terminator, and not at all when the query was not handled.
Reply ask(CPSIExtHandler& handler, const char* query, uint32_t capacity = 256)
{
    std::string buffer(capacity + 8, '#');
    uint32_t length = capacity;
    PSIExtCallContext context{query, PSI_JOB_USER};
    const int result = handler.Execute(context, nullptr, buffer.data(), length);
    // Nothing past the capacity.
    EXPECT_EQ(buffer.substr(capacity), std::string(8, '#')) << query;
    return {result, result == PSI_NOT_HANDLED ? std::string() : std::string(buffer.c_str()), length};
}

TEST(ShellQueryHandler, RegistersWithTheHostWhileItLives)
{
    // The host must exist before the handler is built, because the constructor finds it without
    // being given it. The inner scope ends the handler first, so the dropped reference can be seen
    // on a living host.
    test::FakePSIHost host;
    {
        CShellQueryHandler handler(nullptr);
        EXPECT_EQ(handler.m_pRegisteredHost, &host);
        EXPECT_EQ(host.GetReferences(), 1);
    }
    EXPECT_EQ(host.GetReferences(), 0);
}

TEST(ShellQueryHandler, StandAloneHasNoHost)
{
    CShellQueryHandler handler(nullptr);
    EXPECT_EQ(handler.m_pRegisteredHost, nullptr);
    EXPECT_EQ(ask(handler, "shellisembedded").text, "/ok false");
}

TEST(ShellQueryHandler, RepliesOfAnEmbeddedShellAndOfAUserStartedOne)
{
    CShellQueryHandler handler(nullptr);
    struct Case {
        const char* query;
        const char* embedded;
        const char* user;
    };
    const Case cases[] = {
        {"shellinputsallowed", "/ok false", "/ok true"},
        {"shellbufferedmodeallowed", "/ok false", "/ok true"},
        {"shellsplashallowed", "/ok false", "/ok true"},
        {"shellhipriorityallowed", "/ok false", "/ok true"},
        {"shellisembedded", "/ok true", "/ok false"},
    };
    for (int embedded : {1, 0}) {
        // One handler serves both passes, so the flag has to be read at each query and not once at
        // construction.
        handler.m_bEmbedded = embedded;
        for (const Case& c : cases) {
            const Reply r = ask(handler, c.query);
            EXPECT_EQ(r.result, PSI_HANDLED) << c.query;
            EXPECT_EQ(r.text, embedded ? c.embedded : c.user) << c.query;
            EXPECT_EQ(r.length, r.text.size()) << c.query;
        }
    }
    // Names match by exact case, and a shared "shell" prefix is not enough to be handled.
    EXPECT_EQ(ask(handler, "ShellIsEmbedded").result, PSI_NOT_HANDLED);
    EXPECT_EQ(ask(handler, "shellstart").result, PSI_NOT_HANDLED);
}

TEST(ShellQueryHandler, BuildTimeVersionAndDateTime)
{
    CShellQueryHandler handler(nullptr);
    handler.m_nBuildTime = 1005322414;
    EXPECT_EQ(ask(handler, "shellbuildtime").text, "/ok (1005322414)");
    EXPECT_EQ(ask(handler, "shellversion").text, "/ok ()");
    handler.m_strVersion = "3.50.00";
    EXPECT_EQ(ask(handler, "shellversion").text, "/ok (3.50.00)");
    const Reply r = ask(handler, "shelldatetime");
    EXPECT_EQ(r.result, PSI_HANDLED);
    EXPECT_TRUE(std::regex_match(r.text, std::regex(R"(/ok \((Sun|Mon|Tue|Wed|Thu|Fri|Sat) )"
                                                    R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                                    R"([ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n\))")))
        << r.text;
    // "/ok (" is 5 characters, the date 24, then a newline and the closing parenthesis: 31 in all.
    EXPECT_EQ(r.text.size(), 5u + 24 + 1 + 1);
}

TEST(ShellQueryHandler, AReplyThatDoesNotFitBecomesTheErrorReply)
{
    CShellQueryHandler handler(nullptr);
    handler.m_strVersion = std::string(300, 'v');
    // The full reply would need 5 + 300 + 1 characters and a terminator, 307 bytes against 128.
    // The error reply, 59 characters and a terminator, fits.
    Reply r = ask(handler, "shellversion", 128);
    EXPECT_EQ(r.result, PSI_ERROR_REPLY);
    EXPECT_EQ(r.text, "/error (shellversion; ErrInfo: overflown response buffer; )");
    EXPECT_EQ(r.length, r.text.size());
    // Exactly full: the text and its terminator.
    handler.m_strVersion = "1234";
    // "/ok (1234)" has 10 characters, so 11 bytes is the smallest capacity that holds it.
    r = ask(handler, "shellversion", 11);
    EXPECT_EQ(r.result, PSI_HANDLED);
    EXPECT_EQ(r.text, "/ok (1234)");
    // Not even the error reply fits.
    r = ask(handler, "shellversion", 10);
    EXPECT_EQ(r.result, PSI_ERROR_REPLY);
    EXPECT_EQ(r.text, "");
    // One byte less leaves an empty, terminated text and a length of 0, never a cut-off reply.
    EXPECT_EQ(r.length, 0u);
}

TEST(ShellQueryHandler, TheHostAsksItAmongItsHandlers)
{
    // Declared before the handler, so that the handler registers with it and is destroyed first.
    test::FakePSIHost host;
    CShellQueryHandler handler(nullptr);
    handler.m_bEmbedded = 1;
    test::FakePSIDevice device;
    ASSERT_EQ(device.Initialize(nullptr, nullptr, 1, nullptr), 1);
    ASSERT_EQ(host.StartInterpreter({&device, 1 << 20}, nullptr, nullptr), 1);
    host.TakeCalls();  // the boot job's
    test::FakePSIHost::Job job{"query", 1, {{test::FakePSIHost::Event::EXT_CALL, "shellisembedded", "", {}},
                                            {test::FakePSIHost::Event::EXT_CALL, "shellunknown", "", {}}}};
    host.SubmitJob(job);
    // The calls are collected only once the host is idle, when the job's two calls have been
    // recorded.
    ASSERT_TRUE(host.WaitIdle());
    const auto calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, PSI_HANDLED);
    EXPECT_EQ(calls[0].reply, "/ok true");
    EXPECT_EQ(calls[1].result, PSI_NOT_HANDLED);
    // The handler declined this query, yet the recorded call still carries a reply text.
    EXPECT_EQ(calls[1].reply, "/ok null");
    host.StopInterpreter();
}

}  // namespace
}  // namespace vq::shell
