/*
 * Runs the Screen FT-R recorders through functions looked up in the cdbport library. ProbeRecorder
 * stores a recorder's vendor pages; OpenDevice binds the functions and, unless the host centres
 * pages, takes the print mutex. For each page InitDeviceSetupFSM resets the set-up machine, and
 * ServiceDeviceSetupFSM then reads, checks and writes one group of mode pages per call. The
 * start-page and abort machines also advance one step per call. They share the state in Machines()
 * and the pointers in gBound, so a command sent before binding returns DRV_NO_LIBRARY.
 */
#include "plugins/devices/wherry/wherry_machines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"
#include "platform/scsi_generic.h"
#include "platform/system_error.h"
#include "plugins/devices/wherry/wherry_errors.h"
#include "plugins/devices/wherry/wherry_settings.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::wherry {

namespace {

using namespace vq::plugin;

constexpr uint32_t LOG_MACHINE = 2;
constexpr uint32_t MENU_DEVELOPER_PARAMS = 35;

using GetInquiryPageFn = int32_t (*)(PluginContext* context, cdbport::InquiryRequest* request);
using GetModePageFn = int32_t (*)(uint8_t pageCode, uint8_t* buffer, uint32_t size);
using SelectModePageFn = int32_t (*)(const uint8_t* page, uint32_t length);
using IoctlFn = int32_t (*)(PluginContext* context, uint32_t code);
using AbortPendingFn = int32_t (*)(PluginContext* context);

// The cdbport exports the page binds; any missing is reported as no library.
struct Bindings {
    GetInquiryPageFn inquiry = nullptr;
    GetModePageFn getMode = nullptr;
    SelectModePageFn selectMode = nullptr;
    IoctlFn ioctl = nullptr;
    AbortPendingFn abortPending = nullptr;
    devaccess::BIFOpenFn open = nullptr;
    devaccess::BIFCloseFn close = nullptr;
};
// ProbeRecorder, OpenDevice and DoMenuOption each fill just the pointers they need and leave the
// others as they were. The helpers below therefore test their pointer for null before each call.
Bindings gBound;

void* Export(const char* name)
{
    // Null both when no library is loaded and when the library lacks the name, so callers handle
    // the two alike.
    const FrameworkState& state = Framework();
    return state.library ? state.library->Function<void*>(name) : nullptr;
}

template <class Fn>
Fn Bound(const char* name)
{
    return reinterpret_cast<Fn>(Export(name));
}

// Only tests that the names exist and stores nothing; the caller still has to bind the pointers it
// will use.
bool AllBound(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!Export(name))
            return false;
    return true;
}

std::string FieldText(const char* field, size_t size)
{
    // The settings are fixed-size character fields; strnlen stops at the field's end, so a field
    // filled to its last byte without a terminator is still read within bounds.
    return std::string(field, strnlen(field, size));
}

uint16_t Tenths(float millimetres)
{
    // The fraction is cut, not rounded: 12.34 mm gives 123. The clamp keeps the value within 16
    // bits, as converting a float outside that range is undefined: -1.0 gives 0 and 7000.0 gives
    // 65535.
    return static_cast<uint16_t>(std::clamp(millimetres * 10.0f, 0.0f, 65535.0f));
}

// Reads the recorder's vendor pages into its slot; 0 or the command's error.
int32_t ReadVendorData(PluginContext* context, VendorData* data)
{
    if (!gBound.inquiry)
        return static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
    // The standard inquiry comes first and only its result is used: if it fails, no vendor page is
    // asked for.
    uint8_t standard[96] = {};
    cdbport::InquiryRequest request{0, 0, standard, sizeof standard};
    int32_t result = gBound.inquiry(context, &request);
    struct Page {
        uint8_t code;
        uint8_t* into;
    };
    for (const Page page : {Page{0xC0, data->c0.data()}, Page{0xC1, data->c1.data()}, Page{0xC7, data->c7.data()}}) {
        // The first failure ends the round, and its code is what the caller gets. Pages after it
        // keep what they held before, so data can be partly filled when the result is not 0.
        if (result != 0)
            break;
        cdbport::InquiryRequest vendor{page.code, 1, page.into, VENDOR_PAGE_SIZE};
        result = gBound.inquiry(context, &vendor);
    }
    if (result == 0)
        DebugPrint(1, "FT-R installed firmware versions: %s\n", FirmwareVersions(*data).c_str());
    DebugPrint(1, "GetSdpInqData() returns 0x%x, punchState(%d)\n", static_cast<unsigned>(result),
               PunchInstalled(*data) ? 1 : 0);
    return result;
}

int32_t ReadPage(uint8_t code, std::array<uint8_t, MODE_PAGE_SIZE>* page)
{
    return gBound.getMode ? gBound.getMode(code, page->data(), MODE_PAGE_SIZE)
                          : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
}

