#pragma once

namespace vq::shell {

// The application identity every class the shell serves runs under.
inline constexpr char kShellAppId[] = "{A3F77340-3863-11d2-AD58-00A024C8B4B4}";

}  // namespace vq::shell
