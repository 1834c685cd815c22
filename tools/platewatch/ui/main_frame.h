// The main window of platewatch: menus, status bar and the one child window that holds the
// status viewer. It owns the comms thread, from its construction to its destruction.
#pragma once

#include "platform/message_target.h"

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QMdiArea;
class QMdiSubWindow;

namespace vq::platewatch {
class CCommsThread;
}

namespace vq::platewatch::ui {

class CPlateViewerWnd;

inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_RESET = 32781;
inline constexpr int ID_FLUSH = 32803;
inline constexpr int ID_UNLOAD = 32801;

class CMainFrame : public QMainWindow {
public:
    // The comms thread starts at once; its posts wait until the viewer exists.
    CMainFrame(platform::MessageLoop& loop, std::filesystem::path log_folder = {});
    ~CMainFrame() override;

    CCommsThread& comms() { return *comms_; }
    CPlateViewerWnd* viewer() { return viewer_; }
    // The action of a command id (menu entry or not), or null.
    QAction* command(int id) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QAction* add_command(int id, const QString& text, std::function<void()> run);
    void create_child();
    void update_checks();

    platform::MessageLoop& loop_;
    std::unique_ptr<CCommsThread> comms_;
    bool first_activation_ = true;
    QMdiArea* mdi_ = nullptr;
    CPlateViewerWnd* viewer_ = nullptr;
    std::map<int, QAction*> commands_;
};

}  // namespace vq::platewatch::ui
