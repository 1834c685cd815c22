/*
 * Edits a working copy of the control's layer settings. Load fills the colours, enable flags,
 * names and folder from the control, the handlers change only this copy and mark the page dirty,
 * and Apply writes it back and loads again. Names and enable flags are kept by slot, while the two
 * permutations in orders_ say which slot each row shows, so a drag changes a permutation and
 * ShowRows redraws the list from it.
 */
#include "tintscope/ui/layer_page.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <numeric>

#include "harness/setup/dialog_result.h"
#include "harness/setup/directory_browser.h"
#include "tintscope/dispatch_by_name.h"
#include "tintscope/property_exchange.h"
#include "tintscope/scope_doc.h"
#include "tintscope/ui/ui_text.h"
#include "tintscope/ui/color_swatch_button.h"

namespace vq::tintscope {

namespace {

QString LayerText(int slot)
{
    return UiText(IDS_LAYER_FIRST + uint32_t(slot));
}

// The order in which row r shows slot r: Load starts from it, and Apply compares with it to see
// whether anything was dragged.
std::vector<int> Identity()
{
    std::vector<int> order(kLayerSlots);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

}  // namespace

// Makes the rows once and leaves them empty. A drag never moves an item: ShowRows only rewrites
// texts and check marks, so topLevelItem(r) stays valid.
LayerList::LayerList(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QString::number(CLayerPpg::IDC_LAYER_LIST));
    setColumnCount(2);
    setHeaderLabels({UiText(IDS_COLUMN_VIEW), UiText(IDS_COLUMN_DETAIL)});
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 110);
    header()->resizeSection(1, 110);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    for (int n = 0; n < kLayerSlots; ++n) {
        auto* item = new QTreeWidgetItem(this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    }
}

void LayerList::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid()) {
        dragRow_ = at.row();
        dragColumn_ = at.column();
    }
}

void LayerList::mouseMoveEvent(QMouseEvent* event)
{
    if (dragRow_ >= 0) {
        const QModelIndex at = indexAt(event->position().toPoint());
        // The press holds the mouse for the viewport until the release (Qt's own capture).
        if (at.isValid() && at.row() != dragRow_ && !viewport()->testAttribute(Qt::WA_SetCursor))
            viewport()->setCursor(Qt::DragMoveCursor);
        // The base class does not see moves during a drag, so the selection stays on the row
        // pressed.
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void LayerList::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (dragRow_ < 0 || event->button() != Qt::LeftButton)
        return;
    const QModelIndex at = indexAt(event->position().toPoint());
    const int from = dragRow_;
    // Ends the drag before the signal, whose handler redraws the rows; `from` was copied because
    // EndDrag sets dragRow_ to -1.
    EndDrag();
    if (at.isValid() && at.row() != from)
        Q_EMIT rowMoved(dragColumn_, from, at.row());
}

void LayerList::EndDrag()
{
    dragRow_ = -1;
    if (viewport()->testAttribute(Qt::WA_SetCursor))
        viewport()->unsetCursor();
}

// Box n stands for slot n and starts unticked, so OK without a tick resets nothing. The dialog
// changes no colour itself: CLayerPpg::Reset reads the boxes after exec.
ResetColorsDialog::ResetColorsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("ResetColors");
    setWindowTitle(UiText(IDS_RESET_TITLE));
    auto* layout = new QVBoxLayout(this);
    for (int n = 0; n < kLayerSlots; ++n) {
        boxes_[size_t(n)] = new QCheckBox(LayerText(n), this);
        layout->addWidget(boxes_[size_t(n)]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Builds and connects the widgets without reading any value from the control; Load has to run
// before the page shows or applies real ones.
CLayerPpg::CLayerPpg(platform::IDispatch* control, QWidget* parent)
    : ScopePage(control, parent), orders_{Identity(), Identity()}
{
    setObjectName("LayerPage");
    setWindowTitle(UiText(IDS_LAYER_CAPTION));
    auto* grid = new QGridLayout(this);
    list_ = new LayerList(this);
    grid->addWidget(list_, 0, 0, kLayerSlots, 1);
    for (int n = 0; n < kLayerSlots; ++n) {
        grid->addWidget(new QLabel(LayerText(n), this), n, 1);
        auto* swatch = new CColorSwatchButton(this);
        swatch->setObjectName(QString::number(IDC_SWATCH_FIRST + n));
        connect(swatch, &QPushButton::clicked, this, [this, n] { ChooseColor(n); });
        swatches_[size_t(n)] = swatch;
        grid->addWidget(swatch, n, 2);
    }
    grid->addWidget(new QLabel(UiText(IDS_SPOT_FOLDER), this), kLayerSlots, 0);
    auto* row = new QHBoxLayout;
    spotPath_ = new QLineEdit(this);
    spotPath_->setObjectName(QString::number(IDC_SPOT_PATH));
    browse_ = new QPushButton("...", this);
    browse_->setObjectName(QString::number(IDC_BROWSE));
    reset_ = new QPushButton(UiText(IDS_RESET), this);
    reset_->setObjectName(QString::number(IDC_RESET));
    row->addWidget(spotPath_, 1);
    row->addWidget(browse_);
    row->addWidget(reset_);
    grid->addLayout(row, kLayerSlots + 1, 0, 1, 3);

    connect(list_, &LayerList::rowMoved, this, &CLayerPpg::MoveRow);
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // ShowRows sets a row's text before its check mark, and the text alone already fires
        // itemChanged. Without showing_ the row's old mark would be stored for the slot that has
        // just moved there, and the page would turn dirty.
        if (showing_ || column != 0)
            return;
        // The row is translated to a slot: with the order 1, 2, 0 a click in row 0 changes
        // enabled_[1].
        const int slot = orders_[0][size_t(list_->indexOfTopLevelItem(item))];
        enabled_[size_t(slot)] = item->checkState(0) == Qt::Checked;
        SetDirty(true);
    });
    // textEdited reports typing but not setText, so Load leaves the page clean and Browse has to
    // mark it itself.
    connect(spotPath_, &QLineEdit::textEdited, this, [this] { SetDirty(true); });
    connect(browse_, &QPushButton::clicked, this, &CLayerPpg::Browse);
    connect(reset_, &QPushButton::clicked, this, &CLayerPpg::Reset);
}

void CLayerPpg::Load()
{
    for (int n = 0; n < kLayerSlots; ++n) {
        int32_t color = 0, enabled = 0;
        CallLong(Control(), "GetLayerColor", {Value(n)}, color);
        CallLong(Control(), "GetEnableLayer", {Value(n)}, enabled);
        swatches_[size_t(n)]->SetColor(color);
        enabled_[size_t(n)] = enabled != 0;
        // View and DetailView index names_ here and orders_ in Apply, so they must be 0 and 1,
        // matching the list's columns.
        for (int view : {View, DetailView}) {
            std::string name;
            CallString(Control(), "GetLayerName", {Value(view), Value(n)}, name);
            names_[size_t(view)][size_t(n)] = name;
        }
    }
    std::string path;
    GetString(Control(), "SpotColorPath", path);
    spotPath_->setText(QString::fromStdString(path));
    // The names just read are in the control's current slot order, so drags not yet applied are
    // dropped.
    orders_ = {Identity(), Identity()};
    ShowRows();
    SetDirty(false);
}

void CLayerPpg::ShowRows()
{
    showing_ = true;
    for (int r = 0; r < kLayerSlots; ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        const int viewSlot = orders_[0][size_t(r)];
        item->setText(0, QString::fromStdString(names_[0][size_t(viewSlot)]));
        item->setCheckState(0, enabled_[size_t(viewSlot)] ? Qt::Checked : Qt::Unchecked);
        item->setText(1, QString::fromStdString(names_[1][size_t(orders_[1][size_t(r)])]));
    }
    showing_ = false;
}

// `to` is the final row, so it needs no correction after the erase. From row 0 to 2, the order 0,
// 1, 2, 3 becomes 1, 2, 3 and then 1, 2, 0, 3; from 3 to 1 it becomes 0, 3, 1, 2. In column 0 the
// check mark travels with the name, since both are looked up by slot.
void CLayerPpg::MoveRow(int column, int from, int to)
{
    std::vector<int>& order = orders_[column == 0 ? 0 : 1];
    const int slot = order[size_t(from)];
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, slot);
    ShowRows();
    list_->setCurrentItem(list_->topLevelItem(to), column);
    SetDirty(true);
}

