// CRecentFileMenu: the recent-file list's entries in a menu ("&1 path", "&2 path", ...)
// before a given command, followed by a separator; rebuilt each time the menu opens.
#pragma once

#include <QObject>

#include <vector>

class QAction;
class QMenu;

namespace vq::shell {
class CRecentFileList;
}

namespace vq::shell::ui {

// The commands of the entries, one after the other from the first.
inline constexpr int ID_FILE_MRU_FILE1 = 57616;

class CRecentFileMenu : public QObject {
    Q_OBJECT
public:
    // The entries go before the action whose data is `beforeId` (at the end when none).
    CRecentFileMenu(QMenu* menu, CRecentFileList* list, int beforeId);

    void Update();
    const std::vector<QAction*>& Entries() const { return m_entries; }

Q_SIGNALS:
    // The entry at that index of the list was chosen.
    void openRecentFile(int index);

private:
    QMenu* m_pMenu;
    CRecentFileList* m_pList;
    int m_nBeforeId;
    std::vector<QAction*> m_entries;
    QAction* m_pSeparator = nullptr;
};

}  // namespace vq::shell::ui
