// CSpinButton: up and down arrows beside an edit field (its buddy) that step the field's
// number within the button's range; the field itself still takes any text.
#pragma once

#include <QWidget>

class QLineEdit;

namespace vq::shell::ui {

class CSpinButton : public QWidget {
    Q_OBJECT
public:
    CSpinButton(QLineEdit* buddy, QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    // One step up (+1) or down (-1): the buddy's number moved and held to the range.
    void Step(int delta);

private:
    QLineEdit* buddy_;
    int minimum_ = 0;
    int maximum_ = 100;
};

}  // namespace vq::shell::ui
