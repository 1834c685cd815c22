// Labels with a mnemonic ("&Device:") show it underlined and move the focus only with a
// buddy; without one Qt draws the "&" as it stands.
#pragma once

class QWidget;

namespace vq::shell::ui {

// Gives every label of `dialog` that has a mnemonic and no buddy the control beside it in
// its layout: the next cell of its grid row, or the next item of its row or column.
void BuddyLabels(QWidget* dialog);

}  // namespace vq::shell::ui
