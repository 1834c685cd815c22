/*
 * Keeps a block of recent-file actions inside a menu it does not own. Each time the menu is about
 * to show, the old block is deleted and a new one is built from the list, and choosing an entry
 * emits its list index.
 */
#include "shell/frame/recent_file_menu.h"

#include <QAction>
#include <QMenu>

#include "shell/base/recent_file_list.h"

namespace vq::shell::ui {

CRecentFileMenu::CRecentFileMenu(QMenu* menu, CRecentFileList* list, int beforeId)
    : QObject(menu), m_pMenu(menu), m_pList(list), m_nBeforeId(beforeId)
{
    connect(m_pMenu, &QMenu::aboutToShow, this, &CRecentFileMenu::Update);
    Update();
}

void CRecentFileMenu::Update()
{
    // Deleting a QAction also takes it out of the menu.
    for (QAction* action : m_entries)
        delete action;
    m_entries.clear();
    delete m_pSeparator;
    m_pSeparator = nullptr;
    if (!m_pList || m_pList->GetCount() == 0)
        return;

    // If no action matches, this stays null and insertAction appends at the end.
    QAction* before = nullptr;
    for (QAction* action : m_pMenu->actions())
        if (!action->isSeparator() && action->data().toInt() == m_nBeforeId)
            before = action;
    for (int i = 0; i < m_pList->GetCount(); ++i) {
        // "&&" keeps an ampersand of the path from becoming a mnemonic.
        const QString name = QString::fromStdString(m_pList->GetDisplayName(i)).replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Index 0 gives "&1 name" with ID_FILE_MRU_FILE1, index 1 gives "&2 name" with the id
        // after it. The name is substituted last, so a "%1" in a path stays as it is.
        auto* entry = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name), m_pMenu);
        entry->setData(ID_FILE_MRU_FILE1 + i);
        entry->setToolTip(QString::fromStdString(m_pList->GetAt(i)));
        connect(entry, &QAction::triggered, this, [this, i] { Q_EMIT openRecentFile(i); });
        m_pMenu->insertAction(before, entry);
        m_entries.push_back(entry);
    }
    m_pSeparator = new QAction(m_pMenu);
    m_pSeparator->setSeparator(true);
    m_pMenu->insertAction(before, m_pSeparator);
}

}  // namespace vq::shell::ui
