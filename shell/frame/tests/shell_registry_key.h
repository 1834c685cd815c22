// Where the shell keeps its settings in the registry.
#pragma once

namespace vq::shell::ui::test {

inline constexpr const char* kShellKey = "SOFTWARE\\Veltrane Quenbry\\Shell";

}  // namespace vq::shell::ui::test
