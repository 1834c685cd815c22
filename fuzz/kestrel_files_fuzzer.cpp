// kestrel's table readers on any bytes: "PunchData.ini" and "MediaData.ini" as text, and
// the recorder's punch and media answers. Whatever they take writes back to a text that
// reads to the same table; no name is longer than 119 characters or holds a NUL.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/framework/debug_log.h"

using namespace vq::kestrel;

namespace {

template <class Table>
bool Same(const Table& a, const Table& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vq::plugin::SetDebugLevel(0);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::array<PunchEntry, PUNCH_COUNT> punches{};
    if (ReadPunchText(text, punches) > PUNCH_COUNT)
        __builtin_trap();
    std::array<PunchEntry, PUNCH_COUNT> punchesBack{};
    ReadPunchText(PunchFileText(punches, "now\n"), punchesBack);
    for (size_t i = 0; i < PUNCH_COUNT; ++i)
        if (punches[i].fsOffset != punchesBack[i].fsOffset || punches[i].ssOffset != punchesBack[i].ssOffset ||
            punches[i].link != punchesBack[i].link || punches[i].shape != punchesBack[i].shape)
            __builtin_trap();

    std::array<MediaRecord, MEDIA_COUNT> media{};
    const size_t count = ReadMediaText(text, media);
    if (count > MEDIA_COUNT)
        __builtin_trap();
    for (const MediaRecord& m : media)
        if (std::strlen(m.name) > MEDIA_NAME_MAX)
            __builtin_trap();
    // A read table's names hold no ';' and no line end, so they come back whole.
    std::array<MediaRecord, MEDIA_COUNT> mediaBack{};
    if (ReadMediaText(MediaFileText(media, "now\n"), mediaBack) != MEDIA_COUNT || !Same(media, mediaBack))
        __builtin_trap();

    const std::span<const uint8_t> bytes(data, size);
    std::array<PunchEntry, PUNCH_COUNT> answered{};
    if (DecodePunchResponse(bytes, answered) != (size >= PUNCH_COUNT * PUNCH_RECORD_SIZE))
        __builtin_trap();
    MediaRecord record{};
    if (DecodeMediaResponse(bytes, &record)) {
        // What the recorder names goes into the file and comes back whole.
        std::array<MediaRecord, MEDIA_COUNT> answeredMedia{};
        answeredMedia[0] = record;
        std::array<MediaRecord, MEDIA_COUNT> answeredBack{};
        if (ReadMediaText(MediaFileText(answeredMedia, "now\n"), answeredBack) != MEDIA_COUNT ||
            !Same(answeredMedia, answeredBack))
            __builtin_trap();
    }
    return 0;
}
