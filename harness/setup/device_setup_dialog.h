// CADeviceSetupDialog: the device configuration dialog over the plug-in configuration
// database, as the shell's Configure Devices runs it. The dialog itself belongs to the
// device setup dialogs, which install it for the process (SetRunner); this class is
// what its callers hold, and it does what OK means for every implementation: each
// configured device's plug-in is asked for its raster format with the device's
// settings, and the format goes into every setup of that device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vq::harness {

class CAPluginConfigDB;

class CADeviceSetupDialog {
public:
    CADeviceSetupDialog(CAPluginConfigDB* configDB, QWidget* parent);

    void AddCategory(const char* name);
    void SetFlags(uint32_t flags) { flags_ = flags; }
    // IDOK when the operator accepted (the raster formats are then in the setups),
    // IDCANCEL when not, DIALOG_FAILED without a database or without a dialog installed.
    int DoModal();

    CAPluginConfigDB* GetConfigDB() const { return configDB_; }
    QWidget* GetParent() const { return parent_; }
    const std::vector<std::string>& GetCategories() const { return categories_; }
    uint32_t GetFlags() const { return flags_; }

    // The OK step: for each device whose plug-in is loaded, the plug-in's raster format
    // for the device's settings into ColorType, ColorBits and ColorValues of every
    // setup of the device. Returns the number of devices updated.
    static int CopyRasterFormats(CAPluginConfigDB& configDB);

    // Shows the dialog for `dialog` (editing its database) and answers IDOK when the
    // operator pressed OK, else IDCANCEL.
    using Runner = std::function<int(CADeviceSetupDialog& dialog)>;
    // Replaces the dialog for the whole process; returns the one set before.
    static Runner SetRunner(Runner runner);

private:
    CAPluginConfigDB* configDB_;
    QWidget* parent_;
    std::vector<std::string> categories_;
    uint32_t flags_ = 0;
};

}  // namespace vq::harness
