// CAPluginDialogDefn: what a plug-in says about one of its settings dialogs: the dialog
// template (copied from the plug-in's table, so it outlives nothing of the plug-in), the
// word the plug-in returned beside it, and the dialog objects that bind controls of the
// template to keys of the plug-in's settings. The dialog itself is built from this by
// the harness's UI library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/framework/plugin_dialog_class.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::harness {

struct CADialogItem {
    uint32_t id = 0;
    uint32_t kind = 0;  // plugin::DIALOG_*
    std::string caption;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    uint32_t style = 0;  // plugin::DIALOG_STYLE_*
};

struct CADialogTemplate {
    std::string caption;
    int cx = 0;
    int cy = 0;
    int fontSize = 0;  // points; 0: the system's dialog font
    std::string fontName;
    std::vector<CADialogItem> items;
};

// Longest text and most items taken from a plug-in's template.
inline constexpr size_t DIALOG_TEXT_MAX = 1024;
inline constexpr uint32_t DIALOG_ITEMS_MAX = 1024;
// Most dialog objects taken from a plug-in for one dialog.
inline constexpr uint32_t DIALOG_OBJECTS_MAX = 1024;

class CAPluginDialogDefn {
public:
    // Copies a plug-in's template: texts up to DIALOG_TEXT_MAX bytes, at most
    // DIALOG_ITEMS_MAX items; 0 (and nothing kept) for a template whose item count is
    // larger or whose items are missing.
    int LoadTemplate(const plugin::PluginDialogTemplate& source);
    void SetDefnWord(uint32_t word) { defnWord_ = word; }
    // The plug-in's PLUGIN_DIALOG_CLASS (null for none), valid while the plug-in is loaded.
    void SetDialogClass(plugin::PluginDialogClassEntry entry) { dialogClass_ = entry; }
    void AddDoobri(const plugin::Doobri& doobri) { doobris_.push_back(doobri); }
    // Forgets everything.
    void Reset();

    const CADialogTemplate& GetTemplate() const { return template_; }
    uint32_t GetDefnWord() const { return defnWord_; }
    plugin::PluginDialogClassEntry GetDialogClass() const { return dialogClass_; }
    int GetCount() const { return static_cast<int>(doobris_.size()); }
    const plugin::Doobri& GetAt(int index) const { return doobris_.at(static_cast<size_t>(index)); }
    const std::vector<plugin::Doobri>& Doobris() const { return doobris_; }

private:
    CADialogTemplate template_;
    uint32_t defnWord_ = 0;
    plugin::PluginDialogClassEntry dialogClass_ = nullptr;
    std::vector<plugin::Doobri> doobris_;
};

}  // namespace vq::harness
