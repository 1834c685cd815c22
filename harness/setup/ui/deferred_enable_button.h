// CADeferredEnableButton: a push button whose enable requests wait while the left mouse
// button is held on it, so that a click that moves the focus (and with it the request)
// is still delivered; the last request is applied when the button is released.
#pragma once

#include <QPushButton>
#include <optional>

namespace vq::harness {

class CADeferredEnableButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    void RequestEnable(bool enable);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool held_ = false;
    std::optional<bool> pending_;
};

}  // namespace vq::harness
