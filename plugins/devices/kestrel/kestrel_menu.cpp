/*
 * Carries out the device menu: an entry's index leads to a fetch from the recorder, a save or read
 * of the table files, or a calibration test. A fetch opens the first board, sends a query, polls
 * while the card is busy, decodes the response into KestrelTables and saves the file; once the
 * open has succeeded, each way out closes the device. The waits go through gPause and block the
 * calling thread.
 */
#include "plugins/devices/kestrel/kestrel_menu.h"

#include <chrono>
#include <span>
#include <thread>

#include "plugins/devices/kestrel/kestrel_calibration.h"
#include "plugins/devices/kestrel/kestrel_machines.h"
#include "plugins/devices/kestrel/kestrel_settings.h"
#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::kestrel {

using namespace vq::plugin;

namespace {

// Bounds each wait: at most 4 x 2500 ms = 10 s for the punch table, and 750 + 4 x 500 = 2750 ms
// for one medium, besides the time the card calls take.
constexpr int BUSY_POLLS = 4;
constexpr uint32_t PUNCH_BUSY_MS = 2500;
constexpr uint32_t MEDIA_SETTLE_MS = 750;
constexpr uint32_t MEDIA_BUSY_MS = 500;
// Entries the recorder is asked for: one past the table, whose answer is not kept.
constexpr uint8_t MEDIA_QUERIES = MEDIA_COUNT + 1;

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Never null, since SetMenuPause puts Sleep back when given null; callers need no test.
MenuPause gPause = Sleep;

// Falls back to the current directory when there is no context or it names no folder.
const char* BaseFolder(const PluginContext* context)
{
    return context && context->baseFolder ? context->baseFolder : ".";
}

// The menu always uses the first board, whatever the settings select.
bool OpenFirstBoard(PluginContext* context)
{
    const FrameworkState& state = Framework();
    // With no boards found OpenDevice gets null, and its result alone decides whether the menu
    // goes on.
    const devaccess::BoardEntry* board = state.boards.count ? &state.boards.boards[0] : nullptr;
    return tiderow::OpenDevice(state.library.get(), context, board) == 0;
}

// A view and not a copy, so the callers decode it before sending the next command.
std::span<const uint8_t> ResponseBytes()
{
    const CardResponse& r = LastCardResponse();
    return {r.data, r.count};
}

}  // namespace

void SetMenuPause(MenuPause pause)
{
    gPause = pause ? pause : Sleep;
}

// The table and its file change only when a response arrives and is long enough; a card still busy
// after the last poll counts as a failure.
void GetPunchData(PluginContext* context)
{
    if (!OpenFirstBoard(context))
        return;
    const uint8_t query = 1;
    uint8_t status = SendEngine(ENGINE_PUNCH_TABLE, {&query, 1});
    for (int polls = 0; status == CARD_BUSY && polls < BUSY_POLLS; ++polls) {
        gPause(PUNCH_BUSY_MS);
        status = PollStatus();
        DebugPrint(3, "NX5Ret %d\r\n", status);
    }
    Tables& tables = KestrelTables();
    if (status == CARD_RESPONSE_WAITING) {
        DebugPrint(2, "Get NX5 Response on menu command!\r\n");
        ReadCardResponse();
        if (DecodePunchResponse(ResponseBytes(), tables.punches)) {
            for (size_t p = 0; p < PUNCH_COUNT; ++p) {
                const PunchEntry& e = tables.punches[p];
                if (e.link)
                    DebugPrint(2, "Active Punch %d: FS %d SS %d Link: 0x%08x, Shape:%d\r\n", static_cast<int>(p),
                               e.fsOffset, e.ssOffset, e.link, e.shape);
            }
            // The result of the save is not looked at, so the reference point list follows the new
            // table even when the file could not be written.
            SavePunchData(BaseFolder(context));
            RefreshTableLists();
        } else {
            DebugPrint(0, "Punch table response too short (%d bytes)\r\n", static_cast<int>(ResponseBytes().size()));
        }
    } else {
        DebugPrint(0, "Failed to get menu response, error=%d\r\n", status);
    }
    tiderow::CloseDevice(context);
}

// Asks for one medium after another by number. A failed status before the first record ends the
// fetch with nothing saved; after at least one record it ends the loop, and what was read so far
// is saved.
void GetMaterialData(PluginContext* context)
{
    if (!OpenFirstBoard(context)) {
        DebugPrint(1, "Failed to open the interface getting media list\r\n");
        return;
    }
    Tables& tables = KestrelTables();
    bool read = false;
    for (uint8_t i = 0; i < MEDIA_QUERIES; ++i) {
        uint8_t status = SendEngine(ENGINE_MEDIA_QUERY, {&i, 1});
        // This pause follows every query, whatever its status; the status tested next is still the
        // one the send returned.
        gPause(MEDIA_SETTLE_MS);
        for (int polls = 0; status == CARD_BUSY && polls < BUSY_POLLS; ++polls) {
            gPause(MEDIA_BUSY_MS);
            status = PollStatus();
        }
        if (status != CARD_RESPONSE_WAITING) {
            DebugPrint(0, "Failed to get menu response, error=%d\r\n", status);
            if (!read) {
                tiderow::CloseDevice(context);
                return;
            }
            break;
        }
        ReadCardResponse();
        MediaRecord record{};
        if (!DecodeMediaResponse(ResponseBytes(), &record)) {
            DebugPrint(0, "Media record response too short (%d bytes)\r\n", static_cast<int>(ResponseBytes().size()));
            break;
        }
        if (i < MEDIA_COUNT)
            tables.media[i] = record;
        read = true;
        // Index -1 marks the end of the recorder's list, so a short list does not cost the
        // remaining queries and their pauses.
        if (record.index == -1)
            break;
        DebugPrint(2, "Read media %d: %s\r\n", i, record.name);
        DebugPrint(2, "%d x %d mm, thickness %d\r\n", record.widthFS, record.widthSS, record.thickness);
    }
    SaveMediaData(BaseFolder(context));
    tiderow::CloseDevice(context);
}

// The lists are rebuilt after both reads because they draw on both tables. A file that cannot be
// read leaves its table as it was.
void ReadTables(PluginContext* context)
{
    ReadPunchData(BaseFolder(context));
    ReadMediaData(BaseFolder(context));
    RefreshTableLists();
}

// The indices are the positions of the texts in GetMenuOption, so the two must change together. An
// unknown index does nothing.
int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    switch (option->index) {
    case MENU_GET_PUNCH_DATA:
        GetPunchData(context);
        break;
    case MENU_GET_MATERIAL_DATA:
        GetMaterialData(context);
        break;
    case MENU_SAVE_DATA:
        DebugPrint(3, "Saving media and punch data files to disk\r\n");
        SavePunchData(BaseFolder(context));
        SaveMediaData(BaseFolder(context));
        break;
    case MENU_READ_DATA:
        DebugPrint(3, "Reading media and punch data files from disk\r\n");
        ReadTables(context);
        break;
    case MENU_BASE_INTENSITY_TEST:
        DebugPrint(3, "Filter Test\r\n");
        RunCalibrationTest(context, KIND_BASE_INTENSITY);
        break;
    case MENU_FOCUS_TEST:
        DebugPrint(3, "Focus Test\r\n");
        RunCalibrationTest(context, KIND_FOCUS);
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace vq::kestrel
