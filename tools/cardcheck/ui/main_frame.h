// CMainFrame: cardcheck's window. It makes the document (whose start runs the system
// report), the log view, the menus with their enabling rules, the tool bar and status bar,
// and runs the settings sheet, the engineer's dialogs, the board-address editor and About.
// Message boxes never block: they are shown and noted.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/system_report.h"

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;

namespace vq::cardcheck::ui {

class CCardDiagView;

enum CommandId : int {
    ID_EDIT_INI = 32788,
    ID_DOWNLOAD_FIRMWARE = 32813,
    ID_ENGINEERS = 32814,
    ID_EDIT_BOARDS = 32815,
    ID_EMAIL_LOGS = 32873,
    ID_GATHER_CONFIG = 32831,
    ID_PCI_DEBUGGER_0 = 32818,       // .. 32821
    ID_PCI_DOWNLOAD_0 = 32822,       // .. 32825
    ID_CLEAR_LOG = 32826,
    ID_USB_DEBUGGER_0 = 32836,       // .. 32839
    ID_USB_INSTALL_0 = 32853,        // .. 32856
    ID_USB_DOWNLOAD_0 = 32844,       // .. 32847
    ID_USB_DOWNLOAD_BURN_0 = 32865,  // .. 32868
    ID_APP_ABOUT = 57664,
};

// "%s - version %d.%d.%d.%d\r\n" of the program, empty when it carries no version.
std::string about_text(const std::string& program_path);

class CMainFrame : public QMainWindow {
public:
    explicit CMainFrame(ReportOptions options, const std::filesystem::path& folder = ".");
    ~CMainFrame() override;

    CCardDiagDoc& doc() { return *doc_; }
    CCardDiagView* view() { return view_; }
    QAction* command(int id) const;
    const std::vector<std::string>& boxes() const { return boxes_; }

private:
    QAction* add_command(QMenu* menu, int id, const QString& text, std::function<void()> run);
    void update_commands();
    void label_usb_menu();
    void show_box(const std::string& text);
    void log_listing();
    void edit_settings();
    void engineers();
    void edit_boards();
    void about();
    void save_as();

    ReportOptions options_;
    std::unique_ptr<CCardDiagDoc> doc_;
    CCardDiagView* view_ = nullptr;
    std::map<int, QAction*> commands_;
    std::vector<std::string> boxes_;
};

}  // namespace vq::cardcheck::ui
