#include "image_format.h"

#include "compression_types.h"
#include "dib.h"
#include "fax_image_file.h"
#include "global_memory.h"
#include "image_errors.h"
#include "pgb_image.h"
#include "tiff_image_file.h"

#include "platform/debug_output.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <strings.h>

using vq::platform::debug_printf;

namespace {

// The closed image library's entry points by ordinal. The library is not part of this
// platform, so each guarded call reports it missing.
int closed_library(int ordinal)
{
    debug_printf("qzImgFmt: accugnm5 ordinal %d: library missing\n", ordinal);
    return QZIMG_LIBRARY_MISSING;
}

// A closed-library call on a file the facade opens for reading itself: -2 when it cannot.
int closed_library_on_file(int ordinal, const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return QZIMG_CANNOT_READ;
    const int result = closed_library(ordinal);
    std::fclose(f);
    return result;
}

// The images behind bitmap handles.
class HandleTable {
public:
    int add(void* dib)
    {
        std::lock_guard lock(mutex_);
        while (dibs_.count(next_))
            next_ = next_ == INT_MAX ? 0 : next_ + 1;
        const int handle = next_;
        dibs_[handle] = dib;
        next_ = next_ == INT_MAX ? 0 : next_ + 1;
        return handle;
    }
    void* find(int handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = dibs_.find(handle);
        return it == dibs_.end() ? nullptr : it->second;
    }
    void* remove(int handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = dibs_.find(handle);
        if (it == dibs_.end())
            return nullptr;
        void* dib = it->second;
        dibs_.erase(it);
        return dib;
    }

private:
    std::mutex mutex_;
    std::map<int, void*> dibs_;
    int next_ = 0;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

// The bookkeeping entry points, the library's own: a handle over a DIB (103), the handle's DIB
// (6), the release of handle and image (4) and of the handle alone (63).
int create_handle(void* dib)
{
    return dib ? handles().add(dib) : QZIMG_BAD_HANDLE;
}

void* handle_dib(int handle, int* width = nullptr, int* height = nullptr, int* bits = nullptr)
{
    void* dib = handle >= 0 ? handles().find(handle) : nullptr;
    if (dib) {
        if (width)
            *width = std::abs(qzGetDibWidth(dib));
        if (height)
            *height = std::abs(qzGetDibHeight(dib));
        if (bits)
            *bits = qzGetDibBitCount(dib);
    }
    return dib;
}

void delete_handle(int handle)
{
    vq::rasterkit::global_free(handles().remove(handle));
}

void delete_handle_keep(int handle)
{
    handles().remove(handle);
}

// The DIB compression value that marks a run-list image of the closed library.
constexpr uint32_t kRunListCompression = 99;

uint32_t dib_compression(const void* dib)
{
    if (qzGetDibInfoHeaderSize(dib) == kDibCoreHeaderSize)
        return 0;
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(dib) + 16, 4);
    return v;
}

// Accu code of an open image's internal compression, by its class.
int accu_of(QzImageFile* image)
{
    const int compression = image->getCmpType();
    if (dynamic_cast<QzTiffImage*>(image))
        return TiffCmpType2Accu(compression);
    if (dynamic_cast<QzFaxImage*>(image))
        return FaxCmpType2Accu(compression);
    if (dynamic_cast<QzPgbImage*>(image))
        return PgbCmpType2Accu(compression);
    return -1;
}

std::array<uint8_t, 256> make_reversed_bytes()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
    }
    return t;
}

}  // namespace

qzImgFmt::qzImgFmt() = default;

qzImgFmt::~qzImgFmt() = default;

int qzImgFmt::qzIMG_GetLastError()
{
    return m_lastError;
}

QzImageFile* qzImgFmt::own_image(int type, int* compression)
{
    if ((*compression = CmpTypeAccu2Tiff(type)) != -1)
        return new (std::nothrow) QzTiffImage;
    if ((*compression = CmpTypeAccu2Fax(type)) != -1)
        return new (std::nothrow) QzFaxImage;
    if ((*compression = CmpTypeAccu2Pgb(type)) != -1)
        return new (std::nothrow) QzPgbImage;
    return nullptr;
}

int qzImgFmt::take_error(QzImageFile* image)
{
    m_lastError = image->GetLastError();
    return m_lastError;
}

// --- file types -------------------------------------------------------------------------

int qzImgFmt::qzIMGLOW_get_filetype(const char* path)
{
    if (QzImageFile* image = path ? GetQzImageFile(path) : nullptr) {
        const int type = accu_of(image);
        FreeQzImage(image);
        if (type >= 0)
            return type;
    }
    int result = closed_library(16);
    if (result >= 0)
        return result;
    result = closed_library_on_file(53, path);
    if (result >= 0)
        return result;
    m_lastError = QZERR_TYPE;
    return result;
}

