/*
 * Checks the layer between the harness and a device module: which selector numbers are answered,
 * where debug lines go, and how a page moves through the output states. Calls enter through the
 * fixture's Call, and their effects are read from Framework(), from context_ and from the counters
 * in control(). Debug lines can go to DbgOut.log, to the host text that D_LIB_SELECT fetches, or
 * to both, depending on the debug level. The host text exists between D_INITIALISE and D_SHUTDOWN,
 * so tests that read it initialise first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/message_text.h"

namespace vq::plugin::test {
namespace {

using Dispatch = FrameworkTest;

TEST_F(Dispatch, FirstCallPutsTheLogInTheContextsFolderAndTracesNamedSelectors)
{
    // This bit turns on the selector trace, which goes to the file without needing the 0x100 file
    // bit.
    SetDebugLevel(0x8000);
    SelectorSupportParams question{D_OPEN};
    ASSERT_EQ(Call(D_SELECTOR_SUPPORT, &question), PLUGIN_HANDLED);
    EXPECT_EQ(DebugLogPath(), (folder_.path() / "DbgOut.log").string());
    EXPECT_EQ(Call(77), PLUGIN_NOT_HANDLED);  // outside the name table: no trace line
    EXPECT_EQ(Call(D_CONFIG), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(Call(SELECTOR_PLUGIN_GUID, nullptr), PLUGIN_NOT_HANDLED);  // no name: no trace
    // Four calls leave two lines: D_CONFIG is traced although it was refused, so the trace does
    // not depend on the answer.
    EXPECT_EQ(ReadFile(folder_.path() / "DbgOut.log"), "Selector: D_SELECTOR_SUPPORT\r\nSelector: D_CONFIG\r\n");
}

TEST_F(Dispatch, TraceStaysOutOfTheFileWithoutItsBit)
{
    // 0x100 opens the file to ordinary lines but does not include the trace bit.
    SetDebugLevel(0x100);
    Call(D_CONFIG);
    EXPECT_EQ(ReadFile(folder_.path() / "DbgOut.log"), "");
}

TEST_F(Dispatch, DebugLevelDecidesWhereALineGoes)
{
    InitialiseParams initialise{HOST_INTERFACE_LEVEL};
    ASSERT_EQ(Call(D_INITIALISE, &initialise), PLUGIN_HANDLED);
    // The low byte of debugLevel is a threshold: a line of level 3 is dropped at 0x0102 and taken
    // at 0x0103. 0x0100 adds the file for ordinary lines. A line with a category bit such as
    // 0x800F needs that same bit in debugLevel, so 0x010F drops it although the low bytes match.
    struct Case {
        uint32_t debugLevel;
        uint32_t lineLevel;
        bool toHost;
        bool toFile;
    };
    const Case cases[] = {
        {0x0000, 0, true, false},      // taken, but the file is off
        {0x0100, 0, true, true},
        {0x0102, 3, false, false},     // above the threshold
        {0x0103, 3, true, true},
        {0x8000, 0x800F, false, true}, // the selector trace: by its category bit only
        {0x4000, 0x800F, false, false},
        {0x010F, 0x800F, false, false},
        {0x810F, 0x800F, false, true},
    };
    const std::filesystem::path log = folder_.path() / "DbgOut.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.debugLevel << " " << c.lineLevel);
        // The file would otherwise still hold the lines of earlier cases.
        std::filesystem::remove(log);
        char text[LIB_SELECT_BUFFER_SIZE] = {};
        LibSelectParams fetch{0, sizeof text, text};
        Call(D_LIB_SELECT, &fetch);  // start with an empty host text
        SetDebugLevel(c.debugLevel);
        DebugPrint(c.lineLevel, "line %d\r\n", 5);
        // Back to 0 before the results are read, so that no selector trace can be added to the log
        // being checked.
        SetDebugLevel(0);
        std::memset(text, 0, sizeof text);
        // Cleared by hand and then fetched directly, which leaves the selector dispatch out of
        // this check.
        Framework().hostText->owner->pendingKind = MESSAGE_NONE;
        ASSERT_EQ(FetchMessageText(Framework().hostText, &fetch), PLUGIN_HANDLED);
        // The "%$" prefix belongs to the host text; the same line goes into the file without it.
        EXPECT_EQ(std::string(text), c.toHost ? "%$line 5\r\n" : "");
        EXPECT_EQ(ReadFile(log), c.toFile ? "line 5\r\n" : "");
    }
}

// The harness fetches the host text for as long as a message is pending: a fetch must not
// raise one of its own, whatever the Debug Level, or the fetches never end.
TEST_F(Dispatch, FetchingTheHostTextRaisesNoMessage)
{
    InitialiseParams initialise{HOST_INTERFACE_LEVEL};
    ASSERT_EQ(Call(D_INITIALISE, &initialise), PLUGIN_HANDLED);
    char start[LIB_SELECT_BUFFER_SIZE] = {};
    LibSelectParams empty{0, sizeof start, start};
    Call(D_LIB_SELECT, &empty);  // start with an empty host text
    // The levels cover the file bit alone, the file and trace bits together, and neither, each
    // with the threshold at 15 so that low-level lines are taken.
    for (uint32_t level : {0x010Fu, 0x810Fu, 0x000Fu}) {
        SCOPED_TRACE(testing::Message() << std::hex << level);
        SetDebugLevel(level);
        DebugPrint(1, "a line\r\n");
        PluginContext* owner = Framework().hostText->owner;
        ASSERT_NE(owner->pendingKind, MESSAGE_NONE);
        int fetches = 0;
        std::string fetched;
        // The limit of ten turns an endless exchange into a failed count below.
        while (owner->pendingKind != MESSAGE_NONE && fetches < 10) {
            // Cleared before the fetch, not after, so that a message raised during the fetch keeps
            // the loop going and is counted.
            owner->pendingKind = MESSAGE_NONE;
            char text[LIB_SELECT_BUFFER_SIZE] = {};
            LibSelectParams fetch{0, sizeof text, text};
            ASSERT_EQ(Call(D_LIB_SELECT, &fetch), PLUGIN_HANDLED);
            fetched += text;
            ++fetches;
        }
        SetDebugLevel(0);
        EXPECT_EQ(fetches, 1);
        EXPECT_EQ(fetched, "%$a line\r\n");
    }
}

TEST_F(Dispatch, AnUnwritableLogStopsFileLogging)
{
    // The parent folder does not exist, so the log file cannot be created there.
    SetDebugLogPath((folder_.path() / "missing" / "folder").c_str());
    SetDebugLevel(0x8100);
    DebugPrint(0, "lost\r\n");
    EXPECT_EQ(DebugLevel(), 0u);  // only the low eight bits stay
}

TEST_F(Dispatch, NumbersWithoutAHandlerOrPast104AnswerMinusOne)
{
    for (int selector : {1, 7, 9, 16, 19, 20, 28, 40, 44, 46, 47, 49, 50, 52, 76, 77, 100, 101, 102, 105, 300, -1}) {
        SCOPED_TRACE(selector);
        // A real, zeroed record is passed so that a refusal cannot be put down to a null pointer.
        uint8_t record[512] = {};
        EXPECT_EQ(Call(static_cast<int16_t>(selector), record), PLUGIN_NOT_HANDLED);
    }
}

TEST_F(Dispatch, SelectorSupportFollowsTheModulesDispatch)
{
    std::vector<uint32_t> supported;
    // The range runs well past 48, the last number expected, so an extra supported selector would
    // show. It also asks about 102, which switches centring on, but nothing below depends on that.
    for (uint32_t selector = 0; selector <= 110; ++selector) {
        SelectorSupportParams question{selector};
        if (Call(D_SELECTOR_SUPPORT, &question) == PLUGIN_HANDLED)
            supported.push_back(selector);
    }
    // This module answers D_GET_FLAGS and D_DOMENUOPTION, so 41 and 43 are in.
    const std::vector<uint32_t> expected = {0, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13, 14, 15, 17,
                                            21, 22, 23, 24, 25, 26, 27, 41, 42, 43, 45, 48};
    EXPECT_EQ(supported, expected);

    GetFlagsParams flags{0};
    ASSERT_EQ(Call(D_GET_FLAGS, &flags), PLUGIN_HANDLED);
    EXPECT_EQ(flags.flags, 1u);
}

// Asking is itself the signal. The flag has to be set although the answer is a refusal, so a
// shortcut that turns unsupported numbers away early would lose centring.
TEST_F(Dispatch, Question102IsRefusedButSwitchesCentringOn)
{
    ASSERT_FALSE(Framework().centringAsked);
    SelectorSupportParams question{SELECTOR_HOST_CENTRING};
    EXPECT_EQ(Call(D_SELECTOR_SUPPORT, &question), PLUGIN_NOT_HANDLED);
    EXPECT_TRUE(Framework().centringAsked);
}

TEST_F(Dispatch, InitialiseNeedsHostLevelTwo)
{
    InitialiseParams levelOne{1};
    // The level is checked before anything is set up: the module is not called and no host text is
    // created.
    EXPECT_EQ(Call(D_INITIALISE, &levelOne), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(control().initialiseCalls, 0);
    EXPECT_EQ(Framework().hostText, nullptr);

    InitialiseParams levelTwo{HOST_INTERFACE_LEVEL};
    ASSERT_EQ(Call(D_INITIALISE, &levelTwo), PLUGIN_HANDLED);
    EXPECT_EQ(control().initialiseCalls, 1);
    // The module's level-0 line waits for the harness as a log message.
    EXPECT_EQ(context_.pendingKind, MESSAGE_LOG);
    char text[LIB_SELECT_BUFFER_SIZE];
    LibSelectParams fetch{0, sizeof text, text};
    ASSERT_EQ(Call(D_LIB_SELECT, &fetch), PLUGIN_HANDLED);
    EXPECT_STREQ(text, "%$testrec ready\r\n");
    // The first field is the kind of text wanted; 0 is answered and 1 is refused, even with text
    // storage in place.
    LibSelectParams kindOne{1, sizeof text, text};
    EXPECT_EQ(Call(D_LIB_SELECT, &kindOne), PLUGIN_NOT_HANDLED);

    EXPECT_EQ(Call(D_SHUTDOWN), PLUGIN_HANDLED);
    EXPECT_EQ(control().shutdownCalls, 1);
    EXPECT_EQ(Framework().hostText, nullptr);
    // Shutdown leaves hostText null, so a late fetch must be refused and not follow the pointer.
    EXPECT_EQ(Call(D_LIB_SELECT, &fetch), PLUGIN_NOT_HANDLED);
}

TEST_F(Dispatch, OpenRefusesAPageRecordBelowVersion10)
{
    SetPage(1, "");
    // One below the lowest accepted version. The refusal comes before any device setup and leaves
    // the output state at OUTPUT_DONE, so no page is left half open.
    page_.PageHeaderVersion = 9;
    EXPECT_EQ(Call(D_OPEN), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(Framework().outputState, OUTPUT_DONE);
    EXPECT_EQ(control().initDeviceSetupCalls, 0);
    context_.pageRecord = nullptr;
    EXPECT_EQ(Call(D_OPEN), PLUGIN_NOT_HANDLED);
}

TEST_F(Dispatch, WeirdFeedStateEndsThePageOnTheNextIdleWithoutADeviceCommand)
{
    // The module reports this state when the page opens. D_OPEN is still handled and leaves busy
    // set; ending the page is left to the next idle call.
    control().feedState = OUTPUT_WEIRD_FEED_STATE;
    SetPage(1, "");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    EXPECT_EQ(context_.busy, 1);
    EXPECT_EQ(Framework().outputState, OUTPUT_WEIRD_FEED_STATE);
    // The harness's error handler passes no record: an idle tick with the flag clear.
    ASSERT_EQ(Call(D_IDLE, nullptr), PLUGIN_HANDLED);
    EXPECT_EQ(Framework().outputState, OUTPUT_DONE);
    EXPECT_EQ(context_.busy, 0);
    EXPECT_EQ(control().deviceCommands, 0);
}

TEST_F(Dispatch, PageRunsTheModulesMachinesToTheEnd)
{
    // Two setup steps are asked for, and the three idle calls below carry the page through them to
    // OUTPUT_STARTED.
    control().setupSteps = 2;
    SetPage(1, "");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    ASSERT_NE(Framework().selected.version, 0u);  // the default type, as none was selected
    IdleParams idle{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);
    EXPECT_EQ(Framework().outputState, OUTPUT_STARTED);
    // The whole height counts as delivered before D_OUTPUT, so that one call can take the page to
    // its end without more idling.
    context_.linesDelivered = page_.ImageHeight;
    OutputParams band{nullptr, 100, 0, 0, -1};
    ASSERT_EQ(Call(D_OUTPUT, &band), PLUGIN_HANDLED);
    EXPECT_EQ(Framework().outputState, OUTPUT_DONE);
    EXPECT_EQ(context_.linesImaged, page_.ImageHeight);
    EXPECT_EQ(context_.busy, 0);
    CloseParams close{0};
    ASSERT_EQ(Call(D_CLOSE, &close), PLUGIN_HANDLED);
    WaitOnCloseParams wait{0, 16, 0, 1};
    ASSERT_EQ(Call(D_WAIT_ON_CLOSE, &wait), PLUGIN_HANDLED);
    // A callAgain of 0 says that one wait was enough and the harness need not ask again.
    EXPECT_EQ(wait.callAgain, 0u);
    EXPECT_EQ(control().closeCalls, 1);
}

TEST_F(Dispatch, SetupErrorGoesToTheStatusWordNotTheAnswer)
{
    // Class 2, number 1 raised during device setup is a warning, so the idle call is still handled
    // and the harness learns of it from errorCode. firstStatus keeps the same word.
    control().setupErrorClass = 2;
    control().setupErrorNumber = 1;
    SetPage(1, "");
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    IdleParams idle{0};
    ASSERT_EQ(Call(D_IDLE, &idle), PLUGIN_HANDLED);
    EXPECT_EQ(context_.errorCode, STATUS_WARNING);
    EXPECT_EQ(Framework().firstStatus, STATUS_WARNING);
}

}  // namespace
}  // namespace vq::plugin::test
