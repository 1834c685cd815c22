#include "shell/output/ui/page_queue_view.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "shell/output/page_marks.h"
#include "shell/output/ui/steady_scroll_bar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

namespace vq::shell::ui {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

uint64_t hash_of(const std::string& name)
{
    return std::hash<std::string_view>{}(name);
}

// What a row shows: the page's name, for a page filed with an error (cancelled at the
// alarm, say) that note, so that it never looks like a page that was output, and what its
// marks say, short enough for the row (Page Info has the whole). A plain page's own name
// is shown without a copy; any other name is built in `built`.
const std::string& shown_name(Page& page, std::string& built)
{
    const bool noted = page.GetStatus() == PAGE_STATUS_ERROR && !page.GetNote().empty();
    const bool marked = !page.GetMarks().Empty();
    if (!noted && !marked && typeid(page) == typeid(Page))
        return page.GetStoredName();
    built = page.GetName();
    if (noted)
        built += "  (" + page.GetNote() + ")";
    if (marked)
        built += "  (" + PageMarksShortText(page.GetMarks()) + ")";
    return built;
}

// Marks the longest strictly increasing run (not necessarily contiguous) of `values`,
// kNone entries never taken: the rows that can stay while the others move round them.
std::vector<char> longest_increasing(const std::vector<size_t>& values)
{
    std::vector<size_t> tails;  // index into values of the smallest tail of each length
    std::vector<size_t> previous(values.size(), kNone);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == kNone)
            continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](size_t index, size_t value) { return values[index] < value; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<char> keep(values.size(), 0);
    for (size_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = previous[i])
        keep[i] = 1;
    return keep;
}

}  // namespace

QSize CPageQueueView::ExtentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Items are all of one size: the height of one line, and wide enough for the widest
    // name, so the list scrolls sideways as far as that name reaches.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int margins = size.width() - m_view.GetTextWidth(index.data(Qt::DisplayRole).toString());
    size.setWidth(std::max(size.width(), m_view.m_nMaxTextWidth + margins));
    return size;
}

const QStaticText& CPageQueueView::ExtentDelegate::Shaped(const QString& text, const QFont& font) const
{
    // A bound on what a long-lived view keeps: far more names than fit on a screen.
    constexpr qsizetype kKept = 1024;
    auto it = m_shaped.find(text);
    if (it == m_shaped.end()) {
        if (m_shaped.size() >= kKept)
            m_shaped.clear();
        QStaticText shaped(text);
        shaped.setTextFormat(Qt::PlainText);
        shaped.prepare(QTransform(), font);
        it = m_shaped.insert(text, shaped);
    }
    return *it;
}

void CPageQueueView::ExtentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    constexpr auto kExtras = QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator |
                             QStyleOptionViewItem::HasDecoration;
    // A selection drawn round the name alone, and the focus frame, take the name's shaped
    // width: such rows (the focus is on one at most) the style draws whole.
    const bool plain = opt.text.size() > 0 && opt.showDecorationSelected && !(opt.features & kExtras) &&
                       opt.direction == Qt::LeftToRight && opt.displayAlignment == (Qt::AlignLeft | Qt::AlignVCenter) &&
                       !(opt.state & (QStyle::State_Editing | QStyle::State_HasFocus));
    if (!plain) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    // The style draws the row without the name, then the name goes where the style puts it.
    opt.text.clear();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect place = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int room = place.width() - 2 * margin;
    const QStaticText& shaped = Shaped(text, opt.font);
    if (shaped.size().width() + 1 > room) {
        // Too narrow: the style elides it.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QFontMetricsF metrics(opt.font);
    const int lineHeight = static_cast<int>(metrics.ascent() + metrics.descent());
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text));
    painter->drawStaticText(QPointF(place.left() + margin, place.top() + (place.height() - lineHeight) / 2), shaped);
    painter->restore();
}

CPageQueueView::CPageQueueView(CPageQueueList& queue, platform::MessageTarget* parentTarget, QWidget* parent)
    : CqzxDragListBox(parentTarget, parent), m_queue(queue), m_pDelegate(new ExtentDelegate(*this))
{
    setSelectionMode(ExtendedSelection);
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setItemDelegate(m_pDelegate);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    MeasureCharacters();
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_bMirroring)
            TakeSelection();
    });
    m_queue.SetListBox(this);
}

CPageQueueView::~CPageQueueView()
{
    m_queue.SetListBox(nullptr);
}

