#pragma once

#include <filesystem>

namespace vq::shell::ui::test {

// A program folder like the build's own but without the interpreter library, so that the
// shell started from it runs stand-alone. Files are linked (copied across file systems),
// folders such as the plug-in folder are symbolic links. Answers the program's path there.
std::filesystem::path MakeStandAloneProgramFolder(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder);

}  // namespace vq::shell::ui::test
