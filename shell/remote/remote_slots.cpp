/*
 * Turns job-input block records into byte vectors that fit in a VARIANT, and back. On the way out
 * a Pack function lays the record's fields down as 32-bit words and ByteVector copies them into a
 * safe array. On the way in BytesOf copies the array out and an Unpack function accepts it only at
 * the record's exact size.
 */
#include "shell/remote/remote_slots.h"

using namespace vq::platform;

namespace vq::shell {
namespace {

// Low byte first on any machine: 0x0102 is stored as 02 01 00 00.
void PutWord(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Reads four bytes from the offset without a bounds check, so the Unpack functions test the size
// first.
uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

}  // namespace

VARIANT ByteVector(const uint8_t* bytes, uint32_t size)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, size);
    if (!array)
        return v;
    void* data = nullptr;
    if (size && SafeArrayAccessData(array, &data) >= 0) {
        std::memcpy(data, bytes, size);
        SafeArrayUnaccessData(array);
    }
    // The type is set only once the array exists; until then the VARIANT stays VT_EMPTY.
    v.vt = VT_BYTES;
    v.parray = array;
    return v;
}

std::vector<uint8_t> BytesOf(const VARIANT& v)
{
    const VARIANT* value = &v;
    // A by-reference argument is followed one level to the VARIANT it points to.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal)
        value = v.pvarVal;
    if (value->vt != VT_BYTES || !value->parray)
        return {};
    int32_t lower = 0, upper = -1;
    SafeArrayGetLBound(value->parray, 1, &lower);
    SafeArrayGetUBound(value->parray, 1, &upper);
    // Widened to 64 bits so the subtraction cannot overflow; bounds 0 and 19 give 20, the initial
    // 0 and -1 give 0.
    const auto count = static_cast<size_t>(static_cast<int64_t>(upper) - lower + 1);
    std::vector<uint8_t> bytes(count);
    void* data = nullptr;
    if (count && SafeArrayAccessData(value->parray, &data) >= 0) {
        std::memcpy(bytes.data(), data, count);
        SafeArrayUnaccessData(value->parray);
    }
    return bytes;
}

std::vector<uint8_t> PackInfo(const MembufferInfo& info)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : {info.length, info.readOffset, info.endOfData, info.close, info.text})
        PutWord(bytes, word);
    return bytes;
}

bool UnpackInfo(const std::vector<uint8_t>& bytes, MembufferInfo* info)
{
    // Five words of four bytes; at any other size the record is left untouched.
    if (bytes.size() != 20)
        return false;
    *info = {GetWord(bytes, 0), GetWord(bytes, 4), GetWord(bytes, 8), GetWord(bytes, 12), GetWord(bytes, 16)};
    return true;
}

std::vector<uint8_t> PackProperties(const MembufferProperties& properties)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : {properties.count, properties.size, properties.alignment})
        PutWord(bytes, word);
    return bytes;
}

bool UnpackProperties(const std::vector<uint8_t>& bytes, MembufferProperties* properties)
{
    if (bytes.size() != 12)
        return false;
    *properties = {GetWord(bytes, 0), GetWord(bytes, 4), GetWord(bytes, 8)};
    return true;
}

}  // namespace vq::shell