int qzImgFmt::qzIMGLOW_get_filetype(void* block, size_t size)
{
    QzImageFile* (*const makers[])() = {
        []() -> QzImageFile* { return new (std::nothrow) QzTiffImage; },
        []() -> QzImageFile* { return new (std::nothrow) QzFaxImage; },
        []() -> QzImageFile* { return new (std::nothrow) QzPgbImage; },
    };
    for (auto make : makers) {
        QzImageFile* image = block ? make() : nullptr;
        if (!image)
            continue;
        const bool found = image->Open(block, size, 0) != 0 && image->IsOK() != 0;
        const int type = found ? accu_of(image) : -1;
        FreeQzImage(image);
        if (found) {
            if (type < 0)
                m_lastError = QZERR_TYPE;
            return type;
        }
    }
    m_lastError = QZERR_TYPE;
    return QZIMG_FAILED;
}

// --- loading ----------------------------------------------------------------------------

int qzImgFmt::qzIMG_decompress_bitmap(const char* path)
{
    const int type = qzIMGLOW_get_filetype(path);
    if (type < 0)
        return QZIMG_FAILED;
    if (!UseQZXClasses(type, 1))
        return closed_library_on_file(12, path);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_FAILED;
    }
    void* dib = image->ReadImageFile(path, nullptr, nullptr, nullptr);
    take_error(image);
    FreeQzImage(image);
    if (!dib)
        return QZIMG_CANNOT_READ;
    return create_handle(dib);
}

int qzImgFmt::qzIMG_decompress_bitmap_mem(void* block, size_t size)
{
    const int type = qzIMGLOW_get_filetype(block, size);
    if (type < 0)
        return QZIMG_FAILED;
    if (!UseQZXClasses(type, 1))
        return closed_library(36);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_FAILED;
    }
    void* dib = image->ReadImageMem(block, size, nullptr, nullptr, nullptr);
    take_error(image);
    FreeQzImage(image);
    if (!dib)
        return QZIMG_FAILED;
    return create_handle(dib);
}

int qzImgFmt::qzIMGLOW_get_fileinfo(const char* path, void* dib_header, int force_own)
{
    const int type = qzIMGLOW_get_filetype(path);
    if (type < 0)
        return QZIMG_FAILED;
    if (force_own || UseQZXClasses(type, 1)) {
        int compression = 0;
        QzImageFile* image = own_image(type, &compression);
        if (!image) {
            m_lastError = QZERR_MEMORY;
            return QZIMG_FAILED;
        }
        const int result = image->GetImageInfo(path, dib_header);
        take_error(image);
        FreeQzImage(image);
        return result;
    }
    // The closed library's header callback would have filled the header; without the library
    // nothing did, and the caller must not take the header as filled.
    return closed_library_on_file(14, path);
}

namespace {

// The end of a decode through callbacks: with a line callback and an image, 0; else -3.
int finish_callback_read(void* dib, QzLineCallback line_callback)
{
    const bool done = dib && line_callback;
    vq::rasterkit::global_free(dib);
    return done ? 0 : QZIMG_OWN_CLASS_FAILED;
}

}  // namespace

int qzImgFmt::qzIMGLOW_decompress_bitmap_mem(const char* path, QzLineCallback line_callback, void* user,
                                             QzHeaderCallback header_callback)
{
    const int type = qzIMGLOW_get_filetype(path);
    if (type < 0)
        return QZIMG_FAILED;
    if (!UseQZXClasses(type, 1)) {
        m_lastError = QZERR_TYPE;
        return QZIMG_NOT_OWN_TYPE;
    }
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_OWN_CLASS_FAILED;
    }
    void* dib = image->ReadImageFile(path, line_callback, user, header_callback);
    take_error(image);
    FreeQzImage(image);
    return finish_callback_read(dib, line_callback);
}

int qzImgFmt::qzIMGLOW_decompress_bitmap_mem(void* block, size_t size, QzLineCallback line_callback, void* user,
                                             QzHeaderCallback header_callback)
{
    const int type = qzIMGLOW_get_filetype(block, size);
    if (type < 0)
        return QZIMG_FAILED;
    if (!UseQZXClasses(type, 1))
        return closed_library(37);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_OWN_CLASS_FAILED;
    }
    void* dib = image->ReadImageMem(block, size, line_callback, user, header_callback);
    take_error(image);
    FreeQzImage(image);
    return finish_callback_read(dib, line_callback);
}