// cdbport's mode header announces an 8-byte block descriptor: one (all zero) goes ahead
// of the page, or the recorder would take the page's first bytes for it.
int32_t WritePage(const std::vector<uint8_t>& page)
{
    if (!gBound.selectMode)
        return static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
    // A 120-byte page thus goes out as 128 bytes: eight zeros, then the page.
    std::vector<uint8_t> list(8, 0);
    list.insert(list.end(), page.begin(), page.end());
    return gBound.selectMode(list.data(), static_cast<uint32_t>(list.size()));
}

int32_t Control(PluginContext* context, uint32_t code)
{
    return gBound.ioctl ? gBound.ioctl(context, code) : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
}

void LogHdCondition(const HdCondition& hd)
{
    DebugPrint(1, "Number of HD: %d\n", hd.disks);
    DebugPrint(1, "Number of images left: %d\n", hd.imagesLeft);
    DebugPrint(1, "Available capacity: %d MB (%lu bytes)\n", static_cast<int>(hd.freeBytes / (1024 * 1024)),
               static_cast<unsigned long>(hd.freeBytes));
}

int RecorderIndex(const WherrySettings& s)
{
    // Compares the DriverName setting with the name of every possible slot, not just of the
    // recorders that were found. -1 means no match: OpenDevice refuses it, while the set-up steps
    // fall back to slot 0.
    const std::string name = FieldText(s.DriverName, sizeof s.DriverName);
    for (int i = 0; i < MAX_SCSI_PRINTERS; ++i)
        if (strcasecmp(name.c_str(), ScsiPrinterName(i).c_str()) == 0)
            return i;
    return -1;
}

