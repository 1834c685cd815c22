/*
 * Copies a plug-in's dialog template into the harness's own storage, and clears that copy together
 * with the word, class entry and objects kept beside it.
 */
#include "harness/plugin_dialog_defn.h"

#include <cstring>

namespace vq::harness {

namespace {

std::string bounded_text(const char* text)
{
    // The length search stops at the cap, so a text without a terminator is read for at most 1024
    // bytes; a null text becomes an empty string.
    return text ? std::string(text, strnlen(text, DIALOG_TEXT_MAX)) : std::string();
}

}  // namespace

int CAPluginDialogDefn::LoadTemplate(const plugin::PluginDialogTemplate& source)
{
    if (source.itemCount > DIALOG_ITEMS_MAX || (source.itemCount > 0 && !source.items))
        return 0;
    // Filled aside and moved in whole at the end, so an allocation that throws midway leaves the
    // earlier template as it was.
    CADialogTemplate copy;
    copy.caption = bounded_text(source.caption);
    copy.cx = source.cx;
    copy.cy = source.cy;
    copy.fontSize = static_cast<int>(source.fontSize);
    copy.fontName = bounded_text(source.fontName);
    copy.items.reserve(source.itemCount);
    for (uint32_t i = 0; i < source.itemCount; ++i) {
        const plugin::PluginDialogItem& item = source.items[i];
        copy.items.push_back(
            {item.id, item.kind, bounded_text(item.caption), item.x, item.y, item.cx, item.cy, item.style});
    }
    template_ = std::move(copy);
    return 1;
}

void CAPluginDialogDefn::Reset()
{
    template_ = {};
    defnWord_ = 0;
    dialogClass_ = nullptr;
    doobris_.clear();
}

}  // namespace vq::harness
