/*
 * Runs the viewer: start-up creates the document and the main window, connects their signals to
 * the handlers here and loads the settings kept in the profile. Pages from the command line,
 * dialogs, drops, the recent list or a later start all go through OpenDocument. A multiple
 * selection fills a queue from which OnNextPage takes one page a call, and the next-page action is
 * then enabled or disabled to match. InitInstance has to run before pages are opened, because it
 * creates the document they are opened in.
 */
#include "leafscope/ui/leafscope_app.h"

#include <QAction>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

#include "leafscope/leafscope_doc.h"
#include "leafscope/page_selection.h"
#include "leafscope/ui/leafscope_view.h"
#include "leafscope/ui/main_frame.h"
#include "leafscope/ui/viewer_dialogs.h"
#include "leafscope/viewed_pages.h"
#include "leafscope/viewer_profile.h"

namespace vq::leafscope {

namespace {

constexpr int kRecentFiles = 4;
constexpr const char* kRecentSection = "Recent File List";

}  // namespace

CLeafscopeApp::CLeafscopeApp(ShowMessage showMessage) : showMessage_(std::move(showMessage)) {}

CLeafscopeApp::~CLeafscopeApp()
{
    // The window goes first because its views keep a plain pointer to the document, which is
    // destroyed later with the remaining members.
    frame_.reset();
    printer_.reset();
}

void CLeafscopeApp::Show(const QString& text)
{
    if (showMessage_)
        showMessage_(text);
    else
        QMessageBox::warning(frame_.get(), "PAGE VIEWER", text);
}

void CLeafscopeApp::InitInstance(const std::string& commandLine)
{
    pageDirectory_ = QString::fromStdString(GetProfileString("Defaults", "Page Directory"));
    pageFilter_ = QString::fromStdString(GetProfileString("Defaults", "Page Filter"));
    markViewed_ = GetProfileInt("Defaults", "Mark Viewed", 0) != 0;

    document_ = std::make_unique<CLeafscopeDoc>();
    connect(document_.get(), &CLeafscopeDoc::message, this, &CLeafscopeApp::Show);
    connect(document_.get(), &CLeafscopeDoc::pathOpened, this, &CLeafscopeApp::AddToRecentFiles);
    frame_ = std::make_unique<CMainFrame>(document_.get());
    // The frame is the context object, so Qt drops this connection when the frame is destroyed and
    // the lambda cannot run on a dead window.
    connect(document_.get(), &CLeafscopeDoc::titleChanged, frame_.get(), [this](const QString& title) {
        frame_->setWindowTitle((title.isEmpty() ? QString("Untitled") : title) + " - PAGE VIEWER");
    });
    frame_->setWindowTitle("Untitled - PAGE VIEWER");
    connect(frame_->View(), &CLeafscopeView::message, this, &CLeafscopeApp::Show);
    connect(frame_->View(), &CLeafscopeView::nextPageRequested, this, &CLeafscopeApp::OnNextPage);
    // Only the first of several dropped files is opened; the rest are ignored.
    connect(frame_.get(), &CMainFrame::filesDropped, this, [this](const QStringList& paths) {
        if (!paths.isEmpty())
            OpenDocument(paths.front());
    });
    connect(frame_->openAction, &QAction::triggered, this, &CLeafscopeApp::OnFileOpen);
    connect(frame_->openMultipleAction, &QAction::triggered, this, &CLeafscopeApp::OnOpenMultiple);
    connect(frame_->nextPageAction, &QAction::triggered, this, &CLeafscopeApp::OnNextPage);
    connect(frame_->printAction, &QAction::triggered, this, &CLeafscopeApp::OnPrint);
    connect(frame_->printSetupAction, &QAction::triggered, this, &CLeafscopeApp::OnPrintSetup);
    connect(frame_->linesPerUpdateAction, &QAction::triggered, this, &CLeafscopeApp::OnLinesPerUpdate);
    connect(frame_->exitAction, &QAction::triggered, frame_.get(), &QWidget::close);
    connect(frame_.get(), &CMainFrame::recentFileChosen, this, &CLeafscopeApp::OnRecentFile);
    frame_->SetRecentFiles(RecentFiles());
    connect(frame_->aboutAction, &QAction::triggered, frame_.get(), [this] { ShowAbout(frame_.get()); });

    frame_->RestorePlacement();
    if (GetProfileInt("window", "Maximize MainFrame", 0) != 0)
        frame_->showMaximized();
    else
        frame_->show();
    // The page comes last, when the signals are connected and the window is shown, so that
    // messages, the title and the recent list reach their targets.
    if (const auto page = CommandLinePage(commandLine))
        OpenDocument(QString::fromStdString(*page));
}

// The recent files are not written here because WriteRecentFiles stores them at each change.
void CLeafscopeApp::ExitInstance()
{
    WriteProfileString("Defaults", "Page Directory", pageDirectory_.toStdString());
    WriteProfileString("Defaults", "Page Filter", pageFilter_.toStdString());
    WriteProfileInt("Defaults", "Mark Viewed", markViewed_ ? 1 : 0);
    pageList_.clear();
    UpdateNextPage();
}

bool CLeafscopeApp::OpenDocument(const QString& path)
{
    return document_->OnOpenDocument(path);
}

// Reads File1 to File4, skipping empty and repeated entries, so the result may be shorter than
// four and has no gaps.
QStringList CLeafscopeApp::RecentFiles() const
{
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString file = QString::fromStdString(GetProfileString(kRecentSection, "File" + std::to_string(i)));
        if (!file.isEmpty() && !files.contains(file))
            files << file;
    }
    return files;
}

