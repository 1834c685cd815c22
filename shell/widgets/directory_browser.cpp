/*
 * Runs a folder picker in a loop and keeps the chosen folder in a member. Each pass builds a fresh
 * file dialog on the stack, adds a status line and a button to it, and follows its selection in
 * chosen_. Creating a folder sets restart_ and closes the dialog, so the next pass opens on the
 * new folder. The pointers to the dialog and its added controls are set only while a pass runs,
 * and the handlers work through them.
 */
#include "shell/widgets/directory_browser.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/format_message.h"
#include "platform/system_error.h"
#include "shell/base/directory_tree.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/dialog_data.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

namespace {

constexpr int ID_NEW_FOLDER = 384;

QString table_text(unsigned id)
{
    const char* text = shell_string(id);
    return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

CDirectoryBrowser::CDirectoryBrowser(QWidget* parent, const QString& title) : parent_(parent), title_(title) {}

CDirectoryBrowser::CDirectoryBrowser(QWidget* parent, unsigned titleId) : CDirectoryBrowser(parent, table_text(titleId))
{
}

CDirectoryBrowser::~CDirectoryBrowser() = default;

void CDirectoryBrowser::SetTitle(const QString& title)
{
    if (!dialog_)
        title_ = title;
}

void CDirectoryBrowser::SetTitle(unsigned titleId)
{
    SetTitle(table_text(titleId));
}

uint32_t CDirectoryBrowser::CreateDirectoryTree(const QString& path)
{
    return shell::CreateDirectoryTree(path.toStdString());
}

int CDirectoryBrowser::Browse(const QString& initialFolder)
{
    initial_ = initialFolder;
    int result = 0;
    // Goes round again only when OnNewFolder has set restart_; that pass ended in a reject, and
    // the next one sets the result afresh.
    do {
        restart_ = false;
        chosen_.clear();
        result = 0;
        QFileDialog dialog(parent_, title_);
        // Qt's own dialog: it takes the extra controls and can be driven without a desktop.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setFileMode(QFileDialog::Directory);
        dialog_ = &dialog;
        OnInitialized();
        // Connected after OnInitialized, which reports the initial folder by calling OnSelChanged
        // itself.
        QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog,
                         [this](const QString& path) { OnSelChanged(path); });
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // The dialog's own answer replaces whatever OnSelChanged stored last.
            chosen_ = dialog.selectedFiles().constFirst();
            result = 1;
        } else {
            chosen_.clear();
        }
        // The dialog deletes its child controls when it leaves scope here, so the plain pointers
        // are cleared first and the getters return null between passes.
        dialog_ = nullptr;
        status_ = nullptr;
        newFolder_ = nullptr;
    } while (restart_);
    return result;
}

void CDirectoryBrowser::OnInitialized()
{
    status_ = new QLabel(dialog_);
    status_->setObjectName(QStringLiteral("status"));
    newFolder_ = Named(new QPushButton(table_text(IDS_NEW_FOLDER), dialog_), ID_NEW_FOLDER);
    QObject::connect(newFolder_, &QPushButton::clicked, dialog_, [this] { OnNewFolder(); });
    if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout())) {
        // Taken before anything is added, so both controls share one new bottom row; the span of
        // -1 stretches the status line to the right edge.
        const int row = grid->rowCount();
        grid->addWidget(newFolder_, row, 0);
        grid->addWidget(status_, row, 1, 1, -1);
    }
    if (!initial_.isEmpty()) {
        const QFileInfo info(QFileInfo(initial_).absoluteFilePath());
        // Opens the parent and selects the folder in it: for /home/a/b the dialog lists /home/a
        // with b selected.
        dialog_->setDirectory(info.absolutePath());
        dialog_->selectFile(info.absoluteFilePath());
        OnSelChanged(info.absoluteFilePath());
    }
}

void CDirectoryBrowser::OnSelChanged(const QString& path)
{
    const QFileInfo info(path);
    // A file or an empty path clears chosen_, which makes OnNewFolder beep instead of asking for a
    // name.
    chosen_ = !path.isEmpty() && info.isDir() ? info.absoluteFilePath() : QString();
    if (status_)
        status_->setText(chosen_);
}

void CDirectoryBrowser::OnNewFolder()
{
    if (!dialog_ || chosen_.isEmpty()) {
        ShellBeep();
        return;
    }
    CNewFolderDlg ask(dialog_);
    ask.m_strParentFolder = chosen_;
    if (ask.exec() != QDialog::Accepted || ask.m_strNewFolder.isEmpty())
        return;
    QString path = chosen_;
    // A root such as / already ends in a separator, so x gives /x there, while /home/a gives
    // /home/a/x.
    if (!path.endsWith('\\') && !path.endsWith('/'))
        path += '/';
    path += ask.m_strNewFolder;
    const uint32_t error = CreateDirectoryTree(path);
    if (error != 0) {
        const std::string reason = platform::system_message(error).value_or(std::to_string(error));
        const std::string text = platform::format_message(shell_string(IDS_CREATE_FOLDER_FAILED),
                                                          {path.toStdString(), reason});
        ShellMessageBox(dialog_, QString::fromStdString(text), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    initial_ = path;
    restart_ = true;
    // Queued, so that the button's click handler returns before the dialog closes. Browse then
    // sees restart_ and starts its next pass from initial_.
    QMetaObject::invokeMethod(dialog_.data(), &QDialog::reject, Qt::QueuedConnection);
}

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New Folder"));
    auto* layout = new QVBoxLayout(this);
    parentFolder_ = Named(new QLabel(this), 1022);
    layout->addWidget(parentFolder_);
    auto* form = new QFormLayout;
    name_ = Named(new QLineEdit(this), 1101);
    form->addRow(QStringLiteral("New folder name:"), name_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Named(buttons->button(QDialogButtonBox::Ok), ID_OK);
    Named(buttons->button(QDialogButtonBox::Cancel), ID_CANCEL);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int CNewFolderDlg::exec()
{
    // The labels are filled here and not in the constructor, because the caller sets the members
    // between construction and exec.
    parentFolder_->setText(m_strParentFolder);
    name_->setText(m_strNewFolder);
    return QDialog::exec();
}

void CNewFolderDlg::accept()
{
    // Cancel does not come through here, so m_strNewFolder then keeps the value it had before
    // exec.
    m_strNewFolder = name_->text();
    QDialog::accept();
}

}  // namespace vq::shell::ui
