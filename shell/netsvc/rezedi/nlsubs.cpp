/*
 * Builds, checks and takes apart the packets of the protocol. A sender makes a signature and a
 * header and writes the header out word by word in its own byte order. A receiver feeds incoming
 * bytes to RequestInput, which checks the header as soon as it is whole, turns it to native order
 * if need be, and then waits for the announced total. Once that is Done, two NULs stand behind the
 * packet, and UnpackRequest relies on them to end its string scans.
 */
#include "shell/netsvc/rezedi/nlsubs.h"

#include <cstring>

#include "shell/netsvc/rezedi/nlString.h"

namespace vq::rezedi {

namespace {

// memcpy lets the words lie at an address that is not aligned for 32-bit access.
void put(unsigned char* out, size_t word, uint32_t value) { std::memcpy(out + word * 4, &value, 4); }
uint32_t get(const unsigned char* in, size_t word)
{
    uint32_t value;
    std::memcpy(&value, in + word * 4, 4);
    return value;
}
int32_t geti(const unsigned char* in, size_t word) { return static_cast<int32_t>(get(in, word)); }

// The complement test holds in either byte order, so the ranges have to tell the orders apart: a
// header length of 32 read in the wrong order is 0x20000000 and fails. A total of 40 needs the
// check word -41.
bool header_valid(const unsigned char* header)
{
    int32_t total = geti(header, 0);
    int32_t check = geti(header, 1);
    int32_t headerLength = geti(header, 2);
    return check == ~total && headerLength >= 0 && headerLength <= static_cast<int32_t>(kRequestHeaderSize) &&
           total >= static_cast<int32_t>(kRequestHeaderSize) && total <= kLargestRequest;
}

}  // namespace

RezediSignature MakeSignature(int ints, int strings, int bstrings, int file, int asciiFile, int fileReturned,
                              int asciiFileReturned)
{
    // Each count is cut to its bit field, so 8 ints would be stored as 0. Four ints and one string
    // give 0x2000 + 0x80 + 0x04 = 0x2084.
    return static_cast<RezediSignature>(kSignatureMark + ((ints & 7) << 5) + ((strings & 7) << 2) + (bstrings & 3) +
                                        ((file & 1) << 9) + ((asciiFile & 1) << 10) + ((fileReturned & 1) << 11) +
                                        ((asciiFileReturned & 1) << 12));
}

std::string SignatureText(RezediSignature signature)
{
    std::vector<const char*> items;
    for (int i = 0; i < SignatureInts(signature); ++i)
        items.push_back("int");
    for (int i = 0; i < SignatureStrings(signature); ++i)
        items.push_back("string");
    for (int i = 0; i < SignatureBinaries(signature); ++i)
        items.push_back("bstring");
    // The order follows the signature bits 9 to 12, since the loop uses the bit number as the
    // index.
    static const char* const flags[] = {"file", "ascii file", "file returned", "ascii file returned"};
    for (int bit = 0; bit < 4; ++bit)
        if (signature & (1u << (9 + bit)))
            items.push_back(flags[bit]);
    std::string text = "(";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += ',';
        text += items[i];
    }
    return text + ")";
}

void SwapWords(unsigned char* buffer, size_t words)
{
    for (size_t w = 0; w < words; ++w)
        put(buffer, w, __builtin_bswap32(get(buffer, w)));
}

void WriteRequestHeader(const RezediRequestHeader& header, unsigned char* out)
{
    put(out, 0, static_cast<uint32_t>(header.totalLength));
    put(out, 1, static_cast<uint32_t>(header.lengthCheck));
    put(out, 2, static_cast<uint32_t>(header.headerLength));
    put(out, 3, header.functionWord);
    for (size_t i = 0; i < kMaxIntArgs; ++i)
        put(out, 4 + i, static_cast<uint32_t>(header.args[i]));
}

RezediRequestHeader ReadRequestHeader(const unsigned char* in)
{
    RezediRequestHeader header;
    header.totalLength = geti(in, 0);
    header.lengthCheck = geti(in, 1);
    header.headerLength = geti(in, 2);
    header.functionWord = get(in, 3);
    for (size_t i = 0; i < kMaxIntArgs; ++i)
        header.args[i] = geti(in, 4 + i);
    return header;
}

void WriteReplyHeader(const RezediReplyHeader& header, unsigned char* out)
{
    put(out, 0, static_cast<uint32_t>(header.totalLength));
    put(out, 1, static_cast<uint32_t>(header.lengthCheck));
    put(out, 2, static_cast<uint32_t>(header.headerLength));
    put(out, 3, static_cast<uint32_t>(header.status));
    put(out, 4, static_cast<uint32_t>(header.reserved));
    put(out, 5, static_cast<uint32_t>(header.value));
}

RezediReplyHeader ReadReplyHeader(const unsigned char* in)
{
    RezediReplyHeader header;
    header.totalLength = geti(in, 0);
    header.lengthCheck = geti(in, 1);
    header.headerLength = geti(in, 2);
    header.status = geti(in, 3);
    header.reserved = geti(in, 4);
    header.value = geti(in, 5);
    return header;
}

