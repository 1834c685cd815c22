/*
 * Holds enable requests back between a left press and its release, because a button disabled in
 * between would drop the click.
 */
#include "harness/setup/ui/deferred_enable_button.h"

#include <QMouseEvent>

namespace vq::harness {

void CADeferredEnableButton::RequestEnable(bool enable)
{
    if (held_)
        pending_ = enable;
    else
        setEnabled(enable);
}

void CADeferredEnableButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        held_ = true;
    QPushButton::mousePressEvent(event);
}

void CADeferredEnableButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Emits clicked while held_ is still set, so requests from click handlers wait too.
    QPushButton::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    held_ = false;
    if (pending_)
        setEnabled(*pending_);
    pending_.reset();
}

}  // namespace vq::harness