int qzImgFmt::qz_decompress_bitmap_mem(void* block, size_t size, CqzImageExtraInfo* extra,
                                       QzLineCallback line_callback, void* user, QzHeaderCallback header_callback)
{
    m_lastError = 0;
    if (!block) {
        m_lastError = QZERR_NO_BITMAP;
        return m_lastError;
    }
    const int type = qzIMGLOW_get_filetype(block, size);
    if (type < 0)
        return m_lastError;
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return m_lastError;
    }
    // Without a line callback the decoded image has nowhere to go.
    vq::rasterkit::global_free(image->ReadImageMem(block, size, line_callback, user, header_callback));
    if (extra)
        image->getImageExtraInfo(*extra);
    take_error(image);
    FreeQzImage(image);
    return m_lastError;
}

int qzImgFmt::qz_decompress_bitmap_mem(const char* path, CqzImageExtraInfo* extra, QzLineCallback line_callback,
                                       void* user, QzHeaderCallback header_callback)
{
    m_lastError = 0;
    QzImageFile* image = path ? GetQzImageFile(path) : nullptr;
    if (!image) {
        m_lastError = QZERR_TYPE;
        return m_lastError;
    }
    if (extra)
        image->getImageExtraInfo(*extra);
    vq::rasterkit::global_free(image->ReadImageFile(path, line_callback, user, header_callback));
    take_error(image);
    FreeQzImage(image);
    return m_lastError;
}

// --- saving -----------------------------------------------------------------------------

int qzImgFmt::qzIMG_save_bitmap(int handle, const char* path, int type)
{
    if (handle < 0)
        return QZIMG_BAD_HANDLE;
    // Without the closed library no file is created for it to fill.
    if (!UseQZXClasses(type, 0))
        return closed_library(43);
    return qzIMG_save_bitmap(handle_dib(handle), path, type);
}

int qzImgFmt::qzIMG_save_bitmap(void* dib, const char* path, int type)
{
    if (!dib)
        return QZIMG_BAD_HANDLE;
    if (!UseQZXClasses(type, 0) || dib_compression(dib) == kRunListCompression)
        return closed_library(43);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_FAILED;
    }
    const size_t written = image->WriteImageFile(path, dib, compression, nullptr);
    take_error(image);
    FreeQzImage(image);
    return written > 0 ? 0 : QZIMG_OWN_CLASS_FAILED;
}

int qzImgFmt::qzIMG_save_bitmap_mem(int handle, void* block, size_t size, int type)
{
    if (handle < 0)
        return QZIMG_BAD_HANDLE;
    if (!UseQZXClasses(type, 0))
        return closed_library(41);
    void* dib = handle_dib(handle);
    if (!dib)
        return QZIMG_BAD_HANDLE;
    if (dib_compression(dib) == kRunListCompression)
        return closed_library(41);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return QZIMG_FAILED;
    }
    const size_t written = image->WriteImageMem(block, size, dib, compression, nullptr, nullptr, nullptr);
    take_error(image);
    FreeQzImage(image);
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

