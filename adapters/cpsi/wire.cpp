/*
 * Packs messages into flat byte strings and parses them back. A payload is built first, then
 * EncodeMessage puts the header in front of it; on the receiving side ReadHeader checks the
 * packet's size, and a switch on the type checks the payload before its contents are copied out.
 * ReadHelperMessage accepts only the engine's types and ReadModuleMessage only the module's, so a
 * message going the wrong way yields nothing. No state is kept between calls, and the field order
 * of an encoder has to match that of its reader.
 */
#include "adapters/cpsi/wire.h"

#include <algorithm>

namespace vq::cpsi {
namespace {

// Lowest byte first whatever the host's own order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Callers check beforehand that four bytes are there.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Header {
    uint32_t type;
    uint32_t length;
    uint32_t sequence;
    // Points into the caller's packet, so it is good only as long as that buffer; the readers copy
    // what they keep.
    const uint8_t* payload;
};

std::optional<Header> ReadHeader(const uint8_t* data, size_t size)
{
    // Tested first, so that the three header reads stay inside the packet and size - kHeaderSize
    // below cannot wrap.
    if (!data || size < kHeaderSize)
        return std::nullopt;
    Header header{GetU32(data), GetU32(data + 4), GetU32(data + 8), data + kHeaderSize};
    // The length must account for the whole packet: one of 16 bytes has to state 4. A packet that
    // fills kPacketBuffer is refused whatever it states, as its payload would be one byte over
    // kMaxPayload.
    if (header.length > kMaxPayload || header.length != size - kHeaderSize)
        return std::nullopt;
    return header;
}

}  // namespace

// The payload is neither cut nor checked here; one above kMaxPayload is refused by ReadHeader at
// the other end.
std::string EncodeMessage(MessageType type, uint32_t sequence, std::string_view payload)
{
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    PutU32(out, static_cast<uint32_t>(type));
    PutU32(out, static_cast<uint32_t>(payload.size()));
    PutU32(out, sequence);
    out.append(payload);
    return out;
}

std::string EncodeCode(int32_t code)
{
    std::string out;
    // A negative code travels as its two's complement, -1 as FF FF FF FF, and the readers cast it
    // back.
    PutU32(out, static_cast<uint32_t>(code));
    return out;
}

std::string EncodeReply(int32_t result, std::string_view text)
{
    std::string out = EncodeCode(result);
    // The result takes four bytes of the payload, which leaves 65532 for the text; the rest is
    // dropped.
    out.append(text.substr(0, kMaxPayload - 4));
    return out;
}

std::string EncodeJobParam(std::string_view category, std::string_view text)
{
    category = category.substr(0, kMaxCategory);
    std::string out;
    // The length is taken after the cut, so it matches the bytes that follow. An empty category
    // can be encoded, but ReadHelperMessage refuses it.
    out.push_back(static_cast<char>(category.size() & 0xFF));
    out.push_back(static_cast<char>(category.size() >> 8));
    out.append(category);
    out.append(text.substr(0, kMaxPayload - out.size()));
    return out;
}

std::string EncodeWords(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t word : words)
        PutU32(out, word);
    return out;
}

// Twelve words, kGeometryWords, in the order ReadModuleMessage indexes them, the ring size split
// with its low half first. A new field needs a change in both places and in the count.
std::string EncodeGeometry(const BandGeometry& g)
{
    return EncodeWords({static_cast<uint32_t>(g.ringBytes), static_cast<uint32_t>(g.ringBytes >> 32), g.slots,
                        g.slotBytes, g.raster, g.linesPerBand, g.width, g.height, static_cast<uint32_t>(g.format),
                        g.mirror, g.negative, g.landscape});
}

std::string EncodeColorants(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size() && i < kSeparationPlanes; ++i) {
        // Control bytes cannot travel in a name; they come out as '?'.
        for (char c : std::string_view(names[i]).substr(0, kMaxColorantName))
            out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        // Every name gets its line feed, even an empty one, so a line's position stays the plane's
        // number.
        out.push_back('\n');
    }
    return out;
}