RezediRequestHeader MakeRequestHeader(uint16_t function, RezediSignature signature, size_t dataLength,
                                      const int32_t (&args)[kMaxIntArgs])
{
    RezediRequestHeader header;
    header.totalLength = static_cast<int32_t>(kRequestHeaderSize + dataLength);
    header.lengthCheck = ~header.totalLength;
    header.headerLength = static_cast<int32_t>(kRequestHeaderSize);
    // The signature is widened before the shift; as a promoted int, a value with its top bit set
    // would not fit after moving up 16 bits.
    header.functionWord = function | (uint32_t(signature) << 16);
    for (size_t i = 0; i < kMaxIntArgs; ++i)
        header.args[i] = args[i];
    return header;
}

RezediReplyHeader MakeReplyHeader(int32_t status, int32_t value, size_t dataLength)
{
    RezediReplyHeader header;
    header.totalLength = static_cast<int32_t>(kReplyHeaderSize + dataLength);
    header.lengthCheck = ~header.totalLength;
    header.headerLength = static_cast<int32_t>(kReplyHeaderSize);
    header.status = status;
    header.value = value;
    return header;
}

// The native form is tried first and wins if both would pass. After Invalid the words stay
// swapped, so the buffer no longer holds the bytes as received.
HeaderOrder CheckRequestHeader(unsigned char* header)
{
    if (header_valid(header))
        return HeaderOrder::Native;
    SwapWords(header, kRequestHeaderWords);
    if (header_valid(header))
        return HeaderOrder::Swapped;
    return HeaderOrder::Invalid;
}

std::string EncodeStrings(const std::vector<std::optional<std::string>>& strings)
{
    if (strings.size() == 1) {
        std::string data = strings[0].value_or("");
        // A text with a NUL inside travels up to that NUL.
        data.resize(std::strlen(data.c_str()));
        return data + '\0';
    }
    StringList list;
    for (const auto& s : strings) {
        std::string text = s ? TrimLineEnds(s->c_str()) : std::string();
        // An empty line would look like the list's closing NUL, so a space stands in for it. "ab"
        // and a missing string become "ab", NUL, space, NUL, NUL: six bytes.
        if (text.empty())
            text.assign(1, ' ');
        list.Add(text);
    }
    return list.Data();
}

void UnpackRequest(const unsigned char* packet, size_t total, const RezediRequestHeader& header,
                   RezediSignature declared, UnpackedArgs& out)
{
    const int ints = SignatureInts(declared) > kMaxIntArgs ? kMaxIntArgs : SignatureInts(declared);
    for (int i = 0; i < ints; ++i)
        out.args[i] = header.args[i];
    const int strings = SignatureStrings(declared) > kMaxStringArgs ? kMaxStringArgs : SignatureStrings(declared);
    size_t at = static_cast<size_t>(header.headerLength);
    for (int i = 0; i < kMaxStringArgs; ++i)
        out.strings[i] = nullptr;
    for (int i = 0; i < strings; ++i) {
        // Past the packet's end only its two closing NULs are left: no more strings.
        if (at >= total)
            break;
        const char* text = reinterpret_cast<const char*>(packet + at);
        size_t length = std::strlen(text);
        if (length == 0)
            continue;
        // A lone space is how EncodeStrings sends a missing or empty text, so the slot stays null,
        // but its two bytes must still be stepped over to reach the next string.
        if (!(length == 1 && text[0] == ' '))
            out.strings[i] = text;
        at += length + 1;
    }
    // Steps over the list's closing NUL, which a single string does not have. With data at 32
    // holding "ab" and a space, the position goes 32, 35, 37 and then 38, where binary data
    // begins.
    if (strings >= 2)
        ++at;
    out.bstring = nullptr;
    out.bstringLength = 0;
    // The binary argument has no length of its own: it is whatever remains up to the total, so it
    // can only come last.
    if (SignatureBinaries(declared) > 0 && at < total) {
        out.bstring = packet + at;
        out.bstringLength = static_cast<int32_t>(total - at);
    }
}

// Until the header is whole only its missing part is asked for: after 10 bytes, 22 more. The limit
// keeps bytes of a following request out of this buffer.
std::span<unsigned char> RequestInput::room()
{
    size_t whole = total_ ? total_ : kRequestHeaderSize;
    return buffer_.room(whole - buffer_.size());
}

RequestInput::State RequestInput::received(size_t count)
{
    buffer_.received(count);
    if (total_ == 0) {
        if (buffer_.size() < kRequestHeaderSize)
            return State::More;
        switch (CheckRequestHeader(buffer_.data())) {
        case HeaderOrder::Invalid:
            return State::Invalid;
        case HeaderOrder::Swapped:
            swapped_ = true;
            break;
        case HeaderOrder::Native:
            break;
        }
        // Read only after the check, which has put the words into native order and bounded the
        // total. A request without data has total 32 and can be Done in this same call.
        total_ = static_cast<size_t>(ReadRequestHeader(buffer_.data()).totalLength);
    }
    if (buffer_.size() < total_)
        return State::More;
    // The NULs are written without being counted as received, so the buffer's size stays equal to
    // the total.
    std::span<unsigned char> end = buffer_.room(2);
    end[0] = 0;
    end[1] = 0;
    return State::Done;
}

void RequestInput::clear()
{
    buffer_.clear();
    // A zero total makes the next bytes count as the start of a new header.
    total_ = 0;
    swapped_ = false;
}

}  // namespace vq::rezedi
