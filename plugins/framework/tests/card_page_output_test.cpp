/*
 * Drives the plug-in through its selectors against the fake card library and checks how a page
 * ends: imaged whole, clipped to a length limit, or failed with a given error. SetUp loads the
 * library through D_INITIALISE and keeps a pointer to its control block, which the tests edit to
 * inject faults and read to see what reached the card. A page runs D_OPEN, then a line count
 * written into context_, then D_IDLE until busy falls, then D_CLOSE. The last test starts the
 * plug-in with a library name that does not load.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework_fixture.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/tests/fake_card_control.h"

namespace vq::plugin::test {
namespace {

namespace fs = std::filesystem;

// The test module imaging through the fake card library, with one PCI card listed.
class CardPageOutput : public FrameworkTest {
protected:
    // The module name has to be set before D_INITIALISE, because that call loads the library, and
    // the control block can be reached only once the library is loaded.
    void SetUp() override
    {
        FrameworkTest::SetUp();
        previous_ = fs::current_path();
        // Relative file names now resolve inside the test's own folder instead of wherever the
        // test program was started.
        fs::current_path(folder_.path());
        UseCardModule("fakecard");
        InitialiseParams initialise{HOST_INTERFACE_LEVEL};
        ASSERT_EQ(Call(D_INITIALISE, &initialise), PLUGIN_HANDLED);
        ASSERT_TRUE(Framework().library);
        // Looks up the library's exported function and calls it at once; the pointer it returns
        // belongs to the library.
        card_ = Framework().library->Function<FakeCardControl* (*)()>("fake_card_control")();
        ASSERT_NE(card_, nullptr);
        // Checked before the reset below, which wipes what the initialise call recorded.
        EXPECT_EQ(card_->initFlags, 256u);  // the default Debug Level
        *card_ = FakeCardControl{};
        // One board on port 2, the number that enabledPort must show once a page has started.
        BoardList& boards = Framework().boards;
        boards.count = 1;
        boards.names[0] = "BirchmontSB Card 0";
        boards.boards[0].boardWord = devaccess::BOARD_PCI;
        boards.boards[0].pciPort = 2;
        SetPage(1, "");
        page_.DataWidth = 800;
    }
    void TearDown() override
    {
        FrameworkTest::TearDown();
        UseCardModule(nullptr);
        // The working directory belongs to the whole process, so it is put back for the tests that
        // follow. GoogleTest runs TearDown even after a fatal assertion in SetUp.
        fs::current_path(previous_);
    }
    // D_IDLE until the page leaves the harness's idle calls (at most `steps`).
    void RunPage(int steps = 10)
    {
        IdleParams idle{};
        // The limit turns a page that never finishes into a failed check on busy, where an open
        // loop would hang the test.
        for (int i = 0; i < steps && context_.busy; ++i)
            Call(D_IDLE, &idle);
    }
    // lastError packs the class into the top eight bits and the number into the low sixteen:
    // 0x06000004 is class 6, number 4.
    uint32_t ErrorNumber() const { return Framework().lastError & 0xFFFF; }
    uint32_t ErrorClass() const { return Framework().lastError >> 24; }

    fs::path previous_;
    FakeCardControl* card_ = nullptr;
};

TEST_F(CardPageOutput, APageDeliveredWholeIsImagedAndEndsTheIdleCalls)
{
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
    EXPECT_EQ(card_->startCalls, 1);
    EXPECT_EQ(card_->pw, 800);
    EXPECT_EQ(card_->ph, 100);
    EXPECT_EQ(card_->enabledPort, 2);
    EXPECT_EQ(context_.busy, 1);
    // Raising the count is the whole delivery here; no D_OUTPUT band is sent, so the idle calls
    // must notice the lines by themselves.
    context_.linesDelivered = 100;
    RunPage();
    EXPECT_EQ(context_.busy, 0);
    EXPECT_EQ(context_.errorCode, 0u);
    EXPECT_TRUE(Framework().printStarted);
    EXPECT_EQ(Framework().outputState, OUTPUT_DONE);
    CloseParams close{};
    Call(D_CLOSE, &close);
    EXPECT_EQ(card_->closeCalls, 1);
}

TEST_F(CardPageOutput, FaultsFailThePageAndFreeTheHarness)
{
    // arrange edits the fake card or the board list before D_OPEN; the two numbers are the halves
    // expected in lastError.
    struct Case {
        const char* name;
        void (*arrange)(FakeCardControl& card, BoardList& boards);
        uint32_t errorClass;
        uint32_t number;
    };
    // Device error bits are reported by position, so 0x4 gives class 7, number 2. With
    // imagedAfterStart at 90, the 100-line page ends ten lines short and gives class 6, number 4.
    const Case cases[] = {
        {"write fault while imaging", [](FakeCardControl& c, BoardList&) { c.idleResult = 13; }, 6, 13},
        {"device error bit 2", [](FakeCardControl& c, BoardList&) { c.deviceErrors = 0x4; }, 7, 2},
        {"lines missing at the end", [](FakeCardControl& c, BoardList&) { c.imagedAfterStart = 90; }, 6, 4},
        {"no board", [](FakeCardControl&, BoardList& b) { b.count = 0; }, 6, 3},
        {"BIFOpen refuses", [](FakeCardControl& c, BoardList&) { c.openResult = 11; }, 6, 11},
        {"page start refused", [](FakeCardControl& c, BoardList&) { c.startResult = 5; }, 6, 5},
    };
    for (const Case& c : cases) {
        *card_ = FakeCardControl{};
        // The "no board" case sets this to 0, and the cases after it need the board back.
        Framework().boards.count = 1;
        c.arrange(*card_, Framework().boards);
        // The open is answered as handled even with no board or a refused start; the failure shows
        // in errorCode and in busy falling.
        ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED) << c.name;
        context_.linesDelivered = 100;
        RunPage();
        EXPECT_EQ(context_.busy, 0) << c.name;
        EXPECT_NE(context_.errorCode, 0u) << c.name;
        EXPECT_EQ(ErrorClass(), c.errorClass) << c.name;
        EXPECT_EQ(ErrorNumber(), c.number) << c.name;
        CloseParams close{};
        Call(D_CLOSE, &close);
        WaitOnCloseParams wait{};
        Call(D_WAIT_ON_CLOSE, &wait);
        // The context outlives the case: left at 100, the next page would open with its lines
        // already delivered.
        context_.linesDelivered = 0;
        context_.linesImaged = 0;
    }
}

// 120 lines against a length limit of 3 points (100 lines at 2400 dpi): the 20 lines past
// the clip end the page as imaged; a line short before the clip fails it.
TEST_F(CardPageOutput, APageClippedToItsLengthEndsImagedAndOneShortBeforeTheClipFails)
{
    // errorWord is compared with the whole of lastError, so 0 also proves that nothing was
    // reported.
    const struct {
        int32_t imaged;
        uint32_t errorWord;
    } cases[] = {
        {100, 0},
        {99, 6u << 24 | 4u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imaged);
        *card_ = FakeCardControl{};
        card_->imagedAfterStart = c.imaged;
        settings_.VovaMaxPageDepth = 3;
        page_.ImageHeight = 120;
        ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);
        EXPECT_EQ(card_->ph, 100);
        context_.linesDelivered = 120;
        RunPage();
        EXPECT_EQ(context_.busy, 0);
        EXPECT_EQ(Framework().lastError, c.errorWord);
        if (c.errorWord == 0) {
            EXPECT_EQ(context_.errorCode, 0u);
            // Both counters reach 120, not 100: the lines past the clip count as done, so the
            // harness sees its full page finished.
            EXPECT_EQ(context_.linesImaged, 120);
            EXPECT_EQ(context_.linesConsumed, 120);
        }
        CloseParams close{};
        Call(D_CLOSE, &close);
        WaitOnCloseParams wait{};
        Call(D_WAIT_ON_CLOSE, &wait);
        context_.linesDelivered = 0;
        context_.linesImaged = 0;
        context_.linesConsumed = 0;
    }
}

TEST_F(CardPageOutput, EndJobTouchesTheDeviceOnlyAfterAStartedPage)
{
    ASSERT_EQ(Call(D_OPEN), PLUGIN_HANDLED);  // never delivered: never started
    CloseParams close{};
    Call(D_CLOSE, &close);
    // Set by hand, so that the 0 expected below can only come from D_OPEN_ENDJOB.
    context_.busy = 1;
    Call(D_OPEN_ENDJOB);
    EXPECT_EQ(context_.busy, 0);
    EXPECT_NE(Framework().outputState, OUTPUT_ENDING_JOB);

    // This page is delivered and runs to its end, so the end of job now has a started page behind
    // it and needs idle calls of its own to finish.
    Call(D_OPEN);
    context_.linesDelivered = 100;
    RunPage();
    Call(D_CLOSE, &close);
    Call(D_OPEN_ENDJOB);
    EXPECT_EQ(Framework().outputState, OUTPUT_ENDING_JOB);
    RunPage();
    EXPECT_EQ(context_.busy, 0);
}

using CardInitialise = FrameworkTest;

TEST_F(CardInitialise, WithoutItsLibraryThePlugInRefusesToStart)
{
    UseCardModule("absentcard");
    InitialiseParams initialise{HOST_INTERFACE_LEVEL};
    EXPECT_EQ(Call(D_INITIALISE, &initialise), PLUGIN_NOT_HANDLED);
    // The reason is left in lastError although the call is refused, and the module's own
    // initialise is not reached.
    EXPECT_EQ(Framework().lastError, (6u << 24) | 2u);
    EXPECT_EQ(control().initialiseCalls, 0);
    EXPECT_FALSE(Framework().library);
    // This fixture is the plain FrameworkTest, so CardPageOutput's tear-down does not run and the
    // name is cleared here.
    UseCardModule(nullptr);
}

}  // namespace
}  // namespace vq::plugin::test
