/*
 * Builds a fixed-size modal dialog with an icon, a title line, an error text and three buttons,
 * and reports the answer as its result code. Each button ends the dialog with its own id, and
 * reject does the same with the Cancel Page id, so the caller can switch on one set of values.
 */
#include "shell/widgets/alarm_dlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "shell/widgets/dialog_data.h"
#include "shell/widgets/dialog_units.h"

namespace vq::shell::ui {

CAlarmDlg::CAlarmDlg(QWidget* mainFrame)
    : QDialog(mainFrame, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Alarm"));
    setModal(true);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    setFixedSize(DialogUnits(this, 0, 0, 221, 88).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    icon->move(DialogUnits(this, 35, 25, 0, 0).topLeft());
    auto* title = new QLabel(QStringLiteral("Imaging aborted !!"), this);
    title->move(DialogUnits(this, 70, 10, 0, 0).topLeft());
    m_pText = Named(new QLabel(this), IDC_ALARM_TEXT);
    m_pText->setWordWrap(true);
    m_pText->setGeometry(DialogUnits(this, 70, 20, 130, 35));
    struct Button {
        const char* text;
        int id;
        int x;
    };
    for (const Button& b : {Button{"&Redo Page", ID_ALARM_REDO_PAGE, 7}, Button{"&Disable", ID_ALARM_DISABLE, 80},
                            Button{"&Cancel Page", ID_ALARM_CANCEL_PAGE, 153}}) {
        auto* button = Named(new QPushButton(QString::fromUtf8(b.text), this), b.id);
        button->setGeometry(DialogUnits(this, b.x, 66, 60, 14));
        // Copied because b refers into the temporary list, which is gone by the time a button is
        // clicked.
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
        button->setDefault(id == ID_ALARM_REDO_PAGE);
    }
}

void CAlarmDlg::SetErrorText(const QString& text) { m_pText->setText(text); }

// Escape and the close box arrive here, so exec() returns 330 rather than QDialog's 0.
void CAlarmDlg::reject() { done(ID_ALARM_CANCEL_PAGE); }

void CAlarmDlg::showEvent(QShowEvent* event)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        // Moving before the base handler matters: QDialog places a dialog by itself only if it has
        // not been moved yet.
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

}  // namespace vq::shell::ui
