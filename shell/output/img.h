// CImg: one page image decoded into memory as a 1-bit DIB through the image library,
// optionally turned by 90, 180 or 270 degrees and mirrored while decoding, and written
// back to a page file. Result codes are the image library's, plus IMG_SAVE_EXCEPTION,
// IMG_NO_SOURCE and IMG_DECODE_FAILED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_extra_info.h"
#include "rotate.h"

namespace vq::shell {

// The shell's progress routine: (percent, operation, context); nonzero asks the running
// work to stop. Decoding reports (percent, 2), saving (-1, 4) once before writing.
using StitchProgressCallback = int (*)(int percent, int operation, void* context);

inline constexpr int PROGRESS_DECODING = 2;
inline constexpr int PROGRESS_SAVING = 4;

inline constexpr int IMG_SAVE_EXCEPTION = 7201;
inline constexpr int IMG_NO_SOURCE = 7208;
inline constexpr int IMG_DECODE_FAILED = 7350;

// Bytes a decoded DIB holds beyond its header's image size.
inline constexpr size_t DIB_SLACK_BYTES = 10288;
// The DIB header the image library reports: info header and two palette entries.
inline constexpr size_t DIB_HEADER_BYTES = 48;

class CImg {
public:
    // The state of one decoding, handed to the image library's callbacks. The last
    // reported percentage is kept here, per decoding: decodings on several threads (the
    // rotate worker, the TIFF filter) each report their own progress.
    struct ProgressBlock {
        StitchProgressCallback routine = nullptr;
        void* context = nullptr;
        int* abort = nullptr;
        int lastPercent = 0;
    };
    struct DecodeContext {
        int abort = 0;
        void* dib = nullptr;
        size_t* allocatedSize = nullptr;
        ProgressBlock progress;
        int turn = 0;
        int angle = 0;
        QzRotateState* rotateState = nullptr;
        QzRotateFeed feed = nullptr;
        int lineOrder = 0;  // nonzero: lines stored bottom-up, as in a DIB
        int error = 0;
    };

    CImg();
    ~CImg();
    CImg(const CImg&) = delete;
    CImg& operator=(const CImg&) = delete;

    // Decodes `source` turned by `angle` (mirrored when asked) and, when a target is given
    // and decoding succeeded, saves the image there.
    int RotateFile(const char* source, const char* target, int angle, int mirror, StitchProgressCallback progress,
                   void* context, int bottomUp);
    // Decodes with the rotation already set in the object.
    int Decompress(const char* source, int mirror, StitchProgressCallback progress, void* context, int bottomUp);
    int Save(const char* target, StitchProgressCallback progress, void* context);

    int GetWidth() const;
    int GetHeight() const;
    uint8_t* GetBits() const;
    int GetXResolution() const;
    int GetYResolution() const;
    void FreeDIB();
    int FlipBitmap();

    static std::string ErrorText(int code);

    const std::string& GetErrorText() const { return m_strError; }
    void* GetDIB() const { return m_pDib; }
    int GetRotation() const { return m_nRotation; }
    void SetRotation(int rotation) { m_nRotation = rotation; }
    int GetFileFormat() const { return m_nFileFormat; }
    void SetFileFormat(int format) { m_nFileFormat = format; }
    bool IsInversionPending() const { return m_bInvertPending != 0; }
    CqzImageExtraInfo& ExtraInfo() { return m_extraInfo; }

    // The image library's callbacks.
    static int PutDibLines(void* lineData, void* context, int lineIndex, int length);
    static int PutDibHeader(void* header, void* context);
    static void ProgressAdapter(int percent, ProgressBlock* block);

private:
    int Decode(const char* source, DecodeContext& context);
    void Clear();

    std::string m_strError;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFileFormat = 3;
    int m_nRotation = 0;
    void* m_pDib = nullptr;
    int m_bInvertPending = 0;
    CqzImageExtraInfo m_extraInfo;
    // How the DIB was made: by the rotation engine (global memory) or mapped here, and the
    // bytes mapped.
    bool m_bGlobalDib = false;
    size_t m_nDibSize = 0;
};

}  // namespace vq::shell
