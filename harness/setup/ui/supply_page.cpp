/*
 * Moves cassettes between a tree of loose ones and a tree of station slots, and edits the values
 * of the one cassette named in shown_. Leaving a cassette or focusing a tree first saves the
 * fields to the SupplyPageModel under shown_, then the newly chosen cassette is shown. If the
 * model refuses the values on a change of selection, the old selection is put back. The fields are
 * read in widthUnits_ and lengthUnits_, which follow the combos only after a save. While
 * reverting_ is set the selection handlers return at once, so code can rearrange the trees.
 */
#include "harness/setup/ui/supply_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>

#include "harness/harness_module.h"
#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/page_controls.h"

namespace vq::harness {

namespace {

const std::vector<std::string> kWidthUnits = {"Inches", "Millimeters"};
const std::vector<std::string> kLengthUnits = {"Feet", "Meters"};

// A null item gives kind -1 and so counts as no slot, which lets callers pass currentItem()
// unchecked.
bool is_slot(const QTreeWidgetItem* item)
{
    const int kind = item ? item->data(0, KIND_ROLE).toInt() : -1;
    return kind == ITEM_ROLL_SLOT || kind == ITEM_SHEET_SLOT;
}

}  // namespace

CADevPropertyCassette::CADevPropertyCassette(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                             QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent)
{
    setObjectName("CADevPropertyCassette");
    model_ = std::make_unique<SupplyPageModel>(*device_, *configDB_);
    cassettes_ = named(new QTreeWidget, IDC_SUP_CASSETTES);
    stations_ = named(new QTreeWidget, IDC_SUP_STATIONS);
    cassettes_->setHeaderLabel("Cassettes:");
    stations_->setHeaderLabel("Stations:");
    load_ = named(new QPushButton(">>"), IDC_SUP_LOAD);
    unload_ = named(new QPushButton("<<"), IDC_SUP_UNLOAD);
    mediaType_ = named(new QLineEdit, IDC_SUP_MEDIA_TYPE);
    width_ = named(new QLineEdit, IDC_SUP_WIDTH);
    widthUnitsCombo_ = named(new QComboBox, IDC_SUP_WIDTH_UNITS);
    length_ = named(new QLineEdit, IDC_SUP_LENGTH);
    thickness_ = named(new QLineEdit, IDC_SUP_THICKNESS);
    thicknessLabel_ = named(new QLabel("Thickness:"), IDC_SUP_THICKNESS_LABEL);
    rollLength_ = named(new QLineEdit, IDC_SUP_ROLL_LENGTH);
    rollLabel_ = named(new QLabel, IDC_SUP_ROLL_LABEL);
    lengthUnitsCombo_ = named(new QComboBox, IDC_SUP_LENGTH_UNITS);
    lengthUnitsLabel_ = named(new QLabel("Units:"), IDC_SUP_LENGTH_UNITS_LABEL);
    lengthLabel_ = named(new QLabel("Length:"), IDC_SUP_LENGTH_LABEL);
    warn_ = named(new QCheckBox("Warn at:"), IDC_SUP_WARN);
    warnSpin_ = named(new QSpinBox, IDC_SUP_WARN_SPIN);
    warnLength_ = named(new QLineEdit, IDC_SUP_WARN_LENGTH);
    cassetteTracking_ = named(new QCheckBox("Disable Cassette Tracking"), IDC_SUP_CASSETTE_TRACKING);
    mediaTracking_ = named(new QCheckBox("Disable Media Tracking"), IDC_SUP_MEDIA_TRACKING);
    // In a dialog, push buttons are auto-default, and Enter in one of the line edits could press
    // an arrow and move a cassette.
    for (QPushButton* button : {load_, unload_})
        button->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    // The trees span rows 0 to 3 with the arrows between them in rows 1 and 2; the fields start at
    // row 4.
    grid->addWidget(cassettes_, 0, 0, 4, 1);
    grid->addWidget(load_, 1, 1);
    grid->addWidget(unload_, 2, 1);
    grid->addWidget(stations_, 0, 2, 4, 1);
    int row = 4;
    grid->addWidget(new QLabel("Media type:"), row, 0);
    grid->addWidget(mediaType_, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Width:"), row, 0);
    grid->addWidget(width_, row, 1);
    grid->addWidget(widthUnitsCombo_, row++, 2);
    grid->addWidget(lengthLabel_, row, 0);
    grid->addWidget(length_, row++, 1);
    grid->addWidget(thicknessLabel_, row, 0);
    grid->addWidget(thickness_, row++, 1);
    grid->addWidget(rollLabel_, row, 0);
    grid->addWidget(rollLength_, row, 1);
    grid->addWidget(lengthUnitsLabel_, row, 2);
    grid->addWidget(lengthUnitsCombo_, row++, 3);
    grid->addWidget(warn_, row, 0);
    grid->addWidget(warnLength_, row, 1);
    grid->addWidget(warnSpin_, row++, 2);
    grid->addWidget(cassetteTracking_, row++, 0, 1, 3);
    grid->addWidget(mediaTracking_, row++, 0, 1, 3);

    connect(load_, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(unload_, &QPushButton::clicked, this, [this] { OnUnload(); });
    // A double click is a shortcut for the arrow, so it obeys the arrow's enabled state.
    connect(cassettes_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (load_->isEnabled())
            OnLoad();
    });
    // On a slot, a double click is left to the tree, which expands or collapses it; only a
    // cassette is unloaded.
    connect(stations_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (!is_slot(item) && unload_->isEnabled())
            OnUnload();
    });
    // This signal also comes when code changes the current item, which is why the handlers check
    // reverting_.
    connect(stations_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { OnStationChanged(current, previous); });
    connect(cassettes_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) { OnCassetteChanged(current, previous); });
    // Going back to a tree whose current item stays the same sends no currentItemChanged, so the
    // filter watches for the focus instead.
    cassettes_->installEventFilter(this);
    stations_->installEventFilter(this);
    // QComboBox sends activated for a choice by the user only, so setting a combo from code does
    // not come back into OnUnitsChosen.
    connect(widthUnitsCombo_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });
    connect(lengthUnitsCombo_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });
    connect(warn_, &QCheckBox::clicked, this, [this] {
        warnLength_->setEnabled(warn_->isChecked() && warn_->isEnabled());
        NotifyModified();
    });
    connect(mediaTracking_, &QCheckBox::clicked, this, [this] {
        ApplyTrackingRule();
        NotifyModified();
    });
    connect(cassetteTracking_, &QCheckBox::clicked, this, [this] { NotifyModified(); });
    // QLineEdit sends textEdited for typing but not for setText, so showing a cassette does not
    // mark the page modified.
    for (QLineEdit* edit : {length_, rollLength_, warnLength_, width_, mediaType_, thickness_})
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    // The connections must stand by now: OnInitDialog selects an item at its end and relies on the
    // selection handlers to fill the fields.
    OnInitDialog();
}

