/*
 * Describes the settings record to the framework and keeps the list of media the recorder offers.
 * The item table, defaults and dialog are fixed, while the media list is state shared through
 * gMedia, which has no lock. A raw mode page goes through DecodeMediaPage into entries, and
 * SetMedia stores these and rebuilds the option texts. RefreshSupply later updates only the
 * supplies. MediaIndex and MediaName take a chosen option text apart again.
 */
#include "plugins/devices/yardarm/yardarm_settings.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "plugins/framework/module_settings.h"

namespace vq::yardarm {

namespace {

using namespace vq::plugin;

// The leading numbers in kFields match positions in this table, so reorder both together. The last
// two items, the page limits, have no dialog field.
const std::array<dictstruction, 9> kItems = {
    VQ_TEXT_ITEM(YardarmSettings, OpegszMediaSelection),
    VQ_INT_ITEM(YardarmSettings, VovaJobGetAhead, 0, 64),
    VQ_INT_ITEM(YardarmSettings, OpegminimumFilmFeed, 0, 1000),
    VQ_SWITCH_ITEM(YardarmSettings, VovaEnablePunches),
    VQ_SWITCH_ITEM(YardarmSettings, VovaEnablePunchCentering),
    VQ_INT_ITEM(YardarmSettings, OpegfsPivotPosition, 0, 100000),
    VQ_INT_ITEM(YardarmSettings, OpegssPivotPosition, 0, 600000),
    VQ_INT_ITEM(YardarmSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(YardarmSettings, VovaMaxPageDepth, 0, 3600),
};

const YardarmSettings gDefaults = [] {
    YardarmSettings s{};
    // Takes 20 of the field's 32 bytes with its terminator. The text begins with no digit, so
    // MediaIndex gives -1 for it.
    std::strcpy(s.OpegszMediaSelection, NO_MEDIA);
    s.VovaJobGetAhead = 5;
    s.OpegminimumFilmFeed = 305;
    return s;
}();

const DialogField kFields[] = {
    {0, "&Media:", MEDIA_LIST_ID},
    {1, "&Job get-ahead:", 0},
    {2, "Minimum film &feed (mm):", 0},
    {3, "Enable &punches", 0},
    {4, "Punch &centering", 0},
    {5, "&Fast-scan pivot (um):", 0},
    {6, "&Slow-scan pivot (um):", 0},
};

const ModuleDialog& Dialog()
{
    // Built on the first call and kept, so the spans handed out stay valid. The 7 is the number of
    // kFields entries and must change with them.
    static const ModuleDialog dialog("yardarm", kItems, kFields, 7, YARDARM_DIALOG_ID, YARDARM_TEMPLATE_ID);
    return dialog;
}

// The list points into texts of the same object, so a copy would still point at the original's
// texts. The one slot beyond MEDIA_MAX stays "" and ends a full list.
struct MediaList {
    std::vector<MediaEntry> entries;
    std::array<std::array<char, MEDIA_TEXT_SIZE>, MEDIA_MAX> texts{};
    std::array<const char*, MEDIA_MAX + 1> list = [] {
        std::array<const char*, MEDIA_MAX + 1> empty{};
        empty.fill("");
        return empty;
    }();
};
MediaList gMedia;

const OptionList kLists[] = {{MEDIA_LIST_ID, gMedia.list}};

uint32_t Be32(const uint8_t* p)
{
    // Big-endian: 00 00 01 2C gives 300. The casts come before the shifts so that a high first
    // byte does not reach the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const YardarmSettings& DefaultSettings()
{
    return gDefaults;
}

std::span<const DialogDefinition> Dialogs()
{
    return Dialog().Definitions();
}

std::span<const DialogTemplateEntry> DialogTemplates()
{
    return Dialog().Templates();
}

std::span<const OptionList> OptionLists()
{
    return kLists;
}

YardarmSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

std::vector<MediaEntry> DecodeMediaPage(std::span<const uint8_t> page)
{
    std::vector<MediaEntry> media;
    if (page.size() < 4)
        return media;
    // The page length counts from byte 2; nothing is read past it or the buffer.
    const size_t end = std::min(page.size(), size_t{page[1]} + 2);
    // An entry counts only if all its 26 bytes end by the limit. With a length byte of 54 in a
    // large enough buffer, end is 56 and entries start at 4 and 30.
    for (size_t at = 4; at + MEDIA_ENTRY_SIZE <= end && media.size() < MEDIA_MAX; at += MEDIA_ENTRY_SIZE) {
        MediaEntry e;
        e.id = page[at];
        const char* name = reinterpret_cast<const char*>(&page[at + 1]);
        // A name filling all 20 bytes has no terminator, hence the bounded length.
        e.name.assign(name, strnlen(name, 20));
        e.supply = Be32(&page[at + 22]);
        media.push_back(std::move(e));
    }
    return media;
}

const std::vector<MediaEntry>& Media()
{
    return gMedia.entries;
}

void SetMedia(std::vector<MediaEntry> media)
{
    // Trimmed first, because the loop below writes one text and one list slot for each entry.
    if (media.size() > MEDIA_MAX)
        media.resize(MEDIA_MAX);
    gMedia.entries = std::move(media);
    // Cleared before filling so that a shorter list leaves no old names behind.
    gMedia.list.fill("");
    for (size_t i = 0; i < gMedia.entries.size(); ++i) {
        std::snprintf(gMedia.texts[i].data(), MEDIA_TEXT_SIZE, "%d.%s", gMedia.entries[i].id,
                      gMedia.entries[i].name.c_str());
        gMedia.list[i] = gMedia.texts[i].data();
    }
}

void RefreshSupply(const std::vector<MediaEntry>& media)
{
    // A recorder warming up at the plug-in's start gave no list: the first read once it is
    // ready gives it.
    if (gMedia.entries.empty()) {
        SetMedia(media);
        return;
    }
    // Matched by position, not by id; surplus entries on either side are ignored. Names and option
    // texts stay as they are.
    for (size_t i = 0; i < media.size() && i < gMedia.entries.size(); ++i)
        gMedia.entries[i].supply = media[i].supply;
}

int MediaIndex(std::string_view selection)
{
    // Eight media are kept and offered: all eight can be chosen.
    if (selection.empty() || selection[0] < '1' || selection[0] > '8')
        return -1;
    // "3.Film" gives 2. The digit is the entry's id, so this relies on ids counting from 1 in list
    // order. Check the result against the size of Media() before indexing, since fewer than eight
    // may be held.
    return selection[0] - '1';
}

std::string MediaName(std::string_view selection)
{
    return selection.size() > 2 ? std::string(selection.substr(2)) : std::string();
}

}  // namespace vq::yardarm
