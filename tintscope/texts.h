// The module's texts by id: those of the text library "tintscopetexts.so" in the host
// program's folder when it loads (a translation carries the same ids), else the built-in
// table. An id the library lacks falls back to the built-in text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vq::tintscope {

inline constexpr const char* kTextLibraryFile = "tintscopetexts.so";

// What the text library exports: its table through this C function.
struct TintscopeText {
    uint32_t id;
    const char* text;
};
struct TintscopeTextTable {
    uint32_t count;
    const TintscopeText* texts;
};
inline constexpr const char* kTextTableSymbol = "vq_tintscope_texts";
using TextTableFunction = const TintscopeTextTable* (*)();

enum TextId : uint32_t {
    IDS_TINTSCOPE = 1,
    IDS_TINTSCOPE_PPG = 2,
    IDS_LAYER_PPG = 3,
    IDS_ABOUT_TITLE = 10,
    IDS_ABOUT_TEXT = 11,
    IDS_ARRANGE_TYPE_MISMATCH = 20,
    IDS_ARRANGE_DIMENSIONS = 21,
    IDS_ARRANGE_FAILURE = 22,
    IDS_WARNING = 30,
    // The "Layer..." items and the Reset dialog's boxes: slots 0 to 7.
    IDS_LAYER_FIRST = 40,
    IDS_LAYER_MENU = 48,
    IDS_INFO_TITLE = 50,
    IDS_BAR_DOCK = 51,
    IDS_BAR_FLOAT = 52,
    IDS_BAR_HIDE = 53,
    // General page (dialog 200).
    IDS_GENERAL_CAPTION = 200,
    IDS_GENERAL_VIEW = 201,
    IDS_GENERAL_DETAIL1 = 202,
    IDS_GENERAL_DETAIL2 = 203,
    IDS_GENERAL_LEFT = 204,
    IDS_GENERAL_TOP = 205,
    IDS_GENERAL_VIEW_SIZE = 206,
    IDS_GENERAL_DETAIL_SIZE = 207,
    IDS_VIEW_SCALE = 219,
    IDS_DISPLAY_MODE = 220,
    IDS_SCALE_ITEM_FIRST = 230,  // "Full", "Fit Width", "Fit Height", "Best Fit"
    IDS_MODE_ITEM_FIRST = 240,   // the five display-mode items
    IDS_PARSE_INT = 250,
    IDS_PARSE_INT_RANGE = 251,
    // Layer page (dialog 105) and the Reset dialog (228).
    IDS_LAYER_CAPTION = 105,
    IDS_COLUMN_VIEW = 110,
    IDS_COLUMN_DETAIL = 111,
    IDS_SPOT_FOLDER = 112,
    IDS_RESET = 290,
    IDS_RESET_TITLE = 228,
    // Sheet buttons.
    IDS_PROPERTIES_TITLE = 300,
    IDS_APPLY = 301,
};
// The context menu's texts are under their command ids (32768 to 32789).

// The text of an id; "" when neither table has it.
std::string LoadText(uint32_t id);

// The built-in table (what tintscopetexts.so ships as well).
const TintscopeTextTable& BuiltinTexts();

// Makes the texts of the library in `folder` the module's; false, with the reason in
// *error, when it is missing or unusable (the built-in texts are used then).
bool UseTextLibrary(const std::filesystem::path& folder, std::string* error = nullptr);
// Back to the built-in texts only.
void UseBuiltinTexts();

}  // namespace vq::tintscope
