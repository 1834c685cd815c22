/*
 * Turns one page image into a form that a merge can move strip by strip, and puts a finished
 * output file in place. Prepare leaves an upright, unmirrored image in its own file; another goes
 * through Decompress, whose callbacks share one DecodeState to fill a DIB, and then SaveDIB, which
 * writes that DIB to a temporary file. From then on EffectiveFile names the temporary file, so
 * strip reading and writing follow it without further checks. StartStrips or Create must come
 * before strips are moved, StopStrips after the last one, and VerifyFileName once the output is
 * complete.
 */
#include "quiltmaker/img.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/debug_output.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "quiltmaker/stitch_strings.h"
#include "rasterkit/compression_types.h"
#include "rasterkit/dib.h"
#include "rasterkit/global_memory.h"
#include "rasterkit/image_file.h"
#include "rasterkit/image_format.h"
#include "rasterkit/rotate.h"
#include "rasterkit/tiff_image_file.h"

namespace vq::quiltmaker {

namespace p = vq::platform;

namespace {

constexpr int32_t kDibHeaderBytes = 48;  // info header and two colours
constexpr int kOperationDecode = 2;
constexpr int kOperationDecodeUnrotated = 1;
constexpr int kOperationSave = 4;
constexpr int kOperationMove = 6;

// Bytes in one 1-bit row, padded to whole 32-bit words: width 32 gives 4 bytes, width 33 gives 8.
// The sum is 64-bit so that a width near the int32_t limit does not overflow when 31 is added.
int32_t stride_of(int32_t width)
{
    return static_cast<int32_t>((static_cast<int64_t>(width) + 31) / 32 * 4);
}

std::string system_text(uint32_t code)
{
    return p::system_message(code).value_or("");
}

// What Decompress hands to the two callbacks through their `user` pointer. With an angle set,
// `dib` is only borrowed from `rotation`, and the handle to keep comes from qzRotateCleanup;
// without one, on_header allocated it and Decompress takes it over.
struct DecodeState {
    ProgressCallback progress = nullptr;
    void* context = nullptr;
    int angle = 0;
    QzRotateState* rotation = nullptr;
    QzRotateFeed feed = nullptr;
    void* dib = nullptr;
    size_t size = 0;
    int32_t height = 0;
    int32_t inputStride = 0;
    int error = 0;
    int lastPercent = -1;
    bool cancel = false;
    std::vector<uint8_t> scratch;
};

// Runs before the lines and prepares the DIB that they go into, either the rotator's or one of the
// image's own size. Returning -1 refuses the image, with the reason left in `error`; a second
// header is refused because `dib` is already set.
int on_header(void* header, void* user)
{
    auto* s = static_cast<DecodeState*>(user);
    if (s->dib) {
        s->error = QZERR_NO_BITMAP;
        return -1;
    }
    const int32_t width = std::abs(qzGetDibWidth(header));
    s->height = std::abs(qzGetDibHeight(header));
    s->inputStride = stride_of(width);
    if (s->angle != 0) {
        s->scratch.assign(static_cast<size_t>(s->inputStride), 0);
        int error = 0;
        s->feed = qzRotateSetup(header, s->angle, &s->rotation, 1, &error);
        if (!s->feed) {
            s->error = error ? error : QZERR_MEMORY;
            return -1;
        }
        // Held here so that on_line finds a DIB and a later header is refused; its size serves as
        // the total for the progress percentage.
        s->dib = s->rotation->destination;
        s->size = rasterkit::global_size(s->dib);
        return 0;
    }
    s->size = kDibHeaderBytes + static_cast<size_t>(s->inputStride) * static_cast<size_t>(s->height);
    s->dib = rasterkit::global_alloc(s->size);
    if (!s->dib) {
        s->error = QZERR_MEMORY;
        return -1;
    }
    std::memcpy(s->dib, header, kDibHeaderBytes);
    return 0;
}

// Puts one decoded line into the DIB, through the rotator when there is a feed and directly
// otherwise. Returns -1 on an error or a cancel, and the reason stays in the state for Decompress.
int on_line(void* line, void* user, int number, int bytes)
{
    auto* s = static_cast<DecodeState*>(user);
    // A line without a DIB has nowhere to go. An error that on_header already noted is kept, since
    // it is the real cause.
    if (!s->dib) {
        if (!s->error)
            s->error = QZERR_NO_BITMAP;
        return -1;
    }
    if (s->feed) {
        // The byte count tells the two line forms apart: exactly one stride means plain pixels,
        // another count means run-coded data. The direct branch below makes the same distinction.
        const bool runs = bytes != s->inputStride;
        if (runs) {
            s->feed(s->rotation, line, 1);
        } else {
            // The feed takes lines with set bits black; the decoder gives them as the DIB keeps them.
            const auto* in = static_cast<const uint8_t*>(line);
            for (int i = 0; i < bytes; ++i)
                s->scratch[static_cast<size_t>(i)] = static_cast<uint8_t>(~in[i]);
            s->feed(s->rotation, s->scratch.data(), 0);
        }
    } else {
        const int32_t row = s->height - number - 1;
        uint8_t* bits = qzGetDibBitsAddr(s->dib);
        const size_t at = static_cast<size_t>(row) * static_cast<size_t>(s->inputStride);
        // Stops a line numbered outside the height in the header from being written beyond the
        // bits. A number past the end makes `row` negative, and a negative number makes the row's
        // end exceed the bit area.
        if (row < 0 || at + static_cast<size_t>(s->inputStride) > s->size - kDibHeaderBytes) {
            s->error = QZERR_COMPRESSED;
            return -1;
        }
        // Lines come as the DIB keeps them (1 white); run-coded ones are painted.
        if (bytes == s->inputStride)
            std::memcpy(bits + at, line, static_cast<size_t>(bytes));
        else
            qzRunsToDib(line, bits + at, std::abs(qzGetDibWidth(s->dib)));
    }
    if (s->progress && s->size) {
        const int percent = static_cast<int>((static_cast<int64_t>(number) + 1) * bytes * 100 /
                                             static_cast<int64_t>(s->size));
        // The client is called only when the whole percentage changes, not for each line.
        if (percent != s->lastPercent) {
            s->lastPercent = percent;
            if (!s->progress(percent, kOperationDecode, s->context))
                s->cancel = true;
        }
    }
    if (s->cancel) {
        s->error = STITCH_USER_CANCELED;
        return -1;
    }
    return 0;
}

// Copies a file beside `target` and renames it into place, so that the target holds its old
// content or the whole new file, never part of one.
int copy_into_place(const std::string& from, const std::string& target)
{
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    std::string staged;
    const int out = p::create_staged_file(AT_FDCWD, target, &staged);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    struct stat source {};
    if (::fstat(in, &source) == 0)
        (void)::fchmod(out, source.st_mode & 07777);
    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        // A write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted
        // write leaves `done` as it is and is simply tried again.
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                error = errno;
            else if (w > 0)
                done += w;
        }
        if (error)
            break;
    }
    // The data is flushed before the rename, so that the target's name does not come to stand for
    // content that is not yet on disk.
    if (!error && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (!error && ::rename(staged.c_str(), target.c_str()) != 0)
        error = errno;
    // Reached with an error the staged file is of no use, and the target has not been touched.
    if (error)
        ::unlink(staged.c_str());
    return error;
}

}  // namespace

