#include "harness/setup/device_setup_dialog.h"

#include <mutex>

#include "harness/harness_log.h"
#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/dialog_result.h"

namespace vq::harness {

namespace {

std::mutex runnerLock;
CADeviceSetupDialog::Runner installed;

void copy_format(const plugin::rasterFormat& format, plugin::PageRecord& page)
{
    page.ColorType = format.colorType;
    for (int i = 0; i < 4; ++i) {
        page.ColorBits[i] = format.colorBits[i];
        page.ColorValues[i] = format.colorValues[i];
    }
}

}  // namespace

CADeviceSetupDialog::CADeviceSetupDialog(CAPluginConfigDB* configDB, QWidget* parent)
    : configDB_(configDB), parent_(parent)
{
}

void CADeviceSetupDialog::AddCategory(const char* name)
{
    if (name)
        categories_.emplace_back(name);
}

int CADeviceSetupDialog::DoModal()
{
    Runner runner;
    {
        std::lock_guard lock(runnerLock);
        runner = installed;
    }
    if (!configDB_ || !runner) {
        harness_log(configDB_ ? "device setup: no device setup dialog is installed"
                              : "device setup: no configuration database");
        return DIALOG_FAILED;
    }
    if (runner(*this) != IDOK)
        return IDCANCEL;
    CopyRasterFormats(*configDB_);
    return IDOK;
}

int CADeviceSetupDialog::CopyRasterFormats(CAPluginConfigDB& configDB)
{
    int updated = 0;
    std::string name;
    CAImagerConfig* config = nullptr;
    for (ConfigPosition position = configDB.GetStartImagerPosition(); position != 0;) {
        configDB.GetNextImagerAssoc(position, name, config);
        CAPlugin* plugin = config ? configDB.FindDriver(config->GetPluginName().c_str()) : nullptr;
        if (!plugin || !plugin->IsLoaded()) {
            harness_log("device setup: " + name + ": plug-in \"" + (config ? config->GetPluginName() : "") +
                        "\" is not loaded; its setups keep their raster format");
            continue;
        }
        plugin::rasterFormat format{};
        plugin->WhichRasterFormat(format, config->GetParams().GetData());
        std::string setupName;
        CAImagerSetup* setup = nullptr;
        for (ConfigPosition at = config->GetStartSetupPosition(); at != 0;) {
            config->GetNextSetupAssoc(at, setupName, setup);
            if (setup)
                copy_format(format, setup->page.GetRecord());
        }
        ++updated;
    }
    return updated;
}

CADeviceSetupDialog::Runner CADeviceSetupDialog::SetRunner(Runner runner)
{
    std::lock_guard lock(runnerLock);
    return std::exchange(installed, std::move(runner));
}

}  // namespace vq::harness
