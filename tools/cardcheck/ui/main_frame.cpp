/*
 * Builds the main window around one document and one log view, fills the menus and runs the
 * commands behind them. Construction order matters: the document and its system report come first,
 * then the view on that document, then the hooks between the two, then the menus. The dialogs
 * opened here do not block: a command returns after open(), and its work happens in the handler of
 * the dialog's finished signal. Both firmware downloads go through start_download(), and
 * update_commands() derives what is enabled or ticked from the report, the console session and
 * download_.
 */
#include "tools/cardcheck/ui/main_frame.h"

#include "platform/qt/dialog_colours.h"
#include "tools/cardcheck/board_addresses.h"
#include "tools/cardcheck/engineer_lock.h"
#include "tools/cardcheck/interface_firmware_download.h"
#include "tools/cardcheck/log_mail.h"
#include "tools/cardcheck/recorder_firmware_download.h"
#include "tools/cardcheck/ui/board_address_dlg.h"
#include "tools/cardcheck/ui/card_diag_view.h"
#include "tools/cardcheck/ui/download_progress_dlg.h"
#include "tools/cardcheck/ui/email_logs_dlg.h"
#include "tools/cardcheck/ui/engineer_dlgs.h"
#include "tools/cardcheck/ui/settings_sheet.h"

#include <QAction>
#include <QFileDialog>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