StripPlacement PlaceStrips(int32_t y, int32_t h, int32_t L)
{
    StripPlacement s{};
    s.firstStrip = y / L;
    s.lineOffset = y % L;
    s.firstStripLines = std::min(L - s.lineOffset, h);
    s.lastStrip = y / L + (h + s.lineOffset - 1) / L;
    // A component inside a single strip needs its own case: y 210, h 20 and L 100 has 20 lines in
    // strip 2, while the general formula would also count the 10 lines above it and give 30.
    s.lastStripLines = s.lastStrip == s.firstStrip ? s.firstStripLines : y + h - s.lastStrip * L;
    return s;
}

int LibraryAngle(int32_t rotation, bool mirror)
{
    switch (rotation) {
    case 0:
        return 0;
    case 90:
        return mirror ? 90 : 270;
    case 180:
        return 180;
    case 270:
        return mirror ? 270 : 90;
    default:
        return -1;
    }
}

// Called after a read has failed, to find the reason: the file is opened again as a TIFF, and only
// the library's complaint about the bits gives QZERR_TYPE.
int UnreadableImageError(const std::string& path)
{
    QzTiffImage tiff;
    if (!path.empty() && !tiff.Open(path.c_str(), 0) && tiff.GetLastError() == QZERR_BITS)
        return QZERR_TYPE;
    return STITCH_BAD_FILE;
}

