/*
 * Draws the small pictures of the setup pages with QPainter, on white pixmaps of one fixed size.
 * SetupPicture hands a device id to DrawDevice and turns any other id back into a set of preview
 * options through FindPreview, which DrawPreview then paints. Nothing is cached or shared, so each
 * call paints anew.
 */
#include "harness/setup/ui/setup_pictures.h"

#include <algorithm>

#include <QFont>
#include <QPainter>
#include <QTransform>

#include "harness/setup/options_page_model.h"

namespace vq::harness {
namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 88;

struct PreviewState {
    int choice = 0;  // rotation choice 0-5
    bool wrongRead = false;
    bool marginNegate = false;
    bool imageNegate = false;
};

// The preview's state for its id, by the table the options page picks them from.
bool FindPreview(int id, PreviewState* found)
{
    // OptionsPageModel::Preview maps options to an id, so the search tries combinations and takes
    // the first that gives this id. In sum, 1 is the wrong reading, 2 the margin negation and 4
    // the image negation: 6 is a right-reading page with both negations. Sums 2 and 3, negated
    // margins round a plain page, are not tried.
    for (int choice = 0; choice < 6; ++choice)
        for (int sum : {0, 1, 4, 5, 6, 7})
            if (OptionsPageModel::Preview(choice, sum & 1, sum & 2, sum & 4) == id) {
                *found = {choice, (sum & 1) != 0, (sum & 2) != 0, (sum & 4) != 0};
                return true;
            }
    return false;
}

// A film with the page on it: an "F" shows the turn and the mirror, dark margins the
// margin negation, a dark page the image negation. A page turned to fit fills the film.
QPixmap DrawPreview(const PreviewState& s)
{
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    const QRect film(4, 4, kWidth - 8, kHeight - 8);
    painter.fillRect(film, s.marginNegate ? Qt::black : QColor(0xF0, 0xF0, 0xF0));
    painter.setPen(Qt::darkGray);
    painter.drawRect(film.adjusted(0, 0, -1, -1));

    static constexpr int kTurn[] = {0, 90, 180, 270, 90, -90};
    const bool fit = s.choice >= 4;
    // A fitted page is sized lying down, 72 by 56, so that its quarter turn makes it 56 by 72 on
    // the film of 64 by 80. The other pages are 44 by 52.
    const QSizeF page = fit ? QSizeF(film.height() - 8, film.width() - 8) : QSizeF(film.width() - 20, film.height() - 28);
    QTransform place;
    place.translate(film.center().x() + 0.5, film.center().y() + 0.5);
    place.rotate(kTurn[s.choice]);
    // QTransform applies the last call first: the page is mirrored in its own axes, then turned,
    // then moved to the middle of the film.
    if (s.wrongRead)
        place.scale(-1, 1);
    painter.setTransform(place);
    const QRectF area(-page.width() / 2, -page.height() / 2, page.width(), page.height());
    painter.fillRect(area, s.imageNegate ? Qt::black : Qt::white);
    painter.setPen(s.imageNegate ? Qt::white : Qt::black);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(static_cast<int>(std::min(page.width(), page.height()) * 0.7));
    painter.setFont(font);
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("F"));
    return pixmap;
}

// The transports: a drum (134), a capstan's rollers (132), a flat bed (133).
QPixmap DrawDevice(int id)
{
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    const QPointF centre(kWidth / 2.0, kHeight / 2.0);
    if (id == 134) {
        painter.drawEllipse(centre, 28, 28);
        painter.setPen(QPen(Qt::darkBlue, 4));
        // Qt counts arc angles in sixteenths of a degree: this is 240 degrees counter-clockwise
        // from 30.
        painter.drawArc(QRectF(centre.x() - 24, centre.y() - 24, 48, 48), 30 * 16, 240 * 16);
    } else if (id == 132) {
        // Rollers of radius 10 centred 14 to each side leave a gap of 8 pixels for the line
        // between them.
        for (const double y : {centre.y() - 20, centre.y() + 20}) {
            painter.drawEllipse(QPointF(centre.x() - 14, y), 10, 10);
            painter.drawEllipse(QPointF(centre.x() + 14, y), 10, 10);
        }
        painter.setPen(QPen(Qt::darkBlue, 3));
        painter.drawLine(QPointF(centre.x(), 6), QPointF(centre.x(), kHeight - 6));
    } else {
        painter.drawRect(QRectF(8, centre.y() - 6, kWidth - 16, 24));
        painter.setPen(QPen(Qt::darkBlue, 3));
        painter.drawLine(QPointF(12, centre.y() - 10), QPointF(kWidth - 12, centre.y() - 10));
    }
    return pixmap;
}

}  // namespace

QPixmap SetupPicture(int id)
{
    if (id >= 132 && id <= 134)
        return DrawDevice(id);
    PreviewState state;
    if (FindPreview(id, &state))
        return DrawPreview(state);
    return {};
}

}  // namespace vq::harness