// One step of the set-up: 0 to go on, else the class 0 error that stops it.
int32_t RunSetupStep(PluginContext* context, WherryMachines& m)
{
    FrameworkState& state = Framework();
    const WherrySettings s = PageSettings();
    std::array<uint8_t, MODE_PAGE_SIZE> page{};
    // Apart from SDS_BEGIN, which can repeat, a step names its successor before its own work, so
    // an early return still moves the machine on. When an error is returned, ServiceDeviceSetupFSM
    // overwrites that successor with SDS_FAILED.
    switch (m.setupStep) {
    case SDS_BEGIN: {
        // For a host that centres pages OpenDevice does not take the mutex, so it is taken here
        // for the page. When that fails, setupStep stays at SDS_BEGIN and 0 is returned, which
        // makes the machine wait without reporting an error.
        if (state.centringAsked && !m.mutexHeld) {
            // Another holder: the next call tries again.
            if (TakePrintMutex() != 0)
                return 0;
        }
        // A failed begin is tried once more, and only the second result counts.
        int32_t result = Control(context, platform::SCSI_IOCTL_SEQUENCE_BEGIN);
        if (result != 0)
            result = Control(context, platform::SCSI_IOCTL_SEQUENCE_BEGIN);
        m.setupStep = SDS_TEST_UNIT_READY;
        return result;
    }
    case SDS_IDLE:
        m.setupStep = SDS_BEGIN;
        return 0;
    case SDS_TEST_UNIT_READY: {
        const int32_t result = Control(context, platform::SCSI_IOCTL_TEST_UNIT_READY);
        DebugPrint(LOG_MACHINE, "Test Unit Ready returns: 0x%08x\n", static_cast<unsigned>(result));
        m.setupStep = SDS_VENDOR_DATA;
        return result;
    }
    case SDS_VENDOR_DATA: {
        // An unknown recorder name gives -1, which would be a bad index, so slot 0 is used. The
        // punch step picks its slot the same way and must, since it reads what is stored here.
        const int recorder = std::max(0, RecorderIndex(s));
        m.setupStep = SDS_HD_CONDITION;
        return ReadVendorData(context, &m.vendor[static_cast<size_t>(recorder)]);
    }
    case SDS_HD_CONDITION: {
        m.setupStep = SDS_INITIAL_SETUP;
        // Cleared before the read, so the next step cannot decide on the image count of an earlier
        // page.
        m.hd = HdCondition{};
        if (const int32_t result = ReadPage(0x26, &page); result != 0)
            return result;
        ReadHdCondition(page, &m.hd);
        LogHdCondition(m.hd);
        return 0;
    }
    case SDS_INITIAL_SETUP: {
        m.setupStep = SDS_PUNCH;
        if (const int32_t result = ReadPage(0x22, &page); result != 0)
            return result;
        InitialSetup recorder;
        ReadInitialSetup(page, &recorder);
        const uint8_t position = PositionCode(FieldText(s.PosMode, sizeof s.PosMode));
        const uint16_t blank = Tenths(s.BlankSize);
        // The page is written only when something differs. Both sides are in tenths of a
        // millimetre: a BlankSize of 25.0 matches a recorder value of 250.
        if (position == recorder.position && blank == recorder.blank) {
            DebugPrint(LOG_MACHINE, "Positioning/Blank Size not changed!\n");
            return 0;
        }
        // Changed values are not written while images wait on the recorder's disk. The step ends
        // with ERR_DEFAULT_PAGE_WAIT, which IsWarning counts as a warning and not as severe.
        if (m.hd.imagesLeft > 0) {
            DebugPrint(LOG_MACHINE, "Cannot issue InitialSetupPage with images on HD\n");
            return static_cast<int32_t>(ERR_DEFAULT_PAGE_WAIT);
        }
        DebugPrint(LOG_MACHINE, "New positioning mode(%d), BlankSize(%d) (0.1mm)\n", position, blank);
        return WritePage(InitialSetupPage(position, blank));
    }
    case SDS_PUNCH: {
        m.setupStep = SDS_MATERIAL;
        if (const int32_t result = ReadPage(0x24, &page); result != 0)
            return result;
        const int recorder = std::max(0, RecorderIndex(s));
        // Without a punch unit nothing is written. The answer comes from the vendor pages, so
        // SDS_VENDOR_DATA has to run before this step.
        if (!PunchInstalled(m.vendor[static_cast<size_t>(recorder)]))
            return 0;
        PunchParameters current;
        ReadPunchParameters(page, &current);
        const std::string mode = FieldText(s.ScreenPunchMode, sizeof s.ScreenPunchMode);
        const uint8_t code = PunchCode(mode);
        DebugPrint(LOG_MACHINE, "PunchMode(%s) is: %d\n", mode.c_str(), code);
        // The margins just read from the recorder go in as well, because codes other than 1 send
        // them back unchanged.
        const PunchDecision decision = DecidePunch(code, s.ScreenImageMargin, s.ScreenPunchMargin, current);
        if (decision.error != 0)
            return static_cast<int32_t>(decision.error);
        const int32_t result = WritePage(decision.page);
        DebugPrint(LOG_MACHINE, "Issuing punches returned: 0x%08X\n", static_cast<unsigned>(result));
        return result;
    }
    case SDS_MATERIAL: {
        m.setupStep = SDS_OUTPUT;
        if (const int32_t result = ReadPage(0x23, &page); result != 0)
            return result;
        ReadMaterialParameters(page, &m.material);
        // This step needs two pages: the material page for the plate size, and the recorder's
        // output page for its own burn-out and cut line values. The second is kept in m, since
        // SDS_OUTPUT looks at it again.
        if (const int32_t result = ReadPage(0x21, &page); result != 0)
            return result;
        ReadOutputParameters(page, &m.recorderOutput);
        DimensionCheck check;
        check.xResolution = state.page.XResolution;
        check.yResolution = state.page.YResolution;
        // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295 pixels
        // and fail as too large.
        check.pw = static_cast<uint32_t>(std::max(0, state.imageParams.pw));
        check.ph = static_cast<uint32_t>(std::max(0, state.imageParams.ph));
        check.burnout = BurnoutCode(FieldText(s.ScreenBurnoutMode, sizeof s.ScreenBurnoutMode));
        check.cutlineCode = CutlineCode(FieldText(s.ScreenCutlineMode, sizeof s.ScreenCutlineMode));
        // Each edge is cut to whole millimetres first: 12.7 and 8.9 give 120 + 80 = 200 tenths.
        // SDS_OUTPUT cuts them the same way, so the length checked here agrees with the edges sent
        // there; change both together.
        check.ripEdges = static_cast<uint16_t>((Tenths(std::trunc(s.ScreenbolLeadingEdge)) +
                                                Tenths(std::trunc(s.ScreenbolTrailingEdge))));
        check.cutlineLength = Tenths(s.ScreenclLength);
        const DimensionResult r = CheckDimensions(check, m.material, m.recorderOutput);
        DebugPrint(LOG_MACHINE, "burnoutAdj(%d) cutlineAdj(%d)\n", r.burnoutAdjust, r.cutlineAdjust);
        DebugPrint(LOG_MACHINE, "Checking page dimensions: Page(%d x %d) v, Engine Max(%d x %d)\n",
                   static_cast<int>(check.pw), static_cast<int>(check.ph), static_cast<int>(r.maxWidth),
                   static_cast<int>(r.maxLength));
        if (r.error == ERR_PAGE_TOO_WIDE)
            DebugPrint(LOG_MACHINE, "Page width %d (pixels) greater than engine max %d\n", static_cast<int>(check.pw),
                       static_cast<int>(r.maxWidth));
        else if (r.error == ERR_PAGE_TOO_LONG)
            DebugPrint(LOG_MACHINE, "Page length %d (0.1mm) greater than engine max %d\n",
                       static_cast<int>(check.ph), static_cast<int>(r.maxLength));
        // A page larger than the plate would be imaged cut off: it fails instead.
        return static_cast<int32_t>(r.error);
    }
    case SDS_OUTPUT: {
        m.setupStep = SDS_READY;
        OutputRequest request;
        request.xResolution = state.page.XResolution;
        request.pw = static_cast<uint32_t>(std::max(0, state.imageParams.pw));
        request.ph = static_cast<uint32_t>(std::max(0, state.imageParams.ph));
        request.discharge = DischargeCode(FieldText(s.DischargeMode, sizeof s.DischargeMode));
        const std::string burnout = FieldText(s.ScreenBurnoutMode, sizeof s.ScreenBurnoutMode);
        const std::string cutline = FieldText(s.ScreenCutlineMode, sizeof s.ScreenCutlineMode);
        request.burnout = BurnoutCode(burnout);
        request.cutlineCode = CutlineCode(cutline);
        request.leadingEdge = Tenths(std::trunc(s.ScreenbolLeadingEdge));
        request.trailingEdge = Tenths(std::trunc(s.ScreenbolTrailingEdge));
        request.cutlineLength = Tenths(s.ScreenclLength);
        DebugPrint(LOG_MACHINE, "Discharge(%d)\n", request.discharge);
        DebugPrint(LOG_MACHINE, "BurnoutMode(%s) is: %d; le(%d) te(%d)\n", burnout.c_str(), request.burnout,
                   request.leadingEdge, request.trailingEdge);
        const std::vector<uint8_t> out = OutputPage(request);
        // The space is read back from the finished page, high byte first, so the log shows what is
        // sent: code 2 logs 65535.
        DebugPrint(LOG_MACHINE, "cutlineMode(%s) is: %d; space(%d)\n", cutline.c_str(), request.cutlineCode,
                   (out[76] << 8) | out[77]);
        // Only a log line: the page is written all the same. It applies when the burn-out code is
        // 0 and the recorder's own burn-out setting is on.
        if (request.burnout == 0 && RecorderBurnout(m.recorderOutput) && request.cutlineCode == 1)
            DebugPrint(LOG_MACHINE, "Warning: Burnout enabled -- cutline ignored\n");
        return WritePage(out);
    }
    default:
        return 0;
    }
}

