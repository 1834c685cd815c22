// The messages between the interpreter module and its engine process: a 12-byte header
// (type, payload length, sequence; 32-bit little-endian each) and the payload, one
// message per SOCK_SEQPACKET packet. The engine runs job code, so what it sends is read
// as untrusted: every length and text is bounded before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::cpsi {

enum class MessageType : uint32_t {
    // module -> engine
    kJobData = 1,   // a block of the job's data; answered by kAck
    kJobEnd = 2,    // the job's data ended; answered by kDone
    kReply = 3,     // the answer to an extension call: int32 result, then the reply text
    kBandDone = 4,  // the band was taken: uint32 repeat flag, uint32 stop flag
    kGeometry = 5,  // the band ring and page format of the installed page device (BandGeometry)
    // engine -> module
    kReady = 16,    // boot finished: int32 result
    kAck = 17,      // the block of that sequence was taken
    kDone = 18,     // the job of that sequence finished: int32 result
    kOutput = 19,   // text the job printed
    kExtCall = 20,  // an extension call's text ("key value")
    kJobParam = 21, // uint16 category length, category, then the parameter's text ("/JobName (x)")
    kFatal = 22,    // the interpreter failed beyond repair: int32 result
    kBand = 23,     // a rendered band in the ring: uint32 slot, first line, line count, plane
    kColorants = 24, // the page's colorant of each plane of a separations ring, one name a line
};

inline constexpr size_t kHeaderSize = 12;
// Bounds of one payload, of a category text and of the blocks the module sends.
inline constexpr size_t kMaxPayload = 64 * 1024;
inline constexpr size_t kMaxCategory = 64;
inline constexpr size_t kMaxBlock = 60000;
// One packet at most, with a byte to spare so a longer one shows as truncated.
inline constexpr size_t kPacketBuffer = kHeaderSize + kMaxPayload + 1;

std::string EncodeMessage(MessageType type, uint32_t sequence, std::string_view payload);
std::string EncodeCode(int32_t code);
std::string EncodeReply(int32_t result, std::string_view text);
std::string EncodeJobParam(std::string_view category, std::string_view text);
std::string EncodeWords(std::initializer_list<uint32_t> words);

// How the engine renders the pages of the installed page device into the band ring
// shared with the module: `slots` slots of `slotBytes`, each holding `linesPerBand` lines
// of `raster` bytes.
// kPlanarCMYK: four 8-bit planes, each band a slot of four plane bands. kPlanarRGB: three
// 8-bit planes of light.
// kSeparations: separated pages, eight 8-bit planes (the four process inks, then up to
// four spot colorants in the order the page first used them), sent one plate at a time.
enum class PixelFormat : uint32_t {
    kNone = 0,
    kMono = 1,
    kGray = 2,
    kRGB = 3,
    kCMYK = 4,
    kPlanarCMYK = 5,
    kPlanarRGB = 6,
    kSeparations = 7,
};
inline constexpr PixelFormat kLastPixelFormat = PixelFormat::kSeparations;
// The planes of a separations ring, and how many of them spot colorants may take.
inline constexpr uint32_t kSeparationPlanes = 8;
inline constexpr uint32_t kMaxSpotPlanes = kSeparationPlanes - 4;
// A colorant name as the shell keeps it: at most this many bytes.
inline constexpr size_t kMaxColorantName = 31;
struct BandGeometry {
    uint64_t ringBytes = 0;
    uint32_t slots = 0;
    uint32_t slotBytes = 0;
    uint32_t raster = 0;
    uint32_t linesPerBand = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::kNone;
    uint32_t mirror = 0;
    uint32_t negative = 0;
    uint32_t landscape = 0;
    // The page goes out plate by plate (the module's own: the engine renders every plane).
    uint32_t separated = 0;
    // RGB rendered for a six-level indexed device (the module's own).
    uint32_t indexed = 0;

    uint32_t Planes() const
    {
        return format == PixelFormat::kPlanarCMYK    ? 4
               : format == PixelFormat::kPlanarRGB   ? 3
               : format == PixelFormat::kSeparations ? kSeparationPlanes
                                                     : 1;
    }
    // Bytes from one plane of a slot to the next.
    uint64_t PlaneBytes() const { return uint64_t(raster) * linesPerBand; }
};
inline constexpr size_t kGeometryWords = 12;
std::string EncodeGeometry(const BandGeometry& geometry);
// The plane names of a separations ring (at most kSeparationPlanes, each cut to
// kMaxColorantName bytes, control bytes as '?').
std::string EncodeColorants(const std::vector<std::string>& names);

// What the engine sent, checked.
struct HelperMessage {
    MessageType type;
    uint32_t sequence = 0;
    int32_t code = 0;       // kReady, kDone, kFatal
    std::string category;   // kJobParam
    std::string text;       // kOutput, kExtCall, kJobParam
    uint32_t words[4] = {}; // kBand
    std::vector<std::string> colorants;  // kColorants: "" for a plane no colorant took
};
// Nothing for a packet that is not one well-formed engine message.
std::optional<HelperMessage> ReadHelperMessage(const uint8_t* data, size_t size);

// What the module sent, as the engine reads it.
struct ModuleMessage {
    MessageType type;
    uint32_t sequence = 0;
    int32_t result = 0;  // kReply
    std::string data;    // kJobData: the block; kReply: the text
    uint32_t words[2] = {};  // kBandDone
    BandGeometry geometry;   // kGeometry
};
std::optional<ModuleMessage> ReadModuleMessage(const uint8_t* data, size_t size);

}  // namespace vq::cpsi
