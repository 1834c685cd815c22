#pragma once

#include <filesystem>

namespace vq::shell::ui::test {

// The plug-in folder is the device session's too: its configuration backup is written
// there. A test's program gets folders of its own under `to`, with links to the modules of
// `from` (and none to a backup some earlier run left in the build's folder), so that no
// test reads another's configuration.
void MirrorPluginFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// A program folder like the build's own but without the interpreter library, so that the
// shell started from it runs stand-alone. Files are linked (copied across file systems),
// other folders are symbolic links, except the plug-in folder: folders of its own, holding
// links to the modules, where the device session keeps its backup. Answers the program's
// path there.
std::filesystem::path MakeStandAloneProgramFolder(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder);

}  // namespace vq::shell::ui::test
