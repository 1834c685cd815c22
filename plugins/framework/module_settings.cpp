/*
 * Turns the framework's board list into an option list, and a module's settings items into a
 * dialog template with its controls placed in columns. ModuleDialog runs the layout once, in its
 * constructor, and then fills the template and definition entries from the result. Several results
 * hold pointers into their own object's storage, so they stay valid only while that object lives
 * and is not laid out or refreshed again.
 */
#include "plugins/framework/module_settings.h"

namespace vq::plugin {

void BoardNames::Refresh(char* field, size_t size)
{
    const BoardList& boards = Framework().boards;
    for (size_t i = 0; i < MAX_BOARDS; ++i) {
        // Unused slots become "", which ends the list early; the extra last entry of list_ is not
        // touched and ends a full one. The pointers lead into names_, so the next Refresh may
        // invalidate them.
        names_[i] = i < boards.count ? boards.names[i] : std::string();
        list_[i] = names_[i].c_str();
    }
    std::memset(field, 0, size);
    if (boards.count > 0) {
        const std::string& last = boards.names[boards.count - 1];
        // At most size - 1 bytes are copied over the zeroed field, which keeps a terminator; size
        // must be at least 1. Without boards the field stays empty.
        std::memcpy(field, last.data(), std::min(last.size(), size - 1));
    }
}

void LayOutSettingsDialog(SettingsDialog& out, const char* title, std::span<const dictstruction> items,
                          std::span<const DialogField> fields, uint32_t rows, std::span<const PluginDialogItem> extra)
{
    const auto valueControl = [](uint32_t item) { return 1000 + 2 * item; };
    const auto labelControl = [](uint32_t item) { return static_cast<int32_t>(1001 + 2 * item); };
    // Rounds up, so rows must not be 0: 7 fields in rows of 3 give 3 columns, and the buttons
    // stand at x = 490.
    const auto columns = static_cast<int16_t>((fields.size() + rows - 1) / rows);
    const auto buttonX = static_cast<int16_t>(10 + 160 * columns);
    out.objects.clear();
    out.items.clear();
    out.items.push_back({DIALOG_ID_OK, DIALOG_PUSH_BUTTON, "OK", buttonX, 7, 50, 14, 0, 0});
    out.items.push_back({DIALOG_ID_CANCEL, DIALOG_PUSH_BUTTON, "Cancel", buttonX, 24, 50, 14, 0, 0});
    for (size_t n = 0; n < fields.size(); ++n) {
        const DialogField& f = fields[n];
        const dictstruction& item = items[f.item];
        Doobri o{};
        o.item = f.item;
        o.controlId = valueControl(f.item);
        // Fields run down a column first: with 3 rows, n = 4 lands at x = 167, y = 24.
        const auto x = static_cast<int16_t>(7 + 160 * (n / rows));
        const auto y = static_cast<int16_t>(7 + 17 * (n % rows));
        // A switch that has an option list takes the other branch and becomes a drop-down list.
        if (item.type == DICT_TYPE_BOOLEAN && f.listId == 0) {
            o.doobriClass = 3;
            out.items.push_back({o.controlId, DIALOG_CHECK_BOX, f.caption, x, y, 150, 10, 0, 0});
            out.items.push_back({static_cast<uint32_t>(labelControl(f.item)), DIALOG_STATIC_TEXT, "", x, y, 0, 0,
                                 DIALOG_STYLE_HIDDEN, 0});
        } else {
            o.labelId = labelControl(f.item);
            o.listId = f.listId;
            o.doobriClass = f.listId ? DOOBRI_LIST : 1;
            out.items.push_back(
                {static_cast<uint32_t>(o.labelId), DIALOG_STATIC_TEXT, f.caption, x, y, 95, 8, 0, 0});
            const uint32_t kind = f.listId ? DIALOG_DROP_DOWN_LIST : DIALOG_EDIT;
            const uint32_t style = item.type == DICT_TYPE_INTEGER ? DIALOG_STYLE_NUMBER : 0;
            out.items.push_back({o.controlId, kind, "", static_cast<int16_t>(x + 97), static_cast<int16_t>(y - 2),
                                 55, static_cast<int16_t>(f.listId ? 60 : 12), style, 0});
        }
        out.objects.push_back(o);
    }
    auto width = static_cast<int16_t>(buttonX + 57);
    auto height = static_cast<int16_t>(10 + 17 * std::min<size_t>(rows, fields.size()));
    for (const PluginDialogItem& item : extra) {
        out.items.push_back(item);
        width = std::max(width, static_cast<int16_t>(item.x + item.cx + 7));
        height = std::max(height, static_cast<int16_t>(item.y + item.cy + 7));
    }
    // Built last because adding items can move the vector's storage, and the template keeps its
    // address and count.
    out.dialog = {title,
                  width,
                  height,
                  8,
                  "Sans Serif",
                  static_cast<uint32_t>(out.items.size()),
                  out.items.data()};
}

ModuleDialog::ModuleDialog(const char* title, std::span<const dictstruction> items,
                           std::span<const DialogField> fields, uint32_t rows, uint32_t dialogId, uint32_t templateId,
                           std::span<const PluginDialogItem> extra)
{
    LayOutSettingsDialog(layout_, title, items, fields, rows, extra);
    // The entry points at this object's own layout_, which a copied object would not follow.
    templates_[0] = {templateId, &layout_.dialog};
    definitions_[0] = {dialogId, templateId, layout_.objects};
}

}  // namespace vq::plugin
