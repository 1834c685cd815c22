/*
 * Outputs an image file, whose name arrives through Write, by handing its lines straight to the
 * output device; the next filter gets only the end of data, never the image. Feed picks the turn
 * from the imager setup, decodes the file through CImg, sets the page to the image's size and
 * passes the bitmap on band by band. These steps share the abort flag: Abort or a failure sets it,
 * OnProgress and the band loop poll it, and EndOfJob looks at it before it resets the filter.
 */
#include "shell/interp/cpsi_tiff_filter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin_device.h"
#include "image_format.h"
#include "platform/format_message.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/bstr_string.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"
#include "shell/interp/psi_output_device.h"
#include "shell/output/img.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

constexpr int kOutOfMemory = 7109;
constexpr int kInvalidPixels = 7107;
constexpr int kJobAborted = 7131;
constexpr char kPageTimeOut[] = "the output device did not end the page\n";

uint32_t LoadLE32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

CPSITiffFilter::CPSITiffFilter(CPSIFilter* next, FilterLogProc log, CPSIOutputDevice* device)
    : CPSIFilter(next, log), m_pDevice(device), m_pStatusThread(GetRipStatusThread())
{
    CPSITiffFilter::Reset();
}

std::string CPSITiffFilter::ImageRotationKey()
{
    return CRegistryRoot("Shell", ".cfg").GetCompanyKey() + "VAD\\1.0\\ImageRotation";
}

int CPSITiffFilter::Reset()
{
    return CPSIFilter::Reset();
}

// Only raises the flag. A running Feed notices it at its next check, so this call can return
// before the output has stopped.
int CPSITiffFilter::Abort()
{
    m_bAborted.store(1);
    return 1;
}

// The text goes in as an argument, since a percent sign in it would otherwise be read as part of a
// format.
void CPSITiffFilter::Log(const std::string& text) const
{
    if (m_pLog)
        m_pLog("%s", text.c_str());
}

// RotateFile gets this function together with the filter as its context. The result 1 reports an
// abort to the decoder. A negative percentage is not passed on, as the cast would turn -1 into
// 4294967295.
int CPSITiffFilter::OnProgress(int percent, int, void* filter)
{
    auto* self = static_cast<CPSITiffFilter*>(filter);
    if (!self)
        return 0;
    if (self->m_pStatusThread && percent >= 0)
        self->m_pStatusThread->InputPercent(static_cast<uint32_t>(percent));
    return self->IsAborted() ? 1 : 0;
}

int CPSITiffFilter::Write(const char* data, uint32_t length)
{
    if (!data) {
        EndOfJob();
        return FILTER_OK;
    }
    if (!EnterWrite())
        return FILTER_BUSY;
    m_bAborted.store(0);
    // The interpreter runs what the job sent it so far (the prologue that selects and sets
    // up the device) on its own; its end makes it finish that before the image goes out,
    // so no page device of the prologue lands among the image's bands.
    if (m_pNext) {
        m_pNext->Write(nullptr, 0);
        m_bPrologueEnded = true;
    }
    const int result = Feed(std::string(data, length));
    LeaveWrite();
    return result;
}

