// CScopeFrame: the frame inside the control's window: the information bar docked at the
// top, the overview splitter (overview left, details right) and the detail splitter (one
// or two details), built from the control's DisplayMode, and the dock-state block.
#pragma once

#include <QMainWindow>
#include <QSplitter>

#include <cstdint>
#include <vector>

#include "tintscope/ui/info_bar.h"
#include "tintscope/ui/scope_view.h"

class QDockWidget;

namespace vq::tintscope {

// Display modes: bit 1 the overview, 2 one detail, 4 a second detail.
inline constexpr int kDmView = 1;
inline constexpr int kDmDetail = 2;
inline constexpr int kDmDetail2 = 4;

// Commands of the frame and of the panes' context menu.
enum FrameCommand {
    ID_VIEW = 32768, ID_DETAIL = 32769, ID_PROPERTIES = 32771, ID_SPLIT_DETAIL = 32772, ID_INFO_BAR = 32773,
    ID_LAYER_FIRST = 32774, ID_LAYER_LAST = 32781, ID_FULL = 32782, ID_FIT_WIDTH = 32783, ID_FIT_HEIGHT = 32784,
    ID_BEST_FIT = 32785, ID_FLOAT = 32786, ID_DOCK = 32787, ID_NEGATE = 32789,
};

// What the frame needs of the control that owns it.
class ScopeFrameOwner {
public:
    virtual int DisplayMode() const = 0;
    virtual int ViewWidth() const = 0;
    virtual int DetailHeight() const = 0;
    virtual void SetViewWidthFromFrame(int percent) = 0;
    virtual void SetDetailHeightFromFrame(int percent) = 0;
    // The stored scroll position of a pane, and a pane's new one (notification 1000).
    virtual QPoint PanePosition(int pane) const = 0;
    virtual void PaneMoved(int pane, const QPoint& position) = 0;
    // A composer's page report (WM_USER+10).
    virtual void JobInfoChanged(const JobInfo& info) = 0;
    // The control's own commands of the context menu, and their check marks.
    virtual void ControlCommand(int id) = 0;
    virtual bool ControlChecked(int id) const = 0;

protected:
    ~ScopeFrameOwner() = default;
};

class CScopeSplitter : public QSplitter {
    Q_OBJECT
public:
    CScopeSplitter(Qt::Orientation orientation, bool isStatic, QWidget* parent);
    bool IsStatic() const { return static_; }
    double Ratio() const { return ratio_; }
    // p clamped to 1..100 (below 2 gives 1); the layout follows.
    void SetPercent(int p);
    void ApplyRatio();
    // The ratio a user's drag left, from the first pane's size.
    double RatioFromSizes() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int Inner() const;
    bool static_;
    double ratio_ = 1.0;
};

class CScopeFrame : public QMainWindow, public ScopeViewSite {
    Q_OBJECT
public:
    CScopeFrame(ScopeFrameOwner& owner, CScopeDoc& doc, QWidget* parent);
    ~CScopeFrame() override;

    void RebuildPanes();
    // Scrolls every pane to the control's stored positions.
    void Reposition();
    void SetViewWidth(int percent);
    void SetDetailHeight(int percent);
    void ShowInfoBar(bool show);
    bool InfoBarVisible() const;
    void SetScaleMode(int mode);
    // Repaints every pane (colours, negate).
    void UpdatePanes();
    void OnCommand(int id);

    // The dock-state block: a 4-byte length, the frame's state, then 1 and the unit.
    std::vector<uint8_t> GetBarInfo() const;
    bool SetBarInfo(const std::vector<uint8_t>& block);

    CInfoBar* InfoBar() const { return bar_; }
    QDockWidget* BarDock() const { return dock_; }
    CScopeSplitter* OverviewSplitter() const { return overviewSplitter_; }
    CScopeSplitter* DetailSplitter() const { return detailSplitter_; }
    CScopeView* Pane(int index) const;
    CScopeView* ActiveView() const { return active_; }

    // ScopeViewSite
    CScopeDoc& Doc() override { return doc_; }
    void ViewRectChanged(int pane, const QRect& rect, bool moved) override;
    void PixelInfoChanged(const PixelInfo& info, int pane) override;
    void CenterDetail(int pane, const QPoint& point) override;
    void ShowContextMenu(CScopeView& view, const QPoint& global) override;
    void Activated(CScopeView& view) override { active_ = &view; }

    // The context menu of a pane as it is shown (for its items and marks).
    QMenu* BuildContextMenu(CScopeView& view, QWidget* parent);

Q_SIGNALS:
    // The context menu is about to be shown (tests pick its items).
    void contextMenuShown(QMenu* menu);

private:
    void BuildPanes();
    void SplitterMoved(CScopeSplitter* splitter);
    void ShowBarMenu(const QPoint& global);

    ScopeFrameOwner& owner_;
    CScopeDoc& doc_;
    CInfoBar* bar_ = nullptr;
    QDockWidget* dock_ = nullptr;
    QWidget* client_ = nullptr;
    CScopeSplitter* overviewSplitter_ = nullptr;
    CScopeSplitter* detailSplitter_ = nullptr;
    std::vector<CScopeView*> panes_;
    CScopeView* active_ = nullptr;
    QPoint floatPosition_{-1, -1};
};

}  // namespace vq::tintscope