// An empty TMPDIR counts as unset and gives /tmp. mkstemp replaces the X's in `name` itself and
// creates the file; only the descriptor is closed, so the name stays taken until someone removes
// the file.
std::string MakeTempFile()
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/KRTXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

CImg::CImg() = default;

CImg::~CImg()
{
    DeleteDIB();
    DeleteTempFile();
    m_pReader.reset();
    m_pWriter.reset();
}

int CImg::SetError(int code)
{
    m_strError = StitchErrorText(code);
    return code;
}

int CImg::SetError(int code, std::string text)
{
    m_strError = std::move(text);
    return code;
}

// Fields change only when the header was read, so a failure leaves the old size and resolution.
// The 1 by 1 image is just a header for the library to fill in, and is freed on both paths.
int CImg::ReadInfo()
{
    const std::string& file = EffectiveFile();
    void* header = nullptr;
    int error = 0;
    if (!file.empty())
        header = qzCreateMonoImage(1, 1, &error, 0);
    qzImgFmt format;
    const bool read = header && format.qzIMGLOW_get_fileinfo(file.c_str(), header, 1) == 0;
    if (read) {
        m_nWidth = std::abs(qzGetDibWidth(header));
        m_nHeight = std::abs(qzGetDibHeight(header));
        m_nXRes = qzGetDibXres(header);
        m_nYRes = qzGetDibYres(header);
    }
    rasterkit::global_free(header);
    return read ? 0 : SetError(STITCH_NO_IMAGE);
}

// Upright images are not decoded: m_bInvert is left for StartStrips to pass to the reader. Turned
// ones are inverted by SaveDIB instead, which clears the flag, so that the polarity is applied
// once.
int CImg::Prepare(int, ProgressCallback progress, void* context)
{
    if (m_nRotation == 0 && !m_bMirror) {
        m_bInvert = m_nPolarity == POLARITY_NEGATIVE;
        return 0;
    }
    if (const int error = Decompress(progress, context))
        return error;
    return SaveDIB(progress, context);
}

// Decodes the effective file, turning it on the way. The object's DIB, size and extra information
// are replaced only after full success; a failure frees the new DIB and keeps the old state.
int CImg::Decompress(ProgressCallback progress, void* context)
{
    DecodeState s;
    s.progress = progress;
    s.context = context;
    if (progress)
        progress(0, m_nRotation ? kOperationDecode : kOperationDecodeUnrotated, context);
    s.angle = LibraryAngle(m_nRotation, m_bMirror);
    if (s.angle < 0)
        return SetError(QZERR_ANGLE);
    qzImgFmt format;
    CqzImageExtraInfo extra;
    const int result = format.qz_decompress_bitmap_mem(EffectiveFile().c_str(), &extra, on_line, &s, on_header);
    // A callback can only return -1 to the library, so its own noted error says more than the
    // library's result and goes first.
    int code = s.error ? s.error : result;
    void* dib = s.dib;
    // The rotator must be closed after a failure too. The handle it returns replaces s.dib, and a
    // null one counts as an error only if decoding went well.
    if (s.rotation) {
        int error = 0;
        dib = qzRotateCleanup(s.rotation, &error);
        if (!code && !dib)
            code = error ? error : QZERR_MEMORY;
    }
    // No error and still no DIB: the decoder finished without a header having come through.
    if (!code && !dib)
        code = STITCH_BAD_COMPONENT_BASE;
    if (code) {
        if (dib) {
            p::debug_printf("CImg::Decompress: GlobalFree %ld bytes 0x%08x\n",
                            static_cast<long>(rasterkit::global_size(dib)),
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(dib)));
            rasterkit::global_free(dib);
        }
        return SetError(code);
    }
    DeleteDIB();
    m_pDib = dib;
    m_extra = extra;
    m_bInvert = m_nPolarity == POLARITY_NEGATIVE;
    m_nWidth = std::abs(qzGetDibWidth(dib));
    m_nHeight = std::abs(qzGetDibHeight(dib));
    return 0;
}