void CPSITiffFilter::EndOfJob()
{
    harness::CAPluginDevice* plugin = m_pDevice ? m_pDevice->GetPluginDevice() : nullptr;
    // A busy plug-in is told of the abort and then given half a second, whatever it does in that
    // time.
    if (IsAborted() && plugin && plugin->IsBusy()) {
        m_pDevice->OnAbort();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Reset();
    // A prologue no image file ended is ended with the job's data.
    if (m_pNext && !m_bPrologueEnded)
        m_pNext->Write(nullptr, 0);
    m_bPrologueEnded = false;
}

// Leaves the filter aborted, so an EndOfJob that follows treats the job like one stopped through
// Abort.
int CPSITiffFilter::Fail(int code)
{
    m_bAborted.store(1);
    Log(kErrorPrefix + CImg::ErrorText(code) + "\n");
    return FILTER_ABORTED;
}

// Decodes at angle 0 with the registry value kAllowVirtualMemory switched on meanwhile. A stored 0
// becomes 1 and goes back to 0 afterwards, even when the decode fails; another stored number is
// left alone; a missing value, or one of the wrong type or size, is set to 1 and stays. Registry
// errors are logged and the decode goes ahead regardless.
int CPSITiffFilter::DecodeUnturned(CImg& image, const char* file, int mirror)
{
    const std::string key = ImageRotationKey();
    auto fail = [&](uint32_t code) {
        Log(p::format_message(LoadShellText(IDS_ROTATION_KEY_ERROR), {key, GetSystemErrorText(code)}) + "\n");
    };
    p::RegKey rotation{};
    uint32_t code = p::reg_create_key(p::HKEY_LOCAL_MACHINE, key, p::KEY_ALL_ACCESS, &rotation);
    if (code != p::ERROR_SUCCESS) {
        fail(code);
        return image.RotateFile(file, nullptr, 0, mirror, &CPSITiffFilter::OnProgress, this, 0);
    }
    uint32_t type = 0, value = 0, size = sizeof value;
    const bool present = p::reg_query_value(rotation, kAllowVirtualMemory, &type, &value, &size) == p::ERROR_SUCCESS &&
                         type == p::REG_DWORD && size == sizeof value;
    const bool wasOff = present && value == 0;
    if (!present || value == 0) {
        const uint32_t on = 1;
        code = p::reg_set_value(rotation, kAllowVirtualMemory, p::REG_DWORD, &on, sizeof on);
        if (code != p::ERROR_SUCCESS)
            fail(code);
    }
    const int result = image.RotateFile(file, nullptr, 0, mirror, &CPSITiffFilter::OnProgress, this, 0);
    if (wasOff) {
        const uint32_t off = 0;
        code = p::reg_set_value(rotation, kAllowVirtualMemory, p::REG_DWORD, &off, sizeof off);
        if (code != p::ERROR_SUCCESS)
            fail(code);
    }
    p::reg_close_key(rotation);
    return result;
}

int CPSITiffFilter::Feed(const std::string& file)
{
    if (!m_pDevice)
        return Fail(IMG_NO_SOURCE);
    const harness::CAImagerSetup* setup = m_pDevice->GetImagerSetup();
    const uint32_t effects = setup ? setup->imageEffects : 0;
    const int mirror = (effects & IMAGE_EFFECT_MIRROR) ? 1 : 0;
    int angle = 0;
    switch (effects & IMAGE_EFFECT_ORIENTATION) {
    case IMAGE_EFFECT_ROTATE_180: angle = 180; break;
    case IMAGE_EFFECT_ROTATE_90: angle = 90; break;
    case IMAGE_EFFECT_ROTATE_270: angle = 270; break;
    case IMAGE_EFFECT_FIT_90: angle = RotateToFit(file.c_str(), FIT_TURN_90); break;
    case IMAGE_EFFECT_FIT_270: angle = RotateToFit(file.c_str(), FIT_TURN_270); break;
    default: break;
    }

    CImg image;
    const int decoded = angle ? image.RotateFile(file.c_str(), nullptr, angle, mirror, &CPSITiffFilter::OnProgress,
                                                 this, 0)
                              : DecodeUnturned(image, file.c_str(), mirror);
    if (decoded != 0) {
        if (decoded == kOutOfMemory && angle) {
            m_bAborted.store(1);
            Log(kNoRotateMemory);
            return FILTER_ABORTED;
        }
        return Fail(decoded);
    }

    const int64_t width = image.GetWidth(), height = image.GetHeight();
    uint8_t* bits = image.GetBits();
    // One bit per pixel, rounded up to 32-bit words: 1000 pixels take 1031 / 32 = 32 words, or 128
    // bytes.
    const int64_t lineBytes = (width + 31) / 32 * 4;
    // An image without a resolution goes out pixel for pixel at the device's own: the
    // setup's, else the page's.
    CPageDeviceSetup& page = m_pDevice->PageDevice();
    DeviceParams* params = m_pDevice->GetDeviceParams();
    // The device parameters are the last resort when neither the setup nor the page record has a
    // positive value. Each axis falls back separately, and a result that is still not positive
    // fails the test below, which keeps it out of the divisions.
    auto deviceResolution = [&](bool x) {
        if (setup) {
            const harness::CAPageImage& own = setup->page;
            const float r = x ? own.GetXResolution() + own.GetXResFrac() : own.GetYResolution() + own.GetYResFrac();
            if (r > 0)
                return r;
        }
        const PageRecord& record = page.Rec();
        const float r = x ? record.XResolution + record.XResFrac : record.YResolution + record.YResFrac;
        return r > 0 ? r : (x ? params->xResolution : params->yResolution);
    };
    float xres = static_cast<float>(image.GetXResolution());
    float yres = static_cast<float>(image.GetYResolution());
    if (xres <= 0)
        xres = deviceResolution(true);
    if (yres <= 0)
        yres = deviceResolution(false);
    if (!bits || width < 1 || height < 1 || xres <= 0 || yres <= 0)
        return Fail(IMG_DECODE_FAILED);

    m_pDevice->SetSeparationFlag(0);
    PSValue resolution{};
    resolution.kind = kPSPair;
    resolution.value.real = xres;
    resolution.second = yres;
    PSValue size{};
    size.kind = kPSPair;
    // The size is in points: 6000 pixels at 600 dpi give 720.
    size.value.real = static_cast<float>(static_cast<double>(width) * 72.0 / xres);
    size.second = static_cast<float>(static_cast<double>(height) * 72.0 / yres);
    page.SetPageGeometry(0, &resolution, nullptr, &size);
    page.ApplyDeviceParams(params, 0);
    // The bands are 1-bit lines: a setup of another pixel format would read past them.
    if (params->bytesPerLine != lineBytes || params->pageHeight != height)
        return Fail(kInvalidPixels);

    // No band has gone out yet, so there is no page end to wait for, unlike after the loop.
    if (IsAborted()) {
        Log(kErrorPrefix + CImg::ErrorText(kJobAborted) + "\n");
        return FILTER_ABORTED;
    }

    // At least 1, because a band height of 0 would never bring `remaining` down.
    int64_t bandHeight = std::max<int32_t>(params->linesPerBand, 1);
    int64_t remaining = height;
    int64_t first = 0;
    uint8_t* at = bits;
    bool abortSeen = false;
    while (remaining > 0) {
        const int64_t n = std::min(remaining, bandHeight);
        RenderedBand band{};
        band.samples = at;
        band.byteCount = static_cast<uint32_t>(n * lineBytes);
        band.firstLine = static_cast<uint32_t>(first);
        band.lineCount = static_cast<uint32_t>(n);
        band.words5[2] = 1;
        band.plateMark = 1;
        int32_t repeat = 0;
        m_pDevice->OutputBandDirect(&band, &repeat);
        // The last step may overshoot: 1000 lines in bands of 300 go out as 300, 300, 300 and 100,
        // and `remaining` ends at -200.
        remaining -= bandHeight;
        first += n;
        at += n * lineBytes;
        // An abort does not leave the loop. The rest of the bands still go out, and the abort is
        // remembered for the repeat test and the result.
        if (IsAborted())
            abortSeen = true;
        // An aborted job does not start its page over.
        if (repeat && !abortSeen) {
            // The device can ask for the page again after any band, even the last; restoring
            // `remaining` keeps the loop running. The band height is read afresh in case the
            // parameters have changed.
            first = 0;
            at = bits;
            remaining = height;
            bandHeight = std::max<int32_t>(params->linesPerBand, 1);
        }
    }
    if (!abortSeen)
        return FILTER_OK;
    Log(kErrorPrefix + CImg::ErrorText(kJobAborted) + "\n");
    harness::CAPluginDevice* plugin = m_pDevice->GetPluginDevice();
    if (plugin && !plugin->IsBusy() && !m_pDevice->WaitPageDone())
        Log(std::string(kErrorPrefix) + kPageTimeOut);
    return FILTER_ABORTED;
}

// Returns 90 or 270 when only a quarter turn makes the image fit the media, and 0 when it fits as
// it is, fits neither way or cannot be read. On media 10 wide and 20 high an image of 15 by 8 is
// turned: 15 exceeds 10, but 8 by 15 fits.
int CPSITiffFilter::RotateToFit(const char* file, int direction)
{
    int angle = 0;
    const harness::CAImagerConfig* imager = m_pDevice ? m_pDevice->GetImagerConfig() : nullptr;
    if (imager) {
        const harness::CAImagerSetup* setup = m_pDevice->GetImagerSetup();
        const harness::CACassette* cassette = setup ? imager->LookupCassette(setup->cassette.c_str()) : nullptr;
        float mediaWidth = cassette ? cassette->width : 0;
        float mediaHeight = cassette ? cassette->height : 0;
        if (mediaWidth <= 0)
            mediaWidth = imager->SetterWidth();
        if (mediaHeight <= 0)
            mediaHeight = imager->SetterLength();

        uint8_t header[DIB_HEADER_BYTES] = {40};
        qzImgFmt format;
        if (file && format.qzIMGLOW_get_fileinfo(file, header, 0) >= 0) {
            // The offsets are those of a DIB header: width at 4, height at 8, the resolutions at
            // 24 and 28. With a resolution of 0 the pixel count itself serves as the length.
            const auto pixelsW = static_cast<int32_t>(LoadLE32(header + 4));
            const auto pixelsH = static_cast<int32_t>(LoadLE32(header + 8));
            const auto xres = static_cast<int32_t>(LoadLE32(header + 24));
            const auto yres = static_cast<int32_t>(LoadLE32(header + 28));
            const float imageWidth = xres ? static_cast<float>(pixelsW) / xres : static_cast<float>(pixelsW);
            const float imageHeight = yres ? static_cast<float>(pixelsH) / yres : static_cast<float>(pixelsH);
            // An unknown media side is taken to be as long as the image's longer side, so it rules
            // out neither position and the known side decides.
            if (mediaWidth <= 0)
                mediaWidth = std::max(imageWidth, imageHeight);
            if (mediaHeight <= 0)
                mediaHeight = std::max(imageWidth, imageHeight);
            const bool fits = imageWidth <= mediaWidth && imageHeight <= mediaHeight;
            const bool fitsTurned = imageHeight <= mediaWidth && imageWidth <= mediaHeight;
            if (!fits && fitsTurned)
                angle = (direction & FIT_TURN_270) ? 270 : 90;
        }
    }
    if (angle == 0)
        Log(kNotFitted);
    return angle;
}

}  // namespace vq::shell
