/*
 * Drives a ConsoleSession without a window: the tests feed characters to on_char, call on_timer
 * themselves, and read the outcome from the document's log entries. Toggling a PCI card or USB
 * device opens a session and sets the channel that its lines are logged on; closing it returns the
 * channel to 0. Answers arrive over several ticks, so a test ticks until enough entries are there
 * before it looks at them.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "platform/tests/test_support.h"

#include "devaccess/sim/sim_card.h"
#include "platform/system_error.h"

#include <chrono>

namespace vq::cardcheck::test {
namespace {

using namespace std::chrono_literals;

class CardcheckConsole : public CardcheckFixture {
protected:
    void SetUp() override
    {
        CardcheckFixture::SetUp();
        doc_ = std::make_unique<CCardDiagDoc>(dir_);
        // No real timer runs here: the session's request to switch it on or off is only noted in
        // timer_on_, and tick_until plays the timer's part.
        session_ = std::make_unique<ConsoleSession>(*doc_, [this](bool on) { timer_on_ = on; }, [] {});
        // The document asks the session for its channel through a raw pointer, so this hook is
        // good only as long as session_ lives.
        doc_->session_channel = [s = session_.get()] { return s->channel(); };
    }
    void TearDown() override
    {
        // The session refers to the document, so it is destroyed first.
        session_.reset();
        doc_.reset();
        CardcheckFixture::TearDown();
    }
    void type(const std::string& keys)
    {
        for (char c : keys)
            session_->on_char(c);
    }
    // Timer ticks until the channel has `count` entries, or a generous deadline passes.
    void tick_until(int channel, size_t count)
    {
        // The count is tested before each tick, so ticking stops as soon as enough entries are
        // there. Running out of time is not reported from here; callers check the number of
        // entries themselves.
        platform::test::wait_until(
            [&] {
                if (texts(*doc_, channel).size() >= count)
                    return true;
                session_->on_timer();
                return false;
            },
            20s);
    }

    std::unique_ptr<CCardDiagDoc> doc_;
    std::unique_ptr<ConsoleSession> session_;
    bool timer_on_ = false;
};

TEST_F(CardcheckConsole, APciSessionSendsTypedLinesAndLogsTheAnswer)
{
    sim_device("BirchmontSB0");
    session_->toggle_pci(0);
    EXPECT_TRUE(session_->open());
    EXPECT_EQ(session_->channel(), 1);
    EXPECT_TRUE(timer_on_);
    // The backspace takes the Q away again, so "HELQ", backspace, "P" leaves "HELP". The entry
    // stays partial until the carriage return ends the line.
    type("HELQ\bP");
    ASSERT_EQ(doc_->entries().back().text, "HELP");
    EXPECT_EQ(doc_->entries().back().partial, 1);
    type("\r");
    // One opening line and four entries of answer, the last being the prompt, make 5. Repeating
    // the command below adds four more, which gives 9.
    tick_until(1, 5);
    const auto lines = texts(*doc_, 1);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Opening device session");
    EXPECT_EQ(lines[1], "HELP    this list");  // the tab as four blanks
    EXPECT_EQ(texts(*doc_, 0), (std::vector<std::string>{"HELP"}));
    EXPECT_EQ(doc_->entries().back().text, "MAIN:");
    EXPECT_EQ(doc_->entries().back().partial, 1);

    type("\x12");  // Ctrl+R: the last line once more
    tick_until(1, 9);
    EXPECT_EQ(texts(*doc_, 1).size(), 9u);

    // A line of the tool's own while the prompt waits stands on its own.
    ASSERT_EQ(doc_->entries().back().text, "MAIN:");
    // The line lands on channel 1 because the document takes the open session's channel. It must
    // end the waiting prompt and not be joined to it, so the count goes from 9 to 10.
    doc_->LogLine("Log files emailed to recipient\r\n");
    const auto after = texts(*doc_, 1);
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[8], "MAIN:");
    EXPECT_EQ(after[9], "Log files emailed to recipient");
}

TEST_F(CardcheckConsole, ASecondPciToggleOnlyClosesTheOpenSession)
{
    sim_device("BirchmontSB0");
    sim_device("BirchmontSB1");
    session_->toggle_pci(0);
    // Toggling another card while a session is open closes that session and opens nothing, so
    // channel 2 stays empty.
    session_->toggle_pci(1);
    EXPECT_FALSE(session_->open());
    EXPECT_EQ(session_->channel(), 0);
    EXPECT_FALSE(timer_on_);
    EXPECT_EQ(texts(*doc_, 1), (std::vector<std::string>{"Opening device session", "Closing device session"}));
    EXPECT_TRUE(texts(*doc_, 2).empty());
}

TEST_F(CardcheckConsole, AConsoleLineIsCutAt256Characters)
{
    sim_device("BirchmontSB0");
    session_->toggle_pci(0);
    std::string line(250, 'x');
    line += '\r';
    type(line);  // answered "? " and the line
    tick_until(1, 3);
    const auto lines = texts(*doc_, 1);
    ASSERT_GE(lines.size(), 2u);
    // The answer is "? " plus the 250 characters, 2 + 250 = 252, which still fits in one line.
    EXPECT_EQ(lines[1].size(), 252u);
    // With 260 characters typed and no carriage return, the entry stops growing at the limit and
    // the surplus is not kept in it.
    type(std::string(260, 'y'));
    EXPECT_EQ(doc_->entries().back().text.size(), CONSOLE_LINE_MAX);
}

TEST_F(CardcheckConsole, APendingConsoleWriteIsCancelledBeforeItsBytesGo)
{
    sim_device("BirchmontSB0", {{"Console", "hold"}});
    // The held write cannot complete within the 1 ms wait, so it returns 0 bytes with
    // ERROR_IO_PENDING as the last error.
    CSbpciObject console(0, 1ms);
    ASSERT_TRUE(console.opened());
    std::vector<char> line(64, 'z');
    EXPECT_EQ(console.ConsoleWrite(line.data(), static_cast<uint32_t>(line.size())), 0);
    EXPECT_EQ(console.last_error(), platform::ERROR_IO_PENDING);
    // The device holds nothing more: a later write is answered (held again) at once.
    EXPECT_EQ(console.ConsoleWrite(line.data(), 1), 0);
}

TEST_F(CardcheckConsole, WithoutASessionTypedLinesStayInTheLog)
{
    type("abc\r");
    // The text appears twice on channel 0: once as the typed line and once more when the carriage
    // return ends it with no session to send it to.
    EXPECT_EQ(texts(*doc_, 0), (std::vector<std::string>{"abc", "abc"}));
    EXPECT_FALSE(session_->open());
}

TEST_F(CardcheckConsole, AUsbSessionEchoesThroughTheReaderThread)
{
    sim_device("BirchmontUSB0", {{"Model", "halyard/Quasar"}});
    session_->toggle_usb(0);
    ASSERT_TRUE(session_->open());
    EXPECT_EQ(session_->channel(), -1);
    EXPECT_EQ(texts(*doc_, -1).front(), "Opening device session for 'Jungo.BirchmontUSB for halyard'");
    type("VER\r");
    // The opening line is the first entry on the channel and the echoed "VER" the second.
    tick_until(-1, 2);
    EXPECT_EQ(texts(*doc_, -1).back(), "VER");
    session_->toggle_usb(0);  // the same entry closes only
    EXPECT_FALSE(session_->open());
    EXPECT_EQ(texts(*doc_, -1).back(), "Closing device session for 'Jungo.BirchmontUSB for halyard'");
    // Closing also lets go of the shared USB object, so nothing of this session is left for the
    // next one to pick up.
    EXPECT_EQ(current_usb_object(), nullptr);
}

}  // namespace
}  // namespace vq::cardcheck::test
