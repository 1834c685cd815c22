// The module's reading of "sys/PSParam": the time-outs and the interpreter options handed to
// the engine.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::cpsi {

struct EngineParams {
    std::chrono::milliseconds interruptTimeout{10000};
    std::chrono::milliseconds jobTimeout{600000};
    // Apart from the job time-out, which may be short: a slow boot on a loaded machine is no fault.
    std::chrono::milliseconds bootTimeout{120000};
    std::vector<std::string> options;
};

// Defaults for what the file lacks or does not hold as it should (a missing file too).
EngineParams ReadEngineParams(const std::filesystem::path& file);

}  // namespace vq::cpsi