namespace vq::cardcheck::ui {

std::string about_text(const std::string& program_path)
{
    return version_line(program_path);
}

QString name_filter(const std::string& label, const std::string& patterns)
{
    const std::string own = "(" + patterns + ")";
    if (label.size() >= own.size() && label.compare(label.size() - own.size(), own.size(), own) == 0)
        return QString::fromStdString(label);
    return QString::fromStdString(label + " (" + patterns + ")").replace(';', ' ');
}

CMainFrame::CMainFrame(ReportOptions options, const std::filesystem::path& folder)
    : ToolFrame("cardcheck"), options_(std::move(options))
{
    platform::set_dialog_colours();
    // The same box function goes to the document and to the report options. It captures the
    // window, so neither copy may be called once the window is gone.
    const auto box = [this](const std::string& text) { show_box(text); };
    doc_ = std::make_unique<CCardDiagDoc>(folder, box);
    options_.message_box = box;
    // The report runs before the view and its hooks exist; the log_changed() call below then
    // brings the new view up to date with the log.
    run_system_report(*doc_, options_);

    view_ = new CCardDiagView(*doc_, this);
    setCentralWidget(view_);
    // Both hooks hold a copy of the plain view pointer, so the destructor has to empty them when
    // it deletes the view.
    doc_->session_channel = [v = view_] { return v->session().channel(); };
    doc_->update_views = [v = view_](int hint) { v->log_changed(hint); };
    // The USB entries get their labels and their count at the first paint, not here. Until then
    // they carry the names BirchmontUSB0 to BirchmontUSB3.
    view_->on_first_paint = [this] { label_usb_menu(); };
    view_->log_changed(UPDATE_HINT_LOG);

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
    add_command(utilities, ID_DOWNLOAD_FIRMWARE, "Download Firmware", [this] { download_recorder_firmware(); });
    add_command(utilities, ID_ENGINEERS, "Engineers...", [this] { engineers(); });
    add_command(utilities, ID_EDIT_BOARDS, "Edit NX5 Boards", [this] { edit_boards(); });
    add_command(utilities, ID_EMAIL_LOGS, "Email Logs...", [this] { email_logs(); });
    add_command(utilities, ID_GATHER_CONFIG, "Gather Config Data...", {});

    QMenu* pci = menuBar()->addMenu("&PCI");
    QMenu* pci_debugger = pci->addMenu("Debugger");
    QMenu* pci_download = pci->addMenu("Download firmware");
    // Entries of a group are addressed as base id plus n, and the ranges leave room for four:
    // 32818 + 4 is already 32822, the first download id. A larger loop bound needs new id ranges.
    for (int n = 0; n < 4; ++n) {
        QAction* a = add_command(pci_debugger, ID_PCI_DEBUGGER_0 + n, QString("BirchmontSB%1").arg(n),
                                 [this, n] { view_->session().toggle_pci(n); });
        // Qt flips the tick of a checkable action on the click itself, whatever becomes of the
        // session; update_commands() sets it again from the session's real channel.
        a->setCheckable(true);
        add_command(pci_download, ID_PCI_DOWNLOAD_0 + n, QString("BirchmontSB%1").arg(n),
                    [this, n] { download_interface_firmware(n); });
    }
    command(ID_PCI_DEBUGGER_0)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    command(ID_PCI_DEBUGGER_0 + 1)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    add_command(pci, ID_CLEAR_LOG, "Clear Debug Window", [this] { view_->clear_log(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));

    QMenu* usb = menuBar()->addMenu("U&SB");
    QMenu* usb_debugger = usb->addMenu("Debugger");
    QMenu* usb_install = usb->addMenu("Install new firmware");
    QMenu* usb_download = usb->addMenu("Download");
    QMenu* usb_burn = usb->addMenu("Download and Burn");
    for (int n = 0; n < 4; ++n) {
        const QString name = QString("BirchmontUSB%1").arg(n);
        add_command(usb_debugger, ID_USB_DEBUGGER_0 + n, name, [this, n] { view_->session().toggle_usb(n); })
            ->setCheckable(true);
        add_command(usb_install, ID_USB_INSTALL_0 + n, name, {});
        add_command(usb_download, ID_USB_DOWNLOAD_0 + n, name, {});
        add_command(usb_burn, ID_USB_DOWNLOAD_BURN_0 + n, name, {});
    }
    // This entry has no command id: ID_CLEAR_LOG belongs to the one in the PCI menu, and both run
    // the same clear_log().
    QAction* clear_usb = usb->addAction("Clear Debug Window");
    connect(clear_usb, &QAction::triggered, this, [this] { view_->clear_log(); });

    QMenu* help = menuBar()->addMenu("&Help");
    add_command(help, ID_APP_ABOUT, "&About cardcheck...", [this] { about(); });

    QToolBar* tools = addToolBar("Standard");
    tools->addAction(save);
    tools->addSeparator();
    tools->addAction(command(ID_EDIT_INI));
    tools->addSeparator();
    tools->addAction(command(ID_APP_ABOUT));
    statusBar()->showMessage("Ready");

    // Sessions and downloads change between two uses of a menu, so these three are refreshed just
    // before they show. File and Help are left out because update_commands() touches none of their
    // entries.
    for (QMenu* menu : {pci, usb, utilities})
        connect(menu, &QMenu::aboutToShow, this, [this] { update_commands(); });
    update_commands();
    resize(800, 600);
}

// The order is fixed: stop the download, write the settings while the log can still take an error,
// delete the view, empty the hooks, and then clear the document.
CMainFrame::~CMainFrame()
{
    // A download still running stops before the log it writes to goes.
    delete download_.data();
    // Closing the document: the settings file is written, the log goes.
    std::vector<BoardPorts> ports;
    for (int i = 0; i < doc_->report.board_count; ++i)
        ports.push_back({doc_->report.boards[static_cast<size_t>(i)].pci_port,
                         doc_->report.boards[static_cast<size_t>(i)].nx5_port});
    std::string error;
    if (!write_settings(SETTINGS_FILE, doc_->settings, false, ports, &error))
        doc_->LogOnChannel(LOG_ERROR, "Could not write " + std::string(SETTINGS_FILE) + ": " + error + "\r\n");
    // The view is a child of the window, so Qt would otherwise delete it in the base class
    // destructor, after the doc_ member is gone. It was built on a reference to that document and
    // therefore has to go first.
    delete view_;
    view_ = nullptr;
    doc_->update_views = {};
    doc_->session_channel = {};
    doc_->clear();
}

// Recomputes the states from scratch, so a repeated call changes nothing. It needs view_ and the
// actions to exist, which is why the constructor calls it after the menus are filled.
void CMainFrame::update_commands()
{
    const ConsoleSession& session = view_->session();
    for (int n = 0; n < 4; ++n) {
        QAction* pci = command(ID_PCI_DEBUGGER_0 + n);
        pci->setEnabled(n < doc_->report.single.opened);
        // A channel tells the bus by its sign and the card by its size less one: PCI card 0 is 1,
        // PCI card 3 is 4, USB device 0 is -1. Without the added one, the two cards numbered 0
        // would share a channel.
        pci->setChecked(session.open() && session.channel() == n + 1);
        QAction* usb = command(ID_USB_DEBUGGER_0 + n);
        usb->setEnabled(n < doc_->usb_count);
        usb->setChecked(session.open() && session.channel() == -(n + 1));
        // One firmware download at a time.
        command(ID_PCI_DOWNLOAD_0 + n)->setEnabled(n < doc_->report.single.opened && !download_);
        // The USB firmware entries are not offered.
        for (int id : {ID_USB_INSTALL_0, ID_USB_DOWNLOAD_0, ID_USB_DOWNLOAD_BURN_0})
            command(id + n)->setEnabled(false);
    }
    command(ID_DOWNLOAD_FIRMWARE)->setEnabled(doc_->report.scsi_found && !download_);
    for (int id : {ID_GATHER_CONFIG})
        command(id)->setEnabled(false);
}

void CMainFrame::label_usb_menu()
{
    // The qualified name picks the free function; unqualified, the call would find this member,
    // which returns nothing. The number of labels is then taken as the number of USB devices.
    const std::vector<std::string> labels = cardcheck::label_usb_menu();
    for (size_t n = 0; n < labels.size(); ++n)
        for (int id : {ID_USB_DEBUGGER_0, ID_USB_INSTALL_0, ID_USB_DOWNLOAD_0, ID_USB_DOWNLOAD_BURN_0})
            command(id + static_cast<int>(n))->setText(QString::fromStdString(labels[n]));
    doc_->usb_count = static_cast<int>(labels.size());
    // This refresh enables the entries for the new count; the one after toggle_usb(0) shows
    // whether the first device's console is open.
    update_commands();
    if (doc_->usb_count > 0)
        view_->session().toggle_usb(0);
    update_commands();
}

void CMainFrame::log_listing()
{
    for (const std::string& line : settings_listing(doc_->settings))
        doc_->LogLine(line);
}

void CMainFrame::edit_settings()
{
    // The sheet lives on the heap because open() returns at once. Qt carries out WA_DeleteOnClose
    // through the event loop, so the sheet still exists when the finished handler reads it.
    auto* sheet = new CSettingsSheet(doc_->settings, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        if (result == QDialog::Accepted) {
            // The base is the document's settings at closing time, so values the sheet has no
            // control for keep their current state.
            doc_->settings = sheet->result(doc_->settings);
            std::vector<BoardPorts> ports;
            for (int i = 0; i < doc_->report.board_count; ++i)
                ports.push_back({doc_->report.boards[static_cast<size_t>(i)].pci_port,
                                 doc_->report.boards[static_cast<size_t>(i)].nx5_port});
            std::string error;
            if (!write_settings(SETTINGS_FILE, doc_->settings, false, ports, &error))
                doc_->LogOnChannel(LOG_ERROR, "Could not write " + std::string(SETTINGS_FILE) + ": " + error + "\r\n");
        }
        // Runs after Cancel too, so the log shows the settings in force either way.
        log_listing();
    });
    sheet->open();
}

void CMainFrame::engineers()
{
    if (!engineers_set()) {
        doc_->LogOnChannel(LOG_WARNING, "No engineer names are set up (HKEY_LOCAL_MACHINE\\" +
                                            std::string(CARDCHECK_KEY) + ", " + ENGINEERS_VALUE +
                                            "): the engineer's colours are not offered\r\n");
        return;
    }
    auto* lock = new CEngineerPasswordDlg(this);
    lock->setAttribute(Qt::WA_DeleteOnClose);
    connect(lock, &QDialog::finished, this, [this, lock](int result) {
        if (result != QDialog::Accepted || !engineer_accepted(lock->text().toStdString()))
            return;
        auto* colours = new CEngineerColoursDlg(doc_->settings, this);
        colours->setAttribute(Qt::WA_DeleteOnClose);
        connect(colours, &QDialog::finished, this, [this, colours](int r) {
            // Changes the settings in memory and writes no file; that waits for the next accepted
            // settings sheet or the window's destructor.
            if (r == QDialog::Accepted)
                colours->store(&doc_->settings);
        });
        colours->open();
    });
    lock->open();
}

void CMainFrame::edit_boards()
{
    std::array<uint16_t, 4> read{};
    const BoardRegistry reg = read_board_registry();
    // At most four bases are taken, each cut to 16 bits. Slots without a registry entry stay 0.
    for (size_t i = 0; i < reg.bases.size() && i < 4; ++i)
        read[i] = static_cast<uint16_t>(reg.bases[i]);
    // A read error is logged but does not end the command: the dialog still opens, with whatever
    // was read.
    if (reg.error != 0) {
        const char* pattern = reg.step == BoardRegistry::Open      ? "Error opening key 0x%lx\r\n"
                              : reg.step == BoardRegistry::EnumKey ? "Failed in call to RegEnumKey(). lResult %d\r\n"
                              : reg.step == BoardRegistry::OpenKey ? "Failed in call to RegOpenKey(). lResult %d\r\n"
                                                                   : "Failed in call to RegEnumValue(). lResult %d\r\n";
        // The Open pattern holds %lx and the others %d, so the argument is cast to suit the chosen
        // pattern. A change to one choice has to be made in the other as well.
        doc_->LogOnChannel(LOG_ERROR, reg.step == BoardRegistry::Open
                                          ? format(pattern, static_cast<unsigned long>(reg.error))
                                          : format(pattern, static_cast<int>(reg.error)));
    }
    auto* dialog = new CBoardAddressDlg(*doc_, read, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, read](int result) {
        std::array<uint16_t, 4> bases = dialog->bases();
        if (result == QDialog::Accepted) {
            // close_board_gaps() works on bases in place and returns the moves, which are shown
            // one box each.
            for (const auto& [from, to] : close_board_gaps(&bases))
                show_box(format("Moving NX5 Card %c to Card %c", from, to));
        }
        // Compared after the gaps are closed, so a move alone counts as a change even if the user
        // edited nothing.
        if (result == QDialog::Accepted && bases != read) {
            std::string error;
            if (!write_board_registry(bases, &error))
                doc_->LogOnChannel(LOG_ERROR, error);
            show_box("You will need to reboot\nto activate the changes");
            doc_->LogLine("NX5 board addresses saved in registry\r\n");
        } else {
            doc_->LogLine("No changes to NX5 board addresses in registry\r\n");
        }
        log_listing();
    });
    dialog->open();
}

