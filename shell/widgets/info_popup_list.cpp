/*
 * Shows small modeless message windows and lists each with a source string. Adding creates and
 * shows a window, removing deletes the first one whose source matches, and the list's destructor
 * deletes those that remain.
 */
#include "shell/widgets/info_popup_list.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "shell/widgets/dialog_data.h"
#include "shell/widgets/dialog_units.h"

namespace vq::shell::ui {

CRipInfoMessageDlg::CRipInfoMessageDlg(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("RIP Informational Message"));
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
    // The font must be set before this, because DialogUnits converts with the dialog's current
    // font.
    setFixedSize(DialogUnits(this, 0, 0, 203, 50).size());
    auto* message = Named(new QLabel(text, this), IDC_MESSAGE_TEXT);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setGeometry(DialogUnits(this, 34, 10, 156, 24));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->move(DialogUnits(this, 5, 8, 0, 0).topLeft());
    auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), ID_OK);
    ok->setEnabled(false);
    ok->hide();
}

// A spontaneous event comes from the window system and is refused; a close() call from the program
// goes through.
void CRipInfoMessageDlg::closeEvent(QCloseEvent* event)
{
    // The program closes these popups through the list, never the user.
    if (event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

CInfoPopupList::~CInfoPopupList()
{
    // A parent may already have destroyed its popup; the QPointer is then null and the delete does
    // nothing.
    for (Entry& entry : m_entries)
        delete entry.dialog.data();
}

void CInfoPopupList::Add(const QString& text, const std::string& source, QWidget* parent)
{
    auto* dialog = new CRipInfoMessageDlg(text, parent);
    dialog->setModal(false);
    dialog->show();
    m_entries.push_back({dialog, source.substr(0, POPUP_SOURCE_LENGTH)});
}

void CInfoPopupList::Remove(const std::string& source)
{
    // Add appends, so the search meets the oldest popup first; two popups of one source take two
    // calls.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->source == source) {
            delete it->dialog.data();
            m_entries.erase(it);
            return;
        }
    }
}

}  // namespace vq::shell::ui
