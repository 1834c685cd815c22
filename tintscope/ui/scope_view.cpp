/*
 * Scales, draws and scrolls one of three image panes and reports what the user does there to a
 * ScopeViewSite. A new size, mode or stored position goes through UpdateScale, which sets the
 * scale and scroll ranges, puts back the wanted position and refits the markers. The scroll bars
 * hold the position the range allows, wanted_ the one asked for; applying_ marks changes made by
 * layout, so scrollContentsBy leaves wanted_ alone. Unscrolled, image pixel 0 lies at client pixel
 * 1, behind the page's edge, hence the (1, 1) shifts.
 */
#include "tintscope/ui/scope_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace vq::tintscope {

namespace {

// Cursors 203 (over the image) and 202 (dragging).
const Qt::CursorShape kHandCursor = Qt::OpenHandCursor;
const Qt::CursorShape kDragCursor = Qt::ClosedHandCursor;

}  // namespace

// The 4 pixels added to each side leave room around the image. A 1000 x 500 image counts as 1004 x
// 504; in a 400 x 400 client best fit picks the width, giving the scale 400/1004 and a scroll size
// of 400 x 200.
PaneScale ComputePaneScale(int mode, int imageWidth, int imageHeight, int cw, int ch)
{
    const int w = imageWidth + 4;
    const int h = imageHeight + 4;
    PaneScale s{1, 1, w, h};
    // Cross-multiplying in 64 bits compares the two ratios without rounding or overflow.
    if (mode == ScaleBestFit)
        mode = int64_t(h) * cw < int64_t(w) * ch ? ScaleFitWidth : ScaleFitHeight;
    // A client without width or height keeps the 1:1 scale, so the numerator stays above zero for
    // the division in ImagePoint.
    if (mode == ScaleFitWidth && cw > 0)
        s = PaneScale{cw, w, cw, static_cast<int>(int64_t(cw) * h / w)};
    else if (mode == ScaleFitHeight && ch > 0)
        s = PaneScale{ch, h, static_cast<int>(int64_t(ch) * w / h), ch};
    return s;
}

// Sizes the image alone and never enlarges it. For 1000 x 500 in a 400 x 400 client, byWidth gives
// 396 x 198 and byHeight 792 x 396; best fit takes the narrower, which fits both ways.
QSize FittedSize(int mode, int imageWidth, int imageHeight, int cw, int ch)
{
    if (imageWidth <= 0 || imageHeight <= 0)
        return {};
    auto byWidth = [&] {
        const int w = std::max(0, std::min(cw - 4, imageWidth));
        return QSize(w, static_cast<int>(int64_t(w) * imageHeight / imageWidth));
    };
    auto byHeight = [&] {
        const int h = std::max(0, std::min(ch - 4, imageHeight));
        return QSize(static_cast<int>(int64_t(h) * imageWidth / imageHeight), h);
    };
    switch (mode) {
    case ScaleFitWidth: return byWidth();
    case ScaleFitHeight: return byHeight();
    case ScaleBestFit: {
        const QSize a = byWidth(), b = byHeight();
        return a.width() <= b.width() ? a : b;
    }
    default: return {imageWidth, imageHeight};
    }
}

CScopeView::CScopeView(ScopeViewSite& site, int paneIndex, QWidget* parent)
    : QAbstractScrollArea(parent), site_(site), pane_(paneIndex)
{
    setObjectName(QString("pane%1").arg(paneIndex));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the pixel readout and hover
    // cursor would stand still.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::NoFrame);
}

CLayerComposer& CScopeView::Composer() const
{
    CScopeDoc& doc = site_.Doc();
    return pane_ == 0 ? doc.Overview() : pane_ == 1 ? doc.Detail1() : doc.Detail2();
}

void CScopeView::SetScaleMode(int mode)
{
    // Detail panes stay at 1:1 whatever is asked; the markers count on it, taking scroll positions
    // there as image pixels.
    scaleMode_ = IsOverview() ? mode : ScaleFull;
    UpdateScale();
    viewport()->update();
}

