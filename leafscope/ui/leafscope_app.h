// CLeafscopeApp: the viewer program: its document and main frame, the command line, the
// profile, the recent files, and the list of pages chosen to be shown one after another.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QPrinter;

namespace vq::leafscope {

class CLeafscopeDoc;
class CMainFrame;

class CLeafscopeApp : public QObject {
    Q_OBJECT
public:
    using ShowMessage = std::function<void(const QString& text)>;

    // `showMessage` replaces the message box (null: the message box).
    explicit CLeafscopeApp(ShowMessage showMessage = {});
    ~CLeafscopeApp() override;

    // Start-up: profile, main window, then the page the command line names.
    void InitInstance(const std::string& commandLine);
    // Writes the profile's defaults and empties the page list.
    void ExitInstance();

    bool OpenDocument(const QString& path);
    void OnFileOpen();
    void OnOpenMultiple();
    // Adds the pages and shows the first of them.
    void OpenPages(const QString& folder, const QStringList& names);
    void OnNextPage();
    // The page a later start of the viewer handed over (empty: none), already made absolute
    // and taken from its command line: opened, and the window brought to the front.
    void OnShellOpen(const std::string& page);
    void OnPrint();
    // The page set-up of the printer Print uses.
    void OnPrintSetup();
    QPrinter& Printer();
    void OnLinesPerUpdate();

    CLeafscopeDoc* Document() const { return document_.get(); }
    CMainFrame* Frame() const { return frame_.get(); }
    const std::deque<std::string>& PageList() const { return pageList_; }
    bool MarkViewedPages() const { return markViewed_; }
    void SetMarkViewed(bool mark) { markViewed_ = mark; }
    QString PageDirectory() const { return pageDirectory_; }
    QString PageFilter() const { return pageFilter_; }

private:
    void Show(const QString& text);
    void AddToRecentFiles(const QString& path);
    // The recent-file list of the profile, most recent first.
    QStringList RecentFiles() const;
    void WriteRecentFiles(const QStringList& files);
    void OnRecentFile(const QString& path);
    void UpdateNextPage();

    ShowMessage showMessage_;
    std::unique_ptr<CLeafscopeDoc> document_;
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<QPrinter> printer_;
    std::deque<std::string> pageList_;
    QString pageDirectory_;
    QString pageFilter_;
    bool markViewed_ = false;
};

}  // namespace vq::leafscope
