// The TIFF input filter: the per-job filter of image files. Given the file's name it
// decodes the image (turned or mirrored as the device's setup asks, or turned to fit the
// media) and hands it to the output device band by band, as the interpreter hands over a
// rendered page. Nothing goes to the interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "shell/interp/cpsi_filter.h"

namespace vq::shell {

class CImg;
class CPSIOutputDevice;
class CRipStatusLink;

// "imageEffects" of a setup: the orientation in the low five bits, the mirror bit.
inline constexpr uint32_t IMAGE_EFFECT_ROTATE_180 = 1;
inline constexpr uint32_t IMAGE_EFFECT_ROTATE_90 = 2;
inline constexpr uint32_t IMAGE_EFFECT_ROTATE_270 = 4;
inline constexpr uint32_t IMAGE_EFFECT_FIT_90 = 8;
inline constexpr uint32_t IMAGE_EFFECT_FIT_270 = 16;
inline constexpr uint32_t IMAGE_EFFECT_ORIENTATION = 0x1F;
inline constexpr uint32_t IMAGE_EFFECT_MIRROR = 0x100;

// The direction flags of RotateToFit.
inline constexpr int FIT_TURN_90 = 2;
inline constexpr int FIT_TURN_270 = 4;

class CPSITiffFilter : public CPSIFilter {
public:
    static constexpr char kNotFitted[] = "Rotation-To-Fit was not applied - unmatched pagesize\n";
    static constexpr char kNoRotateMemory[] = "Not enough memory to rotate!  Set registry to use virtual memory\n";
    static constexpr char kErrorPrefix[] = "CPSITiffFilter: ";
    // The image library's value the filter lets the decoder use while it decodes unturned.
    static constexpr char kAllowVirtualMemory[] = "AllowVirtualMemory";

    CPSITiffFilter(CPSIFilter* next, FilterLogProc log, CPSIOutputDevice* device);

    int Reset() override;
    // Only marks the filter: the decoder and the band loop look at the mark.
    int Abort() override;
    // Data: the image file's name; 0 once the page went to the device, 1 after an error or
    // an abort. Null: the end of the job's data.
    int Write(const char* data, uint32_t length) override;

    // The angle that makes the image fit the media (0: none), turning by 90 degrees or, with
    // FIT_TURN_270, by 270.
    int RotateToFit(const char* file, int direction);
    // The decoder's progress: to the status thread; nonzero asks it to stop.
    static int OnProgress(int percent, int operation, void* filter);

    // The registry key of the image library's switches.
    static std::string ImageRotationKey();

private:
    int Feed(const std::string& file);
    int DecodeUnturned(CImg& image, const char* file, int mirror);
    int Fail(int code);
    void Log(const std::string& text) const;
    void EndOfJob();

    CPSIOutputDevice* m_pDevice;
    CRipStatusLink* m_pStatusThread;
    bool m_bPrologueEnded = false;  // the interpreter's part of the job was ended by Write
};

}  // namespace vq::shell
