// The spot colour buttons of oriel's settings dialog: "s01" to "s04" (389 to 392) open the
// colour chooser for the edits 393 to 396; the chooser starts from the edit's number (a
// Windows colour value, red in the low byte) and a chosen colour goes back into the edit as
// a decimal number.
#pragma once

#include <QColor>
#include <QObject>
#include <cstdint>
#include <functional>

class QWidget;

namespace vq::oriel::ui {

QColor FromColourValue(uint32_t value);
uint32_t ColourValue(const QColor& colour);

class SpotColourButtons : public QObject {
public:
    // `control` finds a control of the dialog by its id (null when there is none).
    SpotColourButtons(QWidget* dialog, const std::function<QWidget*(uint32_t)>& control);

private:
    void Choose(QWidget* edit);

    QWidget* dialog_;
};

}  // namespace vq::oriel::ui
