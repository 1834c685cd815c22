/*
 * Shows the page at full size and manages a separate window with a reduced copy of it. Document
 * signals drive the view: updates repaint it and refresh the scroll ranges, and a newly opened
 * page starts at its top left. Screen and printer both draw through the document's Draw. The
 * reduced view sends its requests back to CentreOn, which moves this view to the chosen point.
 */
#include "leafscope/ui/leafscope_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include <algorithm>

#include "leafscope/leafscope_doc.h"
#include "leafscope/status_text.h"
#include "leafscope/ui/scale_frame.h"

namespace vq::leafscope {

CLeafscopeView::CLeafscopeView(CLeafscopeDoc* document, QWidget* parent) : CLeafscope(document, parent)
{
    connect(document_, &CLeafscopeDoc::viewsUpdated, this, [this](int hint, int, int) { OnUpdate(hint); });
    connect(document_, &CLeafscopeDoc::closingScaledViews, this, &CLeafscopeView::CloseScaleFrame);
    // The initial update of a page just opened: its top left corner.
    connect(document_, &CLeafscopeDoc::documentOpened, this, [this] {
        ResetScrollSizes(1);
        ScrollTo({0, 0});
    });
}

CLeafscopeView::~CLeafscopeView()
{
    // The reduced window was opened by this view, so it is closed along with it.
    CloseScaleFrame();
}

void CLeafscopeView::OnUpdate(int hint)
{
    // Row-range updates cause no repaint here; other hints repaint everything and recompute the
    // ranges, as the page size may differ.
    if (hint == kHintRowRange)
        return;
    viewport()->update();
    ResetScrollSizes(1);
}

void CLeafscopeView::resizeEvent(QResizeEvent* event)
{
    CLeafscope::resizeEvent(event);
    ResetScrollSizes(1);
}

void CLeafscopeView::scrollContentsBy(int, int)
{
    // No pixels are shifted: the whole viewport is redrawn, and paintEvent picks up the new
    // position.
    viewport()->update();
}

void CLeafscopeView::paintEvent(QPaintEvent* event)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QPoint position = ScrollPosition();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().base());
    // Draw works in page coordinates, so the painter moves back by the scroll position and the
    // exposed area moves forward: scrolled to (100, 50), a rectangle at (0, 0) becomes a clip at
    // (100, 50).
    painter.translate(-position);
    const QRect clip = event->rect().translated(position);
    if (!clip.isEmpty())
        document_->Draw(painter, clip);
    QApplication::restoreOverrideCursor();
    // Scrolling always asks for a repaint, so sending the position from here keeps listeners up to
    // date.
    Q_EMIT positionChanged(position.x(), position.y());
}

void CLeafscopeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        Q_EMIT nextPageRequested();
    CLeafscope::mouseDoubleClickEvent(event);
}

void CLeafscopeView::CentreOn(const CLeafscope* from)
{
    if (!from)
        return;
    const QPoint point = from->GetDragAnchor();
    const QSize client = viewport()->size();
    // Half the client size is taken off to put the point in the middle: x 1000 in a client 800
    // wide gives 600, but on a page 1200 wide it is held at 400. A page smaller than the client
    // gives 0.
    const int x = std::clamp(point.x() - client.width() / 2, 0, std::max(total_.width() - client.width(), 0));
    const int y = std::clamp(point.y() - client.height() / 2, 0, std::max(total_.height() - client.height(), 0));
    ScrollTo({x, y});
}

int CLeafscopeView::CloseScaleFrame()
{
    if (!scaleFrame_)
        return -1;
    CScaleFrame* frame = scaleFrame_;
    // The pointer is cleared before the close, so a call back into this method while the window
    // closes finds nothing left to do and returns -1.
    scaleFrame_ = nullptr;
    frame->close();
    return 0;
}

bool CLeafscopeView::OnScaledPage()
{
    if (scaleFrame_) {
        if (scaleFrame_->isMinimized())
            scaleFrame_->showNormal();
        scaleFrame_->raise();
        scaleFrame_->activateWindow();
        return true;
    }
    // These starting values serve when no page is open; otherwise the factor is worked out from
    // the page and screen sizes.
    int factor = 32;
    QString title = "Untitled";
    QSize client;
    if (document_->IsOpen()) {
        const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
        factor = ScaledViewFactor(document_->Width(), document_->Height(), screen.width(), screen.height());
        title = document_->Title();
        client = QSize(document_->Width() / factor, document_->Height() / factor);
    }
    auto* frame = new CScaleFrame(document_, factor, QString("%1  (1/%2)").arg(title).arg(factor), client);
    if (!frame->View()) {
        delete frame;
        Q_EMIT message("Unable to create scaled view window");
        return false;
    }
    // Stored only once the frame is known to have a view, so a failed attempt leaves the pointer
    // empty and the next call tries again.
    scaleFrame_ = frame;
    connect(frame->View(), &CScaleView::centreRequested, this, &CLeafscopeView::CentreOn);
    frame->show();
    frame->View()->setFocus();
    frame->View()->OnInitialUpdate();
    return true;
}

bool CLeafscopeView::Print(QPrinter& printer)
{
    printer.setFromTo(1, 1);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The printable area in device pixels: 8 x 10 inches at 600 dots per inch is 4800 x 6000. Only
    // its size is passed on, because the painter's origin is already at the corner of that area.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const bool drawn = document_->Draw(painter, QRect(QPoint(0, 0), page.size()), true);
    painter.end();
    return drawn;
}

}  // namespace vq::leafscope