const char* WaitText(uint32_t result)
{
    switch (result) {
    case platform::WAIT_OBJECT_0: return "WAIT_OBJECT_0";
    case platform::WAIT_ABANDONED: return "WAIT_ABANDONED";
    case platform::WAIT_TIMEOUT: return "WAIT_TIMEOUT";
    default: return "Unknown return value";
    }
}

bool IsWarning(uint32_t number)
{
    // The number is split by digits: category in bits 20 to 23, sense key in 16 to 19, additional
    // code in 8 to 15, qualifier in 0 to 7. 0x0980FF is category 0, key 9, code 0x80, qualifier
    // 0xFF.
    const uint32_t category = (number >> 20) & 0xF;
    if (category == 0 || category == 5) {
        const uint32_t code = category == 5 ? number & ~0x100000u : number;
        const uint32_t key = (code >> 16) & 0xF, asc = (code >> 8) & 0xFF, ascq = code & 0xFF;
        // In SCSI, key 2 means not ready and key 6 unit attention, conditions that can pass
        // without a fault, so they are warnings whatever code follows: 0x023A00 is one, while
        // 0x040880 with key 4 is severe.
        if (key == 2 || key == 6)
            return true;
        // Key 9 is left to the vendor by the SCSI standard, so only these three qualifiers under
        // code 0x80 are warnings; 0x099080 has code 0x90 and is severe.
        if (key == 9)
            return asc == 0x80 && (ascq == 0x83 || ascq == 0x93 || ascq == 0xFF);
        return number == 0x60010;
    }
    if (category == 3)
        return number == 0x300011 || number == 0x30001D;
    if (category == 6)
        return number == 0x600005 || number == ERR_DEFAULT_PAGE_WAIT;
    return false;
}

int Report(PluginContext* context, uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass == 0) {
        DebugPrint(1, "Handling ET_PLUGIN: %x\n", number);
        DebugPrint(1, "[errCode(0x%08x)]: bDE(%d) sK(0x%02x) aSC(0x%02x) aSCQ(0x%02x)\n", number, (number >> 20) & 0xF,
                   (number >> 16) & 0xF, (number >> 8) & 0xFF, number & 0xFF);
    } else if (errorClass == 6) {
        DebugPrint(1, "Handling ET_VERROR: %x\n", number);
    } else if (errorClass == 192) {
        DebugPrint(1, "Driver generated error code[0x%08x]\n", number);
    }
    // Folds the framework's answer into what the state machines return: -1 when it is negative,
    // otherwise 0, so a reported error does not by itself stop the caller.
    return ReportPluginError(context, errorClass, number, origin) < 0 ? -1 : 0;
}

}  // namespace

WherryMachines& Machines()
{
    // Created on first use and shared by every function here; it keeps its contents from page to
    // page until PluginInitialise resets it.
    static WherryMachines machines;
    return machines;
}

