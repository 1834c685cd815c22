// A translation of a few of the control's texts, built as a text library for the tests:
// what it lacks, or gives empty, falls back to the built-in texts.
#include "tintscope/texts.h"

namespace {

using namespace vq::tintscope;

constexpr TintscopeText kTexts[] = {
    {IDS_LAYER_CAPTION, "Ebene"},
    {IDS_LAYER_FIRST + 1, "Cyan (C)"},
    {IDS_GENERAL_CAPTION, ""},
};
constexpr TintscopeTextTable kTable{3, kTexts};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TintscopeTextTable* vq_tintscope_texts()
{
    return &kTable;
}
