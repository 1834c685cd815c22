/*
 * Exercises the text record that collects messages for the host. An append adds text until the
 * record is full and raises the pending kind in the owning context; a fetch hands the text over
 * and removes what it copied. The fixture supplies the context and the initialise record used to
 * create records. A record points at its context and freeing it writes there, so the context has
 * to outlive the record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugins/framework/message_text.h"

namespace vq::plugin {
namespace {

// unique_ptr does not call its deleter for a null pointer, so a creation that returned null never
// reaches FreeMessageText through Record.
struct Deleter {
    void operator()(MessageText* record) const { FreeMessageText(record); }
};
using Record = std::unique_ptr<MessageText, Deleter>;

class MessageTextTest : public ::testing::Test {
protected:
    MessageTextTest() { context_.hostLevel = 2; }
    PluginContext context_{};
    InitialiseParams initialise_{HOST_INTERFACE_LEVEL};
};

TEST_F(MessageTextTest, HostRecordNeedsTheInitialiseRecord)
{
    EXPECT_EQ(NewHostMessageText(&context_, nullptr), nullptr);
    Record record(NewHostMessageText(&context_, &initialise_));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, 0u);
    EXPECT_EQ(record->owner, &context_);
    EXPECT_STREQ(record->text, "");
    EXPECT_EQ(AppendMessageText(nullptr, "x", 1), -1);
}

TEST_F(MessageTextTest, AppendKeepsTheWholeBelow1024Bytes)
{
    Record record(NewHostMessageText(&context_, &initialise_));
    const std::string hundred(100, 'a');
    // Together 1100 bytes, more than the 1023 that fit beside the terminator: the second append
    // keeps 1023 - 100 = 923 of its bytes and still returns 0.
    const std::string thousand(1000, 'b');
    ASSERT_EQ(AppendLogText(record.get(), hundred.c_str()), 0);
    ASSERT_EQ(AppendLogText(record.get(), thousand.c_str()), 0);
    const std::string kept(record->text);
    EXPECT_EQ(kept.size(), 1023u);
    EXPECT_EQ(kept, hundred + thousand.substr(0, 923));
    EXPECT_EQ(record->text[1023], '\0');
    // A full text takes nothing more and stays terminated.
    ASSERT_EQ(AppendLogText(record.get(), "more"), 0);
    EXPECT_EQ(std::string(record->text).size(), 1023u);
}

TEST_F(MessageTextTest, AppendRaisesThePendingKindAndTheMessageFlag)
{
    Record record(NewHostMessageText(&context_, &initialise_));
    AppendMessageText(record.get(), "ui", MESSAGE_UI_STYLE_2);
    EXPECT_EQ(context_.pendingKind, MESSAGE_UI_STYLE_2);
    EXPECT_EQ(context_.messageFlag, 2);
    // A log line after a user message does not lower the kind the text is shown with.
    AppendLogText(record.get(), "log");
    EXPECT_EQ(context_.pendingKind, MESSAGE_UI_STYLE_2);

    // Declared before the record it owns and so destroyed after it, because FreeMessageText writes
    // pendingKind into the context. At level 1 the append leaves messageFlag at 0, where the
    // fixture's level 2 lets it become 2.
    PluginContext levelOne{};
    levelOne.hostLevel = 1;
    Record other(NewMessageText(&levelOne, 0));
    AppendLogText(other.get(), "x");
    EXPECT_EQ(levelOne.pendingKind, MESSAGE_LOG);
    EXPECT_EQ(levelOne.messageFlag, 0);
}

TEST_F(MessageTextTest, FetchCopiesAndEmptiesOnlyForKindZero)
{
    Record record(NewHostMessageText(&context_, &initialise_));
    AppendLogText(record.get(), "%$hello\r\n");
    char buffer[LIB_SELECT_BUFFER_SIZE] = {};

    LibSelectParams wrongKind{1, sizeof buffer, buffer};
    EXPECT_EQ(FetchMessageText(record.get(), &wrongKind), PLUGIN_NOT_HANDLED);
    EXPECT_STREQ(record->text, "%$hello\r\n");
    EXPECT_EQ(FetchMessageText(nullptr, &wrongKind), PLUGIN_NOT_HANDLED);

    LibSelectParams fetch{0, sizeof buffer, buffer};
    EXPECT_EQ(FetchMessageText(record.get(), &fetch), PLUGIN_HANDLED);
    EXPECT_STREQ(buffer, "%$hello\r\n");
    EXPECT_STREQ(record->text, "");
}

TEST_F(MessageTextTest, FetchIntoASmallBufferKeepsTheRestForTheNextFetch)
{
    Record record(NewHostMessageText(&context_, &initialise_));
    AppendLogText(record.get(), "abcdefghij");
    context_.pendingKind = MESSAGE_NONE;  // the harness clears it before fetching
    // Room for four characters and the terminator; the remaining six move to the front of the
    // record.
    char buffer[5] = {};
    LibSelectParams fetch{0, sizeof buffer, buffer};
    ASSERT_EQ(FetchMessageText(record.get(), &fetch), PLUGIN_HANDLED);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_STREQ(record->text, "efghij");
    // Text is still waiting, so the fetch itself has to raise the kind again after the clearing
    // above.
    EXPECT_EQ(context_.pendingKind, MESSAGE_LOG);
}

TEST_F(MessageTextTest, FreeClearsThePendingKind)
{
    // A raw pointer, because the test frees it by hand and a Record would free it a second time.
    MessageText* record = NewHostMessageText(&context_, &initialise_);
    AppendLogText(record, "x");
    FreeMessageText(record);
    EXPECT_EQ(context_.pendingKind, MESSAGE_NONE);
    FreeMessageText(nullptr);
}

}  // namespace
}  // namespace vq::plugin