// Needed after a change of image, mode or client size. The order matters: the ranges come from the
// new scale, and the wanted position can be applied only within the new ranges.
void CScopeView::UpdateScale()
{
    const CLayerComposer& c = Composer();
    const QSize client = viewport()->size();
    scale_ = ComputePaneScale(scaleMode_, c.Width(), c.Height(), client.width(), client.height());
    // The page is the client less one, within the scrollable size.
    const int pageW = std::clamp(client.width() - 1, 0, scale_.scrollWidth);
    const int pageH = std::clamp(client.height() - 1, 0, scale_.scrollHeight);
    horizontalScrollBar()->setPageStep(std::max(1, pageW));
    verticalScrollBar()->setPageStep(std::max(1, pageH));
    horizontalScrollBar()->setSingleStep(std::max(1, pageW / 10));
    verticalScrollBar()->setSingleStep(std::max(1, pageH / 10));
    {
        // A range that shrinks clamps the position; the kept one comes back when it grows.
        applying_ = true;
        // setRange may change the value and so call scrollContentsBy; without applying_ the
        // clamped value would replace wanted_ and be reported as a user's move.
        horizontalScrollBar()->setRange(0, std::max(0, scale_.scrollWidth - client.width()));
        verticalScrollBar()->setRange(0, std::max(0, scale_.scrollHeight - client.height()));
        applying_ = false;
    }
    ApplyPosition();
    // Refitting from the stored detail rectangle, not from the last scaled one, keeps rounding
    // from building up over resizes.
    if (IsOverview())
        for (Marker& m : markers_)
            m.rect = MarkerFromDetail(m.pane, m.detailRect);
}

QPoint CScopeView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Reads the position back after the bars have clamped it, so wanted_ becomes a reachable place,
// unlike in SetPosition.
void CScopeView::ScrollTo(const QPoint& position)
{
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
    wanted_ = ScrollPosition();
    ReportRect(true);
}

// Stores the position unclamped: with 500 wanted and a range ending at 300 the pane shows 300, and
// a later UpdateScale shows 500 once the range reaches that far.
void CScopeView::SetPosition(const QPoint& position)
{
    wanted_ = position;
    UpdateScale();
    ReportRect(false);
}

void CScopeView::ApplyPosition()
{
    applying_ = true;
    horizontalScrollBar()->setValue(wanted_.x());
    verticalScrollBar()->setValue(wanted_.y());
    applying_ = false;
}

// Undoes the edge shift, then the scale: at 400/1004 and scroll 0, client x 201 is page x 200 and
// image x 502. The result can be negative or lie past the image.
QPoint CScopeView::ImagePoint(const QPoint& client) const
{
    const QPoint p = ScrollPosition() + client - QPoint(1, 1);
    return {static_cast<int>(int64_t(p.x()) * scale_.denominator / scale_.numerator),
            static_cast<int>(int64_t(p.y()) * scale_.denominator / scale_.numerator)};
}

QSize CScopeView::DrawnSize() const
{
    const CLayerComposer& c = Composer();
    const QSize client = viewport()->size();
    return FittedSize(scaleMode_, c.Width(), c.Height(), client.width(), client.height());
}

void CScopeView::UpdateMarker(int pane, const QRect& detailRect)
{
    auto at = std::find_if(markers_.begin(), markers_.end(), [pane](const Marker& m) { return m.pane == pane; });
    if (detailRect.isEmpty()) {
        if (at != markers_.end())
            markers_.erase(at);
        viewport()->update();
        return;
    }
    const QRect rect = MarkerFromDetail(pane, detailRect);
    if (at == markers_.end())
        markers_.push_back({pane, detailRect, rect});
    else
        *at = {pane, detailRect, rect};
    viewport()->update();
}

