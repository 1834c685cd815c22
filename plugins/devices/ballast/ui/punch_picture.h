// The picture of ballast's settings dialog: a strip of roll media with the image, its head
// and tail punches and the offsets measured from the image's edges, shown in the dialog's
// static control 2791 for as long as the dialog lives.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <functional>

class QWidget;

namespace vq::ballast::ui {

inline constexpr uint32_t PICTURE_CONTROL = 2791;

QPixmap PunchPicture(int width, int height);

// Sets the picture into the dialog's control 2791 (a label); false when there is none.
bool ShowPunchPicture(const std::function<QWidget*(uint32_t)>& control);

}  // namespace vq::ballast::ui