int qzImgFmt::qzIMGLOW_save_bitmap_mem(void* block, size_t size, void* dib, int type, QzLineSource source, void* user)
{
    if (!UseQZXClasses(type, 0))
        return closed_library(44);
    int compression = 0;
    QzImageFile* image = own_image(type, &compression);
    if (!image)
        return QZIMG_OWN_CLASS_FAILED;
    const size_t written = image->WriteImageMem(block, size, dib, compression, source, user, nullptr);
    take_error(image);
    FreeQzImage(image);
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

int qzImgFmt::qz_save_bitmap(void* dib, const CqzImageExtraInfo* extra, const char* path, int esp)
{
    m_lastError = 0;
    if (!dib) {
        m_lastError = QZERR_NO_BITMAP;
        return m_lastError;
    }
    QzImageFile* image = nullptr;
    int compression = 0;
    if ((compression = EspCmpType2Tiff(esp)) != -1)
        image = new (std::nothrow) QzTiffImage;
    else if ((compression = EspCmpType2Fax(esp)) != -1)
        image = new (std::nothrow) QzFaxImage;
    else if ((compression = EspCmpType2Pgb(esp)) != -1)
        image = new (std::nothrow) QzPgbImage;
    else {
        m_lastError = QZERR_TYPE;
        return m_lastError;
    }
    if (!image) {
        m_lastError = QZERR_MEMORY;
        return m_lastError;
    }
    image->WriteImageFile(path, dib, compression, extra);
    take_error(image);
    FreeQzImage(image);
    return m_lastError;
}

int qzImgFmt::qzIMG_convert(void* block, size_t size, const char* path, int type)
{
    const int handle = qzIMG_decompress_bitmap_mem(block, size);
    if (handle < 0)
        return QZIMG_OWN_CLASS_FAILED;
    void* dib = handle_dib(handle);
    if (!dib) {
        delete_handle_keep(handle);
        return QZIMG_OWN_CLASS_FAILED;
    }
    const int saved = qzIMG_save_bitmap(handle, path, type);
    delete_handle_keep(handle);
    vq::rasterkit::global_free(dib);
    return saved < 0 ? QZIMG_FAILED : 0;
}

// --- handles ----------------------------------------------------------------------------

int qzImgFmt::qzIMG_create_handle_keep(void* dib)
{
    return create_handle(dib);
}

int qzImgFmt::qzIMG_delete_bitmap_keep(int handle)
{
    delete_handle_keep(handle);
    return 0;
}

int qzImgFmt::qzIMG_delete_bitmap(int handle)
{
    delete_handle(handle);
    return 0;
}

void* qzImgFmt::qzIMG_bitmap_info(int handle, int* width, int* height, int* bits)
{
    return handle_dib(handle, width, height, bits);
}

// --- the closed library's own operations -------------------------------------------------

int qzImgFmt::qzIMG_bitmap_palette(int, void*)
{
    return closed_library(10);
}

int qzImgFmt::qzIMG_flip_bitmapx(int)
{
    return closed_library(22);
}

int qzImgFmt::qzIMG_flip_bitmapy(int)
{
    return closed_library(23);
}

int qzImgFmt::qzIMG_display_bitmap(int, void*, int, int, int, int)
{
    return closed_library(2);
}

int qzImgFmt::qzIMG_set_statusbar(const char*, QzProgressCallback, int)
{
    return closed_library(51);
}

int qzImgFmt::qzIMG_runs_to_dib(int)
{
    return closed_library(96);
}

int qzImgFmt::qzIMGLOW_get_raster(int, void*, int, int)
{
    return closed_library(88);
}

// --- own operations ---------------------------------------------------------------------

int qzImgFmt::qzIMG_flip_bitmapx(void* dib)
{
    if (!dib) {
        m_lastError = QZERR_HEADER;
        return m_lastError;
    }
    const int64_t width = std::abs(static_cast<int64_t>(qzGetDibWidth(dib)));
    const int64_t height = std::abs(static_cast<int64_t>(qzGetDibHeight(dib)));
    if (width == 0) {
        m_lastError = QZERR_WIDTH;
        return m_lastError;
    }
    if (height == 0) {
        m_lastError = QZERR_HEIGHT;
        return m_lastError;
    }
    static const std::array<uint8_t, 256> reversed = make_reversed_bytes();
    const size_t stride = static_cast<size_t>((width + 31) / 32 * 4);
    const size_t bytes = static_cast<size_t>((width + 7) / 8);
    // The first pixel goes back to the top bit of the first byte.
    const unsigned shift = width % 8 ? 8 - static_cast<unsigned>(width % 8) : 0;
    uint8_t* row = qzGetDibBitsAddr(dib);
    for (int64_t r = 0; r < height; ++r, row += stride) {
        for (size_t i = 0, j = bytes - 1; i < j; ++i, --j)
            std::swap(row[i], row[j]);
        for (size_t i = 0; i < bytes; ++i)
            row[i] = reversed[row[i]];
        if (shift) {
            for (size_t i = 0; i + 1 < bytes; ++i)
                row[i] = static_cast<uint8_t>(row[i] << shift | row[i + 1] >> (8 - shift));
            row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] << shift);
        }
    }
    return 0;
}

namespace {

// Updates a fax header opened read-write whose job name is the library's own.
int update_fax_header(QzFaxImage& fax, const char* job_name, const char* destination, int setup, const char* layer)
{
    const FaxHeader* header = fax.GetFaxInfo();
    if (header && ::strncasecmp(header->JobName, "QZXI_DISTMGR", sizeof header->JobName) != 0)
        return 0;
    fax.SetFaxJobName(job_name);
    fax.SetFaxDestination(destination);
    fax.SetFaxConfig(setup);
    fax.SetFaxLayer(layer);
    return fax.UpdateHeader();
}

}  // namespace

int qzImgFmt::qzIMG_UpdateFAXHdr(void* block, size_t size, const char* job_name, const char* destination, int setup,
                                 const char* layer)
{
    QzFaxImage fax;
    if (!fax.Open(block, size, 1) || !fax.IsOK()) {
        take_error(&fax);
        return QZIMG_FAILED;
    }
    const int error = update_fax_header(fax, job_name, destination, setup, layer);
    fax.Close();
    m_lastError = error;
    return error ? QZIMG_FAILED : 0;
}

int qzImgFmt::qzIMG_UpdateFAXHdr(const char* path, const char* job_name, const char* destination, int setup,
                                 const char* layer)
{
    QzFaxImage fax;
    if (!path || !fax.Open(path, 1) || !fax.IsOK()) {
        take_error(&fax);
        return QZIMG_FAILED;
    }
    int error = update_fax_header(fax, job_name, destination, setup, layer);
    fax.Close();
    if (fax.GetLastError() && !error)
        error = fax.GetLastError();
    m_lastError = error;
    return error ? QZIMG_FAILED : 0;
}
