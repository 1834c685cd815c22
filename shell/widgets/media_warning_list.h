// "RIP Warning Message" dialogs for media events of the output devices, at most one open
// per device (the newest), and the cassette bookkeeping those events trigger.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

#include "harness/plugin_event_dispatch.h"
#include "shell/base/media_cassette_book.h"

namespace vq::shell {
class CConfigDBSession;
}

namespace vq::shell::ui {

inline constexpr int IDD_RIP_WARNING_MESSAGE = 197;
inline constexpr int IDS_MEDIA_INSUFFICIENT = 61650;
inline constexpr int IDS_MEDIA_LENGTH_WARNING = 61651;
inline constexpr size_t WARNING_DEVICE_LENGTH = 64;

// The texts of IDS_MEDIA_INSUFFICIENT and IDS_MEDIA_LENGTH_WARNING.
const char* MediaWarningFormat(int id);

class CMediaWarningDlg : public QDialog {
    Q_OBJECT
public:
    CMediaWarningDlg(const QString& text, QWidget* parent);
    QString GetText() const;
};

class CMediaWarningList {
public:
    CMediaWarningList();
    ~CMediaWarningList();
    CMediaWarningList(const CMediaWarningList&) = delete;
    CMediaWarningList& operator=(const CMediaWarningList&) = delete;

    void SetConfigSession(CConfigDBSession* session);
    // Event 2 warns; events 3 and 5 warn and update the cassette; others are ignored.
    void HandleMediaEvent(const harness::MediaEvent& event, QWidget* parent = nullptr);

    struct Entry {
        QPointer<CMediaWarningDlg> dialog;
        std::string device;
    };
    const std::vector<Entry>& Entries() const { return m_entries; }
    const CMediaCassetteBook& GetCassetteBook() const { return m_book; }

private:
    void ShowWarning(const harness::MediaEvent& event, QWidget* parent);
    void UpdateCassette(const harness::MediaEvent& event);

    std::vector<Entry> m_entries;
    CMediaCassetteBook m_book;
    // Retries the updates that wait for the writer lock.
    QTimer m_retry;
};

}  // namespace vq::shell::ui