// An existing temporary file is written over, not replaced by a new one. That is how the merged
// output is turned: it is decoded from its temporary file and saved back under the same name.
int CImg::SaveDIB(ProgressCallback progress, void* context)
{
    if (progress)
        progress(-1, kOperationSave, context);
    try {
        if (m_strTmpFile.empty()) {
            m_strTmpFile = MakeTempFile();
            if (m_strTmpFile.empty())
                return SetError(QZERR_CREATE);
        }
        if (m_bInvert) {
            qzInvertImage(m_pDib);
            m_bInvert = false;
        }
        qzImgFmt format;
        int result = format.qz_save_bitmap(m_pDib, &m_extra, m_strTmpFile.c_str(), m_nCompression);
        // Codes of -7000 and below become positive to match the error numbers used here, so -7132
        // turns into 7132; other results pass as they are.
        if (result < -6999)
            result = -result;
        return result ? SetError(result) : 0;
    } catch (...) {
        DeleteDIB();
        DeleteTempFile();
        return SetError(STITCH_BAD_IMAGE);
    }
}

// The DIB changes owner: the source's pointer is cleared, so that only one of the two objects
// frees it. A size of 0 is filled in from the DIB's header.
void CImg::TakeOver(CImg& from)
{
    DeleteDIB();
    m_pDib = from.m_pDib;
    from.m_pDib = nullptr;
    from.m_hBitmap = -1;
    m_nWidth = from.m_nWidth;
    m_nHeight = from.m_nHeight;
    if (m_pDib && m_nWidth == 0)
        m_nWidth = std::abs(qzGetDibWidth(m_pDib));
    if (m_pDib && m_nHeight == 0)
        m_nHeight = std::abs(qzGetDibHeight(m_pDib));
}

void CImg::TakeResolution(const CImg& from)
{
    // Kept in the image's own fields even when it holds a DIB: the output file is made from them.
    if (m_nXRes == 0)
        m_nXRes = from.m_pDib ? qzGetDibXres(from.m_pDib) : from.m_nXRes;
    if (m_nYRes == 0)
        m_nYRes = from.m_pDib ? qzGetDibYres(from.m_pDib) : from.m_nYRes;
    if (m_nXRes == 0)
        m_nXRes = 1;
    if (m_nYRes == 0)
        m_nYRes = 1;
    if (m_pDib)
        qzSetDibRes(m_pDib, m_nXRes, m_nYRes);
}

// Once there is a temporary file, or no path at all, the answer is m_extra. Otherwise the original
// file is opened just for this, and one that cannot be opened gives default information.
CqzImageExtraInfo CImg::GetExtraInfo()
{
    if (!m_strTmpFile.empty() || m_strPath.empty())
        return m_extra;
    CqzImageExtraInfo extra;
    if (QzImageFile* image = GetQzImageFile(m_strPath.c_str())) {
        image->getImageExtraInfo(extra);
        FreeQzImage(image);
    }
    return extra;
}

// The temporary name must be set before the writer is created, because EffectiveFile then directs
// the writer there and the final path stays untouched until VerifyFileName.
int CImg::Create(int32_t linesPerStrip, bool throughTemp, int backgroundMode, const CqzImageExtraInfo* extra,
                 AbortFlag* abort)
{
    const int type = EspCmpType2Accu(m_nCompression);
    if (throughTemp) {
        m_strTmpFile = MakeTempFile();
        p::debug_printf("\n&&&&&&&&& CImg::Create, TmpCmpFile is %s\n", m_strTmpFile.c_str());
        if (m_strTmpFile.empty())
            return SetError(QZERR_CREATE);
        // The output is the caller's file: it takes the mode the umask gives (or that of the
        // file it replaces), not the private mode of a temporary file.
        (void)::chmod(m_strTmpFile.c_str(), p::replacing_file_mode(m_strPath));
    }
    if (extra)
        m_extra = *extra;
    m_pWriter = std::make_unique<CStripWriter>(abort, type, linesPerStrip);
    const int error = m_pWriter->Create(EffectiveFile().c_str(), m_nWidth, m_nHeight, m_nXRes, m_nYRes,
                                        backgroundMode, extra);
    return error ? SetError(error) : 0;
}

