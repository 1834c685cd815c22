/*
 * Scrolls a page reduced by a whole-number divisor, in steps of one reduced pixel. SetPageScroll
 * works out the total size, the page steps and the scroll bar ranges, and the mouse and keyboard
 * handlers then rely on them. The position lives only in the scroll bars. The divisor is not
 * stored, so it has to be passed again when the page or the window changes size.
 */
#include "leafscope/ui/leafscope_scroll.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

#include "leafscope/leafscope_doc.h"

namespace vq::leafscope {

CLeafscope::CLeafscope(CLeafscopeDoc* document, QWidget* parent) : QAbstractScrollArea(parent), document_(document)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::OpenHandCursor);
}

// A 2000 x 3000 page with divisor 4 in a 301 x 401 client area has a total of 500 x 750, page
// steps of 300 and 400, and ranges of 0 to 199 and 0 to 349.
void CLeafscope::SetPageScroll(int clientWidth, int clientHeight, int divisor)
{
    // A divisor below 1 counts as 1, which rules out division by zero.
    const int d = std::max(divisor, 1);
    total_ = QSize(document_ ? document_->Width() / d : 0, document_ ? document_->Height() / d : 0);
    // std::clamp needs its upper bound to be no less than the lower, so an empty total is raised
    // to 1 here.
    pageStep_ = QSize(std::clamp(clientWidth - 1, 1, std::max(total_.width(), 1)),
                      std::clamp(clientHeight - 1, 1, std::max(total_.height(), 1)));
    lineStep_ = QSize(1, 1);
    horizontalScrollBar()->setRange(0, std::max(total_.width() - clientWidth, 0));
    verticalScrollBar()->setRange(0, std::max(total_.height() - clientHeight, 0));
    horizontalScrollBar()->setPageStep(pageStep_.width());
    verticalScrollBar()->setPageStep(pageStep_.height());
    horizontalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setSingleStep(1);
}

void CLeafscope::ResetScrollSizes(int divisor)
{
    // The client area without scroll bars decides whether they are needed.
    SetPageScroll(viewport()->width(), viewport()->height(), divisor);
}

QPoint CLeafscope::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CLeafscope::ScrollTo(QPoint position)
{
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

void CLeafscope::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    dragging_ = true;
    // The anchor is the page point under the pointer. Scrolled to 100 and pressed at 30 it is 130;
    // dragging to 10 then scrolls to 120, so that point stays under the pointer. It keeps its
    // value after release, and GetDragAnchor hands it out.
    anchor_ = ScrollPosition() + event->position().toPoint();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void CLeafscope::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QAbstractScrollArea::mouseMoveEvent(event);
    viewport()->setCursor(Qt::ClosedHandCursor);
    ScrollTo(anchor_ - event->position().toPoint());  // the scroll bars clamp to the range
}

void CLeafscope::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        viewport()->setCursor(Qt::OpenHandCursor);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CLeafscope::keyPressEvent(QKeyEvent* event)
{
    // One event can stand for several auto-repeated presses, and the step is multiplied by that
    // number.
    const int repeat = std::max(event->count(), 1);
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // The sum is formed in 64 bits so that a large step times the repeat count cannot overflow int
    // before it is clamped.
    auto move = [repeat](QScrollBar* bar, int step) {
        bar->setValue(static_cast<int>(std::clamp<int64_t>(bar->value() + int64_t{step} * repeat, bar->minimum(),
                                                           bar->maximum())));
    };
    switch (event->key()) {
    case Qt::Key_PageUp:
        move(v, -pageStep_.height());
        break;
    case Qt::Key_PageDown:
        move(v, pageStep_.height());
        break;
    // Home and End move across the page, or down it with Ctrl. The minimum is 0, as SetPageScroll
    // sets it.
    case Qt::Key_Home:
        (ctrl ? v : h)->setValue(0);
        break;
    case Qt::Key_End:
        (ctrl ? v : h)->setValue((ctrl ? v : h)->maximum());
        break;
    case Qt::Key_Left:
        move(h, -(ctrl ? pageStep_.width() : lineStep_.width()));
        break;
    case Qt::Key_Right:
        move(h, ctrl ? pageStep_.width() : lineStep_.width());
        break;
    case Qt::Key_Up:
        move(v, -(ctrl ? pageStep_.height() : lineStep_.height()));
        break;
    case Qt::Key_Down:
        move(v, ctrl ? pageStep_.height() : lineStep_.height());
        break;
    default:
        // Other keys go to the base class and return before the accept below, which would claim
        // them.
        return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

}  // namespace vq::leafscope
