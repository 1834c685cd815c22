// The messages between the interpreter module and its engine process: a 12-byte header
// (type, payload length, sequence; 32-bit little-endian each) and the payload, one
// message per SOCK_SEQPACKET packet. The engine runs job code, so what it sends is read
// as untrusted: every length and text is bounded before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::cpsi {

enum class MessageType : uint32_t {
    // module -> engine
    kJobData = 1,   // a block of the job's data; answered by kAck
    kJobEnd = 2,    // the job's data ended; answered by kDone
    kReply = 3,     // the answer to an extension call: int32 result, then the reply text
    // engine -> module
    kReady = 16,    // boot finished: int32 result
    kAck = 17,      // the block of that sequence was taken
    kDone = 18,     // the job of that sequence finished: int32 result
    kOutput = 19,   // text the job printed
    kExtCall = 20,  // an extension call's text ("key value")
    kJobParam = 21, // uint16 category length, category, then the parameter's text ("/JobName (x)")
    kFatal = 22,    // the interpreter failed beyond repair: int32 result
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

// What the engine sent, checked.
struct HelperMessage {
    MessageType type;
    uint32_t sequence = 0;
    int32_t code = 0;       // kReady, kDone, kFatal
    std::string category;   // kJobParam
    std::string text;       // kOutput, kExtCall, kJobParam
};
// Nothing for a packet that is not one well-formed engine message.
std::optional<HelperMessage> ReadHelperMessage(const uint8_t* data, size_t size);

// What the module sent, as the engine reads it.
struct ModuleMessage {
    MessageType type;
    uint32_t sequence = 0;
    int32_t result = 0;  // kReply
    std::string data;    // kJobData: the block; kReply: the text
};
std::optional<ModuleMessage> ReadModuleMessage(const uint8_t* data, size_t size);

}  // namespace vq::cpsi