int CImg::StartStrips(int32_t linesPerStrip, AbortFlag* abort)
{
    if (linesPerStrip <= 0)
        return SetError(STITCH_INVALID_LINES_PER_STRIP);
    m_place = PlaceStrips(m_nY, m_nHeight, linesPerStrip);
    if (EffectiveFile().empty())
        return SetError(STITCH_BAD_IMAGE);
    // The last argument is the room left in the first output strip: with L 100 and y 250 it is 50
    // lines. Later strips then line up with the output's own, which is why MergeStrip uses an
    // offset for the first strip only.
    m_pReader = std::make_unique<CStripReader>(abort, linesPerStrip, linesPerStrip - m_place.lineOffset);
    const int error = m_pReader->Open(EffectiveFile().c_str(), m_bInvert);
    return error ? SetError(error) : 0;
}

// Rounds up, so 250 lines in strips of 100 make 3. The count is worked out once and kept; later
// calls get it back whatever they pass.
int32_t CImg::StripCount(int32_t linesPerStrip)
{
    if (m_nStrips < 0 && linesPerStrip > 0)
        m_nStrips = (m_nHeight + linesPerStrip - 1) / linesPerStrip;
    return m_nStrips;
}

// Null when there is no writer or it has no strip to give, which MergeStrip treats as a failure. A
// strip taken here goes back through PutOutputStrip.
CStripBuffer* CImg::NextOutputStrip()
{
    m_pCurrentStrip = m_pWriter ? m_pWriter->Take() : nullptr;
    return m_pCurrentStrip;
}

void CImg::PutOutputStrip(CStripBuffer* strip)
{
    if (m_pWriter)
        m_pWriter->Give(strip);
    m_pCurrentStrip = nullptr;
}

// Returns the writer's status only; a reader's must be asked for beforehand, since the reader is
// gone afterwards. A second call finds nothing to stop and returns 0.
int CImg::StopStrips()
{
    int status = 0;
    if (m_pWriter) {
        status = m_pWriter->Stop();
        m_pWriter.reset();
    }
    if (m_pReader) {
        m_pReader->Stop();
        m_pReader.reset();
    }
    return status;
}

// A rename cannot cross file systems, so EXDEV falls back to a staged copy. On failure the
// temporary name is kept, and the caller decides whether to delete the file.
int CImg::VerifyFileName(ProgressCallback progress, void* context)
{
    if (m_strTmpFile.empty())
        return 0;
    if (progress)
        progress(-1, kOperationMove, context);
    int error = 0;
    if (::rename(m_strTmpFile.c_str(), m_strPath.c_str()) != 0) {
        error = errno;
        if (error == EXDEV)
            error = copy_into_place(m_strTmpFile, m_strPath);
    }
    const uint32_t code = error ? p::win32_error_from_errno(error) : 0;
    p::debug_printf("CImg::VerifyFileName(); MoveFileEx(%s, %s, 0x%x) = %ld\n", m_strTmpFile.c_str(),
                    m_strPath.c_str(), 3u, static_cast<long>(code));
    if (error)
        return SetError(static_cast<int>(code), system_text(code));
    if (::access(m_strTmpFile.c_str(), F_OK) == 0)  // copied across file systems
        ::unlink(m_strTmpFile.c_str());
    // With the name cleared, EffectiveFile gives the final path and the destructor has no file to
    // remove.
    m_strTmpFile.clear();
    return 0;
}

void CImg::DeleteDIB()
{
    if (!m_pDib)
        return;
    p::debug_printf("CImg::DeleteDIB: GlobalFree %ld bytes 0x%08x\n", static_cast<long>(rasterkit::global_size(m_pDib)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pDib)));
    rasterkit::global_free(m_pDib);
    m_pDib = nullptr;
    m_hBitmap = -1;
}

void CImg::DeleteTempFile()
{
    if (m_strTmpFile.empty())
        return;
    // A shared file belongs to the earlier component, which may still need it; this one merely
    // forgets the name.
    if (!m_bSharedTmp)
        ::unlink(m_strTmpFile.c_str());
    m_strTmpFile.clear();
}

}  // namespace vq::quiltmaker
