/*
 * Runs the configuration window over *configDB_, with one property page open at a time. A new tree
 * selection first saves and closes the open page, then OnSelchangedDeviceTree works out the device
 * and setup, LoadNewTreeSelection rebuilds the tabs and OnSelchangeSetupSheet creates the page. If
 * the page refuses its values, the former item or tab is selected again, with reverting_ set to
 * mute the handlers meanwhile. Edits reach the database directly; OnApply copies it to snapshot_,
 * and reject restores that copy.
 */
#include "harness/setup/ui/device_setup_window.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "harness/harness_module.h"
#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/setup_names.h"
#include "harness/setup/setup_texts.h"
#include "harness/setup/ui/deferred_enable_button.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/new_imager_dialog.h"
#include "harness/setup/ui/new_setup_dialog.h"
#include "harness/setup/ui/page_controls.h"
#include "harness/setup/ui/property_page.h"

namespace vq::harness {

namespace {

// Accepts a null item, so callers can pass currentItem() of an empty tree.
int kind_of(const QTreeWidgetItem* item)
{
    return item ? item->data(0, KIND_ROLE).toInt() : KIND_NONE;
}

// The tree keeps no edited text itself: the window renames and sets the text.
class LabelEditDelegate : public QStyledItemDelegate {
public:
    using Commit = std::function<void(const QModelIndex&, const QString&)>;
    LabelEditDelegate(QObject* parent, Commit commit) : QStyledItemDelegate(parent), commit_(std::move(commit)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new QLineEdit(parent);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<QLineEdit*>(editor)->setText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The model is not written here, so after a refused rename the old label is still showing
        // and nothing has to be undone.
        commit_(index, static_cast<QLineEdit*>(editor)->text());
    }

private:
    Commit commit_;
};

std::string format(uint32_t id, std::initializer_list<const char*> inserts)
{
    std::string text;
    FormatStrings(text, id, inserts);
    return text;
}

}  // namespace

// Only builds and connects the widgets. The data comes in through OnInitDialog, so the window has
// to be opened with DoModal.
CADeviceSetupWindow::CADeviceSetupWindow(CAPluginConfigDB* configDB, std::vector<std::string> categories,
                                         uint32_t flags, QWidget* parent)
    : QDialog(parent), categories_(std::move(categories)), flags_(flags), configDB_(configDB)
{
    setWindowTitle("Device Configuration");
    tree_ = named(new QTreeWidget, 1008);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    // The platform's edit key or a click on the selected item starts a rename, but only on items
    // that InsertTreeItem made editable.
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // setItemDelegate takes no ownership; the tree as parent frees the delegate.
    tree_->setItemDelegate(new LabelEditDelegate(tree_, [this](const QModelIndex& index, const QString& text) {
        OnEndlabeleditDeviceTree(tree_->itemFromIndex(index), text);
    }));
    tree_->installEventFilter(this);
    tabs_ = named(new QTabBar, 1009);
    pageArea_ = new QWidget;
    pageLayout_ = new QVBoxLayout(pageArea_);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    newDevice_ = named(new QPushButton("New Device"), 1031);
    newSetup_ = named(new QPushButton("New PSet"), 1032);
    delete_ = named(new CADeferredEnableButton("Delete"), 1147);
    ok_ = named(new QPushButton("OK"), IDOK);
    apply_ = named(new QPushButton("Apply"), 5);
    cancel_ = named(new QPushButton("Cancel"), IDCANCEL);
    ok_->setDefault(true);

    auto* left = new QVBoxLayout;
    left->addWidget(tree_);
    auto* treeButtons = new QHBoxLayout;
    treeButtons->addWidget(newDevice_);
    treeButtons->addWidget(newSetup_);
    treeButtons->addWidget(delete_);
    left->addLayout(treeButtons);
    auto* right = new QVBoxLayout;
    right->addWidget(tabs_);
    right->addWidget(pageArea_, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok_);
    bottom->addWidget(apply_);
    bottom->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    connect(newDevice_, &QPushButton::clicked, this, [this] { OnNewDevice(); });
    connect(newSetup_, &QPushButton::clicked, this, [this] { OnNewSetup(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
    // accept and reject are virtual, so the overrides below run, also when QDialog calls reject
    // for Escape or the close button.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { OnCurrentItemChanged(current, previous); });
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemexpandedDeviceTree(item, true); });
    connect(tree_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { OnItemexpandedDeviceTree(item, false); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { OnTabChanged(index); });
}

CADeviceSetupWindow::~CADeviceSetupWindow()
{
    // The tree is deleted by the base class, after this class's members are gone, so its last
    // events must no longer come here.
    tree_->removeEventFilter(this);
}

// Call once per window: OnInitDialog appends captions and tree items without clearing earlier
// ones. Any result other than IDOK counts as cancel.
int CADeviceSetupWindow::DoModal()
{
    OnInitDialog();
    return exec() == IDOK ? IDOK : IDCANCEL;
}

void CADeviceSetupWindow::OnInitDialog()
{
    // A caption that cannot be loaded is added as an empty string, so that captions_ can still be
    // indexed by page number.
    for (int page = 0; page < PAGE_COUNT; ++page)
        captions_.push_back(QString::fromStdString(load_harness_string(PageCaptionId(page)).value_or("")));
    // Without SETUP_ALPHANUMERIC numeric setup names are forced and switched on; with it the
    // database keeps its own IsNumeric setting.
    configDB_->ForcesNumericSetups() = (flags_ & SETUP_ALPHANUMERIC) ? 0 : 1;
    if (configDB_->ForcesNumericSetups())
        configDB_->IsNumeric() = 1;
    newDevice_->setVisible(flags_ & SETUP_NEW_DEVICE);
    newSetup_->setVisible(flags_ & SETUP_NEW_SETUP);
    newSetup_->setEnabled(false);
    OnSetModified(0);
    // The buttons above follow the caller's flags. Everything from here on uses the adjusted ones,
    // so this must precede loading the tree, which reads the category and rename flags.
    flags_ = EffectiveFlags(flags_, categories_.size());
    if (!categories_.empty())
        categoryName_ = categories_.back();
    LoadTreeCategories();
    if (QTreeWidgetItem* first = LoadTreeFromConfig()) {
        // Selecting the item emits currentItemChanged, which loads its page. The other branch has
        // no such signal and calls the handler itself.
        SelectItem(first);
        tree_->setFocus();
    } else {
        OnSelchangedDeviceTree();
        // Posted to the event loop, so the New Device dialog opens once exec is running and not
        // before this window appears.
        if (configDB_->IsEmpty())
            QTimer::singleShot(0, newDevice_, &QPushButton::click);
    }
    OnChangeFocusDeviceTree();
}

// Without category roots each name maps to null, which later places its devices at the top level.
void CADeviceSetupWindow::LoadTreeCategories()
{
    for (const std::string& category : categories_)
        categoryItems_[category] =
            (flags_ & SETUP_CATEGORY_ROOTS) ? InsertTreeItem(nullptr, category, KIND_CATEGORY, false) : nullptr;
}

// Returns the first device placed in the tree, or null if none is shown. Devices keep the order of
// the database, while the setups under each are sorted.
QTreeWidgetItem* CADeviceSetupWindow::LoadTreeFromConfig()
{
    QTreeWidgetItem* first = nullptr;
    std::string name;
    CAImagerConfig* config = nullptr;
    for (ConfigPosition at = configDB_->GetStartImagerPosition(); at != 0;) {
        configDB_->GetNextImagerAssoc(at, name, config);
        QTreeWidgetItem* parent = nullptr;
        switch (PlaceDevice(config->GetCategory(), categories_)) {
        // Continues the for loop; GetNextImagerAssoc has already moved the position on, so a
        // hidden device is just passed over.
        case TreePlace::Hidden: continue;
        case TreePlace::Category: parent = categoryItems_[config->GetCategory()]; break;
        case TreePlace::Root: break;
        }
        QTreeWidgetItem* item = InsertTreeItem(parent, name, KIND_DEVICE, false);
        std::string setupName;
        CAImagerSetup* setup = nullptr;
        for (ConfigPosition s = config->GetStartSetupPosition(); s != 0;) {
            config->GetNextSetupAssoc(s, setupName, setup);
            // A setup with an empty name gets no tree item.
            if (!setupName.empty())
                InsertTreeItem(item, setupName, KIND_SETUP, false);
        }
        item->sortChildren(0, Qt::AscendingOrder);
        item->setExpanded(config->expand != 0);
        if (!first)
            first = item;
    }
    return first;
}

// A null parent means the top level. With arrange set the parent is sorted and expanded, so a
// single new item is seen at once; bulk loading passes false and sorts after the last insert.
QTreeWidgetItem* CADeviceSetupWindow::InsertTreeItem(QTreeWidgetItem* parent, const std::string& text, int kind,
                                                     bool arrange)
{
    static constexpr QStyle::StandardPixmap icons[] = {QStyle::SP_DirIcon, QStyle::SP_ComputerIcon,
                                                      QStyle::SP_FileIcon};
    auto* item = new QTreeWidgetItem({QString::fromStdString(text)});
    item->setData(0, KIND_ROLE, kind);
    // kind must be 1, 2 or 3: kind 2 reads icons[1], the computer icon, and KIND_NONE has no icon.
    item->setIcon(0, style()->standardIcon(icons[kind - 1]));
    // Replaces Qt's default flags, which would also allow dragging and dropping; editing is added
    // only where the flags permit a rename.
    Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if ((kind == KIND_DEVICE && (flags_ & SETUP_RENAME_DEVICE)) || (kind == KIND_SETUP && (flags_ & SETUP_RENAME_SETUP)))
        itemFlags |= Qt::ItemIsEditable;
    item->setFlags(itemFlags);
    if (parent)
        parent->addChild(item);
    else
        tree_->addTopLevelItem(item);
    if (arrange && parent) {
        parent->sortChildren(0, Qt::AscendingOrder);
        parent->setExpanded(true);
    }
    return item;
}

void CADeviceSetupWindow::SelectItem(QTreeWidgetItem* item)
{
    // If this changes the current item, OnCurrentItemChanged runs before the call returns, and it
    // may put the old item back.
    tree_->setCurrentItem(item);
}

// The tree has already moved when this runs. The open page still belongs to the previous item and
// has to store its values before device_ changes.
void CADeviceSetupWindow::OnCurrentItemChanged(QTreeWidgetItem*, QTreeWidgetItem* previous)
{
    if (reverting_)
        return;
    if (!SaveCurrentPropertySelection(true)) {
        // Setting the item back emits the same signal again; without the flag the refusing page
        // would be asked to save once more.
        reverting_ = true;
        tree_->setCurrentItem(previous);
        reverting_ = false;
        return;
    }
    OnSelchangedDeviceTree();
}

void CADeviceSetupWindow::OnSelchangedDeviceTree()
{
    QTreeWidgetItem* item = tree_->currentItem();
    const int kind = kind_of(item);
    // All three are cleared first, so no pointer from the former selection survives. A setup then
    // fills in its device and category through its parents; a device at the top level leaves the
    // category null.
    categoryItem_ = deviceItem_ = setupItem_ = nullptr;
    if (kind == KIND_CATEGORY) {
        categoryItem_ = item;
    } else if (kind == KIND_DEVICE) {
        deviceItem_ = item;
        categoryItem_ = item->parent();
    } else if (kind == KIND_SETUP) {
        setupItem_ = item;
        deviceItem_ = item->parent();
        categoryItem_ = deviceItem_ ? deviceItem_->parent() : nullptr;
    }
    const bool onDevice = kind == KIND_DEVICE || kind == KIND_SETUP;
    newSetup_->setEnabled(onDevice);
    // Delete acts on the current tree item, hence the focus condition. RequestEnable delays the
    // change while the button is pressed.
    delete_->RequestEnable(onDevice && tree_->hasFocus());
    LoadNewTreeSelection(kind);
}

void CADeviceSetupWindow::LoadNewTreeSelection(int kind)
{
    deviceName_ = Text(deviceItem_);
    setupName_ = Text(setupItem_);
    // Without a category item the last name is kept, and new devices are still added under it.
    if (categoryItem_)
        categoryName_ = Text(categoryItem_);
    device_ = deviceItem_ ? configDB_->FindDevice(deviceName_.c_str()) : nullptr;
    // Must come before the page is created, because setup pages edit the device's current setup.
    if (device_)
        device_->SelectSetup(setupName_.c_str());
    // Without a device there are no tabs, and OnSelchangeSetupSheet then returns without opening a
    // page.
    RebuildTabs(device_ ? PagesFor(kind, device_) : std::vector<int>{});
    OnSelchangeSetupSheet();
    kind_ = kind;
}

// Leaves the bar alone if the pages are the same; otherwise it selects the page shown before, or
// the first tab if that page is gone. Example: with page 1 open, going from {0, 1} to {0, 3, 1}
// selects tab 2, and going to {2, 3} selects tab 0, page 2.
void CADeviceSetupWindow::RebuildTabs(const std::vector<int>& pages)
{
    std::vector<int> shown;
    for (int i = 0; i < tabs_->count(); ++i)
        shown.push_back(tabs_->tabData(i).toInt());
    if (shown == pages)
        return;
    const int selected = tabs_->currentIndex() >= 0 ? tabs_->tabData(tabs_->currentIndex()).toInt() : -1;
    // Removing and adding tabs emits currentChanged. It is muted here, because the caller opens
    // the page itself once the bar is complete.
    reverting_ = true;
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    int select = 0;
    for (int page : pages) {
        const int at = tabs_->addTab(captions_[page]);
        // A tab's position differs from its page number when pages are left out, so the number is
        // kept with the tab.
        tabs_->setTabData(at, page);
        if (page == selected)
            select = at;
    }
    if (!pages.empty())
        tabs_->setCurrentIndex(select);
    reverting_ = false;
}

void CADeviceSetupWindow::OnTabChanged(int)
{
    if (reverting_)
        return;
    // On a refusal currentPage_ still names the open page, since only a successful save resets it.
    if (!SaveCurrentPropertySelection(true)) {
        // Back to the tab of the page that refused its values.
        reverting_ = true;
        for (int i = 0; i < tabs_->count(); ++i)
            if (tabs_->tabData(i).toInt() == currentPage_)
                tabs_->setCurrentIndex(i);
        reverting_ = false;
        return;
    }
    OnSelchangeSetupSheet();
}

// Opens the page of the current tab. page_ is overwritten without being deleted, so a page of
// another index must be closed before this is called.
void CADeviceSetupWindow::OnSelchangeSetupSheet()
{
    const int at = tabs_->currentIndex();
    if (at < 0)
        return;
    const int index = tabs_->tabData(at).toInt();
    if (index >= PAGE_COUNT || !device_)
        return;
    if (page_ && currentPage_ == index) {
        page_->UpdateProperties(0);
        return;
    }
    page_ = CreatePropertyPage(index, device_, configDB_, flags_, pageArea_);
    // An index may have no page; the area then stays empty, although currentPage_ still records
    // the index.
    if (page_) {
        pageLayout_->addWidget(page_);
        page_->show();
        // Queued, so Apply changes only after the page's own handler has returned. Signals from
        // the page's constructor come before this connection and are not seen.
        connect(page_, &CADevPropertyPage::SetModified, this, &CADeviceSetupWindow::OnSetModified,
                Qt::QueuedConnection);
    }
    currentPage_ = index;
}

// Returns 1 when the caller may go on, also when no page is open, and 0 when the page refused and
// stays open. Apply passes false to keep the page; leaving it passes true.
int CADeviceSetupWindow::SaveCurrentPropertySelection(bool destroy)
{
    if (!page_)
        return 1;
    if (!page_->UpdateProperties(1))
        return 0;
    if (destroy) {
        delete page_;
        page_ = nullptr;
        currentPage_ = -1;
    }
    return 1;
}

// Closes the page without storing its values, for Cancel and for deletions, where the data it
// edits is about to go.
void CADeviceSetupWindow::DestroyPropertySelection()
{
    delete page_;
    page_ = nullptr;
    currentPage_ = -1;
}

int CADeviceSetupWindow::OnSetModified(int wParam)
{
    apply_->setEnabled(wParam != 0);
    return 0;
}

void CADeviceSetupWindow::ReturnFocusToTree()
{
    tree_->setFocus();
    // Called directly because no FocusIn event arrives if the tree already had the focus.
    OnChangeFocusDeviceTree();
}

void CADeviceSetupWindow::OnNewDevice()
{
    CANewImager dialog(this);
    if (dialog.DoModal(configDB_) == IDOK) {
        const std::string name = dialog.GetName();
        CAImagerConfig* config = configDB_->AddImageDevice(name.c_str(), dialog.GetDriver().c_str(),
                                                           dialog.GetDeviceType().c_str(),
                                                           dialog.GetAddress().c_str(), categoryName_.c_str());
        if (config) {
            // Filled in before the item is selected, as selecting it creates a page that reads
            // this device.
            config->muxName = dialog.GetMuxName();
            config->muxType = dialog.GetMuxType();
            config->muxInput = dialog.GetMuxInput();
            config->SetParams(dialog.GetParams());
            // A category that is unknown or has no tree item puts the device at the top level.
            auto category = categoryItems_.find(categoryName_);
            QTreeWidgetItem* parent = category == categoryItems_.end() ? nullptr : category->second;
            // Selecting saves the open page first. If that page refuses, the old selection
            // returns, but the new device stays in the tree and the database.
            SelectItem(InsertTreeItem(parent, name, KIND_DEVICE, true));
            OnSetModified(1);
        } else {
            show_setup_error(this, format(IDS_ADD_IMAGER_FAILED, {name.c_str()}));
        }
    }
    ReturnFocusToTree();
}

void CADeviceSetupWindow::OnNewSetup()
{
    if (!deviceItem_ || !device_)
        return;
    CANewSetup dialog(this);
    dialog.number = FreeSetupNumber(*device_);
    dialog.name = SetupNumberName(dialog.number);
    if (dialog.DoModal(configDB_) != IDOK)
        return;
    // Asks only if the dialog's choice differs from the current mode. Example: with IsNumeric 1
    // and allowNonNumeric true, true is compared with false, the question appears, and yes sets
    // IsNumeric to 0. Answering no adds no setup.
    if (dialog.allowNonNumeric != !configDB_->IsNumeric()) {
        if (!ask_setup_question(this, format(IDS_SWITCH_NUMERIC, {})))
            return;
        configDB_->IsNumeric() = dialog.allowNonNumeric ? 0 : 1;
    }
    QTreeWidgetItem* deviceItem = deviceItem_;
    if (configDB_->AddImagerSetup(deviceName_.c_str(), dialog.name.c_str(), nullptr, 0)) {
        // The new setup is shown but not selected, so the open page stays as it is.
        InsertTreeItem(deviceItem, dialog.name, KIND_SETUP, true);
        OnSetModified(1);
    } else {
        show_setup_error(this, format(IDS_ADD_SETUP_FAILED, {dialog.name.c_str()}));
    }
}

void CADeviceSetupWindow::OnDelete()
{
    QTreeWidgetItem* item = tree_->currentItem();
    const int kind = kind_of(item);
    const std::string name = Text(item);
    if (kind == KIND_DEVICE && (flags_ & SETUP_DELETE_DEVICE)) {
        if (ask_setup_question(this, format(IDS_CONFIRM_DELETE_DEVICE, {name.c_str()}))) {
            // The page works on this device and must be gone before the device is removed.
            DestroyPropertySelection();
            if (!configDB_->RemoveImageDevice(name.c_str())) {
                show_setup_error(this, format(IDS_REMOVE_DEVICE_FAILED, {}));
            } else {
                device_ = nullptr;
                // Deleting the current item makes the tree choose another and emit
                // currentItemChanged. That is muted, and the handler below is called once the item
                // is gone.
                reverting_ = true;
                delete item;
                reverting_ = false;
                OnSelchangedDeviceTree();
                OnSetModified(1);
            }
        }
    } else if (kind == KIND_SETUP && (flags_ & SETUP_DELETE_SETUP)) {
        if (ask_setup_question(this, format(IDS_CONFIRM_DELETE_SETUP, {name.c_str()}))) {
            const std::string device = Text(item->parent());
            DestroyPropertySelection();
            if (!configDB_->RemoveImagerSetup(device.c_str(), name.c_str())) {
                show_setup_error(this, format(IDS_REMOVE_SETUP_FAILED, {}));
            } else {
                // Muted as for a device; the call below then selects the setup that fits the
                // tree's new current item.
                reverting_ = true;
                delete item;
                reverting_ = false;
                OnSelchangedDeviceTree();
                OnSetModified(1);
            }
        }
    }
    if (tree_->topLevelItemCount() == 0) {
        categoryItem_ = deviceItem_ = setupItem_ = nullptr;
        kind_ = KIND_NONE;
        newSetup_->setEnabled(false);
        // When this came from a click on Delete, the button still counts as held, and the change
        // takes effect on release.
        delete_->RequestEnable(false);
    }
    ReturnFocusToTree();
}

// Called by the delegate when an edit is committed. The label changes only after the database has
// accepted the name; otherwise an error names both the old and the new one.
void CADeviceSetupWindow::OnEndlabeleditDeviceTree(QTreeWidgetItem* item, const QString& text)
{
    const int kind = kind_of(item);
    const std::string oldName = Text(item);
    std::string newName = text.toStdString();
    if (kind == KIND_DEVICE && (flags_ & SETUP_RENAME_DEVICE)) {
        if (newName == oldName)
            return;
        // Renaming onto another device would replace it: refused.
        if (!configDB_->FindDevice(newName.c_str()) &&
            configDB_->RenameImageDevice(oldName.c_str(), newName.c_str())) {
            item->setText(0, QString::fromStdString(newName));
            // The name kept for the current selection has to follow, since OnNewSetup finds the
            // device by it.
            if (item == deviceItem_)
                deviceName_ = newName;
        } else {
            show_setup_error(this, format(IDS_RENAME_DEVICE_FAILED, {oldName.c_str(), newName.c_str()}));
        }
    } else if (kind == KIND_SETUP && (flags_ & SETUP_RENAME_SETUP)) {
        const std::string device = Text(item->parent());
        const bool cleaned = CleanSetupName(newName, configDB_->IsNumeric());
        // Compared after cleaning, so an entry that cleans to the present name ends quietly
        // instead of being tried as a rename.
        if (cleaned && newName == oldName)
            return;
        if (cleaned && configDB_->RenameImagerSetup(device.c_str(), oldName.c_str(), newName.c_str())) {
            item->setText(0, QString::fromStdString(newName));
            if (item == setupItem_)
                setupName_ = newName;
            // Setups are kept sorted, so a renamed one may move; a renamed device keeps its place.
            item->parent()->sortChildren(0, Qt::AscendingOrder);
        } else {
            show_setup_error(this, format(IDS_RENAME_SETUP_FAILED, {oldName.c_str(), newName.c_str()}));
        }
    }
}

// Keeps the open or closed state in the device, from where LoadTreeFromConfig restores it. Items
// whose text is no device's name are ignored.
void CADeviceSetupWindow::OnItemexpandedDeviceTree(QTreeWidgetItem* item, bool expanded)
{
    if (CAImagerConfig* device = configDB_->FindDevice(Text(item).c_str()))
        device->expand = expanded ? 1 : 0;
}

void CADeviceSetupWindow::OnChangeFocusDeviceTree()
{
    // Reads selection and focus at the moment it runs, which for queued calls is after the focus
    // change is complete.
    const int kind = kind_of(tree_->currentItem());
    delete_->RequestEnable(tree_->hasFocus() && kind != KIND_NONE);
}

bool CADeviceSetupWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // After the event: a click on Delete is delivered before its enabling changes.
            QMetaObject::invokeMethod(this, [this] { OnChangeFocusDeviceTree(); }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            // The key works without the button being enabled. While a label is being edited, the
            // key goes to the editor instead and deletes text there.
            OnDelete();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CADeviceSetupWindow::OnApply()
{
    // The page stays open, so editing can go on after the values are stored.
    if (!SaveCurrentPropertySelection(false))
        return;
    UpdateColorModels(*configDB_);
    // The copy is taken after UpdateColorModels, so a later Cancel brings back its changes too.
    // Another Apply overwrites the copy.
    if (snapshot_)
        *snapshot_ = *configDB_;
    else
        snapshot_ = std::make_unique<CAPluginConfigDB>(*configDB_);
    OnSetModified(0);
}

void CADeviceSetupWindow::accept()
{
    if (!SaveCurrentPropertySelection(true))
        return;
    // Runs after the page has stored its values, so that they are included.
    UpdateColorModels(*configDB_);
    done(IDOK);
}

void CADeviceSetupWindow::reject()
{
    // The page goes first, because restoring the database may replace the device it is working on.
    DestroyPropertySelection();
    if (!snapshot_) {
        done(IDCANCEL);
        return;
    }
    *configDB_ = *snapshot_;
    // IDOK, because the caller has to keep what was applied: after Apply, another edit and Cancel,
    // only the later edit is lost.
    done(IDOK);
}

}  // namespace vq::harness
