/*
 * Pins down the byte layout of the messages that pass between the module and its helper, in both
 * directions. Packets are built with EncodeMessage around a payload encoder, or from raw bytes,
 * then decoded by ReadHelperMessage or ReadModuleMessage, according to which side sends that type.
 * A decoder answers with an empty optional when it refuses a packet, so the tests assert the
 * optional before they look at its fields. The tests share no state and can run in any order.
 */
#include "adapters/cpsi/wire.h"

#include <gtest/gtest.h>

namespace vq::cpsi {
namespace {

// Callers often pass a temporary packet and look at the result in a later statement, so the
// message must hold its own copy of text and names.
std::optional<HelperMessage> Read(const std::string& packet)
{
    return ReadHelperMessage(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
}

TEST(Wire, HeaderIsTypeLengthSequenceLittleEndian)
{
    const std::string packet = EncodeMessage(MessageType::kDone, 0x01020304, EncodeCode(-2));
    // Sixteen bytes are a 12-byte header and a 4-byte payload. The length field says 4 because it
    // leaves the header out, and -2 travels as fe ff ff ff. The explicit 16 keeps the literal from
    // ending at its first zero byte.
    EXPECT_EQ(packet, std::string("\x12\0\0\0\x04\0\0\0\x04\x03\x02\x01\xfe\xff\xff\xff", 16));
    const auto message = Read(packet);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, MessageType::kDone);
    EXPECT_EQ(message->sequence, 0x01020304u);
    EXPECT_EQ(message->code, -2);
}

TEST(Wire, EngineMessagesRoundTrip)
{
    auto output = Read(EncodeMessage(MessageType::kOutput, 0, std::string("a\0b", 3)));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, std::string("a\0b", 3));
    auto param = Read(EncodeMessage(MessageType::kJobParam, 0, EncodeJobParam("user", "/JobName (x)")));
    ASSERT_TRUE(param);
    EXPECT_EQ(param->category, "user");
    EXPECT_EQ(param->text, "/JobName (x)");
    // A reply is read by the other decoder. Its size is the header, four bytes of result and the
    // eight characters of "/ok null"; the encoded temporary lives until the call returns.
    auto reply = ReadModuleMessage(
        reinterpret_cast<const uint8_t*>(EncodeMessage(MessageType::kReply, 0, EncodeReply(1, "/ok null")).data()),
        kHeaderSize + 4 + 8);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1);
    EXPECT_EQ(reply->data, "/ok null");
}