uint32_t TakePrintMutex()
{
    WherryMachines& m = Machines();
    // A second call while the mutex is held neither waits nor locks again, so a single
    // ReleasePrintMutex is enough however often this was called.
    if (m.mutexHeld)
        return 0;
    // The object is kept after a failed wait, so the next try waits on it again without creating
    // it anew.
    if (!m.mutex) {
        m.mutex = platform::NamedMutex::create(PRINT_MUTEX_NAME, false);
        if (!m.mutex)
            return ERR_MUTEX_CREATE;
    }
    const uint32_t result = m.mutex->wait(PRINT_MUTEX_WAIT_MS);
    DebugPrint(1, "Return of WFSO on mutex(%d,%s)\n", static_cast<int>(result), WaitText(result));
    // WAIT_ABANDONED also counts as taken: the wait hands over ownership when the earlier holder
    // ended without releasing. Treating it as a failure would leave the mutex locked with nobody
    // to release it.
    m.mutexHeld = result == platform::WAIT_OBJECT_0 || result == platform::WAIT_ABANDONED;
    return m.mutexHeld ? 0u : static_cast<uint32_t>(ERR_MUTEX_ACQUIRE);
}

void ReleasePrintMutex()
{
    WherryMachines& m = Machines();
    // Without a mutex object there is nothing to do, which lets close, shutdown and initialise all
    // call this in any order.
    if (!m.mutex)
        return;
    DebugPrint(1, "Go ReleaseEmMutex!\n");
    uint32_t error = 0;
    if (m.mutexHeld && !m.mutex->release(&error))
        DebugPrint(1, "ReleaseMutex fails with error: 0x%x\n", error);
    // The flag is cleared and the object dropped even when the release fails, so the next
    // TakePrintMutex starts with a new object.
    m.mutexHeld = false;
    m.mutex.reset();
}

void ErrorCleared(PluginContext*)
{
    // Such a host takes the mutex again at SDS_BEGIN of its next page. Otherwise OpenDevice took
    // it for the whole session, and giving it up here would leave the following pages unguarded.
    if (Framework().centringAsked)
        ReleasePrintMutex();
}

PunchDecision DecidePunch(uint8_t code, float imageMargin, float punchMargin, const PunchParameters& recorder)
{
    PunchDecision d;
    // Starts from the recorder's own margins, so with a code other than 1 the page changes the
    // mode and repeats those margins: 120 and 700 go back as 120 and 700.
    uint16_t image = recorder.imageMargin, punch = recorder.punchMargin;
    if (code == 1) {
        const float punchTenths = punchMargin * 10.0f, imageTenths = imageMargin * 10.0f;
        // The limits are in tenths of a millimetre: 49.9 mm is 499 and refused, 50.0 mm is 500 and
        // accepted. At the upper end 999.0 mm is 9990 and still accepted.
        if (punchTenths < 500.0f) {
            DebugPrint(LOG_MACHINE, "Warning: Punch Margin must be at least 50.0 mm\n");
            d.error = ERR_PUNCH_MARGIN_SMALL;
            return d;
        }
        if (punchTenths > 9990.0f) {
            DebugPrint(LOG_MACHINE, "Warning: Punch Margin must be less than 999.0 mm\n");
            d.error = ERR_PUNCH_MARGIN_LARGE;
            return d;
        }
        // A negative margin ends with the same error as one that is too large; it must not reach
        // the cast below, where a negative float does not fit an unsigned type. 999.2 mm gives
        // 9992 and is refused.
        if (imageTenths > 9991.0f || imageTenths < 0.0f) {
            DebugPrint(LOG_MACHINE, "Warning: Image Margin must be less than 999.0 mm\n");
            d.error = ERR_IMAGE_MARGIN_LARGE;
            return d;
        }
        // The image margin is cut and the punch margin rounded: 10.07 mm is sent as 100, but 60.07
        // mm as 601.
        image = static_cast<uint16_t>(imageTenths);
        punch = static_cast<uint16_t>(std::lround(punchTenths));
    }
    d.page = PunchPage(code, image, punch);
    return d;
}

void PluginInitialise(PluginContext*)
{
    WherryMachines& m = Machines();
    const int recorders = Framework().scsiPrinters;
    // The vendor pages stored by ProbeRecorder are carried over the reset, because the punch check
    // below and the set-up steps depend on them.
    std::array<VendorData, 8> vendor = m.vendor;
    // Must come before the state is overwritten: afterwards mutexHeld would be false and the mutex
    // object gone, with no proper release.
    ReleasePrintMutex();
    m = WherryMachines{};
    m.vendor = vendor;
    m.recorders = recorders;
    SetRecorderCount(recorders);
    // The punch settings are hidden only if the single recorder has no punch unit. With several
    // recorders they stay visible, as the check looks at slot 0 alone.
    SetPunchHidden(recorders == 1 && !PunchInstalled(m.vendor[0]));
}

