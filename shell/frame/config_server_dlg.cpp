/*
 * Lets the operator edit the server name and the remote management flag, which the caller sets in
 * the public members before exec() and reads back after acceptance. exec() copies the members into
 * the widgets and accept() copies them back, so cancelling keeps the name and the flag. OnEnable
 * ties the name row to the check box, and OnBrowse fills the name from CHostChooserDlg.
 */
#include "shell/frame/config_server_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

#include "platform/format_message.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/dialog_data.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

namespace {

QDialogButtonBox* ok_cancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    Named(buttons->button(QDialogButtonBox::Ok), ID_OK);
    Named(buttons->button(QDialogButtonBox::Cancel), ID_CANCEL);
    // accept is virtual, so OK in CConfigServerDlg runs that class's own checks first.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

CHostChooserDlg::CHostChooserDlg(QWidget* parent, const QString& title, const QString& status, const QString& name)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* statusLine = new QLabel(status, this);
    statusLine->setObjectName(QStringLiteral("status"));
    layout->addWidget(statusLine);
    name_ = new QLineEdit(name, this);
    name_->setObjectName(QStringLiteral("computer"));
    layout->addWidget(name_);
    layout->addWidget(ok_cancel(this));
}

QString CHostChooserDlg::GetHostName() const
{
    // Trimming makes a name of blanks come back empty, which OnBrowse then ignores.
    return name_->text().trimmed();
}

QString CConfigServerDlg::LocalComputerName()
{
    // Zero-filled, with the last byte held back from gethostname, so the text is terminated even
    // when a long name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QString::fromLocal8Bit(host);
}

CConfigServerDlg::CConfigServerDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configure Rastrel"));
    auto* grid = new QGridLayout(this);
    enable_ = Named(new QCheckBox(QStringLiteral("Enable"), this), 559);
    grid->addWidget(enable_, 0, 0, 1, 3);
    nameLabel_ = new QLabel(QStringLiteral("Server Name:"), this);
    nameLabel_->setObjectName(QStringLiteral("serverNameLabel"));
    name_ = Named(new QLineEdit(this), 397);
    browse_ = Named(new QPushButton(QStringLiteral("&Browse..."), this), 530);
    grid->addWidget(nameLabel_, 1, 0);
    grid->addWidget(name_, 1, 1);
    grid->addWidget(browse_, 1, 2);
    allowRemote_ = Named(new QCheckBox(QStringLiteral("Allow Remote Management"), this), 558);
    grid->addWidget(allowRemote_, 2, 0, 1, 3);
    grid->addWidget(ok_cancel(this), 3, 0, 1, 3);
    connect(enable_, &QCheckBox::toggled, this, &CConfigServerDlg::OnEnable);
    connect(browse_, &QPushButton::clicked, this, &CConfigServerDlg::OnBrowse);
}

int CConfigServerDlg::exec()
{
    // Derived from the name, so whatever the caller put in m_bEnable is overwritten.
    m_bEnable = !m_strServerName.isEmpty();
    name_->setText(m_strServerName);
    allowRemote_->setChecked(m_bAllowRemoteManagement);
    enable_->setChecked(m_bEnable);
    // Called directly because setChecked signals only a change: on a new dialog with no server the
    // box stays unticked, and the name row would otherwise remain enabled.
    OnEnable();
    return QDialog::exec();
}

void CConfigServerDlg::OnEnable()
{
    // Only the enabled state changes; the text stays, so ticking the box again brings the name
    // back.
    const bool on = enable_->isChecked();
    nameLabel_->setEnabled(on);
    name_->setEnabled(on);
    browse_->setEnabled(on);
}

void CConfigServerDlg::OnBrowse()
{
    // Shows the name as it stands in the field, including edits not yet accepted.
    const std::string status =
        platform::format_message(shell_string(IDS_CURRENT_CONFIG_SERVER), {name_->text().toStdString()});
    CHostChooserDlg chooser(this, QString::fromUtf8(shell_string(IDS_SELECT_CONFIG_SERVER)),
                            QString::fromStdString(status), LocalComputerName());
    if (chooser.exec() == QDialog::Accepted && !chooser.GetHostName().isEmpty())
        name_->setText(chooser.GetHostName());
    OnEnable();
}

void CConfigServerDlg::accept()
{
    const bool enable = enable_->isChecked();
    QString name = name_->text();
    if (!enable) {
        // An empty name is how "disabled" is stored: the next exec() unticks the box because of
        // it.
        name.clear();
    } else if (name.isEmpty()) {
        ShellMessageBox(this, QString::fromUtf8(shell_string(IDS_NO_CONFIG_SERVER)));
        name_->setFocus();
        // Returning without QDialog::accept keeps the dialog open, with the members still
        // unchanged.
        return;
    }
    m_bEnable = enable;
    m_strServerName = name;
    m_bAllowRemoteManagement = allowRemote_->isChecked();
    QDialog::accept();
}

}  // namespace vq::shell::ui
