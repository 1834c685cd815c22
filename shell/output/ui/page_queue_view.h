// CPageQueueView: the list box that shows one page queue on the output monitor. One item
// per page: the page's display name; the view keeps the pages in row order. The queue
// brings it in line with its pages on the owner thread (CPageQueueList::Refresh); rows are
// inserted and removed where the pages changed, so a change at the head of a long queue
// touches one row, not all of them.
#pragma once

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/widgets/drag_list_box.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell::ui {

class CPageQueueView : public CqzxDragListBox, public QueueListBox {
    Q_OBJECT
public:
    // Shows `queue` until destroyed; made on the thread that made the queue. The drag
    // messages go to `parentTarget`.
    CPageQueueView(CPageQueueList& queue, platform::MessageTarget* parentTarget, QWidget* parent = nullptr);
    ~CPageQueueView() override;

    // The page an item of a queue view shows (null for none).
    static Page* ItemPage(const QListWidgetItem* item);
    // Width in pixels of a display name in the list's font.
    int GetTextWidth(const QString& text) const;
    // The widest display name: how far the list scrolls sideways.
    int GetHorizontalExtent() const { return m_nMaxTextWidth; }

    // QueueListBox; SelectedItemData may be asked on any thread.
    std::vector<const Page*> SelectedItemData() const override;
    bool Mirror(const std::vector<Page*>& pages) override;
    void ClearSelection() override { clearSelection(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    // What the view knows of each row, in row order: the page, a hash of the name shown
    // (to notice a page renamed without reading every item's text), its width, and whether
    // the page is a plain Page, whose renames Page::NameChanges counts.
    struct Row {
        Page* page;
        uint64_t nameHash;
        int width;
        bool countedName;
    };
    // Gives the uniform item height and a width that holds the widest name, and draws a
    // plain name from text shaped once: every repaint shaping each visible name again
    // cost more than inserting a row.
    class ExtentDelegate : public QStyledItemDelegate {
    public:
        explicit ExtentDelegate(CPageQueueView& view) : QStyledItemDelegate(&view), m_view(view) {}
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        void ForgetShapes() const { m_shaped.clear(); }

    private:
        const QStaticText& Shaped(const QString& text, const QFont& font) const;

        CPageQueueView& m_view;
        mutable QHash<QString, QStaticText> m_shaped;
    };

    bool ShowsTheEnd() const;
    int VisibleRows() const;
    void InsertRows(int row, Page* const* pages, size_t count);
    void RemoveRows(int row, int count);
    void SetRowName(int row, const std::string& name, uint64_t nameHash);
    void MeasureCharacters();
    void AddWidth(int width);
    void DropWidth(int width);
    void TakeSelection();

    CPageQueueList& m_queue;
    ExtentDelegate* m_pDelegate;
    std::vector<Row> m_rows;
    std::map<int, int> m_widthCounts;  // width -> rows that wide
    int m_nMaxTextWidth = 0;
    std::array<qreal, 256> m_latin1Advance{};  // of the list's font
    bool m_bMirroring = false;
    uint64_t m_nNameChanges = UINT64_MAX;  // Page::NameChanges when the names were last asked
    mutable std::mutex m_selectionLock;
    std::vector<const Page*> m_selection;  // kept for readers on other threads
};

}  // namespace vq::shell::ui