QRect CScopeView::MarkerFromDetail(int pane, const QRect& detailRect) const
{
    CScopeDoc& doc = site_.Doc();
    const CLayerComposer& detail = pane == 2 ? doc.Detail2() : doc.Detail1();
    const int scaledWidth = DrawnSize().width();
    if (detail.Width() <= 0 || scaledWidth <= 0)
        return {};
    // detail pixels / (detail width / scaled overview width)
    auto f = [&](int v) { return static_cast<int>(int64_t(v) * scaledWidth / detail.Width()); };
    // QRect's right and bottom are inclusive, so the edge one past them is scaled and 1 taken off
    // again. With a detail 4000 wide and the overview drawn 400 wide, x 100 to 299 becomes 10 to
    // 29.
    return QRect(QPoint(f(detailRect.left()), f(detailRect.top())),
                 QPoint(f(detailRect.right() + 1) - 1, f(detailRect.bottom() + 1) - 1));
}

QRect CScopeView::MarkerRect(int pane) const
{
    for (const Marker& m : markers_)
        if (m.pane == pane)
            return m.rect;
    return {};
}

QRect CScopeView::MarkerOnScreen(const Marker& m) const
{
    return m.rect.translated(QPoint(1, 1) - ScrollPosition());
}

// Composes the pane off screen and copies it over in one step. Image, markers, edges and
// background come in that order, so that a marker reaching past the page is covered again.
void CScopeView::paintEvent(QPaintEvent*)
{
    // Override cursors stack up, so every path out must reach the restore at the end.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CScopeDoc& doc = site_.Doc();
    CLayerComposer& c = Composer();
    const QSize client = viewport()->size();
    const QPoint scroll = ScrollPosition();
    // BackColor keeps red in its lowest byte: 0x0000FF gives pure red.
    const QRgb back = qRgb(doc.BackColor() & 0xFF, (doc.BackColor() >> 8) & 0xFF, (doc.BackColor() >> 16) & 0xFF);
    QImage device(client, QImage::Format_RGB32);
    device.fill(back);
    QSize drawn;
    if (c.Width() > 0 && c.Height() > 0) {
        QRect src, dst;
        if (scaleMode_ == ScaleFull) {
            // Only the visible part is drawn at 1:1. At scroll 0 the client starts at image pixel
            // -1; the intersection cuts that to 0, which dst places at client (1, 1).
            src = QRect(scroll - QPoint(1, 1), client) & QRect(0, 0, c.Width(), c.Height());
            dst = src.translated(QPoint(1, 1) - scroll);
            drawn = QSize(c.Width(), c.Height());
        } else {
            drawn = DrawnSize();
            src = QRect(0, 0, c.Width(), c.Height());
            dst = QRect(QPoint(1, 1) - scroll, drawn);
        }
        c.Draw(device, src, dst, doc.Negate());
    }
    QPainter painter(&device);
    if (drawn.isValid() && !drawn.isEmpty()) {
        const QPoint o = -scroll;
        const int w = drawn.width(), h = drawn.height();
        if (IsOverview()) {
            for (const Marker& m : markers_) {
                painter.setPen(QPen(MarkerColor(m.pane), 0));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(MarkerOnScreen(m));
            }
        }
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(o + QPoint(0, 0), o + QPoint(w + 1, 0));
        painter.drawLine(o + QPoint(0, 0), o + QPoint(0, h + 1));
        painter.fillRect(QRect(o + QPoint(w + 1, 1), QSize(2, h + 2)), Qt::black);
        painter.fillRect(QRect(o + QPoint(1, h + 1), QSize(w + 2, 2)), Qt::black);
        // Adding the scroll offset makes both strips reach the client's far side however far the
        // page is scrolled.
        painter.fillRect(QRect(o + QPoint(w + 3, 0), QSize(std::max(0, client.width() + scroll.x()), h + 3)), back);
        painter.fillRect(QRect(o + QPoint(0, h + 3), QSize(std::max(0, client.width() + scroll.x() + w + 3),
                                                           std::max(0, client.height() + scroll.y()))),
                         back);
    }
    painter.end();
    QPainter(viewport()).drawImage(0, 0, device);
    QApplication::restoreOverrideCursor();
}

void CScopeView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScale();
    ReportRect(false);
}

