/*
 * Builds one to three panes inside splitters from the owner's display mode and passes events
 * between the panes, the information bar and the owner. A pane's scroll goes to the owner as a
 * stored position and to the overview as a marker, and a splitter drag goes to the owner as a
 * percentage. Menu choices all run through OnCommand, which handles layers and the bar here and
 * hands the rest to the owner. A change of mode needs RebuildPanes, which deletes the old views
 * and makes new ones.
 */
#include "tintscope/ui/scope_frame.h"

#include <QDockWidget>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include <algorithm>

#include "tintscope/ui/ui_text.h"

namespace vq::tintscope {

namespace {

// Writes the low byte first whatever the machine's byte order: 268 (0x10C) gives 0C 01 00 00.
void PutWord(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would reach
// the sign bit.
uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CScopeSplitter::CScopeSplitter(Qt::Orientation orientation, bool isStatic, QWidget* parent)
    : QSplitter(orientation, parent), static_(isStatic)
{
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

// The length both ratio calculations use, less half the handle; ApplyRatio takes the other half
// from the second pane. With a width of 406 and a handle of 6 it is 403, and 50 percent gives
// panes of 201 and 199, which with the handle fill the 406.
int CScopeSplitter::Inner() const
{
    const int length = orientation() == Qt::Horizontal ? width() : height();
    return length - handleWidth() / 2;
}

void CScopeSplitter::SetPercent(int p)
{
    p = std::clamp(p, 1, 100);
    ratio_ = p / 100.0;
    ApplyRatio();
}

// With fewer than two panes the ratio is only remembered, to be laid out once the second pane is
// in. Signals are blocked so that a layout set by code cannot pass for a user's drag.
void CScopeSplitter::ApplyRatio()
{
    if (count() < 2)
        return;
    const int inner = Inner();
    const int first = static_cast<int>(inner * ratio_);
    QSignalBlocker block(this);
    setSizes({first, std::max(0, inner - first - handleWidth() / 2)});
}

double CScopeSplitter::RatioFromSizes() const
{
    const int inner = Inner();
    return inner > 0 && count() > 1 ? double(sizes().value(0)) / inner : ratio_;
}

void CScopeSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    // QSplitter shares out a new size by its own rules, so the stored ratio is put back after it.
    ApplyRatio();
}

CScopeFrame::CScopeFrame(ScopeFrameOwner& owner, CScopeDoc& doc, QWidget* parent)
    : QMainWindow(parent), owner_(owner), doc_(doc)
{
    setObjectName("CScopeFrame");
    // A main window is made as a window of its own: here it is a plain child.
    setWindowFlags(Qt::Widget);
    bar_ = new CInfoBar;
    dock_ = new QDockWidget(UiText(IDS_INFO_TITLE), this);
    dock_->setObjectName("InfoBar");
    dock_->setWidget(bar_);
    dock_->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::TopDockWidgetArea, dock_);
    connect(dock_, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea area) {
        bar_->SetHorizontal(area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea);
    });
    // Only floating is handled here; the shape of a docked bar comes from dockLocationChanged
    // above.
    connect(dock_, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        if (floating)
            bar_->SetHorizontal(false);
    });
    connect(bar_, &CInfoBar::menuRequested, this, &CScopeFrame::ShowBarMenu);

    client_ = new QWidget(this);
    auto* layout = new QVBoxLayout(client_);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(client_);
    BuildPanes();
}

CScopeFrame::~CScopeFrame()
{
    active_ = nullptr;
}

