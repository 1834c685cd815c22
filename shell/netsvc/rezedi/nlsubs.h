// The rezedi wire format: request and reply headers, the argument signature and its
// text form, byte-order detection and the unpacking of a request's arguments. Headers
// are read and written word by word in the sender's byte order; a receiver that finds a
// header valid only when swapped serves that peer in its own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/frame_buffer.h"

namespace vq::rezedi {

using RezediSignature = uint16_t;

inline constexpr size_t kRequestHeaderSize = 32;
inline constexpr size_t kReplyHeaderSize = 24;
inline constexpr size_t kRequestHeaderWords = 8;
inline constexpr size_t kReplyHeaderWords = 6;
inline constexpr size_t kRequestBufferSize = 63488;
inline constexpr size_t kSendBufferSize = 16384;
// A request larger than this is refused: the peer must not size our buffers at will.
inline constexpr int32_t kLargestRequest = 1 << 20;
inline constexpr int32_t kLargestReply = 1000000;
inline constexpr int kMaxIntArgs = 4;
inline constexpr int kMaxStringArgs = 6;
inline constexpr RezediSignature kSignatureMark = 0x2000;

inline constexpr const char* kProtocolIdent = "(#)rezedi";
inline constexpr const char* kReleaseText = "2.8.1.6 08/01/96";
inline constexpr const char* kRelease = "2.8.1.6";

struct RezediRequestHeader {
    int32_t totalLength = 0;
    int32_t lengthCheck = 0;
    int32_t headerLength = 0;
    uint32_t functionWord = 0;
    int32_t args[kMaxIntArgs] = {};

    uint16_t function() const { return static_cast<uint16_t>(functionWord & 0xFFFF); }
    RezediSignature signature() const { return static_cast<RezediSignature>(functionWord >> 16); }
};

struct RezediReplyHeader {
    int32_t totalLength = 0;
    int32_t lengthCheck = 0;
    int32_t headerLength = 0;
    int32_t status = 0;
    int32_t reserved = 0;
    int32_t value = 0;
};

RezediSignature MakeSignature(int ints, int strings, int bstrings, int file, int asciiFile, int fileReturned,
                              int asciiFileReturned);
inline int SignatureInts(RezediSignature s) { return (s >> 5) & 7; }
inline int SignatureStrings(RezediSignature s) { return (s >> 2) & 7; }
inline int SignatureBinaries(RezediSignature s) { return s & 3; }
// "(int,int,string)"; "()" for none.
std::string SignatureText(RezediSignature signature);

// Reverses the byte order of each of the first `words` 32-bit words in place.
void SwapWords(unsigned char* buffer, size_t words);

void WriteRequestHeader(const RezediRequestHeader& header, unsigned char* out);
RezediRequestHeader ReadRequestHeader(const unsigned char* in);
void WriteReplyHeader(const RezediReplyHeader& header, unsigned char* out);
RezediReplyHeader ReadReplyHeader(const unsigned char* in);
// A header for a request of `dataLength` data bytes.
RezediRequestHeader MakeRequestHeader(uint16_t function, RezediSignature signature, size_t dataLength,
                                      const int32_t (&args)[kMaxIntArgs]);
RezediReplyHeader MakeReplyHeader(int32_t status, int32_t value, size_t dataLength);

enum class HeaderOrder { Invalid, Native, Swapped };
// Checks the 32 header bytes in place; swaps them when only the swapped form is valid.
// Valid: length check the complement of the total, header length 0..32, total from 32
// up to kLargestRequest.
HeaderOrder CheckRequestHeader(unsigned char* header);

// The data area of a request: one string with its NUL (a missing one as a lone NUL), or
// for two or more each string without trailing CR/LF and with its NUL (a missing, empty
// or "\n" string as " "), then one more NUL.
std::string EncodeStrings(const std::vector<std::optional<std::string>>& strings);

// Arguments of a request, by the declared signature; pointers into the packet.
struct UnpackedArgs {
    int32_t args[kMaxIntArgs] = {};
    const char* strings[kMaxStringArgs] = {};
    const unsigned char* bstring = nullptr;
    int32_t bstringLength = 0;
};

// `packet` holds `total` bytes followed by two NULs. Integers beyond the declared count
// keep what `out` holds.
void UnpackRequest(const unsigned char* packet, size_t total, const RezediRequestHeader& header,
                   RezediSignature declared, UnpackedArgs& out);

// One request as its bytes come in: the header, checked once it is whole, then the rest
// into room that grows as the bytes arrive, never at once for the length announced.
class RequestInput {
public:
    enum class State { More, Done, Invalid };

    // Where the next bytes go: never more than the request still lacks. May throw
    // std::bad_alloc.
    std::span<unsigned char> room();
    // After `count` bytes went into room(). Invalid: the header is not one, and nothing
    // more can be read from that peer.
    State received(size_t count);
    // Some of a request has come.
    bool started() const { return buffer_.size() > 0; }

    // When Done: the request's `total` bytes followed by two NULs, its header in our byte order.
    const unsigned char* packet() const { return buffer_.data(); }
    size_t total() const { return total_; }
    // The header came in the other byte order.
    bool swapped() const { return swapped_; }
    // Bytes held (tests).
    size_t capacity() const { return buffer_.capacity(); }

    // Ready for the next request; the memory of a large one is given back.
    void clear();

private:
    platform::net::FrameBuffer buffer_{kRequestBufferSize + 2};
    size_t total_ = 0;  // 0 until the header is whole
    bool swapped_ = false;
};

}  // namespace vq::rezedi
