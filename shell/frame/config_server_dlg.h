// CConfigServerDlg ("Configure Rastrel"): the configuration server and remote management.
// Its "&Browse..." opens CHostChooserDlg, a small computer chooser preset with this
// computer's name that shows the current server.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vq::shell::ui {

class CHostChooserDlg : public QDialog {
    Q_OBJECT
public:
    // `status` is shown as the status line; the name starts as `name`.
    CHostChooserDlg(QWidget* parent, const QString& title, const QString& status, const QString& name);
    QString GetHostName() const;

private:
    QLineEdit* name_;
};

class CConfigServerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConfigServerDlg(QWidget* parent = nullptr);

    QString m_strServerName;
    bool m_bAllowRemoteManagement = false;
    bool m_bEnable = false;

    int exec() override;
    void accept() override;

    // This computer's name, which the chooser starts with.
    static QString LocalComputerName();

private:
    void OnEnable();
    void OnBrowse();

    QLabel* nameLabel_;
    QLineEdit* name_;
    QCheckBox* allowRemote_;
    QCheckBox* enable_;
    QPushButton* browse_;
};

}  // namespace vq::shell::ui