void CLeafscopeApp::WriteRecentFiles(const QStringList& files)
{
    // All the slots are written, even for a short list: with two files, File3 and File4 become
    // empty and so lose their old entries.
    for (int i = 0; i < kRecentFiles; ++i)
        WriteProfileString(kRecentSection, "File" + std::to_string(i + 1),
                           i < files.size() ? files[i].toStdString() : std::string());
    if (frame_)
        frame_->SetRecentFiles(files.mid(0, kRecentFiles));
}

// Removing the path before putting it in front avoids duplicates: from A, B, C, D, opening C gives
// C, A, B, D, and opening E gives E, A, B, C.
void CLeafscopeApp::AddToRecentFiles(const QString& path)
{
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    WriteRecentFiles(files.mid(0, kRecentFiles));
}

void CLeafscopeApp::OnRecentFile(const QString& path)
{
    // A file that no longer opens leaves the list.
    if (!OpenDocument(path)) {
        QStringList files = RecentFiles();
        files.removeAll(path);
        WriteRecentFiles(files);
    }
}

void CLeafscopeApp::OnFileOpen()
{
    COpenDlg dialog(frame_.get(), pageDirectory_, kOpenFilter, PreselectedPair(kOpenFilter, pageFilter_.toStdString()));
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = dialog.selectedFiles();
    const QString file = chosen.isEmpty() ? QString() : chosen.front();
    const int slash = file.lastIndexOf('/');
    // The directory keeps its final slash, so "/scans/p1.tif" gives "/scans/".
    pageDirectory_ = confirmed ? (slash >= 0 ? file.left(slash + 1) : file) : QString();
    const QString selected = dialog.selectedNameFilter();
    const int open = selected.lastIndexOf('(');
    // Takes what lies between the last opening bracket and the final character: "TIFF pages
    // (*.tif)" gives "*.tif". A filter without a bracket gives an empty pattern, replaced by "*.*"
    // below.
    const QString pattern = open >= 0 ? selected.mid(open + 1, selected.size() - open - 2) : QString();
    pageFilter_ = pattern.isEmpty() ? "*.*" : pattern;
    // The order of the tests matters: a page is marked only after it has been opened, and only if
    // marking is on.
    if (confirmed && OpenDocument(file) && markViewed_)
        MarkViewed(file.toStdString());
}

void CLeafscopeApp::OnOpenMultiple()
{
    CMultiOpenDlg dialog(frame_.get(), pageDirectory_, pageFilter_, markViewed_);
    // Cancelling returns before any setting or the queue is touched.
    if (dialog.exec() != QDialog::Accepted)
        return;
    markViewed_ = dialog.MarkViewed();
    pageFilter_ = dialog.Filter();
    OpenPages(dialog.Folder(), dialog.SelectedFiles());
}

void CLeafscopeApp::OpenPages(const QString& folder, const QStringList& names)
{
    // The names are joined directly to the folder, so it must end in a slash.
    pageDirectory_ = folder.endsWith('/') ? folder : folder + '/';
    // New pages go behind those still waiting, and OnNextPage then shows whichever is at the
    // front.
    for (const QString& name : names)
        pageList_.push_back((pageDirectory_ + name).toStdString());
    OnNextPage();
}

void CLeafscopeApp::OnNextPage()
{
    if (!pageList_.empty()) {
        // The path is copied because pop_front destroys the element. Taking it off before opening
        // means a page that fails is dropped, not tried again at the next call.
        const std::string path = pageList_.front();
        pageList_.pop_front();
        if (!path.empty() && OpenDocument(QString::fromStdString(path)) && markViewed_)
            MarkViewed(path);
    }
    UpdateNextPage();
}

void CLeafscopeApp::UpdateNextPage()
{
    // ExitInstance also comes through here, so a missing window is allowed for.
    if (frame_)
        frame_->nextPageAction->setEnabled(!pageList_.empty());
}

void CLeafscopeApp::OnShellOpen(const std::string& page)
{
    if (!frame_)
        return;
    // Raising a minimized window does not restore it, so that is done first. With an empty page
    // the window still comes to the front.
    if (frame_->isMinimized())
        frame_->showNormal();
    frame_->raise();
    frame_->activateWindow();
    // Not read as a command line again: an absolute path may begin as a switch does ("/e").
    if (!page.empty())
        OpenDocument(QString::fromStdString(page));
}

// Created on first use and then kept, so choices made in the page set-up carry over to printing.
QPrinter& CLeafscopeApp::Printer()
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

void CLeafscopeApp::OnPrint()
{
    QPrintDialog dialog(&Printer(), frame_.get());
    // The document prints as a single page, so the dialog's range is fixed at 1.
    dialog.setMinMax(1, 1);
    if (dialog.exec() == QDialog::Accepted)
        frame_->View()->Print(Printer());
}

void CLeafscopeApp::OnPrintSetup()
{
    QPageSetupDialog dialog(&Printer(), frame_.get());
    dialog.exec();
}

void CLeafscopeApp::OnLinesPerUpdate()
{
    // A result of 0 leaves the present setting alone.
    if (const int lines = AskLinesPerUpdate(frame_.get(), document_->LinesPerUpdate()))
        document_->SetLinesPerUpdate(lines);
}

}  // namespace vq::leafscope
