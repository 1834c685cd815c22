// The rules of the device configuration dialog over a configuration database, apart
// from its widgets: its flag word, where a device stands in the tree, which property
// pages a selection shows, and what OK and Apply do to the setups' raster formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq::harness {

class CAImagerConfig;
class CAPluginConfigDB;

// The flag word: the rotations and fields the Options page offers, and what the
// dialog lets the operator do.
enum DeviceSetupFlags : uint32_t {
    SETUP_ROTATE_180 = 0x00001,
    SETUP_ROTATE_90 = 0x00002,
    SETUP_ROTATE_270 = 0x00004,
    SETUP_FIT_PLUS_90 = 0x00008,
    SETUP_FIT_MINUS_90 = 0x00010,
    SETUP_WRONG_READ = 0x00100,
    SETUP_IMAGE_NEGATE = 0x00200,
    SETUP_NEW_DEVICE = 0x00400,
    SETUP_NEW_SETUP = 0x00800,
    SETUP_RENAME_DEVICE = 0x01000,
    SETUP_RENAME_SETUP = 0x02000,
    SETUP_DELETE_DEVICE = 0x04000,
    SETUP_DELETE_SETUP = 0x08000,
    SETUP_CATEGORY_ROOTS = 0x10000,
    SETUP_OUTPUT_COPIES = 0x20000,
    SETUP_ALPHANUMERIC = 0x40000,
    SETUP_DEFAULT_FLAGS = 0x2FF1F,
};

// What a tree item stands for (its item data).
enum TreeKind : int { KIND_NONE = 0, KIND_CATEGORY = 1, KIND_DEVICE = 2, KIND_SETUP = 3 };

// The property pages by page index, and how many there are.
enum PageIndex : int {
    PAGE_DEVICE = 0,
    PAGE_SETTINGS = 1,
    PAGE_OPTIONS = 2,
    PAGE_TAKEUP = 3,
    PAGE_SUPPLY = 4,
    PAGE_PUNCHES = 5,
    PAGE_COUNT = 6,
};

// The flags the dialog runs with: with several categories and New Device shown, the
// categories are not shown as roots (new devices go to the last category added).
uint32_t EffectiveFlags(uint32_t flags, size_t categoryCount);

// Where a device of `category` stands in the tree.
enum class TreePlace { Root, Category, Hidden };
TreePlace PlaceDevice(const std::string& category, const std::vector<std::string>& categories);

// The page indexes of the tabs for a selection of that kind, in tab order.
std::vector<int> PagesFor(int kind, const CAImagerConfig* device);

// The string id of a page's tab caption.
uint32_t PageCaptionId(int page);

// For each device whose plug-in is loaded, the plug-in's raster format for the device's
// settings into ColorType, ColorBits and ColorValues of every setup; a device whose
// plug-in is not loaded keeps its setups' formats (logged). The number of devices updated.
int UpdateColorModels(CAPluginConfigDB& configDB);

}  // namespace vq::harness
