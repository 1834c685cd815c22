// The lines the shell writes first in its configuration file.
#pragma once

namespace vq::shell::test {

inline constexpr const char* kConfigHeader = "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n";

}  // namespace vq::shell::test
