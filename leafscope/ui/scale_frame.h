// CScaleFrame and CScaleView: the reduced view of the page in a window of its own, built
// a step at a time between paints.
#pragma once

#include <QMainWindow>

#include "leafscope/ui/leafscope_scroll.h"

namespace vq::leafscope {

class CScaleView : public CLeafscope {
    Q_OBJECT
public:
    static constexpr int kStepEvent = 1024 + 1000;  // WM_USER+1000

    explicit CScaleView(CLeafscopeDoc* document, QWidget* parent = nullptr);

    void SetFactor(int factor) { factor_ = factor; }
    int Factor() const { return factor_; }
    bool Cancelled() const { return cancel_; }
    void OnInitialUpdate();
    QPoint GetDragAnchor() const override { return anchor_ * factor_; }

Q_SIGNALS:
    // WM_USER+8: the full view centres on this view's anchor.
    void centreRequested(const CLeafscope* view);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnUpdate(int hint, int first, int last);
    // Posts the next step unless Esc stopped the build, it is done or one is pending.
    void PostStep();

    bool cancel_ = false;
    int factor_ = 32;
    bool stepPosted_ = false;
};

class CScaleFrame : public QMainWindow {
    Q_OBJECT
public:
    CScaleFrame(CLeafscopeDoc* document, int factor, const QString& title, QSize client);
    CScaleView* View() const { return view_; }

private:
    CScaleView* view_;
};

}  // namespace vq::leafscope
