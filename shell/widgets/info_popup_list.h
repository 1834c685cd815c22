// "RIP Informational Message" popups that PostScript jobs open and close by source name.
// Only the program closes them: their OK button is hidden and disabled, and they have no
// close box.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

namespace vq::shell::ui {

inline constexpr int IDD_RIP_INFO_MESSAGE = 1542;
inline constexpr int IDC_MESSAGE_TEXT = 512;
// Source names are kept to this many characters.
inline constexpr size_t POPUP_SOURCE_LENGTH = 64;

class CRipInfoMessageDlg : public QDialog {
    Q_OBJECT
public:
    CRipInfoMessageDlg(const QString& text, QWidget* parent);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}
};

class CInfoPopupList {
public:
    CInfoPopupList() = default;
    ~CInfoPopupList();
    CInfoPopupList(const CInfoPopupList&) = delete;
    CInfoPopupList& operator=(const CInfoPopupList&) = delete;

    // Opens a topmost popup with the text and lists it under the source.
    void Add(const QString& text, const std::string& source, QWidget* parent);
    // Closes the oldest popup of exactly that source; nothing when there is none.
    void Remove(const std::string& source);

    struct Entry {
        QPointer<CRipInfoMessageDlg> dialog;
        std::string source;
    };
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

}  // namespace vq::shell::ui
