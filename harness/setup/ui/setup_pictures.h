// The setup pages' pictures, drawn rather than stored: the page previews (where a setup's
// rotation, wrong reading and negation put the page on the film) and the recorders'
// transports.
#pragma once

#include <QPixmap>

namespace vq::harness {

// The picture of a bitmap id; null for an id that names none.
QPixmap SetupPicture(int id);

}  // namespace vq::harness