void CMainFrame::email_logs()
{
    const std::optional<std::filesystem::path> archive =
        collect_logs(*doc_, std::filesystem::path(options_.program_path).parent_path());
    if (!archive)
        return;
    auto* dialog = new CEmailLogsDlg(read_mail_settings(SETTINGS_FILE), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The path is copied into the handler because the local archive is gone by the time the dialog
    // finishes.
    connect(dialog, &QDialog::finished, this, [this, dialog, path = *archive](int result) {
        // An empty form stands for Cancel. finish_log_mail() is called in both cases, since the
        // archive has been made by then.
        std::optional<EmailForm> form;
        if (result == QDialog::Accepted)
            form = dialog->form();
        // The call below runs on the window's own thread; disabling the window keeps input from
        // starting another command meanwhile.
        setEnabled(false);
        finish_log_mail(*doc_, path, form, SETTINGS_FILE);
        setEnabled(true);
        activateWindow();
    });
    dialog->open();
}

void CMainFrame::about()
{
    show_about(QString::fromStdString(about_text(options_.program_path)).trimmed(), "1062");
}

// The two log hooks add the line end, so the download code passes bare lines. All three capture
// the window and must not outlive it.
FirmwareDownloadHooks CMainFrame::log_hooks()
{
    FirmwareDownloadHooks hooks;
    hooks.log = [this](const std::string& line) { doc_->LogLine(line + "\r\n"); };
    hooks.log_error = [this](const std::string& line) { doc_->LogOnChannel(LOG_ERROR, line + "\r\n"); };
    hooks.message_box = [this](const std::string& text) { show_box(text); };
    return hooks;
}

QFileDialog* CMainFrame::firmware_dialog(const std::vector<std::pair<std::string, std::string>>& filters)
{
    auto* dialog = new QFileDialog(this, "Download firmware");
    dialog->setObjectName("downloadFileDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt asks for this option before other dialog properties are set, hence its place ahead of the
    // file mode and filters. ExistingFile allows a single file, so callers read just the first
    // entry.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList names;
    for (const auto& [label, patterns] : filters)
        names << name_filter(label, patterns);
    dialog->setNameFilters(names);
    return dialog;
}

void CMainFrame::start_download(bool abort_button, std::function<void(const FirmwareDownloadHooks&)> work,
                                std::function<void()> after)
{
    auto* dialog = new CDownloadProgressDlg(abort_button, {}, this);
    // Set before the refresh, so that the PCI and recorder download entries go grey; this is what
    // keeps a second download from being started.
    download_ = dialog;
    update_commands();
    dialog->run(std::move(work), log_hooks(), [this, after = std::move(after)] {
        // Cleared first, so that `after` and the refresh see no download running even while the
        // dialog object still exists.
        download_.clear();
        if (after)
            after();
        update_commands();
    });
}

void CMainFrame::download_interface_firmware(int card)
{
    QFileDialog* dialog = firmware_dialog(interface_firmware_filters(DownloadVariant::Cardcheck));
    connect(dialog, &QDialog::finished, this, [this, dialog, card](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // A cancelled file dialog goes on to start_download() too: picked is false and Download()
        // gets a null path.
        const bool picked = result == QDialog::Accepted && !chosen.isEmpty();
        const std::string path = picked ? chosen.first().toStdString() : std::string();
        const auto wait = options_.console_wait;
        // The download talks to the card's console itself: an open session of that card
        // would take its answers first, so it pauses for the download's length.
        ConsoleSession& session = view_->session();
        // Card 2 is channel 3, for example, while USB sessions are negative and cannot match. With
        // no file picked the session stays open.
        const bool paused = picked && session.open() && session.channel() == card + 1;
        if (paused) {
            session.close();
            doc_->LogLine("Console of BirchmontSB" + std::to_string(card) + " paused for the download\r\n");
        }
        start_download(
            true,
            [card, picked, path, wait](const FirmwareDownloadHooks& hooks) {
                CInterfaceFirmwareDownload(hooks, card, DownloadVariant::Cardcheck, wait)
                    .Download(picked ? &path : nullptr);
            },
            [this, paused, card] {
                // Reopens the console if it was paused here and no other session has been opened
                // in the meantime.
                if (paused && view_ && !view_->session().open())
                    view_->session().toggle_pci(card);
            });
    });
    dialog->open();
}

void CMainFrame::download_recorder_firmware()
{
    // Both labels already end with their patterns in brackets, so name_filter() passes them
    // through unchanged.
    QFileDialog* dialog = firmware_dialog({{"Hex files (*.hex)", "*.hex"}, {"All files(*.*)", "*.*"}});
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const QStringList chosen = dialog->selectedFiles();
        const bool picked = result == QDialog::Accepted && !chosen.isEmpty();
        const std::string path = picked ? chosen.first().toStdString() : std::string();
        // The recorder's download does not read the abort button.
        start_download(false, [picked, path](const FirmwareDownloadHooks& hooks) {
            CRecorderFirmwareDownload(hooks).Download(picked ? &path : nullptr);
        });
    });
    dialog->open();
}

void CMainFrame::save_as()
{
    save_log("cardcheck.txt", [this](const std::string& path, std::string* error) { return doc_->save(path, error); });
}

}  // namespace vq::cardcheck::ui