CADevPropertyCassette::~CADevPropertyCassette()
{
    // The trees are children of the page and are deleted by the QWidget base after this
    // destructor. Taking the filter off keeps their last events from reaching a page that is
    // partly gone.
    cassettes_->removeEventFilter(this);
    stations_->removeEventFilter(this);
}

// Sets the page up in a fixed order: checks and units, labels by device type, the tracking rule,
// the trees, and last the first selection.
void CADevPropertyCassette::OnInitDialog()
{
    mediaTracking_->setChecked(device_->disableMM != 0);
    cassetteTracking_->setChecked(device_->disableCM != 0);
    widthUnits_ = configDB_->GetMediaWidthUnits();
    lengthUnits_ = configDB_->GetMediaLengthUnits();
    FillCombo(widthUnitsCombo_, kWidthUnits, widthUnits_);
    FillCombo(lengthUnitsCombo_, kLengthUnits, lengthUnits_);
    // Roll-fed devices have no use for the thickness field. Among the others, plate setters alone
    // get it, and the length units combo is left without a choice, which OnUnitsChosen has to
    // allow for.
    if (device_->IsRollFed()) {
        thickness_->setEnabled(false);
        thicknessLabel_->setEnabled(false);
        rollLabel_->setText(QString::fromStdString(load_harness_string(28).value_or("Roll Length:")));
    } else {
        lengthLabel_->setEnabled(true);
        length_->setEnabled(true);
        const bool plates = device_->IsPlateSetter() != 0;
        thickness_->setEnabled(plates);
        thicknessLabel_->setEnabled(plates);
        lengthUnitsCombo_->setCurrentIndex(-1);
        rollLabel_->setText(QString::fromStdString(
            plates ? load_harness_string(29).value_or("Plate Count:") : load_harness_string(30).value_or("Sheet Count:")));
    }
    // Reads the tracking check and the device type, so it comes after the checks are set and has
    // the last word on the roll fields.
    ApplyTrackingRule();

    // Keeps the selection handlers quiet while the trees are filled and sorted.
    reverting_ = true;
    for (const std::string& name : model_->LooseCassettes())
        AddItem(cassettes_, nullptr, name, model_->FillKind(false));
    // This is the first loaded cassette in the order of Slots(), which need not be the top one
    // after sorting. Sorting moves the items without replacing them, so the pointer stays good.
    QTreeWidgetItem* firstLoaded = nullptr;
    for (const auto& [slot, cassette] : model_->Slots()) {
        QTreeWidgetItem* item = AddItem(stations_, nullptr, slot, model_->FillKind(true));
        if (!cassette.empty()) {
            QTreeWidgetItem* child = AddItem(stations_, item, cassette, model_->FillKind(false));
            item->setExpanded(true);
            if (!firstLoaded)
                firstLoaded = child;
        }
    }
    cassettes_->sortItems(0, Qt::AscendingOrder);
    stations_->sortItems(0, Qt::AscendingOrder);
    reverting_ = false;
    // With reverting_ off again, the selection runs through the handlers and shows the cassette. A
    // loaded cassette goes before a loose one; with neither, the fields stay empty.
    if (firstLoaded)
        stations_->setCurrentItem(firstLoaded);
    else if (cassettes_->topLevelItemCount() > 0)
        cassettes_->setCurrentItem(cassettes_->topLevelItem(0));
    warnSpin_->setRange(0, 500);
    // Until here eventFilter ignores focus changes, because it asks IsReady().
    SetReady();
}

