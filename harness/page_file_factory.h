// Page-file readers by the file type the page buffer records for each stored page.
#pragma once

#include <memory>

#include "harness/page_file.h"

namespace vq::harness {

enum PageFileType : int {
    PAGE_FILE_FAX = 1,
    PAGE_FILE_TIFF = 2,
    PAGE_FILE_PGB = 3,
};

// A new, unopened reader for the type; null for a type without a reader.
std::unique_ptr<CAPageFile> CreatePageFileReader(int fileType);

// A reader for the type with the file opened (Create); null when the type has no reader
// or the file is refused (the reader's last error then in *error, when given).
std::unique_ptr<CAPageFile> OpenPageFile(int fileType, const char* path, uint32_t* error = nullptr);

}  // namespace vq::harness
