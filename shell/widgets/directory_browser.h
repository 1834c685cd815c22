// CDirectoryBrowser: the shell's folder picker, a folder dialog with a status line that
// shows the selected folder and a "New Folder" button that asks for a name, creates the
// folder with every missing parent and opens the picker again on it. CNewFolderDlg asks
// for that name.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vq::shell::ui {

class CDirectoryBrowser {
public:
    // The title is a text or a string of the shell's table.
    CDirectoryBrowser(QWidget* parent, const QString& title);
    CDirectoryBrowser(QWidget* parent, unsigned titleId);
    virtual ~CDirectoryBrowser();
    CDirectoryBrowser(const CDirectoryBrowser&) = delete;
    CDirectoryBrowser& operator=(const CDirectoryBrowser&) = delete;

    // Runs the picker on the initial folder (again after each new folder). Nonzero when a
    // folder was chosen; cancelling leaves the chosen folder empty.
    int Browse(const QString& initialFolder = {});
    const QString& GetDirectory() const { return chosen_; }
    // Takes effect the next time the picker opens.
    void SetTitle(const QString& title);
    void SetTitle(unsigned titleId);

    static uint32_t CreateDirectoryTree(const QString& path);

    // While the picker is open: its dialog, status line and New Folder button (id 384).
    QFileDialog* GetBrowseWindow() const { return dialog_; }
    QLabel* GetStatusLine() const { return status_; }
    QPushButton* GetNewFolderButton() const { return newFolder_; }

protected:
    virtual void OnInitialized();
    virtual void OnSelChanged(const QString& path);
    void OnNewFolder();

private:
    QWidget* parent_;
    QString chosen_;
    QString initial_;
    QString title_;
    QPointer<QFileDialog> dialog_;
    QLabel* status_ = nullptr;
    QPushButton* newFolder_ = nullptr;
    bool restart_ = false;
};

class CNewFolderDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNewFolderDlg(QWidget* parent = nullptr);

    // Read before exec (shown in field 1022) and after OK (edit 1101).
    QString m_strNewFolder;
    QString m_strParentFolder;

    int exec() override;
    void accept() override;

private:
    QLineEdit* name_;
    QLabel* parentFolder_;
};

}  // namespace vq::shell::ui