// Creates an item owned by the given parent or, when that is null, by the tree. The kind stored
// under KIND_ROLE is what is_slot reads later.
QTreeWidgetItem* CADevPropertyCassette::AddItem(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& text,
                                                int kind)
{
    // Cassettes as media, slots as the places that take them; rolls round, sheets flat.
    static constexpr QStyle::StandardPixmap icons[] = {QStyle::SP_DriveCDIcon, QStyle::SP_FileIcon,
                                                      QStyle::SP_DirOpenIcon, QStyle::SP_DirIcon};
    auto* item = new QTreeWidgetItem({QString::fromStdString(text)});
    item->setData(0, KIND_ROLE, kind);
    // The kind is used directly as an index into icons, so the order of that table must match the
    // ITEM_ kinds; a kind outside the range gets no icon.
    if (kind >= ITEM_ROLL_CASSETTE && kind <= ITEM_SHEET_SLOT)
        item->setIcon(0, style()->standardIcon(icons[kind]));
    if (parent)
        parent->addChild(item);
    else
        tree->addTopLevelItem(item);
    return item;
}

// With media tracking disabled, the roll length and the warning mean nothing and are switched off.
// The warning fields also need their own check, and the length units a roll-fed device.
void CADevPropertyCassette::ApplyTrackingRule()
{
    const bool on = !mediaTracking_->isChecked();
    rollLabel_->setEnabled(on);
    rollLength_->setEnabled(on);
    warn_->setEnabled(on);
    warnLength_->setEnabled(on && warn_->isChecked());
    warnSpin_->setEnabled(on && warn_->isChecked());
    const bool units = on && device_->IsRollFed();
    lengthUnitsCombo_->setEnabled(units);
    lengthUnitsLabel_->setEnabled(units);
}

