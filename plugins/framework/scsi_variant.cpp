/*
 * Supplies the SCSI back end's part of the page parameters. ReadScsiSettings loads the keys and
 * ProbeScsiPrinters counts the printers; that count decides in ScsiDeviceName which device is
 * opened, and ApplyScsiFields writes settings, name and count into the record. GripperMarginPixels
 * stands apart and only converts a length.
 */
#include "plugins/framework/scsi_variant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "plugins/framework/debug_log.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_INIT = 1;

int32_t ReadInt(const std::filesystem::path& file, const char* key, int32_t fallback)
{
    return static_cast<int32_t>(platform::get_private_profile_int("General", key, fallback, file));
}

}  // namespace

ScsiSettings ReadScsiSettings(const std::filesystem::path& file)
{
    ScsiSettings s;
    // The key is in KB: the fallback 64 becomes 65536, logged as 0x10000.
    s.blockSize = static_cast<uint32_t>(ReadInt(file, "Scsi Block Size", 64)) * 1024u;
    DebugPrint(LOG_INIT, "SCSI Block Size: 0x%x\r\n", s.blockSize);
    s.blockCount = static_cast<uint32_t>(ReadInt(file, "Scsi Blocks", 0));
    DebugPrint(LOG_INIT, "Number of SCSI Blocks: %d\r\n", static_cast<int>(s.blockCount));
    s.fsImageMax = ReadInt(file, "Fast Scan Image Max", 0);
    DebugPrint(LOG_INIT, "FSImageMax: %d\r\n", s.fsImageMax);
    s.ssImageMax = ReadInt(file, "Slow Scan Image Max", 0);
    DebugPrint(LOG_INIT, "SSImageMax: %d\r\n", s.ssImageMax);
    s.logLevel = static_cast<uint32_t>(ReadInt(file, "Scsi Log Level", 0));
    DebugPrint(LOG_INIT, "SCSI Log Level: 0x%02x\r\n", s.logLevel);
    s.fastScanOffset = ReadInt(file, "Fast Scan Offset", 0);
    DebugPrint(LOG_INIT, "Fast Scan Offset: %d\r\n", s.fastScanOffset);
    s.slowScanOffset = ReadInt(file, "Slow Scan Offset", 0);
    DebugPrint(LOG_INIT, "Slow Scan Offset: %d\r\n", s.slowScanOffset);
    s.feedFudgeFactor = ReadInt(file, "Feed Fudge Factor", 72);
    DebugPrint(LOG_INIT, "Feed Fudge Factor: %d\r\n", s.feedFudgeFactor);
    s.developerMode = ReadInt(file, "Developer Mode", 0);
    DebugPrint(LOG_INIT, "Developer Mode: %d\r\n", s.developerMode);
    return s;
}

std::string ScsiPrinterName(int number)
{
    char name[32];
    // The buffer holds the longest result: 18 letters, up to 11 characters for the number and the
    // terminator make 30.
    std::snprintf(name, sizeof name, SCSI_PRINTER_FORMAT, number);
    return name;
}

// Numbers must run without a gap: with printers 0, 1 and 3 present the count is 2 and 3 is never
// asked for. `found` may be empty, and is called during the probe, before the count is known.
int ProbeScsiPrinters(const DeviceProbe& present, const std::function<void(int number)>& found)
{
    int count = 0;
    for (int number = 0; number < MAX_SCSI_PRINTERS; ++number) {
        const std::string name = ScsiPrinterName(number);
        if (!present(name))
            break;
        DebugPrint(0, "Found Scsi Printer(%s)\r\n", name.c_str());
        ++count;
        if (found)
            found(number);
    }
    return count;
}

std::string ScsiDeviceName(int printersFound, std::string_view settingsName)
{
    // The view may span a whole fixed-size field, so it is cut at the first zero byte; without
    // one, find returns npos and the whole view is kept.
    const std::string_view name = settingsName.substr(0, settingsName.find('\0'));
    // With fewer than two printers, or an empty name in the settings, the page opens printer 0. A
    // chosen name is cut to 31 characters.
    return printersFound >= 2 && !name.empty() ? std::string(name.substr(0, 31)) : ScsiPrinterName(0);
}

void ApplyScsiFields(const ScsiSettings& settings, const std::string& deviceName, int printersFound,
                     devaccess::PageImageParams* params)
{
    params->scsiBlockSize = settings.blockSize;
    params->scsiBlockCount = settings.blockCount;
    params->fsImageMax = settings.fsImageMax;
    params->ssImageMax = settings.ssImageMax;
    params->scsiLogLevel = settings.logLevel;
    params->fastScanOffset = settings.fastScanOffset;
    params->slowScanOffset = settings.slowScanOffset;
    params->feedFudgeFactor = settings.feedFudgeFactor;
    params->developerMode = settings.developerMode;
    params->scsiDeviceCount = printersFound;
    // Clearing the whole field removes the rest of a longer earlier name, and copying at most its
    // size less one leaves the last byte as terminator.
    std::memset(params->deviceName, 0, sizeof params->deviceName);
    std::memcpy(params->deviceName, deviceName.data(), std::min(deviceName.size(), sizeof params->deviceName - 1));
    // A record that already has a version keeps its version, revision and size; the other fields
    // above are overwritten either way.
    if (params->paramsVersion == 0) {
        // The record BIFOpen reads before the page's own parameters are computed.
        params->paramsVersion = devaccess::PARAMS_VERSION;
        params->paramsRevision = devaccess::PARAMS_REVISION;
        params->recordSize = sizeof *params;
    }
}

int32_t GripperMarginPixels(float millimetres, int32_t xResolution)
{
    // Written as a negated comparison so that a NaN is refused too; `millimetres <= 0` would let
    // it through.
    if (!(millimetres > 0.0f) || xResolution <= 0)
        return 0;
    const double pixels = std::floor(static_cast<double>(millimetres) / 25.4 * xResolution);
    // Tested before the cast, because converting a double beyond the int32_t range is undefined;
    // such a margin counts as none.
    if (pixels > 1e9)
        return 0;
    // Clearing the low five bits rounds down to a multiple of 32: 10 mm at 2400 dpi is 944 pixels,
    // which becomes 928.
    const int32_t g = static_cast<int32_t>(pixels) & ~31;
    DebugPrint(2, "Using GripperMargin of %d mm (%d) pixels\r\n", static_cast<int>(millimetres), g);
    return g;
}

}  // namespace vq::plugin
