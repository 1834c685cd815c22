// qzImgFmt: load, save, convert and mirror page images without caring about their format.
// Per file type (Accu code, compression_types.h) either the library's own image classes do
// the work (UseQZXClasses: fax and PGB always, TIFF as the registry switches say) or the
// closed image library "accugnm5.dll" would. That library does not exist on this platform:
// every path that needs it returns -100 (library missing) and touches no file for writing.
//
// Bitmap handles (0 or greater) name page images the facade holds: the own classes' loads
// make them, and the bookkeeping calls (create a handle over a DIB, look up its DIB, delete
// it with or without its DIB) are the library's own. Negative results follow the closed
// library's convention (QzImgResult). The facade keeps the last image-library error number
// (image_errors.h).
#pragma once

#include "image_extra_info.h"
#include "image_file.h"

#include <cstddef>

enum QzImgResult : int {
    QZIMG_FAILED = -1,             // type not found, or failure
    QZIMG_CANNOT_READ = -2,        // the file cannot be opened for reading
    QZIMG_OWN_CLASS_FAILED = -3,   // the own classes failed to read or write the image
    QZIMG_CANNOT_CREATE = -6,      // the file cannot be created
    QZIMG_NOT_OWN_TYPE = -7,       // the own classes do not handle the type on a path that needs them
    QZIMG_BAD_HANDLE = -13,        // invalid bitmap handle or null bitmap
    QZIMG_LIBRARY_MISSING = -100,  // the closed image library cannot be loaded
    QZIMG_FUNCTION_MISSING = -101, // the called function is missing from it
};

// A progress callback of the closed library: (user value, percent).
using QzProgressCallback = int (*)(int value, int percent);

class qzImgFmt {
public:
    qzImgFmt();
    virtual ~qzImgFmt();

    // Loads an image into a new handle.
    int qzIMG_decompress_bitmap(const char* path);
    int qzIMG_decompress_bitmap_mem(void* block, size_t size);

    int qzIMG_bitmap_palette(int handle, void* hdc);
    int qzIMG_flip_bitmapx(int handle);
    // Mirrors a 1-bit DIB left to right in place; 0, or 7110 (no DIB), 7103, 7104.
    int qzIMG_flip_bitmapx(void* dib);
    int qzIMG_flip_bitmapy(int handle);
    int qzIMG_display_bitmap(int handle, void* hdc, int x, int y, int width, int height);

    // Saves in the given Accu type: 0, or a negative result (-3 when the own class failed).
    int qzIMG_save_bitmap(int handle, const char* path, int type);
    int qzIMG_save_bitmap(void* dib, const char* path, int type);
    // Saves into a block of `size` bytes: the bytes written (0 when the file did not fit).
    int qzIMG_save_bitmap_mem(int handle, void* block, size_t size, int type);

    // Frees the handle and its image. 0.
    int qzIMG_delete_bitmap(int handle);
    // The handle's DIB, with its width, height and bits per pixel; null when none.
    void* qzIMG_bitmap_info(int handle, int* width, int* height, int* bits);
    int qzIMG_set_statusbar(const char* text, QzProgressCallback callback, int value);
    int qzIMG_runs_to_dib(int handle);
    int qzIMGLOW_get_raster(int handle, void* buffer, int first, int second);

    // Width, height and resolutions of a file into a DIB header: 0, or negative.
    int qzIMGLOW_get_fileinfo(const char* path, void* dib_header, int force_own);
    // The Accu code of a file or a memory block, or negative (last error 7132).
    int qzIMGLOW_get_filetype(const char* path);
    int qzIMGLOW_get_filetype(void* block, size_t size);

    // Decodes through a line callback (required): 0, or negative with the last error.
    int qzIMGLOW_decompress_bitmap_mem(const char* path, QzLineCallback line_callback, void* user,
                                       QzHeaderCallback header_callback);
    int qzIMGLOW_decompress_bitmap_mem(void* block, size_t size, QzLineCallback line_callback, void* user,
                                       QzHeaderCallback header_callback);
    // Writes a DIB (or the lines of a line source) into a block of `size` bytes: the bytes
    // written, 0 when it did not fit, -3 when no own class writes the type.
    int qzIMGLOW_save_bitmap_mem(void* block, size_t size, void* dib, int type, QzLineSource source, void* user);

    // A handle over the caller's DIB (not copied), and its release that keeps the DIB.
    int qzIMG_create_handle_keep(void* dib);
    int qzIMG_delete_bitmap_keep(int handle);

    // Loads the image in the block and saves it to the path in the given type: 0, -1 when
    // the save failed, -3 when the load failed.
    int qzIMG_convert(void* block, size_t size, const char* path, int type);

    // Sets job name, destination, setup number and layer in the header of a fax file whose
    // job name is "QZXI_DISTMGR"; any other fax file is left as it is. 0 when the file opened
    // as a fax file (and any new header was written), else -1.
    int qzIMG_UpdateFAXHdr(void* block, size_t size, const char* job_name, const char* destination, int setup,
                           const char* layer);
    int qzIMG_UpdateFAXHdr(const char* path, const char* job_name, const char* destination, int setup,
                           const char* layer);

    // Own classes only, through a line callback (required), with the image's extra
    // information: the last error (0 on success).
    int qz_decompress_bitmap_mem(void* block, size_t size, CqzImageExtraInfo* extra, QzLineCallback line_callback,
                                 void* user, QzHeaderCallback header_callback);
    int qz_decompress_bitmap_mem(const char* path, CqzImageExtraInfo* extra, QzLineCallback line_callback, void* user,
                                 QzHeaderCallback header_callback);
    // Own classes only, by Esp code: the last error (0 on success).
    int qz_save_bitmap(void* dib, const CqzImageExtraInfo* extra, const char* path, int esp);

    int qzIMG_GetLastError();

private:
    // The own class for an Accu type and its internal compression; null when none.
    QzImageFile* own_image(int type, int* compression);
    // A failed own-class read or write: its error becomes the facade's.
    int take_error(QzImageFile* image);

    int m_lastError = 0;
};
