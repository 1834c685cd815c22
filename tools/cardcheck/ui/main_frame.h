// CMainFrame: cardcheck's window. It makes the document (whose start runs the system
// report), the log view, the menus with their enabling rules, the tool bar and status bar,
// and runs the settings sheet, the engineer's dialogs, the board-address editor, the logs'
// mail and About.
// Message boxes never block: they are shown and noted.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/firmware_download_hooks.h"
#include "tools/cardcheck/system_report.h"
#include "tools/cardcheck/ui/download_progress_dlg.h"
#include "tools/devif/ui/tool_frame.h"

#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QFileDialog;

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

// A file dialog's filter for (label, patterns separated by ';'): the label alone when it
// ends with its patterns, else the label and the patterns.
QString name_filter(const std::string& label, const std::string& patterns);

class CMainFrame : public devif::ui::ToolFrame {
public:
    explicit CMainFrame(ReportOptions options, const std::filesystem::path& folder = ".");
    ~CMainFrame() override;

    CCardDiagDoc& doc() { return *doc_; }
    CCardDiagView* view() { return view_; }
    void update_commands() override;
    // The firmware download running now, or null.
    CDownloadProgressDlg* download() const { return download_; }

private:
    void label_usb_menu();
    void log_listing();
    void edit_settings();
    void engineers();
    void edit_boards();
    void email_logs();
    void about();
    FirmwareDownloadHooks log_hooks();
    QFileDialog* firmware_dialog(const std::vector<std::pair<std::string, std::string>>& filters);
    // `after` runs on the window's thread once the download has ended.
    void start_download(bool abort_button, std::function<void(const FirmwareDownloadHooks&)> work,
                        std::function<void()> after = {});
    void download_interface_firmware(int card);
    void download_recorder_firmware();
    void save_as();

    ReportOptions options_;
    std::unique_ptr<CCardDiagDoc> doc_;
    CCardDiagView* view_ = nullptr;
    QPointer<CDownloadProgressDlg> download_;
};

}  // namespace vq::cardcheck::ui