void CADevPropertyCassette::ShowCassette(const std::string& name)
{
    // Readiness is held while the fields are filled and then put back as it was, since this also
    // runs before SetReady.
    const bool ready = HoldReady();
    CassetteValues v;
    // A name the model cannot show clears the fields and shown_, and with shown_ empty
    // SaveCassette has nothing to write. Slots are shown in this way, with an empty name.
    if (model_->Show(name, widthUnits_, lengthUnits_, v)) {
        width_->setText(QString::fromStdString(v.width));
        length_->setText(QString::fromStdString(v.length));
        thickness_->setText(QString::fromStdString(v.thickness));
        rollLength_->setText(QString::fromStdString(v.rollLength));
        warnLength_->setText(QString::fromStdString(v.warnLength));
        mediaType_->setText(QString::fromStdString(v.mediaType));
        warn_->setChecked(v.warning);
        // The enabled state of warn_ carries the tracking rule, so a cassette with a warning does
        // not open the field while tracking is disabled.
        warnLength_->setEnabled(v.warning && warn_->isEnabled());
        shown_ = name;
    } else {
        for (QLineEdit* edit : {mediaType_, width_, length_, thickness_, rollLength_})
            edit->clear();
        shown_.clear();
    }
    RestoreReady(ready);
}

// The texts are passed on as typed; it is for Save in the model to convert them or refuse.
CassetteValues CADevPropertyCassette::ReadControls() const
{
    CassetteValues v;
    v.rollLength = rollLength_->text().toStdString();
    v.width = width_->text().toStdString();
    v.warnLength = warnLength_->text().toStdString();
    v.mediaType = mediaType_->text().toStdString();
    v.length = length_->text().toStdString();
    v.thickness = thickness_->text().toStdString();
    v.warning = warn_->isChecked();
    return v;
}

// Writes the fields back to the cassette in shown_, whichever item is selected now. Returns 1 when
// nothing is shown or the model accepts; callers take 0 as a refusal and keep or restore the old
// state.
int CADevPropertyCassette::SaveCassette()
{
    if (shown_.empty())
        return 1;
    // The units come from the members, not the combos, because a combo may already show a new
    // choice while the texts are still in the old unit.
    const int refused = model_->Save(shown_, ReadControls(), widthUnits_, lengthUnits_, mediaTracking_->isChecked(),
                                     cassetteTracking_->isChecked());
    return refused ? Refuse(refused) : 1;
}

int CADevPropertyCassette::UpdateProperties(int save)
{
    if (save)
        return SaveCassette();
    ShowCassette(shown_);
    return 1;
}

// One arrow at most is enabled. Loading needs a current item in both trees, and OnLoad checks
// further that the station item is a slot.
void CADevPropertyCassette::SetArrows(bool forLoading)
{
    if (forLoading) {
        load_->setEnabled(cassettes_->currentItem() && stations_->currentItem());
        unload_->setEnabled(false);
    } else {
        load_->setEnabled(false);
        unload_->setEnabled(stations_->currentItem() != nullptr);
    }
}

void CADevPropertyCassette::OnLoad()
{
    QTreeWidgetItem* slot = stations_->currentItem();
    QTreeWidgetItem* cassette = cassettes_->currentItem();
    if (!is_slot(slot) || !cassette)
        return;
    // The name is copied out first, as the item is deleted and a new one made in the other tree.
    const std::string name = Text(cassette);
    reverting_ = true;
    delete cassette;
    QTreeWidgetItem* moved = AddItem(stations_, slot, name, model_->MovedKind());
    slot->setExpanded(true);
    reverting_ = false;
    // Set with reverting_ off, so that OnStationChanged shows the moved cassette. The item left
    // behind is a slot, so nothing is saved on the way.
    stations_->setCurrentItem(moved);
    model_->Load(Text(slot), name);
    SetArrows(false);
    NotifyModified();
}

