// Any text as the interpreter module's "sys/PSParam": time-outs and options are read or
// their defaults kept, and what is read stays in the bounds the module waits with.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "adapters/cpsi/engine_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("engine_params_fuzz_" + std::to_string(getpid()));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    const vq::cpsi::EngineParams params = vq::cpsi::ReadEngineParams(file);
    std::filesystem::remove(file);
    using std::chrono::milliseconds;
    for (const milliseconds wait : {params.interruptTimeout, params.jobTimeout, params.bootTimeout})
        if (wait <= milliseconds(0) || wait > milliseconds(1000000000))
            __builtin_trap();
    for (const std::string& option : params.options)
        if (option.find('\0') != std::string::npos)
            __builtin_trap();
    return 0;
}
