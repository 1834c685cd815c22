// The framework's process-wide state. The harness calls one plug-in's PLUGIN under that
// plug-in's lock, so the state is only touched inside PLUGIN and needs no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/framework/device_library.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_settings.h"
#include "plugins/framework/message_text.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::plugin {

struct FrameworkState {
    bool logPathSet = false;
    MessageText* hostText = nullptr;

    // Initialisation: the settings file's framework keys, the boards found and the
    // device-access library (which stays loaded once bound).
    FrameworkSettings frameworkSettings{};
    BoardList boards{};
    std::shared_ptr<DeviceLibrary> library;
    // The SCSI variant: the back end's keys and the printers found.
    ScsiSettings scsiSettings{};
    int32_t scsiPrinters = 0;
    std::string scsiDevice;         // the printer the page opens

    // Device types.
    uint32_t nextType = 0;          // next index of the enumeration
    int32_t currentType = -1;       // last type answered (selector 104)
    deviceCapabilities selected{};
    bool deviceSelected = false;
    bool centringAsked = false;     // the host asked about 102: centring margins on

    // Errors.
    uint32_t lastError = 0;         // class << 24 | number
    uint64_t lastErrorMs = 0;
    std::string lastErrorText;      // the device's own words for lastError, else empty
    bool lastErrorLogged = false;   // its long text went to the log once
    uint32_t firstStatus = 0;       // status word of the page's first report
    uint32_t waitingFor = 0;        // the warning a SCSI page waits on, told the host once
    // A SCSI open waiting for its recorder to warm up: asked again between the page's
    // calls (where a cancel reaches it) until the family's wait is over.
    bool openWaiting = false;
    uint64_t openWaitSinceMs = 0;
    uint64_t openNextMs = 0;
    bool openForEndJob = false;     // the open of the job's end, else of a page
    bool openWaitReported = false;  // the last report was that wait's warning
    RecorderBusy rasterBusy;        // a SCSI recorder answering BUSY to the page's raster
    uint64_t lastProgressMs = 0;
    bool progressSent = false;

    // Media footage the device reported, in tenths of an inch.
    bool footageKnown = false;
    int32_t supplyTenths = 0;
    int32_t takeupTenths = 0;

    // Page.
    int32_t outputState = OUTPUT_DONE;
    PageRecord page{};
    std::vector<uint8_t> settings;  // the page's settings copy
    bool jobStartSent = false;
    bool pageAborted = false;
    uint64_t abortStartMs = 0;
    devaccess::PageImageParams imageParams{};  // the page's, for DriverStartPage
    uint32_t pluginWords[2] = {};
    // The module's own negation of the page, ORed with the page's by the device library.
    uint32_t pluginNegate = 0;
    int32_t linesInCardOrder = 0;   // the page's lines turned into the card's byte order   // the module's words, carried in every page's parameters
    uint32_t board = 0;             // index into the board list
    bool printStarted = false;      // the page reached OUTPUT_STARTED
};

FrameworkState& Framework();
// Frees what the state holds and starts afresh (D_SHUTDOWN leaves it so).
void ResetFramework();

// Status words of the context.
inline constexpr uint32_t STATUS_SEVERE = 0x3FFE;
inline constexpr uint32_t STATUS_WARNING = 0x0FFE;
inline constexpr uint32_t STATUS_WAIT = 0x2FFE;

}  // namespace vq::plugin
