// A plug-in's dialog class: a plug-in whose dialogs do more than move their objects' values
// may export, beside PLUGIN_DIALOG_TEMPLATE, the C-linkage function PLUGIN_DIALOG_CLASS.
// The harness calls it on the GUI thread for each dialog of the plug-in it has built:
// `dialog` is the dialog (a QWidget) and `control(dialog, id)` finds a control of it by id
// (null when there is none). What the plug-in attaches must be owned by the dialog, so it
// goes with the dialog.
#pragma once

#include <cstdint>

namespace vq::plugin {

using PluginDialogControl = void* (*)(void* dialog, uint32_t id);
using PluginDialogClassEntry = void (*)(void* dialog, PluginDialogControl control);
inline constexpr const char* PLUGIN_DIALOG_CLASS_NAME = "PLUGIN_DIALOG_CLASS";

}  // namespace vq::plugin

extern "C" __attribute__((visibility("default"))) void PLUGIN_DIALOG_CLASS(void* dialog,
                                                                           vq::plugin::PluginDialogControl control);
