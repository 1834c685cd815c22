// Opening, identifying and closing the recorder, and the driver calls the exports share.
#include "devaccess/cdbport/cdbport.h"
#include "devaccess/cdbport/scsi_state.h"
#include "devaccess/sim/sim_devices.h"
#include "platform/system_error.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace vq::cdbport {

namespace p = vq::platform;

namespace {

// An aborted INQUIRY is asked again a moment later, a few times.
constexpr int kInquiryTries = 3;
constexpr int kInquiryPauseMs = 50;

// The Standard Inquiry at the open: 0 or the last answer's error. Asked once: a recorder
// warming up is waited for by the page that opens it, between its calls, where a cancel
// reaches it; an aborted command may go through the next time.
int32_t ask_standard_inquiry(PluginContext* context, InquiryRequest* request)
{
    int32_t told = 0;
    for (int attempt = 1;; ++attempt) {
        const int32_t r = GetInquiryPage(context, request);
        if (r == 0)
            return 0;
        if (r != told)
            scsi_log(1, "Had trouble reading the Standard Inquiry Page. Error[0x%x]\n", unsigned(r));
        const auto code = static_cast<uint32_t>(r);
        if (code > 0xFFFFF || ((code >> 16) & 0xF) != 0xB || attempt >= kInquiryTries)
            return r;
        told = r;
        std::this_thread::sleep_for(std::chrono::milliseconds(kInquiryPauseMs));
    }
}

std::string local_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
    return text;
}

bool same_letters(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

uint32_t driver_control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* returned)
{
    uint32_t scratch = 0;
    if (!returned)
        returned = &scratch;
    *returned = 0;
    ScsiState& s = state();
    if (!s.recorder)
        return p::ERROR_INVALID_HANDLE;
    return s.recorder->control(code, in, inSize, out, outSize, returned);
}

int32_t single_write(const void* data, uint32_t size, uint32_t steps)
{
    ScsiState& s = state();
    if (!s.recorder)
        return DRV_WRITE_FAULT;
    if (s.singlePending) {  // the last one timed out: it must end before its copy is reused
        if (s.recorder->result(s.singleWrite, nullptr, false) == p::ERROR_IO_INCOMPLETE)
            return SCSI_WRITE_TIMEOUT;
        s.singlePending = false;
    }
    // The write works on a copy: the caller may reuse its buffer as soon as we return.
    s.singleData.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    s.singleWrite.event.reset();
    uint32_t e = s.recorder->write(s.singleData.data(), size, s.singleWrite);
    if (e == p::ERROR_SUCCESS) {
        scsi_log(3, "WriteFile returns TRUE, GLE=%d\n", 0);
        return 0;
    }
    if (e != p::ERROR_IO_PENDING) {
        scsi_log(1, "[cdbport]: Non-pending error: %d\n", int(e));
        return DRV_WRITE_FAULT;
    }
    for (uint32_t i = 0; i < steps; ++i) {
        if (p::wait_for_single_object(s.singleWrite.event, 10) == p::WAIT_OBJECT_0)
            break;
    }
    e = s.recorder->result(s.singleWrite, nullptr, false);
    if (e == p::ERROR_IO_INCOMPLETE) {
        s.singlePending = true;
        return SCSI_WRITE_TIMEOUT;
    }
    if (e != p::ERROR_SUCCESS) {
        scsi_log(1, "[cdbport]: Non-pending error: %d\n", int(e));
        return DRV_WRITE_FAULT;
    }
    return 0;
}

void release_page()
{
    ScsiState& s = state();
    if (!s.page)
        return;
    // Writes still queued must end before their blocks go.
    Page& pg = *s.page;
    if (s.recorder && pg.inFlight && !s.direct) {
        s.recorder->cancel();
        for (uint32_t i = 0; i < pg.inFlight; ++i)
            s.recorder->result(pg.blocks[(pg.oldest + i) % pg.blockCount].overlapped, nullptr, true);
    }
    s.page.reset();
}

}  // namespace vq::cdbport

using namespace vq::cdbport;
namespace p = vq::platform;
namespace d = vq::devaccess;

