// CScopeView: one pane of the preview (the overview or a detail) over its composer: scale
// modes, drawing with the page's edges and the overview's markers, dragging, keys,
// double-click centring and the pixel under the mouse.
#pragma once

#include <QAbstractScrollArea>
#include <QPen>

#include <vector>

#include "tintscope/scope_doc.h"

class QMenu;

namespace vq::tintscope {

enum ScaleMode { ScaleFull = 0, ScaleFitWidth = 1, ScaleFitHeight = 2, ScaleBestFit = 3 };

// A pane's scale and scrollable size for an image (w x h pixels) in a client of cw x ch.
struct PaneScale {
    int numerator = 1;
    int denominator = 1;
    int scrollWidth = 0;
    int scrollHeight = 0;
};
PaneScale ComputePaneScale(int mode, int imageWidth, int imageHeight, int clientWidth, int clientHeight);
// The size the image is drawn at in a fit mode (the client less 4 pixels).
QSize FittedSize(int mode, int imageWidth, int imageHeight, int clientWidth, int clientHeight);

class CScopeView;

// What a pane needs of its frame.
class ScopeViewSite {
public:
    virtual CScopeDoc& Doc() = 0;
    // A pane's visible rectangle in image pixels (notification 1000); `moved` when a user's
    // scroll put it there, not a layout or a scale that clamped the pane's position.
    virtual void ViewRectChanged(int pane, const QRect& rect, bool moved) = 0;
    // The point under the mouse (WM_USER+11).
    virtual void PixelInfoChanged(const PixelInfo& info, int pane) = 0;
    // Centres detail pane `pane` on a point of its image.
    virtual void CenterDetail(int pane, const QPoint& point) = 0;
    // The context menu of a pane (menu 220 with the pane's layer items).
    virtual void ShowContextMenu(CScopeView& view, const QPoint& global) = 0;
    virtual void Activated(CScopeView& view) = 0;

protected:
    ~ScopeViewSite() = default;
};

class CScopeView : public QAbstractScrollArea {
    Q_OBJECT
public:
    CScopeView(ScopeViewSite& site, int paneIndex, QWidget* parent = nullptr);

    int PaneIndex() const { return pane_; }
    bool IsOverview() const { return pane_ == 0; }
    CLayerComposer& Composer() const;

    int ScaleMode() const { return scaleMode_; }
    void SetScaleMode(int mode);
    const PaneScale& Scale() const { return scale_; }
    // Recomputes the scale from the composer's image and the client size.
    void UpdateScale();

    QPoint ScrollPosition() const;
    // A user's scroll: the pane goes there (within its range) and keeps that position.
    void ScrollTo(const QPoint& position);
    // The position the control stored: kept through layouts and scale changes, shown as far
    // as the pane's range allows each time.
    void SetPosition(const QPoint& position);
    // The image point at a client point.
    QPoint ImagePoint(const QPoint& client) const;

    // Overview: the marker of a detail pane, from its visible rectangle in detail pixels
    // (an empty rectangle removes it).
    void UpdateMarker(int pane, const QRect& detailRect);
    // The marker rectangle in overview pixels (empty when none).
    QRect MarkerRect(int pane) const;
    static QColor MarkerColor(int pane) { return pane == 1 ? QColor(255, 0, 0) : QColor(0, 0, 255); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct Marker {
        int pane;
        QRect detailRect;
        QRect rect;
    };
    QSize DrawnSize() const;
    void ReportRect(bool moved);
    // The kept position within the current range, not counted as a user's scroll.
    void ApplyPosition();
    QRect MarkerFromDetail(int pane, const QRect& detailRect) const;
    bool OverMarker(const QPoint& client) const;
    void UpdateCursor(const QPoint& client);
    QRect MarkerOnScreen(const Marker& m) const;

    ScopeViewSite& site_;
    const int pane_;
    int scaleMode_ = ScaleFull;
    PaneScale scale_;
    bool dragging_ = false;
    QPoint dragStart_;
    QPoint dragScroll_;
    std::vector<Marker> markers_;
    QPoint wanted_;
    bool applying_ = false;
};

}  // namespace vq::tintscope
