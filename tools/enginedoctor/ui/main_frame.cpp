/*
 * Builds the window around one document and sends the menu commands to the engine, interface and
 * self-test code, which work on that document. The document's update_views callback tells the view
 * when the log has changed. Enabling is worked out anew from the document's state when one of the
 * device menus opens. Engine commands and self-tests are called directly on the UI thread, while
 * the interface firmware goes out on a worker thread that posts its reports back. The view refers
 * to the document, so it has to be deleted first.
 */
#include "tools/enginedoctor/ui/main_frame.h"

#include "platform/qt/dialog_colours.h"
#include "tools/cardcheck/interface_firmware_download.h"
#include "tools/enginedoctor/engine/engine_download.h"
#include "tools/enginedoctor/engine/engine_printer.h"
#include "tools/enginedoctor/engine_self_test.h"
#include "tools/enginedoctor/ui/engine_diag_view.h"
#include "tools/enginedoctor/ui/settings_sheet.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenuBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QToolBar>

#include <thread>

namespace vq::enginedoctor::ui {

namespace {

// The engine commands of the data, log and download menu, with the rule that enables them.
struct EngineCommand {
    int id;
    const char* text;
    bool needs_system_data;  // not offered for engine type 3
    int inquiry_page;        // the inquiry dumps' page, else -1
};

// Page 0 is a real inquiry page, so -1 marks the rows that go to engine_command(); each of those
// needs a case in its switch, whose default does nothing.
constexpr EngineCommand ENGINE_COMMANDS[] = {
    {ID_DUMP_ENGINE_LOG, "&Dump Engine Log", false, -1},
    {ID_DUMP_SYSTEM_DATA, "Dump Engine &System Data", true, -1},
    {ID_SAVE_SYSTEM_DATA, "Save Engine System Data", true, -1},
    {ID_DUMP_STANDARD_INQUIRY, "Dump Standard Inquiry Data", false, 0},
    {ID_DUMP_RUZ_INQUIRY, "Dump RUZ Standard Inquiry Data", false, 0xC0},
    {ID_DUMP_SCSI_SPECIFICATION, "Dump SCSI Specification Data", false, 0xC1},
    {ID_DUMP_MATERIAL, "Dump Material Information", false, 0xC7},
    {ID_DOWNLOAD_FIRMWARE, "Download firmware", false, -1},
    {ID_DOWNLOAD_SYSTEM_DATA, "Download Engine System Data", true, -1},
};

// A progress dialog without a way to stop what it shows, and its callback.
class Progress {
public:
    // The null cancel text leaves out the cancel button, and the range 0 to 0 shows a busy bar
    // until the first callback sets a maximum.
    Progress(QWidget* parent, const QString& caption) : dialog_(caption, QString(), 0, 0, parent)
    {
        dialog_.setWindowTitle(caption);
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(0);
        // With both off, reaching the maximum neither hides nor resets the dialog; it goes when
        // this object does.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
    }
    EngineProgress callback()
    {
        // The lambda holds this object's address, so the Progress must outlive each use of the
        // callback.
        return [this](int pos, int range) {
            // A maximum of 0 would bring the busy bar back, so it is at least 1, and the position
            // is cut to it: 7 of 5 shows as 5 of 5, 3 of 0 as 1 of 1.
            dialog_.setMaximum(std::max(range, 1));
            // On a modal dialog setValue() also processes pending events, which keeps the window
            // painted while the work holds the UI thread.
            dialog_.setValue(std::min(pos, std::max(range, 1)));
        };
    }

private:
    QProgressDialog dialog_;
};

}  // namespace

CMainFrame::CMainFrame(StartOptions options) : ToolFrame("enginedoctor"), options_(std::move(options))
{
    platform::set_dialog_colours();
    // Set before the start report, which is handed these options, so that its messages can reach
    // show_box().
    options_.message_box = [this](const std::string& text) { show_box(text); };
    doc_ = std::make_unique<CEngineDiagDoc>();
    run_start_report(*doc_, options_);

    view_ = new CEngineDiagView(*doc_, this);
    setCentralWidget(view_);
    doc_->update_views = [v = view_] { v->log_changed(); };
    // The start report ran before update_views was set, so the view is told once by hand about the
    // lines already in the log.
    view_->log_changed();

    QMenu* file = menuBar()->addMenu("&File");
    QAction* save = add_command(file, 57603, "&Save", [this] { save_as(); });
    save->setShortcut(QKeySequence::Save);
    add_command(file, 57604, "Save &As...", [this] { save_as(); });
    file->addSeparator();
    QAction* print = add_command(file, 57607, "&Print...", [this] { view_->print_with_dialog(); });
    print->setShortcut(QKeySequence::Print);
    add_command(file, 57609, "Print Pre&view", [this] { view_->print_preview(); });
    add_command(file, 57606, "P&rint Setup...", [this] { view_->print_setup(); });
    file->addSeparator();
    add_recent_files(file);
    add_command(file, 57665, "E&xit", [this] { close(); });

    QMenu* utilities = menuBar()->addMenu("&Utilities");
    add_command(utilities, ID_EDIT_INI, "Edit INI Settings...", [this] { edit_settings(); });

    QMenu* engine = menuBar()->addMenu("&Engine");
    for (const EngineCommand& c : ENGINE_COMMANDS)
        add_command(engine, c.id, c.text, [this, id = c.id, page = c.inquiry_page] {
            page >= 0 ? dump_inquiry(page) : engine_command(id);
        });

    QMenu* interface = menuBar()->addMenu("&Interface");
    add_command(interface, ID_DOWNLOAD_INTERFACE_FIRMWARE, "Download Interface Firmware",
                [this] { download_interface_firmware(); });
    add_command(interface, ID_ATTACH_DEBUGGER, "Attach Interface Debugger", [this] { view_->console().toggle(); })
        ->setCheckable(true);

    QMenu* tests = menuBar()->addMenu("&Diagnostic Test");
    // Tests with command 0 get no menu entry; update_commands() skips them in the same way, as no
    // action was added for them.
    for (const SelfTest& t : self_tests())
        if (t.command != 0)
            add_command(tests, t.command, t.label, [this, n = t.number] { run_tests({n}); });
    tests->addSeparator();
    // The engine type is read when the command is chosen, not when the menu is built, so the list
    // follows the document's type at that time.
    add_command(tests, ID_EXECUTE_ALL_TESTS, "Execute &All Tests", [this] { run_tests(all_tests(doc_->engine_type)); });

    QMenu* help = menuBar()->addMenu("&Help");
    add_command(help, ID_APP_ABOUT, "&About enginedoctor...", [this] { about(); });

    QToolBar* bar = addToolBar("Standard");
    bar->addAction(save);
    bar->addSeparator();
    bar->addAction(print);
    bar->addSeparator();
    // This is the menu's own action found by its id, not a second one, so the button and the menu
    // entry share one state.
    bar->addAction(command(ID_EDIT_INI));
    // Three buttons whose commands nothing in the tool serves.
    for (int id : {32804, 32801, 32802}) {
        QAction* unserved = bar->addAction(QString::number(id));
        unserved->setData(id);
        unserved->setEnabled(false);
        keep_command(id, unserved);
    }
    bar->addSeparator();
    bar->addAction(command(ID_APP_ABOUT));
    statusBar()->showMessage("Ready");

    for (QMenu* menu : {engine, interface, tests})
        connect(menu, &QMenu::aboutToShow, this, [this] { update_commands(); });
    // Has to come after the menus are filled, because it looks the actions up by id, and after
    // view_ is set, because it asks the console for its state.
    update_commands();
    resize(800, 600);
}

CMainFrame::~CMainFrame()
{
    // Closing the document: the console session ends, the settings file is written.
    delete view_;
    view_ = nullptr;
    // The callback captured the raw view pointer, so it is emptied before close(), during which a
    // log change would otherwise call into the deleted view.
    doc_->update_views = {};
    std::string error;
    if (!doc_->close(&error))
        std::fprintf(stderr, "enginedoctor: could not write %s: %s\n", SETTINGS_FILE, error.c_str());
}

void CMainFrame::update_commands()
{
    const bool recorder = doc_->recorder_found;
    const EngineType type = doc_->engine_type;
    for (const SelfTest& t : self_tests())
        if (t.command != 0)
            command(t.command)->setEnabled(recorder && self_test_enabled(t, type));
    command(ID_EXECUTE_ALL_TESTS)->setEnabled(recorder);
    // Rows that need system data stay off for ENGINE_PF_R3051VI even with a recorder; the other
    // rows need the recorder alone.
    for (const EngineCommand& c : ENGINE_COMMANDS)
        command(c.id)->setEnabled(recorder && !(c.needs_system_data && type == ENGINE_PF_R3051VI));
    // The interface commands depend on an opened card and not on a recorder, so they can be used
    // when no recorder was found.
    command(ID_DOWNLOAD_INTERFACE_FIRMWARE)->setEnabled(doc_->interface_cards.opened > 0);
    QAction* debugger = command(ID_ATTACH_DEBUGGER);
    debugger->setEnabled(doc_->interface_cards.opened > 0);
    // Qt flips the check mark on a click whether or not toggle() opened a session, so the mark is
    // set again from the console's real state.
    debugger->setChecked(view_->console().open());
}

void CMainFrame::run_tests(const std::vector<int>& numbers)
{
    for (int n : numbers) {
        // Each number gets a test object of its own. Override cursors stack in Qt, so each
        // busy(true) needs its busy(false), or the wait cursor stays on.
        CEngineSelfTest test(*doc_, [](bool busy) {
            if (busy)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        });
        test.Run(n);
    }
}

std::string CMainFrame::choose_file(bool save, const char* title, const char* filter)
{
    // Cancel gives a null QString, which turns into an empty std::string; the callers test for
    // that.
    const QString path =
        save ? QFileDialog::getSaveFileName(this, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog)
             : QFileDialog::getOpenFileName(this, title, QString(), filter, nullptr, QFileDialog::DontUseNativeDialog);
    return path.toStdString();
}

void CMainFrame::dump_inquiry(int page)
{
    CEnginePrinter(*doc_, ENGINE_DEVICE).DumpInquiry(page);
}

void CMainFrame::engine_command(int id)
{
    switch (id) {
    case ID_DUMP_ENGINE_LOG: {
        Progress progress(this, "Reading Error Log Information");
        CEnginePrinter(*doc_, ENGINE_DEVICE).DumpErrorLog(progress.callback());
        break;
    }
    case ID_DUMP_SYSTEM_DATA: CEnginePrinter(*doc_, ENGINE_DEVICE).ReadSystemData(true, nullptr); break;
    case ID_SAVE_SYSTEM_DATA: {
        // Without the protect code nothing is saved: it says so before asking for a file.
        std::array<char, 5> code{};
        // The bytes of the code are not used further here; only success or failure decides whether
        // to go on.
        if (!system_data_protect_code(*doc_, doc_->engine_type, ENGINE_SETTINGS_FILE, &code))
            break;
        const std::string path = choose_file(true, "Save engine system data as", "All files (*.*)");
        // After a cancelled file dialog the call is still made, with a null path, and the
        // downloads below do the same, so the callee has to take null as no file chosen.
        CEnginePrinter(*doc_, ENGINE_DEVICE).ReadSystemData(false, path.empty() ? nullptr : &path);
        break;
    }
    case ID_DOWNLOAD_FIRMWARE:
    case ID_DOWNLOAD_SYSTEM_DATA: {
        const bool firmware = id == ID_DOWNLOAD_FIRMWARE;
        CEngineFirmwareDownload download(*doc_, doc_->engine_type);
        // Without the protect code the download stops: it says so before asking for a file.
        const std::string path =
            download.HasProtectCode()
                ? choose_file(false, firmware ? "Download firmware" : "Download engine system data", "All files(*.*)")
                : std::string();
        // Made after the file dialog has closed, so that the two modal dialogs do not stand in
        // each other's way.
        Progress progress(this, "Downloading firmware");
        download.Run(firmware ? EngineDownloadKind::Firmware : EngineDownloadKind::SystemData,
                     path.empty() ? nullptr : &path, progress.callback());
        break;
    }
    default: break;
    }
}

void CMainFrame::download_interface_firmware()
{
    namespace cc = vq::cardcheck;
    QStringList filters;
    // Qt separates the patterns of one filter by spaces and whole filters by ";;", so a label X
    // with patterns "*.a;*.b" becomes "X (*.a *.b)".
    for (const auto& [label, patterns] : cc::interface_firmware_filters(cc::DownloadVariant::Enginedoctor))
        filters << QString::fromStdString(label + " (" + patterns + ")").replace(';', ' ');
    const QString chosen = QFileDialog::getOpenFileName(this, "Download Interface Firmware", QString(),
                                                        filters.join(";;"), nullptr, QFileDialog::DontUseNativeDialog);
    const std::string path = chosen.toStdString();

    // The blocks go to the card off this thread; what the download tells comes back here in
    // order, and the loop ends after the last of it.
    Progress progress(this, cc::ENGINE_DOWNLOAD_TEXT);
    // Widgets may be used only from the UI thread, so each hook wraps its work in a queued call on
    // this object. The hooks capture text and numbers by value, as their arguments may be gone
    // when the call runs.
    const auto on_ui = [this](std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    };
    cc::FirmwareDownloadHooks hooks;
    hooks.log = [this, on_ui](const std::string& line) { on_ui([this, line] { doc_->AddLine(line); }); };
    hooks.message_box = [this, on_ui](const std::string& text) { on_ui([this, text] { show_box(text); }); };
    hooks.progress = [on_ui, update = progress.callback()](int pos, int range) {
        on_ui([update, pos, range] { update(pos, range); });
    };
    QEventLoop loop;
    // The thread uses hooks, path and loop by reference, so this function must not return before
    // the join below.
    std::thread worker([&] {
        cc::CInterfaceFirmwareDownload(hooks, 0, cc::DownloadVariant::Enginedoctor)
            .Download(path.empty() ? nullptr : &path);
        on_ui([&loop] { loop.quit(); });
    });
    // A worker that finishes before this line is not missed: its quit is a queued call too, and
    // runs only once this loop handles events.
    loop.exec();
    worker.join();
}

void CMainFrame::edit_settings()
{
    auto* sheet = new CEngineSettingsSheet(doc_->settings, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer is handled here. Deletion on close is deferred to the
    // event loop, which leaves the sheet valid during this handler.
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        if (result == QDialog::Accepted)
            doc_->settings = sheet->result(doc_->settings);
        // These lines are logged after Cancel too, then with the settings unchanged. The level is
        // the low four bits: a debug word of 0x25 logs 5.
        doc_->AddLine("------ Dorvane33.ini Settings ------");
        doc_->AddLine(format("Debug Level: %d", static_cast<int>(doc_->settings.debug_word & 0x0F)));
    });
    sheet->open();
}

void CMainFrame::about()
{
    show_about(PROGRAM_VERSION);
}

void CMainFrame::save_as()
{
    save_log("enginedoctor.txt", [this](const std::string& path, std::string* error) { return doc_->save(path, error); });
}

}  // namespace vq::enginedoctor::ui
