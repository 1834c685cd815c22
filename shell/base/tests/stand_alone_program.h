#pragma once

#include <filesystem>

namespace vq::shell::ui::test {

// A program folder like the build's own but without the interpreter library, so that the
// shell started from it runs stand-alone. Files are linked (copied across file systems),
// other folders are symbolic links, except the plug-in folder: folders of its own, holding
// links to the modules, where the device session keeps its backup. Answers the program's
// path there.
std::filesystem::path MakeStandAloneProgramFolder(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder);

}  // namespace vq::shell::ui::test