Page* CPageQueueView::ItemPage(const QListWidgetItem* item)
{
    // The view's rows hold the pages in item order: data attached to each item would cost
    // an allocation per row on every fill.
    const auto* view = item ? qobject_cast<const CPageQueueView*>(item->listWidget()) : nullptr;
    if (!view || view->count() != static_cast<int>(view->m_rows.size()))
        return nullptr;
    const int row = view->row(item);
    return row >= 0 ? view->m_rows[static_cast<size_t>(row)].page : nullptr;
}

void CPageQueueView::MeasureCharacters()
{
    const QFontMetricsF metrics(font());
    for (size_t c = 0; c < m_latin1Advance.size(); ++c)
        m_latin1Advance[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
}

int CPageQueueView::GetTextWidth(const QString& text) const
{
    // Names in Latin-1 are measured as the sum of their characters' advances: shaping ten
    // thousand names would cost more than filling the list. Other scripts are shaped.
    qreal width = 0;
    for (const QChar c : text) {
        if (c.unicode() >= m_latin1Advance.size())
            return fontMetrics().horizontalAdvance(text);
        width += m_latin1Advance[c.unicode()];
    }
    return static_cast<int>(std::ceil(width));
}

std::vector<const Page*> CPageQueueView::SelectedItemData() const
{
    std::lock_guard<std::mutex> guard(m_selectionLock);
    return m_selection;
}

void CPageQueueView::TakeSelection()
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<const Page*> pages;
    pages.reserve(rows.size());
    for (const int row : rows)
        pages.push_back(row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)].page : nullptr);
    std::lock_guard<std::mutex> guard(m_selectionLock);
    m_selection.swap(pages);
}

int CPageQueueView::VisibleRows() const
{
    const int itemHeight = std::max(1, sizeHintForRow(0));
    return (viewport()->height() + itemHeight - 1) / itemHeight;
}

bool CPageQueueView::ShowsTheEnd() const
{
    const int items = count();
    if (items <= 0 || selectionModel()->hasSelection())
        return false;
    const int top = verticalScrollBar()->value();
    const int visible = VisibleRows();
    return top >= 1 && items >= visible && top >= items - visible;
}

void CPageQueueView::AddWidth(int width)
{
    ++m_widthCounts[width];
    m_nMaxTextWidth = std::max(m_nMaxTextWidth, width);
}

void CPageQueueView::DropWidth(int width)
{
    const auto it = m_widthCounts.find(width);
    if (it != m_widthCounts.end() && --it->second == 0)
        m_widthCounts.erase(it);
    m_nMaxTextWidth = m_widthCounts.empty() ? 0 : m_widthCounts.rbegin()->first;
}

void CPageQueueView::InsertRows(int row, Page* const* pages, size_t count)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(count));
    std::vector<Row> rows;
    rows.reserve(count);
    std::string built;
    // The pages lie scattered in memory: each is fetched some rows ahead, and its name's
    // bytes some rows after that, so that a fill does not wait on every page in turn.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < count; ++i) {
        if (i + 2 * kAhead < count) {
            const Page* ahead = pages[i + 2 * kAhead];
            __builtin_prefetch(ahead);
            __builtin_prefetch(&ahead->GetStoredName());
            __builtin_prefetch(&ahead->GetNote());
        }
        if (i + kAhead < count)
            __builtin_prefetch(pages[i + kAhead]->GetStoredName().data());
        const std::string& name = shown_name(*pages[i], built);
        texts.push_back(QString::fromStdString(name));
        rows.push_back(Row{pages[i], hash_of(name), GetTextWidth(texts.back()), typeid(*pages[i]) == typeid(Page)});
        AddWidth(rows.back().width);
    }
    insertItems(row, texts);
    m_rows.insert(m_rows.begin() + row, rows.begin(), rows.end());
}

void CPageQueueView::RemoveRows(int row, int count)
{
    model()->removeRows(row, count);
    const auto first = m_rows.begin() + row;
    for (auto it = first; it != first + count; ++it)
        DropWidth(it->width);
    m_rows.erase(first, first + count);
}

void CPageQueueView::SetRowName(int row, const std::string& name, uint64_t nameHash)
{
    Row& r = m_rows[static_cast<size_t>(row)];
    const QString text = QString::fromStdString(name);
    item(row)->setText(text);
    DropWidth(r.width);
    r.width = GetTextWidth(text);
    AddWidth(r.width);
    r.nameHash = nameHash;
}

