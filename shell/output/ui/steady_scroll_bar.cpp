/*
 * Skips the base class's handling of a range or step change when the look computed now equals the
 * one last painted.
 */
#include "shell/output/ui/steady_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace vq::shell::ui {

SteadyScrollBar::Look SteadyScrollBar::CurrentLook() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Look{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum(), minimum() == maximum()};
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // Transient bars show themselves on changes: those keep the plain behaviour.
    const bool steady = (change == SliderRangeChange || change == SliderStepsChange) &&
                        !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    // Before the first paint m_shown is empty, so the change goes through to the base class.
    if (steady && m_shown && *m_shown == CurrentLook())
        return;
    QScrollBar::sliderChange(change);
}

void SteadyScrollBar::paintEvent(QPaintEvent* event)
{
    // Recorded at the paint and not at the change, so later changes are compared with what was
    // drawn.
    m_shown = CurrentLook();
    QScrollBar::paintEvent(event);
}

}  // namespace vq::shell::ui
