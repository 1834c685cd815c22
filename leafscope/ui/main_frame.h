// CMainFrame: the viewer's main window: the full view, the menus and the status panes of
// position, size and resolution in the unit the operator picks.
#pragma once

#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;

namespace vq::leafscope {

class CLeafscopeDoc;
class CLeafscopeView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CLeafscopeDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CLeafscopeView* View() const { return view_; }
    int Units() const { return units_; }
    void SetUnits(int units);
    // The pane texts: 59136 position, 59138 size, 59137 resolution.
    QString PaneText(int id) const;
    // Places the window as the profile says, else over the whole screen.
    void RestorePlacement();
    // The recent files offered in the File menu, most recent first.
    void SetRecentFiles(const QStringList& files);
    QList<QAction*> RecentFileActions() const { return recentActions_; }

    // The menu commands the application handles.
    QAction* openAction = nullptr;
    QAction* openMultipleAction = nullptr;
    QAction* printAction = nullptr;
    QAction* printSetupAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* scaledPageAction = nullptr;
    QAction* nextPageAction = nullptr;
    QAction* linesPerUpdateAction = nullptr;
    QAction* aboutAction = nullptr;

    static constexpr int kPositionPane = 59136;
    static constexpr int kSizePane = 59138;
    static constexpr int kResolutionPane = 59137;

Q_SIGNALS:
    void filesDropped(const QStringList& paths);
    void recentFileChosen(const QString& path);

public Q_SLOTS:
    void OnPosition(int x, int y);
    void OnResolution(int x, int y);
    void OnSize(int width, int depth);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenus();
    void ShowPosition();
    void ShowSize();
    void SavePlacement();

    CLeafscopeDoc* document_;
    CLeafscopeView* view_;
    int units_;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int depth_ = 0;
    int xResolution_ = 0;
    int yResolution_ = 0;
    QLabel* positionPane_;
    QLabel* sizePane_;
    QLabel* resolutionPane_;
    QAction* unitActions_[4] = {};
    QMenu* fileMenu_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    QList<QAction*> recentActions_;
    bool placementSaved_ = false;
};

}  // namespace vq::leafscope
