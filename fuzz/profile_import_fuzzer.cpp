// The colour module's profile import on any file: random bytes are refused with a status,
// never taken into the library.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/interp/cpsi_abi.h"

extern "C" int PiOpen(void** library, const char* folder);
extern "C" int PiClose(void** library);
extern "C" int PiProfRead(void* library, const char* profile, int32_t variant);
extern "C" int PiProfImport(void* library, int32_t kind, vq::shell::ProfileImportRecord* record, int32_t variant);

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path folder = fs::temp_directory_path() / ("profile_import_fuzz_" + std::to_string(getpid()));
    static const fs::path input = folder / "input.icc";
    fs::create_directories(folder);
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    void* library = nullptr;
    if (PiOpen(&library, (folder / "ProfLibRF").c_str()) != 0)
        std::abort();
    vq::shell::ProfileImportRecord record{};
    std::snprintf(record.profilePath, sizeof record.profilePath, "%s", input.c_str());
    const int status = PiProfImport(library, 1, &record, 0);
    if (status > 0 || status < -11)
        std::abort();
    // What was refused is not in the library.
    if (status != 0 && PiProfRead(library, input.c_str(), 0) == 0)
        std::abort();
    PiClose(&library);
    std::error_code ec;
    fs::remove_all(folder / "ProfLibRF", ec);
    return 0;
}
