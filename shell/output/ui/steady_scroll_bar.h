// SteadyScrollBar: a scroll bar that repaints on a change of range or steps only when what
// it shows changes. On a long list a row more or less seldom moves the slider by a pixel,
// and repainting the bar costs more than showing the row.
#pragma once

#include <QScrollBar>

#include <optional>

namespace vq::shell::ui {

class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the style draws from the range: the slider's place and the ends it touches.
    struct Look {
        QRect slider;
        bool atMinimum;
        bool atMaximum;
        bool empty;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    std::optional<Look> m_shown;  // as last painted
};

}  // namespace vq::shell::ui
