/*
 * Builds the main window's menus over a map from command id to action, and runs the comms thread
 * behind them. Device commands go straight to that thread, while configuration commands travel to
 * the viewer as messages, after which the check marks are read back from it. The viewer is created
 * on the first show, and only then does the comms thread get a target for its posts. On the way
 * out that target is withdrawn before the thread is stopped.
 */
#include "tools/platewatch/ui/main_frame.h"

#include "tools/platewatch/comms_thread.h"
#include "tools/platewatch/ui/plate_viewer_wnd.h"
#include "tools/platewatch/viewer_messages.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

namespace vq::platewatch::ui {

CMainFrame::CMainFrame(platform::MessageLoop& loop, std::filesystem::path log_folder)
    : loop_(loop), comms_(std::make_unique<CCommsThread>(std::move(log_folder)))
{
    comms_->start();
    setWindowTitle("platewatch");
    resize(900, 600);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(add_command(ID_APP_EXIT, "E&xit", [this] { close(); }));

    QMenu* device = menuBar()->addMenu("lanyard");
    device->addAction(add_command(ID_RESET, "&Reset lanyard", [this] { comms_->send("RESET\r"); }));
    device->addAction(add_command(ID_FLUSH, "&Flush lanyard", [this] { comms_->send("F\r"); }));
    // Unload has no menu entry; it is a command of the frame all the same.
    addAction(add_command(ID_UNLOAD, "Unload", [this] { comms_->send("UNLOAD\r"); }));

    // Makes the handler for one command id. The viewer is looked up when the command runs, so
    // before its creation the command does nothing. The marks are refreshed even if the choice is
    // unchanged, because Qt has already toggled the clicked checkable action.
    auto viewer_command = [this](int id) {
        return [this, id] {
            if (viewer_)
                viewer_->target().send(WM_VIEWER_ROUTE_COMMAND, static_cast<uintptr_t>(id));
            update_checks();
        };
    };
    QMenu* configure = menuBar()->addMenu("Configure");
    QMenu* ports = configure->addMenu("Select Com Port");
    for (int n = 0; n < 4; ++n)
        ports->addAction(add_command(ID_PORT_COM1 + n, QString("COM%1").arg(n + 1), viewer_command(ID_PORT_COM1 + n)));
    QMenu* units = configure->addMenu("Set Units of Measure");
    units->addAction(add_command(ID_UNITS_ENGLISH, "English", viewer_command(ID_UNITS_ENGLISH)));
    units->addAction(add_command(ID_UNITS_METRIC, "Metric", viewer_command(ID_UNITS_METRIC)));
    QMenu* fonts = configure->addMenu("Select Font Size");
    const char* sizes[] = {"Small", "Medium", "Large"};
    for (int n = 0; n < 3; ++n)
        fonts->addAction(add_command(ID_FONT_SMALL + n, sizes[n], viewer_command(ID_FONT_SMALL + n)));
    for (int id : {ID_SELECT_PORT_DIALOG, ID_SELECT_UNITS_DIALOG})
        addAction(add_command(id, id == ID_SELECT_PORT_DIALOG ? "Select Communications Port" : "Select Units of Measure",
                              viewer_command(id)));
    for (QMenu* menu : {ports, units, fonts})
        connect(menu, &QMenu::aboutToShow, this, [this] { update_checks(); });
    // Each id in this range must have been registered above: for a gap, operator[] would insert a
    // null action and the call would go through it. update_checks relies on the same range.
    for (int id = ID_PORT_COM1; id <= ID_FONT_SMALL + 2; ++id)
        commands_[id]->setCheckable(true);

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(add_command(ID_APP_ABOUT, "&About platewatch...", [this] {
        QMessageBox::about(this, "About platewatch", "platewatch\nVersion 1.11");
    }));

    for (const char* indicator : {"", "CAP", "NUM", "SCRL"})
        statusBar()->addPermanentWidget(new QLabel(indicator, this));
    statusBar()->showMessage("Ready");

    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);
}

// The viewer is a child widget, deleted by the base class after comms_ is gone, so its destructor
// must not use the comms thread.
CMainFrame::~CMainFrame()
{
    // The comms thread goes first: nothing posts to the viewer once it is gone.
    comms_->set_viewer(nullptr);
    comms_->stop();
}

// The frame owns the action as its parent. Connecting to triggered matters: setChecked in
// update_checks does not emit it, so moving a mark never runs a command.
QAction* CMainFrame::add_command(int id, const QString& text, std::function<void()> run)
{
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    commands_[id] = action;
    return action;
}

QAction* CMainFrame::command(int id) const
{
    // Uses find, so asking for an unknown id gives null and leaves no empty entry in the map.
    auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Show events come again whenever the window is shown after being hidden; the flag keeps it to
    // one viewer.
    if (first_activation_) {
        first_activation_ = false;
        create_child();
    }
}

void CMainFrame::create_child()
{
    viewer_ = new CPlateViewerWnd(*comms_, loop_);
    viewer_->setObjectName("CDKRTWinMDIChildWnd");
    // The sub-window takes ownership of the viewer; viewer_ is just a pointer to it.
    QMdiSubWindow* child = mdi_->addSubWindow(viewer_);
    child->setWindowTitle("platewatch");
    child->showMaximized();
    // The viewer exists: the comms thread's waiting posts go to it now.
    comms_->set_viewer(&viewer_->target());
    update_checks();
}

void CMainFrame::update_checks()
{
    if (!viewer_)
        return;
    for (int id = ID_PORT_COM1; id <= ID_FONT_SMALL + 2; ++id)
        commands_[id]->setChecked(viewer_->command_checked(id));
}

}  // namespace vq::platewatch::ui
