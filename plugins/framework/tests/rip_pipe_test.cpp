/*
 * Covers the message pipe to the RIP from name check to job end: which names are accepted, how a
 * message is laid out in bytes, and which messages a job sends and in what order. The pipe tests
 * mostly start a child process as the server, drive the plug-in through its selectors or the pipe
 * functions, and compare the lines the child prints. The server has to exist before the plug-in
 * opens the pipe, and the client's end is closed before the child's lines are collected. The last
 * test uses a server in its own process that never reads, to bound how long a job's end may take.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "platform/pipe.h"
#include "platform/system_error.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/rip_pipe.h"
#include "plugins/framework/rip_pipe_message.h"

namespace vq::plugin::test {
namespace {

// The buffer has the largest size a message can have; only the bytes the encoder reports as
// written are returned.
std::vector<uint8_t> Encoded(const RipPipeMessage& message)
{
    uint8_t bytes[RIP_MESSAGE_MAX];
    const size_t size = EncodeRipPipeMessage(message, bytes);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// The line rippipe prints for a message, up to its hex bytes.
std::string Decoded(uint32_t code, uint32_t length, uint32_t f1, uint32_t f2, const std::string& text)
{
    // The code is printed with at least three hex digits, 0x101 for instance. The byte count
    // repeats the length because a message arrives whole.
    return "code=0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%03x", code);
        return std::string(hex);
    }() + " length=" + std::to_string(length) + " version=3 f1=" + std::to_string(f1) + " f2=" + std::to_string(f2) +
           " text=\"" + text + "\" bytes=" + std::to_string(length);
}

std::string WithoutHex(const std::string& line)
{
    // Without a hex part find returns npos, and substr then keeps the whole line.
    return line.substr(0, line.find(" hex="));
}

TEST(RipPipeName, OnlyPipeNamesWithoutSeparatorsAreTaken)
{
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"\\\\.\\PIPE\\RipEvents", "RipEvents"},
        {"//./pipe/rip-7", "rip-7"},          // the slash form the job may use
        {"\\\\.\\Pipe\\a.b", "a.b"},
        {"", std::nullopt},
        {"RipEvents", std::nullopt},         // a bare name is not a pipe name
        {"\\\\.\\pipe\\", std::nullopt},
        {"\\\\.\\pipe\\a\\b", std::nullopt},
        {"\\\\.\\pipe\\a/b", std::nullopt},
        {"\\\\.\\pipe\\..", std::nullopt},
        {"\\\\.\\pipe\\x..y", std::nullopt},
        {"\\\\.\\pipe\\tab\there", std::nullopt},
        {"\\\\server\\pipe\\rip", std::nullopt},
        {"/tmp/victim", std::nullopt},
        {"C:\\Windows\\win.ini", std::nullopt},
        {"\\\\.\\C:\\file", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RipPipeName(c.text, 64), c.name);
    }
    EXPECT_EQ(RipPipeName(nullptr, 64), std::nullopt);

    // A full 64-byte field without a terminator is read up to its size.
    char field[64];
    std::memset(field, 'n', sizeof field);
    // Copies the nine characters of the prefix without a terminator, which leaves 64 - 9 = 55
    // times 'n' as the name. Reading past the size would run off the array.
    std::memcpy(field, "\\\\.\\pipe\\", 9);
    EXPECT_EQ(RipPipeName(field, sizeof field), std::string(55, 'n'));
}

TEST(RipPipeMessage, HeadAndTextAreWrittenLittleEndian)
{
    // The head is five 4-byte fields: code, length, version 3 and two values, so 0x14 = 20 bytes.
    // Empty text adds nothing, not even a terminator.
    EXPECT_EQ(Hex(Encoded(MakeRipPipeMessage(RIP_CLASS_JOB, RIP_PAGE_START, 7, 1, ""))),
              "01010000" "14000000" "03000000" "07000000" "01000000");
    // "Black" adds five characters and a terminator: 20 + 6 = 26 = 0x1a.
    EXPECT_EQ(Hex(Encoded(MakeRipPipeMessage(RIP_CLASS_JOB, RIP_COLOUR, 1, 4, "Black"))),
              "06010000" "1a000000" "03000000" "01000000" "04000000" "426c61636b00");
    EXPECT_EQ(Hex(Encoded(MakeRipPipeMessage(RIP_CLASS_ERROR, RIP_ERROR, 0x02000001, 0x3FFE, nullptr))),
              "01020000" "14000000" "03000000" "01000002" "fe3f0000");
    const std::string longText(400, 't');
    // Of the 400 characters 255 are kept, followed by the terminator, so the length field already
    // tells the cut size and not the size asked for.
    const RipPipeMessage cut = MakeRipPipeMessage(RIP_CLASS_JOB, RIP_JOB_START, 1, 2, longText.c_str());
    EXPECT_EQ(cut.length, RIP_MESSAGE_MAX);
    const std::vector<uint8_t> bytes = Encoded(cut);
    ASSERT_EQ(bytes.size(), RIP_MESSAGE_MAX);
    EXPECT_EQ(bytes.back(), 0);

    RipPipeMessage decoded;
    ASSERT_TRUE(DecodeRipPipeMessage(bytes.data(), bytes.size(), &decoded));
    EXPECT_EQ(std::string(decoded.text), longText.substr(0, 255));
    // One byte less than the length field claims must be refused, or the decoder would read beyond
    // what arrived.
    EXPECT_FALSE(DecodeRipPipeMessage(bytes.data(), bytes.size() - 1, &decoded));
}

using RipPipe = FrameworkTest;

TEST_F(RipPipe, MessagesReachTheRipByteExact)
{
    // The second argument is the number of messages the child is to take, matching the number of
    // lines checked below.
    RipPipeChild rip("RipTest", 3);
    ASSERT_TRUE(rip.started());
    ASSERT_EQ(InitPipeClient("\\\\.\\PIPE\\RipTest", 64), 0u);
    EXPECT_TRUE(RipPipeIsOpen());
    EXPECT_EQ(SendEventtext(RIP_CLASS_JOB, RIP_PAGE_START, 7, 1, "", RIP_WAIT_JOB_MS), 0u);
    EXPECT_EQ(SendEventtext(RIP_CLASS_JOB, RIP_COLOUR, 1, 4, "Black", RIP_WAIT_JOB_MS), 0u);
    // A progress message does not wait for a write still in flight, so without this wait it could
    // be dropped and the child would miss its third message.
    ASSERT_TRUE(RipPipeWriteDone(10000));
    EXPECT_EQ(SendEventtext(RIP_CLASS_PROGRESS, RIP_IMAGING_PROGRESS, 500, 1000, nullptr, RIP_WAIT_PROGRESS_MS), 0u);
    CloseRipPipe();
    const std::vector<std::string> lines = rip.Finish();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Decoded(0x101, 20, 7, 1, "") + " hex=0101000014000000030000000700000001000000");
    EXPECT_EQ(lines[1],
              Decoded(0x106, 26, 1, 4, "Black") + " hex=06010000" "1a000000" "03000000" "01000000" "04000000" "426c61636b00");
    EXPECT_EQ(WithoutHex(lines[2]), Decoded(0x401, 20, 500, 1000, ""));
}

TEST_F(RipPipe, AJobPathIsRefusedAndNothingIsOpened)
{
    SetDebugLevel(0x100);
    Call(D_CONFIG);  // the log goes to the test's folder
    // An ordinary file path: opening it as a pipe name could create or touch a file, so the test
    // checks afterwards that nothing exists there.
    const std::filesystem::path victim = folder_.path() / "victim";
    EXPECT_EQ(InitPipeClient(victim.c_str(), 256), platform::ERROR_INVALID_NAME);
    EXPECT_FALSE(RipPipeIsOpen());
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_NE(ReadFile(folder_.path() / "DbgOut.log").find("Refused RIP pipe name: [" + victim.string() + "]"),
              std::string::npos);
    // Without a pipe, sending does nothing and succeeds.
    EXPECT_EQ(SendEventtext(RIP_CLASS_JOB, RIP_PAGE_START, 1, 1, nullptr, RIP_WAIT_JOB_MS), 0u);
}

TEST_F(RipPipe, PipeWithoutServerIsNotUsed)
{
    // The name is well formed, so this failure comes from the missing server and not from the name
    // check.
    EXPECT_EQ(InitPipeClient("\\\\.\\pipe\\nobody", 64), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RipPipeIsOpen());
}

TEST_F(RipPipe, JobPageProgressErrorAndEndGoToTheSettingsPipe)
{
    // Eleven messages, one for each entry of the expected list below.
    RipPipeChild rip("JobPipe", 11);
    ASSERT_TRUE(rip.started());
    SetPage(1, "//./pipe/JobPipe");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    ASSERT_TRUE(RipPipeIsOpen());
    IdleParams idle{0};
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);  // device ready
    context_.linesDelivered = 10;
    // Progress waits for no earlier write: let the page messages go out first.
    ASSERT_TRUE(RipPipeWriteDone(10000));
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);  // progress: nothing imaged yet
    context_.linesDelivered = 20;
    // At 1000 ms after the first report nothing is sent; the further 1001 ms bring the gap to 2001
    // ms, and then a report goes out.
    clock_.Advance(1000);
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);  // too soon for progress
    clock_.Advance(1001);
    ASSERT_TRUE(RipPipeWriteDone(10000));
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);  // progress: 20 lines
    // Arrives as one number with 20 in the top byte and 83 below it, which is the 20u << 24 | 83
    // in the expected list.
    ReportPluginError(&context_, 20, 83, ORIGIN_START_PAGE);
    // All 100 lines of the page are delivered, so the next idle call ends the work and busy drops
    // to 0 before the page is closed.
    context_.linesDelivered = 100;
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);
    ASSERT_EQ(context_.busy, 0);
    CloseParams close{0};
    ASSERT_EQ(Call(D_CLOSE, &close), PLUGIN_HANDLED);
    CloseEndJobParams end{0};
    ASSERT_EQ(Call(D_CLOSE_ENDJOB, &end), PLUGIN_HANDLED);
    EXPECT_FALSE(RipPipeIsOpen());

    const std::vector<std::string> lines = rip.Finish();
    std::vector<std::string> decoded;
    for (const std::string& line : lines)
        decoded.push_back(WithoutHex(line));
    // Progress counts in ten-thousandths of the page: 20 of 100 lines give 2000 of 10000. The
    // page's end (0x105) comes before the job's end (0x109), in the order of the two close calls.
    const std::vector<std::string> expected = {
        Decoded(0x108, 29, 7, 12, "Brochure"),
        Decoded(0x101, 20, 7, 1, ""),
        Decoded(0x102, 20, 800, 100, ""),
        Decoded(0x103, 20, 2400, 2400, ""),
        Decoded(0x106, 26, 1, 4, "black"),
        Decoded(0x107, 28, TEST_DEVICE_CODE, 0, TEST_PLUGIN_NAME),
        Decoded(0x401, 20, 0, 10000, ""),
        Decoded(0x401, 20, 2000, 10000, ""),
        Decoded(0x201, 32, 20u << 24 | 83, 0x3FFE, "Imager busy"),
        Decoded(0x105, 20, 7, 1, ""),
        Decoded(0x109, 29, 7, 12, "Brochure"),
    };
    EXPECT_EQ(decoded, expected);
}

TEST_F(RipPipe, AbortedPageClosesThePipeAndTheNextPageOpensItAgain)
{
    RipPipeChild rip("AbortPipe", 8);
    ASSERT_TRUE(rip.started());
    SetPage(1, "\\\\.\\pipe\\AbortPipe");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    // The 1 marks an abort. The pipe is closed by this call already, without waiting for the job's
    // end.
    CloseParams abort{1};
    ASSERT_EQ(Call(D_CLOSE, &abort), PLUGIN_HANDLED);
    EXPECT_FALSE(RipPipeIsOpen());
    WaitOnCloseParams wait{0, 16, 1, 0};
    ASSERT_EQ(Call(D_WAIT_ON_CLOSE, &wait), PLUGIN_HANDLED);
    EXPECT_EQ(wait.callAgain, 0u);
    EXPECT_EQ(control().abortSteps, 1);

    SetPage(2, "\\\\.\\pipe\\AbortPipe");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    EXPECT_TRUE(RipPipeIsOpen());
    CloseRipPipe();
    const std::vector<std::string> lines = rip.Finish();
    ASSERT_EQ(lines.size(), 12u - 4u);
    // Index 6 means six messages preceded the abort, as many as the whole-job test lists before
    // its first progress line.
    EXPECT_EQ(WithoutHex(lines[6]), Decoded(0x104, 20, 7, 1, ""));
    EXPECT_EQ(WithoutHex(lines[7]), Decoded(0x101, 20, 7, 2, ""));  // page 2: no job start
}

// The RIP stops reading its pipe while a job runs: the messages that find the pipe full are
// lost, and the page's and the job's ends still come back within one write's time.
TEST_F(RipPipe, ARipThatStopsReadingDoesNotHoldTheJobsEnd)
{
    uint32_t error = 0;
    auto server = platform::PipeServer::create("StalledRip", platform::PipeMode::Message, &error);
    ASSERT_TRUE(server) << error;
    SetPage(1, "\\\\.\\pipe\\StalledRip");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    ASSERT_TRUE(RipPipeIsOpen());
    auto rip = server->accept(10000);  // connected, never read
    ASSERT_TRUE(rip) << "the plug-in did not connect";
    uint32_t sent = 0;
    // Fills the pipe until a send fails. The bound of 100000 keeps the test from looping for ever
    // if it never does.
    while (sent < 100000 && SendEventtext(RIP_CLASS_JOB, RIP_PAGE_START, 7, sent, nullptr, RIP_WAIT_JOB_MS) == 0)
        ++sent;
    ASSERT_LT(sent, 100000u) << "the pipe never filled";

    // The two closing calls run on another thread so that this one can measure them and step in if
    // they hang.
    auto ending = std::async(std::launch::async, [this] {
        CloseParams close{0};
        Call(D_CLOSE, &close);
        CloseEndJobParams end{0};
        return Call(D_CLOSE_ENDJOB, &end);
    });
    // Two messages wait for the write in flight, then the close lets it run out its time.
    const auto bound = std::chrono::milliseconds(2 * RIP_WAIT_JOB_MS + RIP_WRITE_TIMEOUT_MS + 10000);
    const bool ended = ending.wait_for(bound) == std::future_status::ready;
    // A future from std::async waits for its thread when destroyed, so leaving the test through
    // the failed assertion would hang unless the call is released first.
    if (!ended)
        rip.reset();  // the write fails then, so the test can end
    ASSERT_TRUE(ended) << "the job's end waited on the RIP";
    EXPECT_EQ(ending.get(), PLUGIN_HANDLED);
    EXPECT_FALSE(RipPipeIsOpen());
}

}  // namespace
}  // namespace vq::plugin::test