// Mode 3 gives panes 0 and 1, mode 7 gives 0, 1 and 2, and mode 2 only pane 1. Bit 4 without bit 2
// still makes both details, and without any of the bits there is no pane and active_ stays null.
// The splitter pointers must be null on entry.
void CScopeFrame::BuildPanes()
{
    const int mode = owner_.DisplayMode();
    const bool details = mode & (kDmDetail | kDmDetail2);
    panes_.clear();
    active_ = nullptr;
    QWidget* detailParent = client_;
    if (mode & kDmView) {
        // A splitter is static when it gets two panes; SetViewWidth and SetDetailHeight pass over
        // one that is not.
        overviewSplitter_ = new CScopeSplitter(Qt::Horizontal, details, client_);
        overviewSplitter_->setObjectName("OverviewSplitter");
        client_->layout()->addWidget(overviewSplitter_);
        panes_.push_back(new CScopeView(*this, 0, overviewSplitter_));
        panes_.back()->SetPosition(owner_.PanePosition(0));
        overviewSplitter_->addWidget(panes_.back());
        if (details) {
            int p = owner_.ViewWidth();
            if (p < 1 || p > 99)
                p = 50;
            // Only stores the ratio, as the overview is still the only pane; ApplyRatio below lays
            // it out after the details are added.
            overviewSplitter_->SetPercent(p);
            detailParent = overviewSplitter_;
        }
        connect(overviewSplitter_, &QSplitter::splitterMoved, this,
                [this] { SplitterMoved(overviewSplitter_); });
    }
    if (details) {
        detailSplitter_ = new CScopeSplitter(Qt::Vertical, mode & kDmDetail2, detailParent);
        detailSplitter_->setObjectName("DetailSplitter");
        if (detailParent == overviewSplitter_)
            overviewSplitter_->addWidget(detailSplitter_);
        else
            client_->layout()->addWidget(detailSplitter_);
        panes_.push_back(new CScopeView(*this, 1, detailSplitter_));
        panes_.back()->SetPosition(owner_.PanePosition(1));
        detailSplitter_->addWidget(panes_.back());
        if (mode & kDmDetail2) {
            panes_.push_back(new CScopeView(*this, 2, detailSplitter_));
            panes_.back()->SetPosition(owner_.PanePosition(2));
            detailSplitter_->addWidget(panes_.back());
            int p = owner_.DetailHeight();
            if (p < 1 || p > 99)
                p = 50;
            detailSplitter_->SetPercent(p);
        }
        connect(detailSplitter_, &QSplitter::splitterMoved, this, [this] { SplitterMoved(detailSplitter_); });
        if (overviewSplitter_)
            overviewSplitter_->ApplyRatio();
    }
    // Made while the frame shows: laid out and shown now, not at the next turn of the loop.
    if (client_->isVisible()) {
        client_->layout()->activate();
        for (QWidget* w : {static_cast<QWidget*>(overviewSplitter_), static_cast<QWidget*>(detailSplitter_)})
            if (w)
                w->show();
    }
    // Details are shown at full scale; the document's scale mode counts for the overview alone.
    for (CScopeView* v : panes_)
        v->SetScaleMode(v->IsOverview() ? doc_.ScaleMode() : ScaleFull);
    if (!panes_.empty())
        active_ = panes_.front();
}

void CScopeFrame::RebuildPanes()
{
    // Cleared first so that no method reaches a deleted view through them. Pointers taken earlier
    // from Pane or ActiveView are invalid after this call.
    panes_.clear();
    active_ = nullptr;
    // The detail splitter lies inside the overview splitter when both exist.
    if (detailSplitter_ && detailSplitter_->parent() == client_)
        delete detailSplitter_;
    delete overviewSplitter_;
    // BuildPanes tests both pointers even in modes that do not make the splitter, so an old one
    // would be used again.
    overviewSplitter_ = nullptr;
    detailSplitter_ = nullptr;
    BuildPanes();
    Reposition();
}

// The index is the pane's number, not its place in panes_: in mode 2 pane 1 is the first element.
// Null when the mode does not show that pane.
CScopeView* CScopeFrame::Pane(int index) const
{
    for (CScopeView* v : panes_)
        if (v->PaneIndex() == index)
            return v;
    return nullptr;
}

void CScopeFrame::Reposition()
{
    for (CScopeView* v : panes_)
        v->SetPosition(owner_.PanePosition(v->PaneIndex()));
}

void CScopeFrame::SetViewWidth(int percent)
{
    if (overviewSplitter_ && overviewSplitter_->IsStatic())
        overviewSplitter_->SetPercent(percent);
}

