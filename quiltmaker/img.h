// CImg: one page image of a merge, a component read from a file or the output written to
// one. It knows the file's size and resolution and the placement, rotation, polarity and
// raster operation the command gave it; it decodes its file into a 1-bit DIB when it must be
// turned, writes such a DIB to a temporary file, places its strips in the output, and owns
// the strip worker that moves its lines. A failing operation keeps its error's text and
// returns the code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quiltmaker/strip_worker.h"
#include "rasterkit/image_extra_info.h"

namespace vq::quiltmaker {

// Progress to the client: (percent, operation, context); 0 asks the job to stop.
using ProgressCallback = int (*)(int32_t percent, int32_t operation, void* context);

enum Polarity : int32_t { POLARITY_POSITIVE = 0, POLARITY_NEGATIVE = 1 };

// Where a component of height h at line y falls in output strips of L lines.
struct StripPlacement {
    int32_t firstStrip;
    int32_t lastStrip;
    int32_t lineOffset;       // in the first strip
    int32_t firstStripLines;  // the component's lines in its first strip
    int32_t lastStripLines;   // and in its last one
};
StripPlacement PlaceStrips(int32_t y, int32_t h, int32_t L);

// The image library's angle for a rotation: 90 and 270 swap (unless mirrored); -1 for a
// rotation other than 0, 90, 180 or 270.
int LibraryAngle(int32_t rotation, bool mirror);

// Why a file gives no image: 7132 for a TIFF of a kind the image library does not read (more
// than one bit a pixel), else 7207 (no image file the library knows).
int UnreadableImageError(const std::string& path);

// A new temporary file "KRTxxxxxx" in the temporary folder, created empty and only ever by
// us: its path, or "" with errno.
std::string MakeTempFile();

class CImg {
public:
    CImg();
    CImg(const CImg&) = delete;
    CImg& operator=(const CImg&) = delete;
    virtual ~CImg();

    // The temporary file when there is one, else the path.
    const std::string& EffectiveFile() const { return m_strTmpFile.empty() ? m_strPath : m_strTmpFile; }
    // Width, height and resolution from the effective file's header; 7202 when it has none.
    int ReadInfo();
    // Without rotation only notes the inversion; with it decodes, turns and saves the image.
    int Prepare(int number, ProgressCallback progress, void* context);
    int Decompress(ProgressCallback progress, void* context);
    int SaveDIB(ProgressCallback progress, void* context);
    // The output takes over the size (and DIB) of a template component.
    void TakeOver(CImg& from);
    // Resolutions still 0 taken from `from`; what stays 0 becomes 1.
    void TakeResolution(const CImg& from);
    CqzImageExtraInfo GetExtraInfo();
    int Create(int32_t linesPerStrip, bool throughTemp, int backgroundMode, const CqzImageExtraInfo* extra,
               AbortFlag* abort);
    int StartStrips(int32_t linesPerStrip, AbortFlag* abort);
    int32_t StripCount(int32_t linesPerStrip);
    CStripBuffer* NextOutputStrip();
    void PutOutputStrip(CStripBuffer* strip);
    int StopStrips();
    // Moves the temporary file onto the path: 0, or the system error code.
    int VerifyFileName(ProgressCallback progress, void* context);
    void DeleteDIB();
    // Removes the temporary file, if any.
    void DeleteTempFile();

    // Stores the text of `code` and returns it.
    int SetError(int code);
    int SetError(int code, std::string text);
    const std::string& GetError() const { return m_strError; }

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nX = 0;
    int32_t m_nY = 0;
    int32_t m_nXRes = 0;
    int32_t m_nYRes = 0;
    int32_t m_nCompression = 3;
    int32_t m_nRotation = 0;
    int32_t m_nRop = 0;
    void* m_pDib = nullptr;
    int m_hBitmap = -1;
    bool m_bInvert = false;
    bool m_bMirror = false;
    int32_t m_nPolarity = POLARITY_POSITIVE;
    std::string m_strPath;
    std::string m_strTmpFile;
    bool m_bSharedTmp = false;  // the previous component's file, deleted by that one
    std::unique_ptr<CStripReader> m_pReader;
    std::unique_ptr<CStripWriter> m_pWriter;
    CStripBuffer* m_pCurrentStrip = nullptr;
    int32_t m_nStrips = -1;
    StripPlacement m_place{};
    CqzImageExtraInfo m_extra;

protected:
    std::string m_strError;
};

}  // namespace vq::quiltmaker
