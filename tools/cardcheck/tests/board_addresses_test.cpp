/*
 * Follows NX5 card addresses from typed text to the registry: four texts are parsed into four
 * bases, gaps between installed cards are closed, and the result is written as numbered subkeys
 * and read back. In an array of bases, 0 stands for a slot without a card. Closing the gaps comes
 * before writing, so card B's subkey "1" holds what was entered for card C. The parsing cases work
 * on plain values, while the other tests use the fixture's private registry store.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "tools/cardcheck/board_addresses.h"

namespace vq::cardcheck::test {
namespace {

using CardcheckBoards = CardcheckFixture;
using Texts = std::array<std::string, 4>;
using Bases = std::array<uint16_t, 4>;

TEST(CardcheckBoardTexts, TextsCheckedCardByCard)
{
    // A bad card does not stop the check of the others, so one case can collect four messages, in
    // card order. Each bad card gets one message: 0x3F9 (127 * 8 + 1) is also unaligned but
    // expects only "Invalid address", while 0x284 (80 * 8 + 4) expects the alignment text.
    const struct {
        Texts texts;
        bool ok;
        Bases bases;
        std::vector<std::string> errors;
    } cases[] = {
        {{"0x2a8", "0x2A8", NOT_INSTALLED, "not installed"}, false, {}, {"Can't have 2 (or more) cards at the same address\r\n"}},
        {{"0x2a8", NOT_INSTALLED, NOT_INSTALLED, NOT_INSTALLED}, true, {0x2A8, 0, 0, 0}, {}},
        {{"0x2A8", "0x3F8", NOT_INSTALLED, NOT_INSTALLED}, true, {0x2A8, 0x3F8, 0, 0}, {}},
        {{"0x3F9", "0x1F8", "0x284", "280"}, false, {},
         {"Invalid address for NX5 Card A\r\n", "Invalid address for NX5 Card B\r\n",
          "Bad address alignment for NX5 Card C, must be on 8-byte boundry\r\n", "Invalid value for NX5 Card D Address\r\n"}},
        {{"0x", "0x2g0", "", NOT_INSTALLED}, false, {},
         {"Invalid value for NX5 Card A Address\r\n", "Invalid value for NX5 Card B Address\r\n",
          "Invalid value for NX5 Card C Address\r\n"}},
        {{NOT_INSTALLED, NOT_INSTALLED, "0x300", "0x300"}, false, {}, {"Can't have 2 cards at the same address\r\n"}},
    };
    for (const auto& c : cases) {
        Bases bases{};
        std::vector<std::string> errors;
        EXPECT_EQ(parse_board_addresses(c.texts, &bases, &errors), c.ok) << c.texts[0];
        EXPECT_EQ(errors, c.errors) << c.texts[0];
        // The bases are compared for accepted input only; what a failed parse leaves in them is
        // not laid down here.
        if (c.ok) {
            EXPECT_EQ(bases, c.bases);
        }
    }
    EXPECT_EQ(base_text(0x2A8), "0x2a8");
    EXPECT_EQ(base_text(0), "Not Installed");
}

TEST_F(CardcheckBoards, CardsAAndCCloseTheGapAndTheRegistryGetsTwoSubkeys)
{
    // Subkey "0" exists beforehand, so the write below has to cope with one existing subkey and
    // one new one.
    register_board("0", 0x280);
    Bases bases{};
    std::vector<std::string> errors;
    ASSERT_TRUE(parse_board_addresses({"0x280", NOT_INSTALLED, "0x300", NOT_INSTALLED}, &bases, &errors));
    // Slot B is empty, so card C's 0x300 moves down: {0x280, 0, 0x300, 0} becomes {0x280, 0x300,
    // 0, 0}, and the move is returned as the pair C, B.
    EXPECT_EQ(close_board_gaps(&bases), (std::vector<std::pair<char, char>>{{'C', 'B'}}));
    EXPECT_EQ(bases, (Bases{0x280, 0x300, 0, 0}));
    std::string error;
    ASSERT_TRUE(write_board_registry(bases, &error)) << error;
    const BoardRegistry reg = read_board_registry();
    EXPECT_EQ(reg.error, 0u);
    EXPECT_EQ(reg.names, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(reg.bases, (std::vector<uint32_t>{0x280, 0x300}));

    // Taking a board away deletes its subkey; a changed base is written over.
    ASSERT_TRUE(write_board_registry({0x288, 0, 0, 0}, &error)) << error;
    const BoardRegistry after = read_board_registry();
    EXPECT_EQ(after.names, (std::vector<std::string>{"0"}));
    EXPECT_EQ(after.bases, (std::vector<uint32_t>{0x288}));
}

TEST_F(CardcheckBoards, AMissingKeyIsReportedAsTheOpenFailure)
{
    const BoardRegistry reg = read_board_registry();
    EXPECT_EQ(reg.step, BoardRegistry::Open);
    EXPECT_NE(reg.error, 0u);
    EXPECT_TRUE(reg.names.empty());
}

}  // namespace
}  // namespace vq::cardcheck::test