void ProbeRecorder(void*, PluginContext* context, int number)
{
    gBound.open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    gBound.close = Bound<devaccess::BIFCloseFn>("BIFClose");
    gBound.inquiry = Bound<GetInquiryPageFn>("GetInquiryPage");
    if (!gBound.open || !gBound.close || !gBound.inquiry) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return;
    }
    // The number becomes both a name and an index into the vendor slots, so it is checked before
    // either use.
    if (number < 0 || number >= MAX_SCSI_PRINTERS)
        return;
    devaccess::PageImageParams& params = Framework().imageParams;
    const std::string name = ScsiPrinterName(number);
    // The field is cleared and at most its size less one is copied, so the name stays terminated
    // even when it is cut. It is set before the open, which takes no name of its own.
    std::memset(params.deviceName, 0, sizeof params.deviceName);
    std::memcpy(params.deviceName, name.data(), std::min(name.size(), sizeof params.deviceName - 1));
    // A recorder that does not open is passed over without a report, and its slot keeps what it
    // held.
    if (gBound.open(context) != 0)
        return;
    // Emptied before reading, so a read that breaks off halfway leaves zeros and not pages from an
    // earlier probe.
    Machines().vendor[static_cast<size_t>(number)] = VendorData{};
    ReadVendorData(context, &Machines().vendor[static_cast<size_t>(number)]);
    gBound.close(context);
}

int OpenDevice(void*, PluginContext* context, const devaccess::BoardEntry*)
{
    // The whole list must be present, including names that are not bound here, so a library that
    // lacks one of them is refused at open and not in the middle of a page.
    const bool bound =
        AllBound({"IssueRecorderSetup", "IssueLineworkImageDetails", "GetModePage", "GetScannerStatus",
                  "GetRecorderCapabilities", "AbortDownload", "GetJobStatus", "SetSupplyCassetteDetails",
                  "GetInquiryPage", "IssueScsiClassIoctl", "SelectModePage", "AbortPendingIO"});
    gBound.inquiry = Bound<GetInquiryPageFn>("GetInquiryPage");
    gBound.getMode = Bound<GetModePageFn>("GetModePage");
    gBound.selectMode = Bound<SelectModePageFn>("SelectModePage");
    gBound.ioctl = Bound<IoctlFn>("IssueScsiClassIoctl");
    gBound.abortPending = Bound<AbortPendingFn>("AbortPendingIO");
    // A DriverName that matches no recorder slot is reported with the same no-library error as a
    // missing function.
    if (!bound || RecorderIndex(PageSettings()) < 0) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return -1;
    }
    // Held from here until the device closes. A host that centres pages takes it later, in the
    // first set-up step of each page.
    if (!Framework().centringAsked) {
        if (const uint32_t error = TakePrintMutex(); error != 0) {
            Report(context, 0, error, ORIGIN_FRAMEWORK);
            return -1;
        }
    }
    return 0;
}

void ResetDevice() {}

void CloseDevice(PluginContext*)
{
    ReleasePrintMutex();
}

void PluginShutdown(PluginContext*)
{
    // After CloseDevice this finds no mutex and returns at once; it matters when shutdown comes
    // with the device still open.
    ReleasePrintMutex();
}

int InitDeviceSetupFSM(PluginContext* context)
{
    FrameworkState& state = Framework();
    WherryMachines& m = Machines();
    const PageRecord& page = state.page;
    // Only a page with an image starts the machines: set-up goes back to its first step and the
    // start-page machine to step 1. The two cases below leave both where they were and only set
    // outputState.
    if (page.ImageHeight > 0) {
        m.setupStep = SDS_BEGIN;
        m.startStep = 1;
        state.outputState = OUTPUT_IDLE;
        return 0;
    }
    if (page.PrePageFeed != 0 || page.PostPageFeed != 0) {
        DebugPrint(LOG_MACHINE, "Advance and pre and post feed not supported on the FT-R\n");
        state.outputState = OUTPUT_WEIRD_FEED_STATE;
        return 0;
    }
    // Nothing to image and nothing to feed: the page ends without a command.
    if (context)
        context->busy = 0;
    state.outputState = OUTPUT_DONE;
    return 0;
}

// Returns 1 once the set-up is complete, 0 to be called again or after a reported failure, and -1
// when the report itself comes back negative.
int ServiceDeviceSetupFSM(PluginContext* context)
{
    WherryMachines& m = Machines();
    if (m.setupStep == SDS_READY)
        return 1;
    // A failure stays until InitDeviceSetupFSM starts the next page; returning 0 without another
    // report keeps one error from being reported on every call.
    if (m.setupStep == SDS_FAILED)
        return 0;
    // Remembered because RunSetupStep moves setupStep on, while the log below has to name the step
    // that failed.
    const int step = m.setupStep;
    if (step < SDS_BEGIN || step > SDS_READY) {
        m.setupStep = SDS_FAILED;
        return Report(context, 0, ERR_STATE_INVALID, ORIGIN_DEVICE_SETUP);
    }
    const int32_t error = RunSetupStep(context, m);
    if (error != 0) {
        DebugPrint(LOG_MACHINE, "Cmd in state %d completed with error 0x%08x\n", step, static_cast<unsigned>(error));
        m.setupStep = SDS_FAILED;
        return Report(context, 0, static_cast<uint32_t>(error), ORIGIN_DEVICE_SETUP);
    }
    // The last step sets SDS_READY itself, so its success is returned in the same call and not one
    // call later.
    return m.setupStep == SDS_READY ? 1 : 0;
}

