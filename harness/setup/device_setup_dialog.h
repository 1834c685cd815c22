// CADeviceSetupDialog: the device configuration dialog over the plug-in configuration
// database, as the shell's Configure Devices runs it: categories and flags set, then
// DoModal shows the window (ui/device_setup_window.h) on the caller's database. Tests
// of callers may put a stand-in in its place (SetRunner). On OK each configured
// device's plug-in is asked for its raster format with the device's settings, and the
// format goes into every setup of that device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace vq::harness {

class CAPluginConfigDB;

class CADeviceSetupDialog {
public:
    CADeviceSetupDialog(CAPluginConfigDB* configDB, QWidget* parent);

    // 0 when the name is already a category; else it becomes the category of new
    // devices and the result is 1.
    int AddCategory(const char* name);
    // The flag word (device_setup_model.h); returns the flags set before.
    uint32_t SetFlags(uint32_t flags) { return std::exchange(flags_, flags); }
    // IDOK when the working copy is to be kept (the raster formats are then in the
    // setups), IDCANCEL when not, DIALOG_FAILED without a database. The dialog's
    // templates are compiled in, so it cannot be missing.
    int DoModal();

    // A setup name as the tree takes it (setup_names.h).
    static int CleanSetupName(std::string& name, int numeric);

    CAPluginConfigDB* GetConfigDB() const { return configDB_; }
    QWidget* GetParent() const { return parent_; }
    const std::vector<std::string>& GetCategories() const { return categories_; }
    uint32_t GetFlags() const { return flags_; }

    // The OK step (UpdateColorModels): for each device whose plug-in is loaded, the
    // plug-in's raster format for the device's settings into ColorType, ColorBits and
    // ColorValues of every setup of the device. Returns the number of devices updated.
    static int CopyRasterFormats(CAPluginConfigDB& configDB);

    // Shows a stand-in for `dialog` (editing its database) and answers IDOK when the
    // operator pressed OK, else IDCANCEL.
    using Runner = std::function<int(CADeviceSetupDialog& dialog)>;
    // Replaces the dialog for the whole process (an empty runner restores the window);
    // returns the one set before.
    static Runner SetRunner(Runner runner);

private:
    CAPluginConfigDB* configDB_;
    QWidget* parent_;
    std::vector<std::string> categories_;
    uint32_t flags_ = 0x2FF1F;
};

}  // namespace vq::harness