bool CScopeView::viewportEvent(QEvent* event)
{
    // Scroll bars that come or go resize the viewport alone: the markers follow at once.
    if (event->type() == QEvent::Resize) {
        UpdateScale();
        ReportRect(false);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CScopeView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (applying_)
        return;
    wanted_ = ScrollPosition();
    ReportRect(true);
}

void CScopeView::ReportRect(bool moved)
{
    // The rectangle is in scroll units, which match image pixels at 1:1, the mode detail panes are
    // held to.
    site_.ViewRectChanged(pane_, QRect(ScrollPosition(), viewport()->size()), moved);
}

bool CScopeView::OverMarker(const QPoint& client) const
{
    return std::any_of(markers_.begin(), markers_.end(),
                       [&](const Marker& m) { return MarkerOnScreen(m).contains(client); });
}

void CScopeView::UpdateCursor(const QPoint& client)
{
    // At best fit the hand shows just where mousePressEvent would start a drag, or while one runs.
    if (scaleMode_ == ScaleBestFit && !OverMarker(client) && !dragging_)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(dragging_ ? kDragCursor : kHandCursor);
}

void CScopeView::mousePressEvent(QMouseEvent* event)
{
    site_.Activated(*this);
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    if (scaleMode_ == ScaleBestFit && !OverMarker(p))
        return;
    dragging_ = true;
    dragStart_ = p;
    dragScroll_ = ScrollPosition();
    UpdateCursor(p);
}

void CScopeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        UpdateCursor(event->position().toPoint());
    }
}

void CScopeView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (dragging_) {
        // Works from the press point, not the last move, so clamping leaves no drift. Pressed at
        // 100 with scroll 50 and moved to 70, the pane goes to 80.
        ScrollTo(dragScroll_ - (p - dragStart_));
        return;
    }
    UpdateCursor(p);
    PixelInfo info;
    const QPoint image = ImagePoint(p);
    info.x = image.x();
    info.y = image.y();
    Composer().Inspect(info);
    site_.PixelInfoChanged(info, pane_);
}

void CScopeView::leaveEvent(QEvent* event)
{
    // Coordinates and values of -1 tell the site that no pixel is under the mouse.
    PixelInfo info{-1, -1, 0, 0, {}};
    info.values.fill(-1);
    site_.PixelInfoChanged(info, pane_);
    QAbstractScrollArea::leaveEvent(event);
}

void CScopeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!IsOverview() || event->button() != Qt::LeftButton || scale_.numerator < 1)
        return;
    CScopeDoc& doc = site_.Doc();
    const int target = event->modifiers() & Qt::ControlModifier ? 2 : 1;
    const CLayerComposer& detail = target == 2 ? doc.Detail2() : doc.Detail1();
    const CLayerComposer& overview = Composer();
    if (overview.Width() <= 0 || detail.Width() <= 0)
        return;
    const QPoint p = ScrollPosition() + event->position().toPoint() - QPoint(1, 1);
    // The overview point through its drawn size to detail pixels.
    const QSize drawn = scaleMode_ == ScaleFull ? QSize(overview.Width(), overview.Height()) : DrawnSize();
    if (drawn.isEmpty())
        return;
    // With the overview drawn 400 wide and a detail 4000 wide, page x 100 asks for detail x 1000.
    const QPoint point(static_cast<int>(int64_t(p.x()) * detail.Width() / drawn.width()),
                       static_cast<int>(int64_t(p.y()) * detail.Height() / drawn.height()));
    site_.CenterDetail(target, point);
}

void CScopeView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: (ctrl ? h : v)->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: (ctrl ? h : v)->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case Qt::Key_Up: v->triggerAction(ctrl ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: v->triggerAction(ctrl ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Left: h->triggerAction(ctrl ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: h->triggerAction(ctrl ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderSingleStepAdd); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    // scrollContentsBy has done this already if the bar moved; here the site also hears of a key
    // pressed at the range's end.
    wanted_ = ScrollPosition();
    ReportRect(true);
}

void CScopeView::contextMenuEvent(QContextMenuEvent* event)
{
    site_.Activated(*this);
    site_.ShowContextMenu(*this, event->globalPos());
}

void CScopeView::focusInEvent(QFocusEvent* event)
{
    site_.Activated(*this);
    QAbstractScrollArea::focusInEvent(event);
}

}  // namespace vq::tintscope
