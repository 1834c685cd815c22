// Whether the next plate may be picked already: the shell's Active queue list names the
// devices of the page being imaged and the one after it, and only the same device (exact
// comparison) lets the plate of the next page be loaded now.
#pragma once

#include <filesystem>

#include "plugins/framework/shell_files.h"

namespace vq::lanyard {

enum class PrePick { Pick, DifferentDevice, NoList };

// The decision for what the list read gave; logs it.
PrePick DecidePrePick(plugin::ShellFileRead read, const plugin::QueueListDevices& devices,
                      const std::filesystem::path& listFile);
// Finds the Active queue's list of the shell of a plug-in whose base folder is
// `baseFolder`, reads it and decides.
PrePick DecidePrePick(const std::filesystem::path& baseFolder);

}  // namespace vq::lanyard
