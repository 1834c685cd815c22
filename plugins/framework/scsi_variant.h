// What the SCSI plug-ins do differently inside the framework (chosen by the module's
// `scsi` flag, over cdbport): the "General" keys of the SCSI back end, the SCSI printers
// probed at D_INITIALISE, the device name the page opens, and the gripper margin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "devaccess/output_driver.h"
#include "plugins/framework/framework_settings.h"

namespace vq::plugin {

inline constexpr int MAX_SCSI_PRINTERS = 8;
inline constexpr const char* SCSI_PRINTER_FORMAT = "DorvaneScsiPrinter%d";

// The section "General" keys the SCSI back end reads from the page parameters.
struct ScsiSettings {
    uint32_t blockSize = 64 * 1024;
    uint32_t blockCount = 0;
    int32_t fsImageMax = 0;
    int32_t ssImageMax = 0;
    uint32_t logLevel = 0;
    int32_t fastScanOffset = 0;
    int32_t slowScanOffset = 0;
    int32_t feedFudgeFactor = 72;
    int32_t developerMode = 0;
};

// Reads and logs the keys of `file` ("Scsi Block Size" in KB).
ScsiSettings ReadScsiSettings(const std::filesystem::path& file);

// "DorvaneScsiPrinter<n>".
std::string ScsiPrinterName(int number);

// Probes the printers 0 to 7 in order and stops at the first that is absent; logs and
// hands each one found to `found`. The count found.
int ProbeScsiPrinters(const DeviceProbe& present, const std::function<void(int number)>& found);

// The device the page opens: the settings' name only when two or more printers were found.
std::string ScsiDeviceName(int printersFound, std::string_view settingsName);

// The SCSI fields of the page parameters: settings, device name and printer count.
void ApplyScsiFields(const ScsiSettings& settings, const std::string& deviceName, int printersFound,
                     devaccess::PageImageParams* params);

// The gripper margin in pixels: mm / 25.4 * dpi, 0 when negative, down to a multiple of 32.
int32_t GripperMarginPixels(float millimetres, int32_t xResolution);

}  // namespace vq::plugin
