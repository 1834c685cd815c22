/*
 * Follows an error from its class and number to what the harness and the operator get: a table
 * entry, a status word, an answer and a text. ReportPluginError stores the packed error in
 * Framework().lastError and the status in context_.errorCode; D_ERROR_TEXT and D_CLEAR_ERROR then
 * work from that report, so their tests report first. How serious an error is depends on where it
 * was raised as well as on its number. SCSI driver codes, media footage and card status bytes are
 * checked here too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "framework_fixture.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/scsi_error_text.h"

namespace vq::plugin::test {
namespace {

using ErrorReport = FrameworkTest;

TEST(ErrorTable, CommonEntriesAreDistinctAndStartWithTheUnknownEntry)
{
    const auto table = CommonErrorTable();
    ASSERT_EQ(table.size(), COMMON_ERROR_COUNT);
    // Entry 0 doubles as the result of a failed lookup: FindErrorEntry returns 0 for a pair it
    // does not know, so this entry has to stay first.
    EXPECT_STREQ(table[0].shortText, "Invalid error code");
    EXPECT_STREQ(table[0].longText, "An unidentified error condition has occurred");
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& entry : table) {
        EXPECT_TRUE(entry.errorClass <= 2 || entry.errorClass == 5 || entry.errorClass == 6);
        // insert reports false for a pair already in the set, so a duplicate is caught at the
        // entry that repeats it. A lookup by class and number needs each pair to be unique.
        EXPECT_TRUE(seen.insert({entry.errorClass, entry.number}).second) << entry.errorClass << "/" << entry.number;
        EXPECT_LT(std::strlen(entry.shortText), 24u);
    }
}

// The driver's codes, whole or as cdbport's command exports hand them on, in the operator's
// words; numbers of the modules' own (0x600001) and small result numbers are no such code.
TEST(ScsiErrorText, NamesTheSenseTheBusyRecorderAndTheTransport)
{
    // The low three bytes are sense key, code and qualifier: 0x030B00 is 3/0B/00, and 0xE0 in
    // front changes nothing. Combinations without wording of their own show the key's name and the
    // three values. In 0xE010FF02 the last two bytes are instead the host status 0xFF and the
    // driver status 0x02.
    const struct {
        uint32_t number;
        const char* text;
    } cases[] = {
        {0xE0023A00, "Medium not present"},
        {0x023A00, "Medium not present"},
        {0xE0030C00, "Write error"},
        {0x030B00, "Medium error (sense 3/0B/00)"},
        {0xE0020403, "Logical unit not ready, manual intervention required"},
        {0xE0020402, "Recorder busy"},
        {0x043B80, "Hardware error (sense 4/3B/80)"},
        {0x0B0000, "Aborted command (sense B/00/00)"},
        {0xE010FF02, "transport failure (host 0xFF, driver 0x02)"},
        {0x600001, ""},
        {13, ""},
        {0x0000FF, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScsiErrorText(c.number), c.text) << std::hex << c.number;
        // The two functions must agree: a number is a driver code exactly when it has a text.
        EXPECT_EQ(IsScsiDriverCode(c.number), *c.text != '\0') << std::hex << c.number;
    }
}

// A recorder that refuses the command itself: the sense key ILLEGAL REQUEST, in either form.
TEST(ScsiErrorText, AnIllegalRequestIsToldFromOtherFailures)
{
    for (const uint32_t number : {0x052000u, 0xE0052400u, 0x051800u})
        EXPECT_TRUE(IsIllegalRequest(number)) << std::hex << number;
    // The key byte has to be exactly 05: 0xE0150000 has 0x15 there, and 0x600005 merely ends in 5.
    for (const uint32_t number : {0x020401u, 0x062900u, 0xE0023A00u, 0xE0150000u, 0x32u, 0x600005u})
        EXPECT_FALSE(IsIllegalRequest(number)) << std::hex << number;
}

TEST_F(ErrorReport, LookupCoversTheModulesOwnEntriesButNotItsEndEntry)
{
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(6, 3)).shortText, "No NX5 card");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(20, 83)).shortText, "Imager busy");
    // No entry has this pair, so the index of the unknown entry comes back.
    EXPECT_EQ(FindErrorEntry(2, 2), 0u);
    // The end entry closes the module's list and is no error, so looking up its class must fail
    // like an unknown pair.
    EXPECT_EQ(FindErrorEntry(ERROR_CLASS_CARD_END, 0), 0u);
}

TEST_F(ErrorReport, StatusWordFollowsTheOriginRules)
{
    // The answer follows the status: -1 goes with STATUS_SEVERE, 0 with a warning or a wait. Error
    // 2/1 is severe at page start but a warning during device setup, while 6/3 is severe even
    // there. A pair outside the table, such as 9/9, comes out severe.
    struct Case {
        uint32_t errorClass;
        uint32_t number;
        int origin;
        uint32_t status;
        int answer;
    };
    const Case cases[] = {
        {2, 1, ORIGIN_START_PAGE, STATUS_SEVERE, -1},
        {2, 1, ORIGIN_DEVICE_SETUP, STATUS_WARNING, 0},
        {2, 128, ORIGIN_START_PAGE, STATUS_SEVERE, -1},
        {2, 128, ORIGIN_ABORT, STATUS_WARNING, 0},
        {5, 4, ORIGIN_START_PAGE, STATUS_WAIT, 0},
        {5, 4, ORIGIN_FRAMEWORK, STATUS_WARNING, 0},
        {20, 83, ORIGIN_START_PAGE, STATUS_SEVERE, -1},  // the module's own rule
        {20, 83, ORIGIN_DEVICE_SETUP, STATUS_WARNING, 0},
        {6, 3, ORIGIN_DEVICE_SETUP, STATUS_SEVERE, -1},
        {9, 9, ORIGIN_START_PAGE, STATUS_SEVERE, -1},  // not in the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.errorClass << "/" << c.number << " from " << c.origin);
        // Reset so that the word compared below is the one this report set.
        context_.errorCode = 0;
        EXPECT_EQ(ReportPluginError(&context_, c.errorClass, c.number, c.origin), c.answer);
        EXPECT_EQ(context_.errorCode, c.status);
        // Packed as class times 2^24 plus number: 20/83 becomes 0x14000053.
        EXPECT_EQ(Framework().lastError, c.errorClass << 24 | c.number);
    }
}

TEST_F(ErrorReport, ErrorTextGivesTheShortTextOrNothing)
{
    char buffer[ERROR_TEXT_BUFFER_SIZE];
    ErrorTextParams query{0xFFE, buffer};
    ReportPluginError(&context_, 2, 22, ORIGIN_START_PAGE);
    ASSERT_EQ(Call(D_ERROR_TEXT, &query), PLUGIN_HANDLED);
    EXPECT_STREQ(buffer, "Door open");
    ReportPluginError(&context_, 7, 3, ORIGIN_START_PAGE);  // device error bits: no entry
    // An error without an entry must overwrite the old text with an empty one, and does not borrow
    // the unknown entry's words.
    std::strcpy(buffer, "stale");
    ASSERT_EQ(Call(D_ERROR_TEXT, &query), PLUGIN_HANDLED);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ErrorReport, TheDevicesOwnWordsTakeThePlaceOfTheTablesTextUntilTheNextReport)
{
    char buffer[ERROR_TEXT_BUFFER_SIZE];
    ErrorTextParams query{0xFFE, buffer};
    // The last argument carries the device's own words, which are shown in place of a table text.
    EXPECT_EQ(ReportPluginError(&context_, 0, 4, ORIGIN_DEVICE_SETUP, "Plate cassette empty"), -1);
    EXPECT_EQ(context_.errorCode, STATUS_SEVERE);
    // Asked three times because reading the text must not use it up.
    for (int ask = 0; ask < 3; ++ask) {
        ASSERT_EQ(Call(D_ERROR_TEXT, &query), PLUGIN_HANDLED);
        EXPECT_STREQ(buffer, "Plate cassette empty");
    }
    // A report without words of its own drops the earlier ones, and the table's text is used
    // again.
    ReportPluginError(&context_, 2, 22, ORIGIN_START_PAGE);
    ASSERT_EQ(Call(D_ERROR_TEXT, &query), PLUGIN_HANDLED);
    EXPECT_STREQ(buffer, "Door open");
}

TEST_F(ErrorReport, ClearErrorIsHeldOffFor2000Ms)
{
    ReportPluginError(&context_, 6, 4, ORIGIN_START_PAGE);
    ASSERT_EQ(context_.errorCode, STATUS_SEVERE);
    // 1500 ms is inside the hold, so the status stays although the call answers as handled; the
    // answer does not show whether anything was cleared.
    clock_.Advance(1500);
    ASSERT_EQ(Call(D_CLEAR_ERROR), PLUGIN_HANDLED);
    EXPECT_EQ(context_.errorCode, STATUS_SEVERE);
    // Now 2500 ms after the report but only 1000 ms after the refused clear, so the hold counts
    // from the report and an early attempt does not restart it.
    clock_.Advance(1000);
    ASSERT_EQ(Call(D_CLEAR_ERROR), PLUGIN_HANDLED);
    EXPECT_EQ(context_.errorCode, 0u);
    // A severe first report does not set the device up again.
    EXPECT_EQ(control().initDeviceSetupCalls, 0);
}

TEST_F(ErrorReport, ClearingAWarningSetsTheDeviceUpAgain)
{
    ReportPluginError(&context_, 2, 1, ORIGIN_DEVICE_SETUP);
    ASSERT_EQ(context_.errorCode, STATUS_WARNING);
    // Just past the hold of 2000 ms. Unlike a severe error, a cleared warning makes the framework
    // run the device setup again.
    clock_.Advance(2001);
    ASSERT_EQ(Call(D_CLEAR_ERROR), PLUGIN_HANDLED);
    EXPECT_EQ(context_.errorCode, 0u);
    EXPECT_EQ(control().initDeviceSetupCalls, 1);
}

TEST_F(ErrorReport, MediaStatusBeforeAndAfterTheFootage)
{
    MediaStatusParams status{0, 0, 0, 0};
    ASSERT_EQ(Call(D_GETMEDIASTATUS, &status), PLUGIN_HANDLED);
    EXPECT_EQ(status.status, -1);
    EXPECT_FLOAT_EQ(status.supply, -1.0f);
    EXPECT_FLOAT_EQ(status.takeup, -1.0f);
    EXPECT_FLOAT_EQ(status.spare, -1.0f);

    // Footage is given in tenths: 1234 becomes 123.4 and 56 becomes 5.6. The fields without a
    // reading stay at -1.
    SetMediaFootage(1234, 56);
    ASSERT_EQ(Call(D_GETMEDIASTATUS, &status), PLUGIN_HANDLED);
    EXPECT_EQ(status.status, -1);
    EXPECT_FLOAT_EQ(status.supply, 123.4f);
    EXPECT_FLOAT_EQ(status.takeup, 5.6f);
    EXPECT_FLOAT_EQ(status.spare, -1.0f);
}

TEST_F(ErrorReport, CardStatusBytes)
{
    // lastError is the number expected with class 0, so it equals the packed word. Bytes that are
    // no failure must leave it at 0.
    struct Case {
        uint8_t status;
        CardStep step;
        uint32_t lastError;
    };
    // The timeout, the card error and a byte outside the known set, here 0x42, share the step
    // Failed; the numbers 1, 2 and 3 tell them apart.
    const Case cases[] = {
        {CARD_BUSY, CardStep::Poll, 0},
        {CARD_DONE, CardStep::Continue, 0},
        {CARD_RESPONSE_WAITING, CardStep::ReadResponse, 0},
        {CARD_NOT_SUPPORTED, CardStep::Unsupported, 0},
        {CARD_DEVICE_ERROR, CardStep::DeviceError, 0},
        {CARD_TIMEOUT, CardStep::Failed, 1},
        {CARD_ERROR, CardStep::Failed, 2},
        {0x42, CardStep::Failed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Cleared first, or a number left by an earlier failing byte would hide a case that
        // reports nothing.
        Framework().lastError = 0;
        EXPECT_EQ(DispatchCardStatus(&context_, c.status, ORIGIN_DEVICE_SETUP), c.step);
        EXPECT_EQ(Framework().lastError, c.lastError);  // class 0
    }
}

}  // namespace
}  // namespace vq::plugin::test
