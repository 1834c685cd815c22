#include "harness/setup/device_setup_dialog.h"

#include <algorithm>
#include <mutex>

#include "harness/harness_log.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/setup_names.h"
#include "harness/setup/ui/device_setup_window.h"

namespace vq::harness {

namespace {

std::mutex runnerLock;
CADeviceSetupDialog::Runner installed_runner;

}  // namespace

CADeviceSetupDialog::CADeviceSetupDialog(CAPluginConfigDB* configDB, QWidget* parent)
    : configDB_(configDB), parent_(parent)
{
}

int CADeviceSetupDialog::AddCategory(const char* name)
{
    if (!name || std::find(categories_.begin(), categories_.end(), name) != categories_.end())
        return 0;
    categories_.emplace_back(name);
    return 1;
}

int CADeviceSetupDialog::CleanSetupName(std::string& name, int numeric)
{
    return vq::harness::CleanSetupName(name, numeric);
}

int CADeviceSetupDialog::DoModal()
{
    Runner runner;
    {
        std::lock_guard lock(runnerLock);
        runner = installed_runner;
    }
    if (!configDB_) {
        harness_log("device setup: no configuration database");
        return DIALOG_FAILED;
    }
    if (!runner) {
        CADeviceSetupWindow window(configDB_, categories_, flags_, parent_);
        return window.DoModal();
    }
    if (runner(*this) != IDOK)
        return IDCANCEL;
    CopyRasterFormats(*configDB_);
    return IDOK;
}

int CADeviceSetupDialog::CopyRasterFormats(CAPluginConfigDB& configDB)
{
    return UpdateColorModels(configDB);
}

CADeviceSetupDialog::Runner CADeviceSetupDialog::SetRunner(Runner runner)
{
    std::lock_guard lock(runnerLock);
    return std::exchange(installed_runner, std::move(runner));
}

}  // namespace vq::harness
