// Where the store's end-to-end tests find the built programs and the sample jobs.
#pragma once

#include <filesystem>

namespace vq::cpsi::test {

inline const std::filesystem::path kProgram = VQ_PROGRAM_DIR;
inline const std::filesystem::path kSamples = VQ_SAMPLES_DIR;

}  // namespace vq::cpsi::test