void CScopeFrame::SetDetailHeight(int percent)
{
    if (detailSplitter_ && detailSplitter_->IsStatic())
        detailSplitter_->SetPercent(percent);
}

// Snaps the handle to a whole percent and reports it. With an inner length of 403 and a first pane
// of 130 the ratio is 0.322, so 32 percent is stored and the pane becomes 128.
void CScopeFrame::SplitterMoved(CScopeSplitter* splitter)
{
    const int percent = static_cast<int>(splitter->RatioFromSizes() * 100);
    splitter->SetPercent(percent);
    if (splitter == overviewSplitter_)
        owner_.SetViewWidthFromFrame(percent);
    else
        owner_.SetDetailHeightFromFrame(percent);
}

void CScopeFrame::ShowInfoBar(bool show)
{
    dock_->setVisible(show);
}

bool CScopeFrame::InfoBarVisible() const
{
    // isHidden asks for the dock's own state, so the answer holds even while the frame itself is
    // not on screen.
    return !dock_->isHidden();
}

void CScopeFrame::SetScaleMode(int mode)
{
    for (CScopeView* v : panes_)
        if (v->IsOverview())
            v->SetScaleMode(mode);
}

void CScopeFrame::UpdatePanes()
{
    for (CScopeView* v : panes_) {
        v->UpdateScale();
        v->viewport()->update();
    }
}

void CScopeFrame::ViewRectChanged(int pane, const QRect& rect, bool moved)
{
    if (pane < 0 || pane > 2)
        return;
    // Only a user's scroll changes the stored position: a pane just made, or one whose range
    // a layout or scale narrowed, keeps it.
    if (moved)
        owner_.PaneMoved(pane, rect.topLeft());
    if (pane == 0)
        return;
    for (CScopeView* v : panes_)
        if (v->IsOverview())
            v->UpdateMarker(pane, rect);
}

void CScopeFrame::PixelInfoChanged(const PixelInfo& info, int pane)
{
    // Both details share the bar's second entry.
    bar_->SetPixelInfo(info, pane == 0 ? 0 : 1);
}

// Puts an image point in the middle of the pane: point 500, 300 in a viewport of 200 by 100
// scrolls to 401, 251. Does nothing if the pane is not shown.
void CScopeFrame::CenterDetail(int pane, const QPoint& point)
{
    CScopeView* v = Pane(pane);
    if (!v)
        return;
    const QSize client = v->viewport()->size();
    // Image pixel p lies at scroll position p + 1 (the page's border).
    v->ScrollTo(point + QPoint(1, 1) - QPoint(client.width() / 2, client.height() / 2));
}

