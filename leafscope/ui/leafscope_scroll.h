// CLeafscope: the scrolling base of both page views: a page-sized area scrolled by the
// scroll bars, by dragging with the grab cursor and by the keyboard.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QSize>

namespace vq::leafscope {

class CLeafscopeDoc;

class CLeafscope : public QAbstractScrollArea {
    Q_OBJECT
public:
    CLeafscope(CLeafscopeDoc* document, QWidget* parent = nullptr);

    // Total size = page / divisor; page step = client size - 1 (1 .. total); line step 1.
    virtual void SetPageScroll(int clientWidth, int clientHeight, int divisor);
    // The drag anchor in page pixels.
    virtual QPoint GetDragAnchor() const { return anchor_; }

    QPoint ScrollPosition() const;
    void ScrollTo(QPoint position);
    QSize TotalSize() const { return total_; }
    QSize PageStep() const { return pageStep_; }
    CLeafscopeDoc* GetDocument() const { return document_; }

protected:
    void ResetScrollSizes(int divisor);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    CLeafscopeDoc* document_;
    QSize total_;
    QSize pageStep_{1, 1};
    QSize lineStep_{1, 1};
    bool dragging_ = false;
    QPoint anchor_;
};

}  // namespace vq::leafscope
