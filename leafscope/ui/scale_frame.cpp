/*
 * Shows the reduced page and drives its build in small steps: a paint posts a step event, the
 * event runs ScaleMore, and a row range arriving in OnUpdate brings the next paint. stepPosted_
 * keeps at most one event queued, and Esc sets cancel_ to halt the chain.
 */
#include "leafscope/ui/scale_frame.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "leafscope/leafscope_doc.h"

namespace vq::leafscope {

CScaleView::CScaleView(CLeafscopeDoc* document, QWidget* parent) : CLeafscope(document, parent)
{
    connect(document_, &CLeafscopeDoc::viewsUpdated, this, &CScaleView::OnUpdate);
}

void CScaleView::OnInitialUpdate()
{
    cancel_ = false;
    ResetScrollSizes(factor_);
    ScrollTo({0, 0});
    document_->MakeScaled(factor_);
}

void CScaleView::OnUpdate(int hint, int first, int last)
{
    ResetScrollSizes(factor_);
    if (hint == kHintRowRange) {
        // first and last are inclusive rows: 100 to 131 with the scroll bar at 40 repaint 32 rows
        // from y 60.
        const QRect rows(0, first - verticalScrollBar()->value(), viewport()->width(), last - first + 1);
        // Rows scrolled out of sight bring no paint: the build goes on without one.
        if (rows.intersects(viewport()->rect()))
            viewport()->update(rows);
        else
            PostStep();
        return;
    }
    viewport()->update();
    document_->MakeScaled(factor_);
}

void CScaleView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.translate(-ScrollPosition());
    document_->DrawScaled(painter, QRect(QPoint(0, 0), total_));
    // PostStep has to see cancel_ before it is cleared: the paint after Esc posts nothing, and the
    // one after that resumes the build.
    PostStep();
    cancel_ = false;
}

void CScaleView::PostStep()
{
    if (!cancel_ && !document_->ScaledDone() && !stepPosted_) {
        stepPosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kStepEvent)));
    }
}

bool CScaleView::event(QEvent* event)
{
    if (event->type() == static_cast<QEvent::Type>(kStepEvent)) {
        // Cleared before ScaleMore, so that an update raised inside it can post the next step.
        stepPosted_ = false;
        document_->ScaleMore();
        return true;
    }
    return CLeafscope::event(event);
}

void CScaleView::resizeEvent(QResizeEvent* event)
{
    CLeafscope::resizeEvent(event);
    ResetScrollSizes(factor_);
}

void CScaleView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel_ = true;
        event->accept();
        return;
    }
    CLeafscope::keyPressEvent(event);
}

void CScaleView::mousePressEvent(QMouseEvent* event)
{
    CLeafscope::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT centreRequested(this);
}

CScaleFrame::CScaleFrame(CLeafscopeDoc* document, int factor, const QString& title, QSize client)
    : view_(new CScaleView(document, this))
{
    // The window deletes itself on closing, so a holder needs a guarded pointer such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setCentralWidget(view_);
    view_->setFrameShape(QFrame::NoFrame);
    view_->SetFactor(factor);
    resize(client);
    move(0, 0);
}

}  // namespace vq::leafscope