// Works from either selection: a selected slot gives up its first child, a selected cassette is
// taken from its parent. An empty slot ends the call with nothing changed.
void CADevPropertyCassette::OnUnload()
{
    QTreeWidgetItem* selected = stations_->currentItem();
    if (!selected)
        return;
    QTreeWidgetItem* slot = is_slot(selected) ? selected : selected->parent();
    QTreeWidgetItem* cassette = is_slot(selected) ? selected->child(0) : selected;
    if (!slot || !cassette)
        return;
    const std::string name = Text(cassette);
    reverting_ = true;
    // The slot becomes current before its cassette is deleted, so the selection does not jump to
    // some other item.
    stations_->setCurrentItem(slot);
    delete cassette;
    QTreeWidgetItem* moved = AddItem(cassettes_, nullptr, name, model_->MovedKind());
    reverting_ = false;
    // Runs OnCassetteChanged, which saves the fields still on show if another loose cassette was
    // current, and then shows the moved one.
    cassettes_->setCurrentItem(moved);
    stations_->setCurrentItem(slot);
    model_->Unload(Text(slot));
    SetArrows(true);
    NotifyModified();
}

void CADevPropertyCassette::OnStationChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (reverting_)
        return;
    // Only a cassette has values to save. On a refusal the selection goes back to it, under
    // reverting_ so that the step back does not start another save.
    if (previous && !is_slot(previous) && !SaveCassette()) {
        reverting_ = true;
        stations_->setCurrentItem(previous);
        reverting_ = false;
        return;
    }
    if (current && !is_slot(current)) {
        ShowCassette(Text(current));
        SetArrows(false);
    } else if (current) {
        // A slot has no values of its own, so the fields are cleared. An empty slot can be loaded,
        // a filled one unloaded.
        ShowCassette("");
        SetArrows(current->childCount() == 0);
    }
}

// Leaves the arrows alone; they turn to loading when the cassette tree gets the focus.
void CADevPropertyCassette::OnCassetteChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (reverting_)
        return;
    if (previous && !SaveCassette()) {
        reverting_ = true;
        cassettes_->setCurrentItem(previous);
        reverting_ = false;
        return;
    }
    ShowCassette(Text(current));
}

bool CADevPropertyCassette::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && IsReady() && (watched == cassettes_ || watched == stations_)) {
        // Saving must come before the fields change hands, as they may still belong to a cassette
        // of the other tree.
        SaveCassette();
        auto* tree = static_cast<QTreeWidget*>(watched);
        QTreeWidgetItem* item = tree->currentItem();
        // The fields are reloaded only if the tree's current item is not the one on show; for a
        // slot they are cleared.
        if (Text(item) != shown_)
            ShowCassette(is_slot(item) ? std::string() : Text(item));
        if (tree == cassettes_)
            SetArrows(true);
    }
    // The event is passed on, so the tree still handles its focus as usual.
    return CADevPropertyPage::eventFilter(watched, event);
}

// Saves under the old units before taking the new ones: 24 typed under Inches is stored as 24
// inches, and then shown again in Millimeters. In the other order it would be read as 24
// millimeters. A refusal puts both combos back.
void CADevPropertyCassette::OnUnitsChosen()
{
    // The values as typed are in the units shown before the choice.
    if (!SaveCassette()) {
        SelectText(widthUnitsCombo_, widthUnits_);
        SelectText(lengthUnitsCombo_, lengthUnits_);
        return;
    }
    widthUnits_ = Text(widthUnitsCombo_);
    // Without a choice, as on devices that are not roll-fed, the index is -1 and the stored length
    // units must stay rather than become an empty text.
    if (lengthUnitsCombo_->currentIndex() >= 0)
        lengthUnits_ = Text(lengthUnitsCombo_);
    ShowCassette(shown_);
    NotifyModified();
}

}  // namespace vq::harness
