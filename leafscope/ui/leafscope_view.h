// CLeafscopeView: the page at full resolution in the main frame, and the owner of the
// reduced-view window it opens.
#pragma once

#include <QPointer>

#include "leafscope/ui/leafscope_scroll.h"
#include "leafscope/ui/scale_frame.h"

class QPrinter;

namespace vq::leafscope {


class CLeafscopeView : public CLeafscope {
    Q_OBJECT
public:
    explicit CLeafscopeView(CLeafscopeDoc* document, QWidget* parent = nullptr);
    ~CLeafscopeView() override;

    // View > Scaled Page: opens (or raises) the reduced view; false with a message when it
    // cannot be made.
    bool OnScaledPage();
    CScaleFrame* ScaleFrame() const { return scaleFrame_; }
    // WM_USER+8: centres on the anchor of `from` (page pixels).
    void CentreOn(const CLeafscope* from);
    // WM_USER+10: 0 when a reduced view was closed, else -1.
    int CloseScaleFrame();
    // Prints the page on `printer`: one page.
    bool Print(QPrinter& printer);

Q_SIGNALS:
    void positionChanged(int x, int y);  // WM_USER+5
    void nextPageRequested();            // right double-click
    void message(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnUpdate(int hint);

    QPointer<CScaleFrame> scaleFrame_;
};

}  // namespace vq::leafscope