QMenu* CScopeFrame::BuildContextMenu(CScopeView& view, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    auto item = [&](QMenu* m, int id, uint32_t text, bool checked, bool enabled = true) {
        QAction* a = m->addAction(UiText(text));
        a->setData(id);
        a->setCheckable(true);
        a->setChecked(checked);
        a->setEnabled(enabled);
        // `id` is captured by value because the action outlives this call.
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    for (int id : {ID_VIEW, ID_DETAIL, ID_SPLIT_DETAIL})
        item(menu, id, uint32_t(id), owner_.ControlChecked(id));
    menu->addSeparator();
    for (int id : {ID_FULL, ID_FIT_WIDTH, ID_FIT_HEIGHT, ID_BEST_FIT})
        item(menu, id, uint32_t(id), owner_.ControlChecked(id));
    menu->addSeparator();
    QMenu* layers = menu->addMenu(UiText(IDS_LAYER_MENU));
    const CLayerComposer& c = view.Composer();
    for (int n = 0; n < kLayerSlots; ++n) {
        // The slot count is tested first, so Reader is not asked for a slot beyond it. A layer
        // without a page file is greyed and unticked.
        const bool held = n < c.SlotCount() && c.Reader(n) && c.Reader(n)->HasPageFile();
        item(layers, ID_LAYER_FIRST + n, IDS_LAYER_FIRST + uint32_t(n), held && c.IsLayerEnabled(n), held);
    }
    item(menu, ID_NEGATE, ID_NEGATE, owner_.ControlChecked(ID_NEGATE));
    item(menu, ID_INFO_BAR, ID_INFO_BAR, InfoBarVisible());
    menu->addSeparator();
    QAction* props = menu->addAction(UiText(ID_PROPERTIES));
    props->setData(int(ID_PROPERTIES));
    connect(props, &QAction::triggered, this, [this] { OnCommand(ID_PROPERTIES); });
    return menu;
}

void CScopeFrame::ShowContextMenu(CScopeView& view, const QPoint& global)
{
    QMenu* menu = BuildContextMenu(view, this);
    // popup returns at once, so the menu lives on the heap and deletes itself on closing;
    // ShowBarMenu can use a local one because exec waits.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    Q_EMIT contextMenuShown(menu);
    menu->popup(global);
}

void CScopeFrame::OnCommand(int id)
{
    // The layer ids are consecutive, so 32776 toggles slot 2.
    if (id >= ID_LAYER_FIRST && id <= ID_LAYER_LAST) {
        const int slot = id - ID_LAYER_FIRST;
        doc_.SetLayerEnabled(slot, !doc_.IsLayerEnabled(slot));
        UpdatePanes();
    } else if (id == ID_INFO_BAR) {
        ShowInfoBar(!InfoBarVisible());
    } else if (id == ID_FLOAT) {
        // Still -1, -1 until the bar has been docked by command, so the first float leaves the
        // position to Qt.
        if (floatPosition_.x() >= 0)
            dock_->move(floatPosition_);
        dock_->setFloating(true);
    } else if (id == ID_DOCK) {
        // Read before docking, which gives the dock a new position.
        floatPosition_ = dock_->pos();
        dock_->setFloating(false);
        addDockWidget(Qt::TopDockWidgetArea, dock_);
    } else {
        owner_.ControlCommand(id);
    }
}

void CScopeFrame::ShowBarMenu(const QPoint& global)
{
    QMenu menu(this);
    if (dock_->isFloating())
        menu.addAction(UiText(IDS_BAR_DOCK), this, [this] { OnCommand(ID_DOCK); });
    else
        menu.addAction(UiText(IDS_BAR_FLOAT), this, [this] { OnCommand(ID_FLOAT); });
    menu.addAction(UiText(IDS_BAR_HIDE), this, [this] { OnCommand(ID_INFO_BAR); });
    menu.exec(global);
}

// The length word counts the state and the two last words but not itself. A state of 100 bytes
// gives a block of 112: length 108, the state from byte 4, the 1 at byte 104 and the unit at byte
// 108.
std::vector<uint8_t> CScopeFrame::GetBarInfo() const
{
    const QByteArray state = saveState();
    const size_t size = size_t(state.size());
    // Sized at once: the length, the frame's state, then the bar's two words.
    std::vector<uint8_t> block(4 + size + 8);
    PutWord(block.data(), uint32_t(size) + 8);
    std::copy(state.begin(), state.end(), block.begin() + 4);
    PutWord(block.data() + 4 + size, 1);
    PutWord(block.data() + 8 + size, uint32_t(bar_->Unit()));
    return block;
}

bool CScopeFrame::SetBarInfo(const std::vector<uint8_t>& block)
{
    if (block.size() < 4)
        return false;
    const uint32_t length = Word(block.data());
    // The size test above keeps size() - 4 from wrapping, and the minimum of 8 does the same for
    // length - 8 below. Bytes beyond the stated length are ignored.
    if (length == 0 || length > block.size() - 4 || length < 8)
        return false;
    const uint8_t* tail = block.data() + 4 + length - 8;
    const uint32_t one = Word(tail);
    const uint32_t unit = Word(tail + 4);
    if (one != 1 || unit > UnitPica)
        return false;
    // A state another program saved is not this frame's: restoreState refuses it.
    const QByteArray state(reinterpret_cast<const char*>(block.data() + 4), qsizetype(length - 8));
    if (!restoreState(state))
        return false;
    // Set last, so a refused block leaves the unit as it was.
    bar_->SetUnit(int(unit));
    return true;
}

}  // namespace vq::tintscope
