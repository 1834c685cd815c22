/*
 * Ties four buttons of a dialog to the edits beside them through a colour chooser. The constructor
 * looks the controls up once and connects each click to Choose, which opens the chooser and
 * returns at once. The chosen colour arrives later by signal and is written into the edit as text.
 * The edit's text is the only state, read anew at each click.
 */
#include "plugins/devices/oriel/ui/spot_colour_buttons.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QLineEdit>

namespace vq::oriel::ui {

namespace {

constexpr uint32_t FIRST_BUTTON = 389;
constexpr uint32_t FIRST_EDIT = 393;
constexpr uint32_t SPOTS = 4;

}  // namespace

// Bits above the low 24 are dropped, so 0xFF563412 gives the same colour as 0x563412.
QColor FromColourValue(uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                  static_cast<int>(value >> 16 & 0xFF));
}

uint32_t ColourValue(const QColor& colour)
{
    return static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8 |
           static_cast<uint32_t>(colour.blue()) << 16;
}

SpotColourButtons::SpotColourButtons(QWidget* dialog, const std::function<QWidget*(uint32_t)>& control)
    : QObject(dialog), dialog_(dialog)
{
    for (uint32_t i = 0; i < SPOTS; ++i) {
        auto* button = qobject_cast<QAbstractButton*>(control(FIRST_BUTTON + i));
        QWidget* edit = control(FIRST_EDIT + i);
        // A pair that lacks either control is passed over; the others still work.
        if (button && edit)
            connect(button, &QAbstractButton::clicked, this, [this, edit] { Choose(edit); });
    }
}

void SpotColourButtons::Choose(QWidget* edit)
{
    auto* line = qobject_cast<QLineEdit*>(edit);
    if (!line)
        return;
    // Text that is empty or no number converts to 0, so the chooser then starts at black.
    auto* chooser = new QColorDialog(FromColourValue(line->text().toUInt()), dialog_);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // With the edit as the receiver, Qt drops the connection when the edit is destroyed, so the
    // captured pointer is not used after that.
    connect(chooser, &QColorDialog::colorSelected, line,
            [line](const QColor& colour) { line->setText(QString::number(ColourValue(colour))); });
    chooser->open();
}

}  // namespace vq::oriel::ui
