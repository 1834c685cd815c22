// Image-library error numbers: the last error of every image object and of the image-format
// facade, and the results of the bitmap functions. 0 is no error.
#pragma once

enum QzImageError : int {
    QZERR_NONE = 0,
    QZERR_ANGLE = 7101,           // rotation angle not 90, 180 or 270
    QZERR_WIDTH = 7103,           // width below 1
    QZERR_HEIGHT = 7104,          // height below 1
    QZERR_PLANES = 7106,          // planes not 1
    QZERR_BITS = 7107,            // not 1 bit per pixel (TIFF: bits per sample or samples per pixel not 1)
    QZERR_NO_BITMAP = 7108,       // no bitmap given
    QZERR_MEMORY = 7109,          // out of memory, or no image object
    QZERR_HEADER = 7110,          // header cannot be read, parsed, formatted or written; no source bitmap
    QZERR_COMPRESSED = 7111,      // bitmap is compressed
    QZERR_MERGE_EXCEPTION = 7112, // merge failed with an exception
    QZERR_MERGE_POSITION = 7113,  // merge position outside the destination
    QZERR_MERGE_OPERATION = 7114, // merge operation not 0 to 3
    QZERR_OPEN = 7115,            // cannot open
    QZERR_CREATE = 7116,          // cannot create
    QZERR_READ = 7117,            // read of a line failed
    QZERR_WRITE = 7118,           // write of a line failed
    QZERR_CALLBACK = 7130,        // the caller's line callback returned a negative value
    QZERR_TYPE = 7132,            // unknown file type or compression
};