void CLayerPpg::ChooseColor(int slot)
{
    CColorSwatchButton* swatch = swatches_[size_t(slot)];
    const QColor chosen = QColorDialog::getColor(ColorOfOle(swatch->Color()), this);
    // A cancelled colour dialog returns an invalid colour.
    if (chosen.isValid() && OleOfColor(chosen) != swatch->Color()) {
        swatch->SetColor(OleOfColor(chosen));
        SetDirty(true);
    }
}

void CLayerPpg::Browse()
{
    harness::CADirectoryBrowser browser(spotPath_->text().toStdString(), this);
    if (browser.DoModal() == harness::IDOK) {
        spotPath_->setText(QString::fromStdString(browser.GetFolder()));
        SetDirty(true);
    }
}

// Changes the swatches only; the control gets the colours at the next Apply. A ticked layer that
// already has its default colour does not make the page dirty.
void CLayerPpg::Reset()
{
    ResetColorsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool changed = false;
    for (int n = 0; n < kLayerSlots; ++n) {
        const int32_t standard = kDefaultLayerColors[size_t(n)];
        if (dialog.Box(n)->isChecked() && swatches_[size_t(n)]->Color() != standard) {
            swatches_[size_t(n)]->SetColor(standard);
            changed = true;
        }
    }
    if (changed)
        SetDirty(true);
}

bool CLayerPpg::Apply()
{
    for (int view : {View, DetailView}) {
        const std::vector<int>& order = orders_[size_t(view)];
        // An untouched order is not sent. Element r is the slot for position r, so 1, 2, 0 puts
        // slot 1 first.
        if (order != Identity())
            CallByName(Control(), "ArrangeLayers", platform::DISPATCH_METHOD,
                       {Value(view), Value(std::vector<int32_t>(order.begin(), order.end()))});
    }
    PutString(Control(), "SpotColorPath", spotPath_->text().toStdString());
    for (int n = 0; n < kLayerSlots; ++n) {
        CallByName(Control(), "SetEnableLayer", platform::DISPATCH_METHOD,
                   {Value(n), BoolValue(enabled_[size_t(n)])});
        CallByName(Control(), "SetLayerColor", platform::DISPATCH_METHOD, {Value(n), Value(swatches_[size_t(n)]->Color())});
    }
    // The control's slots follow the new orders: show them as they are now.
    Load();
    return true;
}

}  // namespace vq::tintscope