std::optional<HelperMessage> ReadHelperMessage(const uint8_t* data, size_t size)
{
    const std::optional<Header> header = ReadHeader(data, size);
    if (!header)
        return std::nullopt;
    HelperMessage message{static_cast<MessageType>(header->type), header->sequence, 0, {}, {}, {}, {}};
    const char* text = reinterpret_cast<const char*>(header->payload);
    switch (message.type) {
    case MessageType::kReady:
    case MessageType::kDone:
    case MessageType::kFatal:
        if (header->length != 4)
            return std::nullopt;
        message.code = static_cast<int32_t>(GetU32(header->payload));
        return message;
    case MessageType::kAck:
        if (header->length != 0)
            return std::nullopt;
        return message;
    case MessageType::kOutput:
    case MessageType::kExtCall:
        message.text.assign(text, header->length);
        return message;
    case MessageType::kJobParam: {
        if (header->length < 2)
            return std::nullopt;
        const size_t categoryLength = header->payload[0] | static_cast<size_t>(header->payload[1]) << 8;
        // The length is at least 2 here, so the subtraction cannot wrap. With a payload of 10
        // bytes, a category of up to 8 fits, and 8 leaves the text empty.
        if (categoryLength == 0 || categoryLength > kMaxCategory || categoryLength > header->length - 2)
            return std::nullopt;
        message.category.assign(text + 2, categoryLength);
        // Only printable ASCII without the space passes. Bytes from 0x80 up fail whether char is
        // signed (below 0x21) or unsigned (above 0x7E).
        for (char c : message.category)
            if (c < 0x21 || c > 0x7E)
                return std::nullopt;
        message.text.assign(text + 2 + categoryLength, header->length - 2 - categoryLength);
        return message;
    }
    case MessageType::kBand:
        if (header->length != 16)
            return std::nullopt;
        for (int i = 0; i < 4; ++i)
            message.words[i] = GetU32(header->payload + 4 * i);
        return message;
    case MessageType::kColorants: {
        // Names without control bytes, each ended by a line feed.
        std::string_view rest(text, header->length);
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            // A last name without its line feed, an overlong name or a ninth one discards the
            // whole message, not just that name.
            if (end == std::string_view::npos || end > kMaxColorantName ||
                message.colorants.size() >= kSeparationPlanes)
                return std::nullopt;
            for (char c : rest.substr(0, end))
                if (static_cast<unsigned char>(c) < 0x20)
                    return std::nullopt;
            message.colorants.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        return message;
    }
    default:
        return std::nullopt;
    }
}

std::optional<ModuleMessage> ReadModuleMessage(const uint8_t* data, size_t size)
{
    const std::optional<Header> header = ReadHeader(data, size);
    if (!header)
        return std::nullopt;
    ModuleMessage message{static_cast<MessageType>(header->type), header->sequence, 0, {}, {}, {}};
    const char* text = reinterpret_cast<const char*>(header->payload);
    switch (message.type) {
    case MessageType::kJobData:
        message.data.assign(text, header->length);
        return message;
    case MessageType::kJobEnd:
        if (header->length != 0)
            return std::nullopt;
        return message;
    case MessageType::kReply:
        // Exactly 4 is allowed: a result with an empty text.
        if (header->length < 4)
            return std::nullopt;
        message.result = static_cast<int32_t>(GetU32(header->payload));
        message.data.assign(text + 4, header->length - 4);
        return message;
    case MessageType::kBandDone:
        if (header->length != 8)
            return std::nullopt;
        message.words[0] = GetU32(header->payload);
        message.words[1] = GetU32(header->payload + 4);
        return message;
    case MessageType::kGeometry: {
        if (header->length != 4 * kGeometryWords)
            return std::nullopt;
        uint32_t w[kGeometryWords];
        for (size_t i = 0; i < kGeometryWords; ++i)
            w[i] = GetU32(header->payload + 4 * i);
        // Checked before the cast below, so that the format is one of the named values.
        if (w[8] > static_cast<uint32_t>(kLastPixelFormat))
            return std::nullopt;
        // The two fields that do not travel, separated and indexed, keep their default of 0.
        BandGeometry& g = message.geometry;
        g.ringBytes = w[0] | static_cast<uint64_t>(w[1]) << 32;
        g.slots = w[2];
        g.slotBytes = w[3];
        g.raster = w[4];
        g.linesPerBand = w[5];
        g.width = w[6];
        g.height = w[7];
        g.format = static_cast<PixelFormat>(w[8]);
        g.mirror = w[9];
        g.negative = w[10];
        g.landscape = w[11];
        return message;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace vq::cpsi
