/*
 * Turns media events into modeless warning dialogs and cassette updates. HandleMediaEvent picks
 * the work by event number: ShowWarning replaces the device's earlier dialog, and UpdateCassette
 * hands the event to the cassette book. Updates the book could not write stay pending there, and a
 * timer calls Flush until it returns true. Entries hold their dialogs through QPointer, so a
 * dialog destroyed by its parent leaves a null pointer behind, not a dangling one.
 */
#include "shell/widgets/media_warning_list.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include <cstdio>
#include <cstring>

#include "shell/widgets/dialog_data.h"
#include "shell/widgets/dialog_units.h"
#include "shell/widgets/info_popup_list.h"

namespace vq::shell::ui {

namespace {

// Reads at most `size` bytes, so a name that fills its array without a terminating zero is not
// read past the end.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// How often held cassette updates ask for the writer lock again.
constexpr int kRetryMs = 1000;

}  // namespace

const char* MediaWarningFormat(int id)
{
    switch (id) {
    case IDS_MEDIA_INSUFFICIENT: return "Job failed due to insufficient media\r\nDevice: %s, Cassette: %s, Station: %s";
    case IDS_MEDIA_LENGTH_WARNING: return "Media length warning\r\nDevice: %s, Cassette: %s, Station: %s";
    default: return "";
    }
}

CMediaWarningDlg::CMediaWarningDlg(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("RIP Warning Message"));
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
    setFixedSize(DialogUnits(this, 0, 0, 260, 90).size());
    auto* edit = Named(new QPlainTextEdit(this), IDC_MESSAGE_TEXT);
    edit->setReadOnly(true);
    // GetText therefore returns line feeds alone, not the "\r\n" of MediaWarningFormat.
    edit->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    edit->setGeometry(DialogUnits(this, 31, 6, 198, 57));
    for (int x : {5, 232}) {
        auto* icon = new QLabel(this);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
        icon->move(DialogUnits(this, x, 22, 0, 0).topLeft());
    }
    auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), ID_OK);
    ok->setGeometry(DialogUnits(this, 104, 69, 50, 14));
    ok->setDefault(true);
    // OK only hides the warning; it stays listed until the device's next one.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CMediaWarningDlg::GetText() const
{
    return findChild<QPlainTextEdit*>(QString::number(IDC_MESSAGE_TEXT))->toPlainText();
}

CMediaWarningList::CMediaWarningList()
{
    m_retry.setInterval(kRetryMs);
    // The lambda holds `this` without a context object. That works because m_retry is a member:
    // the connection ends with the list, and being declared last the timer goes before m_book.
    QObject::connect(&m_retry, &QTimer::timeout, [this] {
        if (m_book.Flush())
            m_retry.stop();
    });
}

CMediaWarningList::~CMediaWarningList()
{
    // Updates still waiting for the writer lock get a last chance: the list usually goes
    // after the engine, whose job held the database.
    if (m_book.Pending() > 0)
        m_book.Flush();
    // An entry whose dialog has already gone with its parent holds null, and deleting null does
    // nothing.
    for (Entry& entry : m_entries)
        delete entry.dialog.data();
}

void CMediaWarningList::SetConfigSession(CConfigDBSession* session) { m_book.SetConfigSession(session); }

void CMediaWarningList::HandleMediaEvent(const harness::MediaEvent& event, QWidget* parent)
{
    switch (event.event) {
    case harness::MEDIA_EVENT_NOT_ENOUGH:
        ShowWarning(event, parent);
        break;
    case harness::MEDIA_EVENT_PAGE_ENDED:
    case MEDIA_EVENT_CASSETTE_LOADED:
        ShowWarning(event, parent);
        UpdateCassette(event);
        break;
    default:
        break;
    }
}

void CMediaWarningList::ShowWarning(const harness::MediaEvent& event, QWidget* parent)
{
    // The cut name is both stored and compared, so names that agree in their first 64 bytes share
    // one entry.
    const std::string device = field(event.deviceName, sizeof event.deviceName).substr(0, WARNING_DEVICE_LENGTH);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->device == device) {
            // The loop has to stop after the erase, which invalidates `it`; no second entry can
            // match, since each new one is added only after this removal.
            delete it->dialog.data();
            m_entries.erase(it);
            break;
        }
    }
    // The earlier dialog is gone by now, so an event without mediaLow just clears the device's
    // warning.
    if (!event.mediaLow)
        return;
    const int id = event.event == harness::MEDIA_EVENT_NOT_ENOUGH ? IDS_MEDIA_INSUFFICIENT : IDS_MEDIA_LENGTH_WARNING;
    char text[512];
    // Text beyond 511 bytes is cut off.
    std::snprintf(text, sizeof text, MediaWarningFormat(id), device.c_str(),
                  field(event.cassetteName, sizeof event.cassetteName).c_str(),
                  field(event.slotName, sizeof event.slotName).c_str());
    auto* dialog = new CMediaWarningDlg(QString::fromLocal8Bit(text), parent);
    dialog->setModal(false);
    dialog->show();
    m_entries.push_back({dialog, device});
}

void CMediaWarningList::UpdateCassette(const harness::MediaEvent& event)
{
    m_book.UpdateCassette(event);
    // Starting a running timer again would push its next timeout back with each event.
    if (m_book.Pending() > 0 && !m_retry.isActive())
        m_retry.start();
}

}  // namespace vq::shell::ui
