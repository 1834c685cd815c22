/*
 * Runs the main window around one page view: it builds the menus, keeps the last reported
 * position, size and resolution, and shows them in three status panes. The view and the document
 * send those numbers as signals to slots that store them and rewrite the panes that depend on
 * them; a change of unit rewrites the texts from the same stored numbers. Recent-file choices and
 * dropped files are passed on as signals. The unit and the window placement are kept in the
 * profile.
 */
#include "leafscope/ui/main_frame.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>

#include <cstdio>

#include "leafscope/leafscope_doc.h"
#include "leafscope/status_text.h"
#include "leafscope/ui/leafscope_view.h"
#include "leafscope/viewer_profile.h"

namespace vq::leafscope {

namespace {

// The sample text, measured in the label's own font, plus 8 pixels sets a minimum width, so the
// pane keeps its size while ordinary numbers change. The status bar owns the label.
QLabel* make_pane(QStatusBar* bar, const char* sizing)
{
    auto* pane = new QLabel(bar);
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(sizing) + 8);
    bar->addPermanentWidget(pane);
    return pane;
}

}  // namespace

CMainFrame::CMainFrame(CLeafscopeDoc* document, QWidget* parent)
    : QMainWindow(parent), document_(document), view_(new CLeafscopeView(document, this))
{
    setObjectName("CMainFrame");
    // A stored unit outside kInches to kPoints becomes pixels, since the value later picks the
    // checked menu item.
    units_ = GetProfileInt("App", "Units", kPixels);
    if (units_ < kInches || units_ > kPoints)
        units_ = kPixels;
    setCentralWidget(view_);
    setAcceptDrops(true);
    // The panes must exist before the first OnSize and OnResolution below, which write into them.
    positionPane_ = make_pane(statusBar(), "left=123456 top=123456");
    sizePane_ = make_pane(statusBar(), "width=123456 depth=123456");
    resolutionPane_ = make_pane(statusBar(), "Res  X=1234 Y=1234");
    BuildMenus();
    OnSize(0, 0);
    OnResolution(0, 0);
    connect(view_, &CLeafscopeView::positionChanged, this, &CMainFrame::OnPosition);
    connect(document_, &CLeafscopeDoc::resolutionChanged, this, &CMainFrame::OnResolution);
    connect(document_, &CLeafscopeDoc::sizeChanged, this, &CMainFrame::OnSize);
}

CMainFrame::~CMainFrame()
{
    SavePlacement();
}

void CMainFrame::BuildMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    openAction = file->addAction("&Open...");
    openAction->setShortcut(QKeySequence("Ctrl+O"));
    openMultipleAction = file->addAction("Open Multiple...");
    openMultipleAction->setShortcut(QKeySequence("Ctrl+M"));
    openMultipleAction->setStatusTip("Select multiple pages for viewing");
    file->addSeparator();
    printAction = file->addAction("&Print...");
    printAction->setShortcut(QKeySequence("Ctrl+P"));
    printSetupAction = file->addAction("P&rint Setup...");
    file->addSeparator();
    // Recent files are inserted above this separator, which divides them from Exit and stays
    // hidden while there are none.
    recentSeparator_ = file->addSeparator();
    recentSeparator_->setVisible(false);
    exitAction = file->addAction("E&xit");
    fileMenu_ = file;

    QMenu* view = menuBar()->addMenu("&View");
    scaledPageAction = view->addAction("&Scaled Page");
    scaledPageAction->setShortcut(QKeySequence("Ctrl+Alt+S"));
    scaledPageAction->setStatusTip("Displayes reduced scale view of current page");
    nextPageAction = view->addAction("&Next Page");
    nextPageAction->setShortcut(QKeySequence("Ctrl+Alt+N"));
    nextPageAction->setStatusTip("Display next selected page");
    nextPageAction->setEnabled(false);
    linesPerUpdateAction = view->addAction("Lines per update");
    linesPerUpdateAction->setStatusTip("Number of lines to scale before updating screen");
    view->addSeparator();
    auto* units = new QActionGroup(this);
    const struct {
        const char* text;
        const char* tip;
    } unitItems[] = {{"&Inches", "Display size and position in inches"},
                     {"&Millimeters", "Display size and positions in millimeters"},
                     {"&Pixels", "Display size and position in pixels"},
                     {"P&oints", "Display size and position in points"}};
    // The index is the unit value itself, so the order of unitItems has to match the unit
    // constants. The handler listens to triggered, which setChecked does not emit, so SetUnits can
    // set the check mark without being called again.
    for (int u = 0; u < 4; ++u) {
        unitActions_[u] = view->addAction(unitItems[u].text);
        unitActions_[u]->setStatusTip(unitItems[u].tip);
        unitActions_[u]->setCheckable(true);
        unitActions_[u]->setChecked(u == units_);
        units->addAction(unitActions_[u]);
        connect(unitActions_[u], &QAction::triggered, this, [this, u] { SetUnits(u); });
    }
    // Off until the document reports an update with a bilevel page; each later update decides
    // afresh.
    scaledPageAction->setEnabled(false);
    connect(document_, &CLeafscopeDoc::viewsUpdated, this,
            [this] { scaledPageAction->setEnabled(document_->IsBilevel()); });
    connect(scaledPageAction, &QAction::triggered, view_, &CLeafscopeView::OnScaledPage);

    QMenu* help = menuBar()->addMenu("&Help");
    aboutAction = help->addAction("&About LEAFSCOPE...");
}

