// CAlarmDlg: the modal "Alarm" shown when imaging of a page was aborted; the frame decides
// what its answer does.
#pragma once

#include <QDialog>

class QLabel;

namespace vq::shell::ui {

inline constexpr int IDD_ALARM = 118;
inline constexpr int IDC_ALARM_TEXT = 331;
inline constexpr int ID_ALARM_REDO_PAGE = 1;
inline constexpr int ID_ALARM_DISABLE = 3;
inline constexpr int ID_ALARM_CANCEL_PAGE = 330;

class CAlarmDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAlarmDlg(QWidget* mainFrame);
    // The error text (control 331), set before the dialog is shown.
    void SetErrorText(const QString& text);
    // Cancel Page when the dialog is closed without a button.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_pText;
};

}  // namespace vq::shell::ui
