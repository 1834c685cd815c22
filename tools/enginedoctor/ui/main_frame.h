// CMainFrame: enginedoctor's window. It makes the document (whose start runs the start
// report), the log view, the menus with their enabling rules, the tool bar and status bar,
// and runs the self-tests, the settings sheet and About. Message boxes never block: they
// are shown and noted.
#pragma once

#include "tools/devif/ui/tool_frame.h"
#include "tools/enginedoctor/engine_diag_doc.h"
#include "tools/enginedoctor/start_report.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;

namespace vq::enginedoctor::ui {

class CEngineDiagView;

enum CommandId : int {
    ID_EDIT_INI = 32788,
    ID_DOWNLOAD_FIRMWARE = 32813,
    ID_DUMP_ENGINE_LOG = 32820,
    ID_DUMP_SYSTEM_DATA = 32821,
    ID_DUMP_STANDARD_INQUIRY = 32822,
    ID_DUMP_RUZ_INQUIRY = 32823,
    ID_DUMP_SCSI_SPECIFICATION = 32824,
    ID_DUMP_MATERIAL = 32825,
    ID_SAVE_SYSTEM_DATA = 32829,
    ID_DOWNLOAD_SYSTEM_DATA = 32830,
    ID_DOWNLOAD_INTERFACE_FIRMWARE = 32836,
    ID_ATTACH_DEBUGGER = 32837,
    ID_APP_ABOUT = 57664,
};

class CMainFrame : public devif::ui::ToolFrame {
public:
    explicit CMainFrame(StartOptions options);
    ~CMainFrame() override;

    CEngineDiagDoc& doc() { return *doc_; }
    CEngineDiagView* view() { return view_; }
    void update_commands() override;

private:
    void run_tests(const std::vector<int>& numbers);
    // The file the user picks; empty when the dialog was cancelled.
    std::string choose_file(bool save, const char* title, const char* filter);
    void dump_inquiry(int page);
    void engine_command(int id);
    void download_interface_firmware();
    void edit_settings();
    void about();
    void save_as();

    StartOptions options_;
    std::unique_ptr<CEngineDiagDoc> doc_;
    CEngineDiagView* view_ = nullptr;
};

}  // namespace vq::enginedoctor::ui
