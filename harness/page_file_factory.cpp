#include "harness/page_file_factory.h"

#include "harness/page_file_fax.h"
#include "harness/page_file_pgb.h"
#include "harness/page_file_tif.h"
#include "platform/system_error.h"

namespace vq::harness {

std::unique_ptr<CAPageFile> CreatePageFileReader(int fileType)
{
    switch (fileType) {
    case PAGE_FILE_FAX:
        return std::make_unique<CAPageFileFax>();
    case PAGE_FILE_TIFF:
        return std::make_unique<CAPageFileTif>();
    case PAGE_FILE_PGB:
        return std::make_unique<CAPageFilePgb>();
    default:
        return nullptr;
    }
}

std::unique_ptr<CAPageFile> OpenPageFile(int fileType, const char* path, uint32_t* error)
{
    auto reader = CreatePageFileReader(fileType);
    if (!reader) {
        if (error)
            *error = platform::ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    if (!reader->Create(path)) {
        if (error)
            *error = reader->GetLastError();
        return nullptr;
    }
    if (error)
        *error = 0;
    return reader;
}

}  // namespace vq::harness