bool CPageQueueView::Mirror(const std::vector<Page*>& pages)
{
    const bool atEnd = ShowsTheEnd();
    const int extent = m_nMaxTextWidth;
    m_bMirroring = true;
    bool changed = false;

    if (count() != static_cast<int>(m_rows.size())) {
        // Someone else changed the items: start again from an empty list.
        clear();
        m_rows.clear();
        m_widthCounts.clear();
        m_nMaxTextWidth = 0;
        changed = true;
    }

    // A page's name may have changed since it was shown: each page is asked once, but for
    // plain pages while no page has renamed itself since the last time; asking ten thousand
    // pages would cost more than the change being shown.
    const uint64_t nameChanges = Page::NameChanges();
    const bool countedNamesStand = nameChanges == m_nNameChanges;
    auto checkName = [&](size_t row) {
        if (countedNamesStand && m_rows[row].countedName)
            return;
        std::string built;
        const std::string& name = shown_name(*pages[row], built);
        const uint64_t nameHash = hash_of(name);
        if (nameHash != m_rows[row].nameHash) {
            SetRowName(static_cast<int>(row), name, nameHash);
            changed = true;
        }
    };

    // The rows at the head and the tail whose pages stand where they stood stay as they are.
    const size_t total = pages.size();
    const size_t shown = m_rows.size();
    size_t head = 0;
    while (head < total && head < shown && m_rows[head].page == pages[head])
        ++head;
    size_t tail = 0;
    while (tail < total - head && tail < shown - head && m_rows[shown - 1 - tail].page == pages[total - 1 - tail])
        ++tail;
    for (size_t row = 0; row < head; ++row)
        checkName(row);

    // Between them, the rows whose page left the queue or moved against the others go, and
    // every page without a row gets one at its place.
    const size_t shownEnd = shown - tail;
    const size_t totalEnd = total - tail;
    if (head == shownEnd && head < totalEnd) {
        // No row stands between them: the pages come in as one block.
        InsertRows(static_cast<int>(head), pages.data() + head, totalEnd - head);
        changed = true;
    } else if (head < shownEnd || head < totalEnd) {
        std::unordered_map<const Page*, size_t> position;
        position.reserve(totalEnd - head);
        for (size_t j = head; j < totalEnd; ++j)
            position.emplace(pages[j], j);
        std::vector<size_t> target(shownEnd - head, kNone);
        for (size_t i = head; i < shownEnd; ++i) {
            const auto it = position.find(m_rows[i].page);
            if (it != position.end())
                target[i - head] = it->second;
        }
        const std::vector<char> keep = longest_increasing(target);
        for (size_t i = target.size(); i-- > 0;) {
            if (keep[i])
                continue;
            size_t first = i;
            while (first > 0 && !keep[first - 1])
                --first;
            RemoveRows(static_cast<int>(head + first), static_cast<int>(i - first + 1));
            changed = true;
            i = first;
        }
        size_t row = head;
        for (size_t j = head; j < totalEnd;) {
            if (row < m_rows.size() - tail && m_rows[row].page == pages[j]) {
                checkName(row);
                ++row, ++j;
                continue;
            }
            // The pages up to the next row that stays come in as one block.
            const Page* next = row < m_rows.size() - tail ? m_rows[row].page : nullptr;
            size_t end = j;
            while (end < totalEnd && pages[end] != next)
                ++end;
            InsertRows(static_cast<int>(row), pages.data() + j, end - j);
            row += end - j;
            j = end;
            changed = true;
        }
    }
    for (size_t row = totalEnd; row < total; ++row)
        checkName(row);

    if (m_nMaxTextWidth != extent)
        scheduleDelayedItemsLayout();
    if (atEnd)
        scrollToBottom();
    m_nNameChanges = nameChanges;
    m_bMirroring = false;
    TakeSelection();
    return changed;
}

void CPageQueueView::changeEvent(QEvent* event)
{
    CqzxDragListBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Every name measures and draws differently now.
        MeasureCharacters();
        m_pDelegate->ForgetShapes();
        m_widthCounts.clear();
        m_nMaxTextWidth = 0;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            m_rows[i].width = GetTextWidth(item(static_cast<int>(i))->text());
            AddWidth(m_rows[i].width);
        }
        scheduleDelayedItemsLayout();
    }
}

}  // namespace vq::shell::ui