TEST(Wire, MalformedEngineMessagesAreRefused)
{
    const std::string ready = EncodeMessage(MessageType::kReady, 0, EncodeCode(0));
    // The prefix 0x41 is 65, which matches the 65 letters that follow, so the packet is consistent
    // and only the name's length is left to refuse.
    std::string longCategory("\x41\0", 2);
    longCategory.append(65, 'a');
    // The line end is present, so this case differs from the one for a missing line end.
    std::string longColorant(32, 'a');
    longColorant += '\n';
    // Payloads with zero bytes give their size explicitly. "\x09\0user" claims nine category bytes
    // where four remain, and nine bare line ends stand for nine empty names.
    const struct {
        const char* what;
        std::string packet;
    } cases[] = {
        {"short header", ready.substr(0, 11)},
        {"length beyond the packet", ready.substr(0, ready.size() - 1)},
        {"length short of the packet", ready + "x"},
        {"unknown type", EncodeMessage(static_cast<MessageType>(99), 0, {})},
        {"a module message", EncodeMessage(MessageType::kJobData, 0, "x")},
        {"code of three bytes", EncodeMessage(MessageType::kReady, 0, "abc")},
        {"ack with payload", EncodeMessage(MessageType::kAck, 0, "x")},
        {"parameter without category", EncodeMessage(MessageType::kJobParam, 0, std::string("\0\0x", 3))},
        {"category past the payload", EncodeMessage(MessageType::kJobParam, 0, std::string("\x09\0user", 6))},
        {"category with a blank", EncodeMessage(MessageType::kJobParam, 0, std::string("\x02\0a b", 5))},
        {"category too long", EncodeMessage(MessageType::kJobParam, 0, longCategory)},
        {"payload over the bound", EncodeMessage(MessageType::kOutput, 0, std::string(kMaxPayload + 1, 'a'))},
        {"band of three words", EncodeMessage(MessageType::kBand, 0, EncodeWords({0, 0, 16}))},
        {"band of five words", EncodeMessage(MessageType::kBand, 0, EncodeWords({0, 0, 16, 0, 0}))},
        {"colorant without its line end", EncodeMessage(MessageType::kColorants, 0, "Cyan\nGold")},
        {"colorant name too long", EncodeMessage(MessageType::kColorants, 0, longColorant)},
        {"colorant with a control byte", EncodeMessage(MessageType::kColorants, 0, "Go\tld\n")},
        {"nine colorants", EncodeMessage(MessageType::kColorants, 0, std::string(9, '\n'))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Read(c.packet)) << c.what;
    // With no bytes at all, the size must be checked before the pointer is read.
    EXPECT_FALSE(ReadHelperMessage(nullptr, 0));
}

std::optional<ModuleMessage> ReadModule(const std::string& packet)
{
    return ReadModuleMessage(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
}

TEST(Wire, BandMessagesRoundTrip)
{
    const auto band = Read(EncodeMessage(MessageType::kBand, 0, EncodeWords({1, 64, 32, 0})));
    ASSERT_TRUE(band);
    EXPECT_EQ(band->words[0], 1u);
    EXPECT_EQ(band->words[1], 64u);
    EXPECT_EQ(band->words[2], 32u);
    const auto done = ReadModule(EncodeMessage(MessageType::kBandDone, 0, EncodeWords({1, 0})));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->words[0], 1u);
    EXPECT_EQ(done->words[1], 0u);

    BandGeometry g;
    // A value above 32 bits: if the field were cut to four bytes, 5 would come back.
    g.ringBytes = (uint64_t(1) << 33) + 5;
    g.slots = 2;
    g.slotBytes = 1000;
    g.raster = 100;
    g.linesPerBand = 10;
    g.width = 800;
    g.height = 999;
    g.format = PixelFormat::kCMYK;
    g.mirror = 1;
    g.negative = 0;
    g.landscape = 1;
    const auto geometry = ReadModule(EncodeMessage(MessageType::kGeometry, 0, EncodeGeometry(g)));
    ASSERT_TRUE(geometry);
    const BandGeometry& r = geometry->geometry;
    EXPECT_EQ(r.ringBytes, g.ringBytes);
    EXPECT_EQ(r.slots, 2u);
    EXPECT_EQ(r.slotBytes, 1000u);
    EXPECT_EQ(r.raster, 100u);
    EXPECT_EQ(r.linesPerBand, 10u);
    EXPECT_EQ(r.width, 800u);
    EXPECT_EQ(r.height, 999u);
    EXPECT_EQ(r.format, PixelFormat::kCMYK);
    EXPECT_EQ(r.mirror, 1u);
    EXPECT_EQ(r.landscape, 1u);

    g.format = kLastPixelFormat;
    const auto last = ReadModule(EncodeMessage(MessageType::kGeometry, 0, EncodeGeometry(g)));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->geometry.format, kLastPixelFormat);

    std::string unknownFormat = EncodeGeometry(g);
    // Offset 32 fits eight bytes of ring size followed by six four-byte values, which puts the
    // format here.
    unknownFormat[32] = 9;
    EXPECT_FALSE(ReadModule(EncodeMessage(MessageType::kGeometry, 0, unknownFormat)));
    // A known format in the same byte is accepted, so the refusals come from the value and not
    // from patching the string.
    unknownFormat[32] = static_cast<char>(PixelFormat::kPlanarRGB);
    EXPECT_TRUE(ReadModule(EncodeMessage(MessageType::kGeometry, 0, unknownFormat)));
    unknownFormat[32] = static_cast<char>(kLastPixelFormat) + 1;
    EXPECT_FALSE(ReadModule(EncodeMessage(MessageType::kGeometry, 0, unknownFormat)));
    // One four-byte word short.
    EXPECT_FALSE(ReadModule(EncodeMessage(MessageType::kGeometry, 0, EncodeGeometry(g).substr(4))));
    EXPECT_FALSE(ReadModule(EncodeMessage(MessageType::kBandDone, 0, EncodeWords({1}))));
}

// The planes' colorants of a separations page: empty names for planes no colorant took,
// names cut to what the shell keeps, control bytes made harmless, never more names than
// planes.
TEST(Wire, ColorantMessagesRoundTrip)
{
    const std::string longName(40, 'x');
    // The literal is split before "d" because a hex escape would take that letter as another
    // digit.
    const std::vector<std::string> names = {"Cyan", "Magenta", "", "PANTONE 871 C", "R\xc3\xb6" "d", "Go\nld\t", longName};
    const auto message = Read(EncodeMessage(MessageType::kColorants, 0, EncodeColorants(names)));
    ASSERT_TRUE(message);
    std::vector<std::string> expected = names;
    // A line end closes each name on the wire, so one inside a name would split it in two; each
    // control byte becomes one question mark.
    expected[5] = "Go?ld?";
    expected.back().resize(kMaxColorantName);
    EXPECT_EQ(message->colorants, expected);

    // No names is a valid message, not a refused one.
    const auto none = Read(EncodeMessage(MessageType::kColorants, 0, EncodeColorants({})));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->colorants.empty());
    // Three names too many are dropped while encoding, and the result is still readable.
    const auto capped = Read(EncodeMessage(MessageType::kColorants, 0,
                                           EncodeColorants(std::vector<std::string>(kSeparationPlanes + 3, "Gold"))));
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->colorants.size(), kSeparationPlanes);
}

}  // namespace
}  // namespace vq::cpsi
