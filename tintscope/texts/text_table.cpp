// The built-in texts, which the text library "tintscopetexts.so" carries too.
#include "tintscope/texts.h"

namespace vq::tintscope {

namespace {

// Rows are found by id, not by position: LoadText walks from the start and stops at the first
// match, so a repeated id would hide its later row. Rows written as a first id plus an offset must
// stay below the next id in use: the layer names take 40 + 0 to 40 + 7, just under IDS_LAYER_MENU
// at 48. The menu and the property page have their own rows, so a change of wording may be needed
// twice: 32783 is "Fit to Width" while 231 is "Fit Width".
constexpr TintscopeText kTexts[] = {
    {IDS_TINTSCOPE, "tintscope Control"},
    {IDS_TINTSCOPE_PPG, "tintscope Property Page"},
    {IDS_LAYER_PPG, "tintscope Layer Property Page"},
    {IDS_ABOUT_TITLE, "About tintscope"},
    {IDS_ABOUT_TEXT, "tintscope Control, Version 1.0"},
    {IDS_ARRANGE_TYPE_MISMATCH, "Type Mismatch in Parameter. Pass an array of long integers"},
    {IDS_ARRANGE_DIMENSIONS, "Type Mismatch in Parameter. Pass a one-dimensional array"},
    {IDS_ARRANGE_FAILURE, "Unexpected Failure in ArrangeLayers method"},
    {IDS_WARNING, "Warning"},
    {IDS_LAYER_FIRST + 0, "Black"},
    {IDS_LAYER_FIRST + 1, "Cyan"},
    {IDS_LAYER_FIRST + 2, "Magenta"},
    {IDS_LAYER_FIRST + 3, "Yellow"},
    {IDS_LAYER_FIRST + 4, "Spot 1"},
    {IDS_LAYER_FIRST + 5, "Spot 2"},
    {IDS_LAYER_FIRST + 6, "Spot 3"},
    {IDS_LAYER_FIRST + 7, "Spot 4"},
    {IDS_LAYER_MENU, "Layer..."},
    {IDS_INFO_TITLE, "Info"},
    {IDS_BAR_DOCK, "Dock"},
    {IDS_BAR_FLOAT, "Float"},
    {IDS_BAR_HIDE, "Hide"},
    {32768, "View"},
    {32769, "Detail"},
    {32771, "Properties"},
    {32772, "Split Detail"},
    {32773, "Info Bar"},
    {32782, "Full"},
    {32783, "Fit to Width"},
    {32784, "Fit to Height"},
    {32785, "Best Fit"},
    {32789, "Negate"},
    {IDS_GENERAL_CAPTION, "General"},
    {IDS_GENERAL_VIEW, "View"},
    {IDS_GENERAL_DETAIL1, "Detail 1"},
    {IDS_GENERAL_DETAIL2, "Detail 2"},
    {IDS_GENERAL_LEFT, "Left:"},
    {IDS_GENERAL_TOP, "Top:"},
    {IDS_GENERAL_VIEW_SIZE, "View Size:"},
    {IDS_GENERAL_DETAIL_SIZE, "Detail Size:"},
    {IDS_VIEW_SCALE, "View Scale:"},
    {IDS_DISPLAY_MODE, "Display Mode:"},
    {IDS_SCALE_ITEM_FIRST + 0, "Full"},
    {IDS_SCALE_ITEM_FIRST + 1, "Fit Width"},
    {IDS_SCALE_ITEM_FIRST + 2, "Fit Height"},
    {IDS_SCALE_ITEM_FIRST + 3, "Best Fit"},
    {IDS_MODE_ITEM_FIRST + 0, "View"},
    {IDS_MODE_ITEM_FIRST + 1, "One Detail"},
    {IDS_MODE_ITEM_FIRST + 2, "Two Details"},
    {IDS_MODE_ITEM_FIRST + 3, "View & One Detail"},
    {IDS_MODE_ITEM_FIRST + 4, "View & Two Details"},
    {IDS_PARSE_INT, "Please enter an integer."},
    {IDS_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
    {IDS_LAYER_CAPTION, "Layer"},
    {IDS_COLUMN_VIEW, "View Name"},
    {IDS_COLUMN_DETAIL, "Detail View Name"},
    {IDS_SPOT_FOLDER, "Spot Color Folder:"},
    {IDS_RESET, "Reset"},
    {IDS_RESET_TITLE, "Reset colors to default"},
    {IDS_PROPERTIES_TITLE, "tintscope Control Properties"},
    {IDS_APPLY, "Apply"},
};

}  // namespace

// Serves both as the fallback of LoadText and as the table that the text library exports, so the
// two carry the same rows.
const TintscopeTextTable& BuiltinTexts()
{
    // Static because callers keep a reference after the call. The count comes from the array
    // itself, so a new row needs no other change here.
    static const TintscopeTextTable table{static_cast<uint32_t>(std::size(kTexts)), kTexts};
    return table;
}

}  // namespace vq::tintscope
