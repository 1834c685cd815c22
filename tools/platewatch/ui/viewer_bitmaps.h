// The viewer's bitmaps, drawn by the program: 143 the alert lamp (dark and lit frames side
// by side, 75 x 75 each, the second at x 76), 155 the autoloader button (PAUSE and RESUME
// frames, laid out as the lamp), 144 the progress fill, 145 the information sign and 147
// the exclamation mark (45 x 45).
#pragma once

#include <QPixmap>

namespace vq::platewatch::ui {

inline constexpr int kLampBitmap = 143;
inline constexpr int kProgressBitmap = 144;
inline constexpr int kButtonBitmap = 155;
inline constexpr int kFrameSize = 75;
inline constexpr int kSecondFrameX = 76;

// The bitmap of a resource id; a null pixmap for an id the program has no bitmap for.
const QPixmap& viewer_bitmap(int id);

}  // namespace vq::platewatch::ui
