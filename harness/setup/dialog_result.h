// What a modal dialog's run answers.
#pragma once

namespace vq::harness {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// The dialog could not be shown.
inline constexpr int DIALOG_FAILED = -1;

}  // namespace vq::harness