int ServiceStartPageFSM(PluginContext* context, void*)
{
    WherryMachines& m = Machines();
    switch (m.startStep) {
    case 1:
        // The page waits at this step, returning 0 on each call, until no card lines are pending.
        if (CardLinesPending(context) != 0)
            return 0;
        m.startStep = Framework().page.CutAfterPage ? 3 : 4;
        return 0;
    case 3: {
        // The discharge is sent only if the sequence could begin, but the sequence end follows in
        // either case. A failure is just logged and the page goes on to step 4, so a recorder
        // without the command can still print.
        int32_t result = Control(context, platform::SCSI_IOCTL_SEQUENCE_BEGIN);
        if (result == 0)
            result = Control(context, platform::SCSI_IOCTL_DISCHARGE);
        if (result == static_cast<int32_t>(platform::ERROR_NOT_SUPPORTED))
            DebugPrint(1, "Discharge failed: this recorder family has no discharge command here\n");
        else if (result != 0)
            DebugPrint(LOG_MACHINE, "Discharge failed with error: 0x%08X\n", static_cast<unsigned>(result));
        Control(context, platform::SCSI_IOCTL_SEQUENCE_END);
        m.startStep = 4;
        return 0;
    }
    case 4:
        return 1;
    default:
        Report(context, 0, ERR_STATE_INVALID, ORIGIN_START_PAGE);
        return -1;
    }
}

void InitAbortFSM()
{
    Machines().abortStep = 1;
}

void InitEndJobFSM(PluginContext*)
{
    // Enters the abort machine at step 10, past the abort commands: a normal end runs 10, 13, 14
    // and just ends the sequence, while an abort runs 1, 13, 14.
    Machines().abortStep = 10;
}

int ServiceAbortFSM(PluginContext* context)
{
    WherryMachines& m = Machines();
    switch (m.abortStep) {
    case 1:
        // Pending transfers are dropped before the exposure is aborted. Neither result is looked
        // at, so the machine reaches the sequence end even if the recorder refuses.
        if (gBound.abortPending)
            gBound.abortPending(context);
        Control(context, platform::SCSI_IOCTL_ABORT_EXPOSURE);
        m.abortStep = 13;
        return 0;
    case 10:
        m.abortStep = 13;
        return 0;
    case 13:
        Control(context, platform::SCSI_IOCTL_SEQUENCE_END);
        m.abortStep = 14;
        return 0;
    case 14:
        DebugPrint(LOG_MACHINE, "PAGE COMPLETE: ThreadId: %d\n", static_cast<int>(gettid()));
        return 1;
    default:
        DebugPrint(LOG_MACHINE, "Bad State (0x%x) in SAPFSM\n", static_cast<unsigned>(m.abortStep));
        Report(context, 0, ERR_STATE_INVALID, ORIGIN_ABORT);
        // Reported as finished, since no case would move an unknown step on and a caller waiting
        // for 1 would not get it.
        return 1;
    }
}

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int)
{
    if (errorClass != 0)
        return 0;
    return IsWarning(number) ? STATUS_WARNING : STATUS_SEVERE;
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    if (!query)
        return;
    static const char* const kDeveloper[] = {"Erase", "Test Unit Ready", "Dump Material Parameters Page",
                                             "Dump HD Condition Page", "Dump Punch Parameters Page"};
    const uint32_t recorders = static_cast<uint32_t>(std::max(0, Machines().recorders));
    const uint32_t index = query->index;
    // Emptied first, so an index past the last entry comes back with no text.
    query->text[0] = 0;
    // Three entries per recorder come first: discharge, synchronize and a separator. With two
    // recorders index 4 is "Synchronize" for recorder 1 and index 6 is the first developer entry.
    // DoMenuOption splits the index the same way, so the two must change together.
    if (index < recorders * 3) {
        const uint32_t recorder = index / 3;
        query->value = recorder;
        switch (index % 3) {
        case 0: std::snprintf(query->text, sizeof query->text, "Discharge %s", ScsiPrinterName(int(recorder)).c_str()); break;
        case 1: std::snprintf(query->text, sizeof query->text, "Synchronize %s", ScsiPrinterName(int(recorder)).c_str()); break;
        default: std::strcpy(query->text, "-"); query->kind = 0; return;
        }
        query->kind = 1;
        return;
    }
    const devaccess::PageImageParams& params = Framework().imageParams;
    const uint32_t extra = index - recorders * 3;
    // The version is tested first, so developerMode is read only from parameters of version 35 or
    // later.
    if (params.paramsVersion >= MENU_DEVELOPER_PARAMS && params.developerMode && extra < std::size(kDeveloper)) {
        std::strcpy(query->text, kDeveloper[extra]);
        query->kind = 1;
        query->value = extra;
    }
}