void CMainFrame::SetRecentFiles(const QStringList& files)
{
    // The list may be replaced while one of these actions is still delivering its triggered
    // signal, so deletion waits for the event loop.
    for (QAction* action : recentActions_) {
        fileMenu_->removeAction(action);
        action->deleteLater();
    }
    recentActions_.clear();
    for (int i = 0; i < files.size(); ++i) {
        // The path is filled in last, so a percent sign in it is not taken for a place marker. A
        // first file "/a/b.tif" reads "&1 /a/b.tif", with 1 as its access key.
        auto* action = new QAction(QString("&%1 %2").arg(i + 1).arg(files[i]), fileMenu_);
        fileMenu_->insertAction(recentSeparator_, action);
        connect(action, &QAction::triggered, this, [this, path = files[i]] { Q_EMIT recentFileChosen(path); });
        recentActions_.push_back(action);
    }
    recentSeparator_->setVisible(!files.isEmpty());
}

// Takes 0 to 3, as the value indexes unitActions_. The choice is stored at once, and the check
// mark is set here too for calls that do not come from the menu.
void CMainFrame::SetUnits(int units)
{
    units_ = units;
    WriteProfileInt("App", "Units", units_);
    if (unitActions_[units])
        unitActions_[units]->setChecked(true);
    ShowPosition();
    ShowSize();
}

QString CMainFrame::PaneText(int id) const
{
    switch (id) {
    case kPositionPane:
        return positionPane_->text();
    case kSizePane:
        return sizePane_->text();
    case kResolutionPane:
        return resolutionPane_->text();
    default:
        return {};
    }
}

void CMainFrame::ShowPosition()
{
    positionPane_->setText(QString::fromStdString(PositionText(units_, left_, top_, xResolution_, yResolution_)));
}

void CMainFrame::ShowSize()
{
    sizePane_->setText(QString::fromStdString(SizeText(units_, width_, depth_, xResolution_, yResolution_)));
}

void CMainFrame::OnPosition(int x, int y)
{
    left_ = x;
    top_ = y;
    ShowPosition();
}

// Position and size are rewritten too, because their texts are computed with the resolution.
void CMainFrame::OnResolution(int x, int y)
{
    xResolution_ = x;
    yResolution_ = y;
    resolutionPane_->setText(QString::fromStdString(ResolutionText(x, y)));
    ShowPosition();
    ShowSize();
}

void CMainFrame::OnSize(int width, int depth)
{
    width_ = width;
    depth_ = depth;
    ShowSize();
}

void CMainFrame::RestorePlacement()
{
    const std::string saved = GetProfileString("window", "MainFrame");
    int l = 0, t = 0, r = 0, b = 0;
    char rest = 0;
    // The saved text is left, top, right, bottom. The final %c catches trailing junk: "100 50 900
    // 650" yields 4 and a window of 800 by 600, while "100 50 900 650 x" yields 5 and is refused,
    // as are empty or reversed rectangles.
    if (std::sscanf(saved.c_str(), "%d %d %d %d %c", &l, &t, &r, &b, &rest) == 4 && r > l && b > t) {
        setGeometry(l, t, r - l, b - t);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
}

void CMainFrame::SavePlacement()
{
    // closeEvent and the destructor both come here; the first call wins.
    if (placementSaved_)
        return;
    placementSaved_ = true;
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    char text[64];
    // Right and bottom are left plus width and top plus height, not QRect::right() and bottom(),
    // which are one less, so RestorePlacement gets the same size back.
    std::snprintf(text, sizeof text, "%d %d %d %d", normal.left(), normal.top(), normal.left() + normal.width(),
                  normal.top() + normal.height());
    WriteProfileString("window", "MainFrame", text);
    WriteProfileInt("window", "Maximize MainFrame", isMaximized() ? 1 : 0);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The reduced view is a window of its own: left open, the program would not end.
    view_->CloseScaleFrame();
    SavePlacement();
    QMainWindow::closeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // URLs that are not local files are left out, so the signal can carry an empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    Q_EMIT filesDropped(paths);
}

}  // namespace vq::leafscope