extern "C" {

int32_t InitDll32(const char* /*libraryPath*/, DriverLogFunction log, uint32_t flags)
{
    ScsiState& s = state();
    s.threshold = flags & 0xF;
    s.log = log;
    // Which recorders are simulated is the registry store's choice; both back ends stand ready.
    vq::devsim::register_simulated_devices();
    p::register_sg_backend();
    return 0;
}

int32_t UnloadDll32()
{
    if (state().recorder || state().warming)
        BIFClose(state().context);
    return 0;
}

int32_t GetFileVersion(uint16_t version[4])
{
    std::memcpy(version, CDBPORT_VERSION, sizeof CDBPORT_VERSION);
    return 0;
}

int32_t EnablePrivateBus(int32_t /*port*/)
{
    return 0;
}

int32_t BIFOpen(PluginContext* context)
{
    ScsiState& s = state();
    std::unique_ptr<p::Device> warming = std::move(s.warming);
    if (s.recorder)  // a page whose close never came
        BIFClose(context);
    d::PageImageParams* params = context ? static_cast<d::PageImageParams*>(context->pluginSlot) : nullptr;
    s.traceMask = params ? params->scsiLogLevel : 0;
    scsi_log(3, "[cdbport]: BIFOpen; ScsiLogLevel: 0x%02X\n", s.traceMask);
    s.context = context;
    std::string folder = context && context->baseFolder ? context->baseFolder : "";
    s.tracePath = folder.empty() ? "Scsi.log" : folder + (folder.back() == '/' ? "" : "/") + "Scsi.log";

    std::string name = "DorvaneScsiPrinter0";
    if (params && d::params_device_name(params->paramsVersion) && params->deviceName[0]) {
        name.assign(params->deviceName, strnlen(params->deviceName, sizeof params->deviceName));
        scsi_log(3, "[cdbport]: Opening device\t\"%s\"\n", name.c_str());
    }
    s.busyRetries = 0;
    s.whiteLines = 0;
    s.whitePending = false;
    s.blockWritten = false;
    s.busySinceMs = 0;
    s.lastWriteMs = tick_ms();
    // Each open identifies its recorder afresh: a family seen before does not stick.
    s.prePress = s.crosfield = s.creo = false;
    s.direct = params && d::params_write_modes(params->paramsVersion) && params->directWrite;

    uint32_t error = 0;
    std::string message;
    const bool askAgain = warming && s.warmingName == name;
    s.recorder = askAgain ? std::move(warming) : p::Device::open(name, &error, &message);
    warming.reset();
    if (!s.recorder) {
        scsi_log(0, "[cdbport]: Trouble opening the SCSI handle\n");
        scsi_log(0, "[ERROR]: %s", message.c_str());
        s.commandBuffer.clear();
        return SCSI_NO_DEVICE;
    }
    if (!askAgain)
        trace(255, "\r\n\r\n====== Scsi.log opened with log level[0x%04x] at: %s\r", s.traceMask,
              local_time().c_str());

    uint32_t version = 0, got = 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_INTERFACE_VERSION, nullptr, 0, &version, 4, &got); e || got < 4) {
        scsi_log(1, "[cdbport]: Failed to get interface version: 0x%08x\n", e);
        version = 0;
    }
    s.interfaceVersion = version;
    scsi_log(3, "Internal Scsi interface version: %d\n", int(version));

    p::IoScsiCapabilities caps{};
    if (uint32_t e = driver_control(p::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps, sizeof caps, &got)) {
        scsi_log(1, "Trouble getting ScsiCapabilites(): %d\n", int(e));
    } else {
        s.caps = caps;
        trace(128, "\r\n *** SCSI Capabilities *** \r\n");
        trace(128, "MaximumTransferLength: 0x%x\r\nMaximumPhysicalPages: %u\r\nAlignmentMask: 0x%x\r\n",
              caps.MaximumTransferLength, caps.MaximumPhysicalPages, caps.AlignmentMask);
        uint8_t inquiry[96] = {};
        InquiryRequest request{0, 0, inquiry, s.direct ? 64u : 96u};
        if (const int32_t r = ask_standard_inquiry(context, &request)) {
            // Without its vendor the recorder's family is unknown, and with it how a page
            // ends on it (the thermal platesetter's end-of-plate block): no page goes. A
            // recorder warming up is asked again and again by its page: told once, and held
            // for the next ask; outside a page (a probe, a command) nobody asks again.
            const auto code = static_cast<uint32_t>(r);
            const bool warmingUp = p::scsi_recorder_warming_up(code);
            if (!warmingUp)
                scsi_log(0, "[cdbport]: The recorder does not answer the Standard Inquiry: it is not opened\n");
            else if (code != s.notReadyTold)
                scsi_log(0, "[cdbport]: The recorder is not ready for its Standard Inquiry (%s): it is not opened\n",
                         p::scsi_failure_words(p::SCSI_ERROR_CHECK | code).c_str());
            s.notReadyTold = warmingUp ? code : 0;
            if (warmingUp && context && context->pageRecord) {
                s.warming = std::move(s.recorder);
                s.warmingName = name;
            }
            s.recorder.reset();
            s.commandBuffer.clear();
            return r;
        }
        s.notReadyTold = 0;
        char vendor[9] = {}, product[17] = {}, revision[5] = {};
        std::memcpy(vendor, inquiry + 8, 8);
        std::memcpy(product, inquiry + 16, 16);
        std::memcpy(revision, inquiry + 32, 4);
        scsi_log(3, "==== Standard Inquiry Page ====\n");
        scsi_log(3, "Device type: %d; Sync: %d; Wide16: %d\n", inquiry[0] & 0x1F, (inquiry[7] >> 4) & 1,
                 (inquiry[7] >> 5) & 1);
        scsi_log(3, "Vendor: %s; Product: %s; Revision: %s\n", vendor, product, revision);
        trace(128, "\r\nVendor: %s; Product: %s; Revision: %s", vendor, product, revision);
        if (std::memcmp(vendor, "PREPRES", 7) == 0) {
            s.prePress = true;
            scsi_log(1, "mizzen device found\n");
        }
        if (same_letters(vendor, "Crosfld", 7) || same_letters(vendor, "FFEI", 4)) {
            s.crosfield = true;
            scsi_log(1, "Crosfield/FFEI device found\n");
        }
        if (same_letters(vendor, "Creo", 4)) {
            s.creo = true;
            scsi_log(1, "Creo lanyard device found\n");
        }
    }
    s.commandBuffer.assign(512, 0);
    return 0;
}

int32_t BIFClose(PluginContext* /*context*/)
{
    ScsiState& s = state();
    scsi_log(3, "[cdbport]: BIFClose\n");
    release_page();
    s.recorder.reset();
    s.warming.reset();
    s.singlePending = false;
    s.commandBuffer.clear();
    s.commandBuffer.shrink_to_fit();
    trace(255, "\r\n\r\n====== Scsi.log closed at: %s", local_time().c_str());
    s.units512 = 0;
    s.params = nullptr;
    return 0;
}

}  // extern "C"