int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    if (!AllBound({"BIFOpen", "BIFClose", "GetJobStatus", "StoreImpositionValues", "GetScannerStatus", "Flush",
                   "GetInquiryPage", "IssueScsiClassIoctl", "GetModePage"})) {
        DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return -1;
    }
    if (!option)
        return -1;
    gBound.open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    gBound.close = Bound<devaccess::BIFCloseFn>("BIFClose");
    gBound.ioctl = Bound<IoctlFn>("IssueScsiClassIoctl");
    gBound.getMode = Bound<GetModePageFn>("GetModePage");
    const uint32_t recorders = static_cast<uint32_t>(std::max(0, Machines().recorders));
    devaccess::PageImageParams& params = Framework().imageParams;
    const char* name = nullptr;
    // The branches below set either control, for a command, or dump, for a mode page to print;
    // control is tested first, and 0 there means a dump.
    uint32_t control = 0;
    uint8_t dump = 0;
    if (option->index < recorders * 3) {
        // The separator between recorders: choosing it does nothing and counts as success, before
        // any device is opened.
        if (option->index % 3 == 2)
            return 0;
        const std::string device = ScsiPrinterName(int(option->index / 3));
        std::memset(params.deviceName, 0, sizeof params.deviceName);
        std::memcpy(params.deviceName, device.data(), std::min(device.size(), sizeof params.deviceName - 1));
        const bool discharge = option->index % 3 == 0;
        name = discharge ? "Discharge" : "Synchronize";
        control = discharge ? platform::SCSI_IOCTL_DISCHARGE : platform::SCSI_IOCTL_SYNCHRONIZE;
    } else {
        // These entries belong to no recorder, so deviceName is left as it stands and the device
        // is opened under that name.
        switch (option->index - recorders * 3) {
        case 0: name = "Erase"; control = platform::SCSI_IOCTL_ERASE; break;
        case 1: name = "Test Unit Ready"; control = platform::SCSI_IOCTL_TEST_UNIT_READY; break;
        case 2: name = "Dump Material Parameters Page"; dump = 0x23; break;
        case 3: name = "Dump HD Condition Page"; dump = 0x26; break;
        case 4: name = "Dump Punching Parameters Page"; dump = 0x24; break;
        default: return -1;
        }
    }
    // From here on there is no early return, so each opened device reaches the close at the end,
    // whether the command worked or not.
    if (gBound.open(context) != 0)
        return -1;
    int32_t result = 0;
    if (control != 0) {
        result = Control(context, control);
    } else {
        std::array<uint8_t, MODE_PAGE_SIZE> page{};
        result = ReadPage(dump, &page);
        if (result == 0 && dump == 0x23) {
            MaterialParameters material;
            ReadMaterialParameters(page, &material);
            DebugPrint(0, "Channel No.\t%d\n", material.channel);
            DebugPrint(0, "Kind of Material\t%s\n", MaterialName(material.material));
            DebugPrint(0, "Material Width\t%d\n", static_cast<int>(material.width));
            if (params.paramsVersion > 34 && params.developerMode) {
                DebugPrint(0, "Effective Max Width:\t%d\n", static_cast<int>(material.maxWidth));
                DebugPrint(0, "Effective Max Length:\t%d\n", static_cast<int>(material.maxLength));
            }
        } else if (result == 0 && dump == 0x26) {
            HdCondition hd;
            ReadHdCondition(page, &hd);
            LogHdCondition(hd);
        } else if (result == 0) {
            PunchParameters punch;
            ReadPunchParameters(page, &punch);
            DebugPrint(0, "Punching Parameters Page Dump\n");
            DebugPrint(0, "Punching on/off:\t%d\n", punch.on);
            DebugPrint(0, "Image Margin:\t%d\n", punch.imageMargin);
            DebugPrint(0, "Punching Margin:\t%d\n", punch.punchMargin);
            DebugPrint(0, "Punching Selection:\t%d\n", punch.selection);
        }
    }
    if (result == static_cast<int32_t>(platform::ERROR_NOT_SUPPORTED))
        DebugPrint(0, "Menu command \"%s\" failed: this recorder family has no %s command here\n", name,
                   control == platform::SCSI_IOCTL_ERASE ? "erase" : "discharge");
    else if (result != 0)
        DebugPrint(0, "Menu command \"%s\" failed with error: 0x%08X\n", name, static_cast<unsigned>(result));
    gBound.close(context);
    // The full error code does not fit the 16-bit return value, so it goes to the log above and
    // the caller gets just 0 or -1.
    return result == 0 ? 0 : -1;
}

}  // namespace vq::wherry
