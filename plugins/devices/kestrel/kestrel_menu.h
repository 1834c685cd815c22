// kestrel's device menu: the recorder's punch and media tables fetched over the first
// board's card into "PunchData.ini" and "MediaData.ini", the two files saved and read, and
// the two calibration tests. Failures are only logged; the menu answers 0.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::kestrel {

enum MenuEntry : uint32_t {
    MENU_GET_PUNCH_DATA = 0,
    MENU_GET_MATERIAL_DATA = 1,
    MENU_SAVE_DATA = 2,
    MENU_READ_DATA = 3,
    MENU_BASE_INTENSITY_TEST = 4,
    MENU_FOCUS_TEST = 5,
};

int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);
void GetPunchData(plugin::PluginContext* context);
void GetMaterialData(plugin::PluginContext* context);

// The tables from the files, and the option lists that show them.
void ReadTables(plugin::PluginContext* context);

// How the menu's fetches wait for the recorder (milliseconds); the tests pass none.
using MenuPause = void (*)(uint32_t ms);
void SetMenuPause(MenuPause pause);

}  // namespace vq::kestrel
