/*
 * Shows a setup's punch stations and punch number and passes edits to the page model, which
 * decides what is valid and which group is usable. ShowValues copies the model's values into the
 * controls and ReadControls gathers them for Store. Distances are plain text, so units_ remembers
 * which units that text is in, apart from what the units combo shows. Handlers listen to signals
 * that operator actions raise, and the ready flag holds notices back while values are being shown.
 */
#include "harness/setup/ui/punch_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "harness/imager_config.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/page_controls.h"

namespace vq::harness {

namespace {

const std::vector<std::string> kStations = {"Off", "A", "B", "C"};
// The chosen word itself is stored in the setup's punchUnits, so changing an entry here changes
// what is stored.
const std::vector<std::string> kPunchUnits = {"Inches", "Centimeters", RESOLUTION_UNITS};

}  // namespace

// The device must have a current setup, since the model is built from a reference to it. The page
// keeps that setup for its lifetime, whichever one the device makes current later.
CADevPropertyPunch::CADevPropertyPunch(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                       QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent), setup_(device->CurrentSetup())
{
    model_ = std::make_unique<PunchPageModel>(*device_, *setup_);
    enable_ = named(new QCheckBox("Punch Enable"), IDC_PUNCH_ENABLE);
    auto* numberBox = named(new QGroupBox, IDC_PUNCH_NUMBER_BOX);
    defaultPunch_ = named(new QCheckBox("Default Punch"), IDC_PUNCH_DEFAULT);
    auto* numberLabel = named(new QLabel("Punch Num:"), IDC_PUNCH_NUMBER_LABEL);
    number_ = named(new QSpinBox, IDC_PUNCH_NUMBER_SPIN);
    number_->setRange(0, 24);
    // The id goes on the inner line edit rather than the spin box, so a lookup by it gives a
    // control whose text Refuse can select.
    named(number_->findChild<QLineEdit*>(), IDC_PUNCH_NUMBER);
    auto* numberGrid = new QGridLayout(numberBox);
    numberGrid->addWidget(defaultPunch_, 0, 0, 1, 2);
    numberGrid->addWidget(numberLabel, 1, 0);
    numberGrid->addWidget(number_, 1, 1);
    // The order matters: ApplyEnabling reaches the label as element 2.
    numberGroup_ = {numberBox, defaultPunch_, numberLabel, number_};

    auto* stationBox = named(new QGroupBox, IDC_PUNCH_STATION_BOX);
    auto* stationGrid = new QGridLayout(stationBox);
    QLabel* headings[3] = {named(new QLabel("Station"), 1085), named(new QLabel("Distance"), 1086),
                           named(new QLabel("Relative to:"), 1087)};
    stationGroup_ = {stationBox};
    for (int i = 0; i < 3; ++i) {
        stationGrid->addWidget(headings[i], 0, i + 1);
        stationGroup_.push_back(headings[i]);
    }
    static constexpr int rowIds[3] = {1088, 1090, 1092};
    static constexpr int stationIds[3] = {IDC_PUNCH_STATION1, IDC_PUNCH_STATION2, IDC_PUNCH_STATION3};
    static constexpr int distanceIds[3] = {IDC_PUNCH_DISTANCE1, IDC_PUNCH_DISTANCE2, IDC_PUNCH_DISTANCE3};
    static constexpr int relativeIds[3] = {1089, 1091, 1093};
    static constexpr const char* relatives[3] = {"Top of Film", "Image Bottom", "Top of Film"};
    // Row i + 1 holds punch i + 1, because row 0 carries the headings. The first and third
    // distances are labelled from the top of the film, the second from the bottom of the image.
    for (int i = 0; i < 3; ++i) {
        auto* label = named(new QLabel(QString("Punch %1").arg(i + 1)), rowIds[i]);
        stations_[i] = named(new QComboBox, stationIds[i]);
        FillCombo(stations_[i], kStations, "");
        distances_[i] = named(new QLineEdit, distanceIds[i]);
        auto* relative = named(new QLabel(relatives[i]), relativeIds[i]);
        stationGrid->addWidget(label, i + 1, 0);
        stationGrid->addWidget(stations_[i], i + 1, 1);
        stationGrid->addWidget(distances_[i], i + 1, 2);
        stationGrid->addWidget(relative, i + 1, 3);
        stationGroup_.insert(stationGroup_.end(), {label, stations_[i], distances_[i], relative});
    }
    auto* unitsLabel = named(new QLabel("Units:"), 1094);
    unitsCombo_ = named(new QComboBox, IDC_PUNCH_UNITS);
    FillCombo(unitsCombo_, kPunchUnits, "");
    stationGrid->addWidget(unitsLabel, 4, 0);
    stationGrid->addWidget(unitsCombo_, 4, 1);
    stationGroup_.insert(stationGroup_.end(), {unitsLabel, unitsCombo_});

    auto* grid = new QGridLayout(this);
    grid->addWidget(enable_, 0, 0);
    grid->addWidget(numberBox, 1, 0);
    grid->addWidget(stationBox, 2, 0);
    grid->setRowStretch(3, 1);

    // clicked comes from the operator and not from setChecked, so ShowValues does not set off
    // these handlers.
    connect(enable_, &QCheckBox::clicked, this, [this] {
        ApplyEnabling();
        NotifyModified();
    });
    connect(defaultPunch_, &QCheckBox::clicked, this, [this] {
        ApplyEnabling();
        NotifyModified();
    });
    connect(unitsCombo_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });
    for (QComboBox* station : stations_)
        connect(station, &QComboBox::activated, this, [this] { NotifyModified(); });
    // textEdited, unlike textChanged, stays silent when setText fills the field.
    for (QLineEdit* edit : distances_)
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    connect(number_->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] { NotifyModified(); });

    // The values come first because ApplyEnabling reads the two check boxes. SetReady is last, so
    // building the page announces no change.
    ShowValues(model_->Show());
    ApplyEnabling();
    SetReady();
}

CADevPropertyPunch::~CADevPropertyPunch() = default;

void CADevPropertyPunch::ShowValues(const PunchValues& v)
{
    // The former state is kept and put back rather than set to true: during construction it is
    // false and must stay so until SetReady.
    const bool ready = HoldReady();
    units_ = v.units;
    SelectText(unitsCombo_, v.units);
    defaultPunch_->setChecked(v.defaultPunch);
    number_->findChild<QLineEdit*>()->setText(QString::fromStdString(v.number));
    // Has the spin box parse the text just placed in its editor, so that its value follows.
    number_->interpretText();
    enable_->setChecked(v.enable);
    for (int i = 0; i < 3; ++i) {
        SelectText(stations_[i], v.stations[i]);
        distances_[i]->setText(QString::fromStdString(v.distances[i]));
    }
    RestoreReady(ready);
}

PunchValues CADevPropertyPunch::ReadControls() const
{
    PunchValues v;
    // Reports the units of the typed text, not the combo's choice. After a switch from Inches to
    // Centimeters the combo already says Centimeters while a typed "2" still means inches.
    v.units = units_;
    v.defaultPunch = defaultPunch_->isChecked();
    v.number = number_->findChild<QLineEdit*>()->text().toStdString();
    v.enable = enable_->isChecked();
    // If the model shows a station "D", which is not among the entries, the combo's index is -1
    // and the setup's own field for that row is used.
    for (int i = 0; i < 3; ++i) {
        // An unlisted stored station stays as it was.
        v.stations[i] = stations_[i]->currentIndex() >= 0 ? Text(stations_[i])
                        : i == 0                          ? setup_->punchStn1
                        : i == 1                          ? setup_->punchStn2
                                                          : setup_->punchStn3;
        v.distances[i] = distances_[i]->text().toStdString();
    }
    return v;
}

void CADevPropertyPunch::ApplyEnabling()
{
    const PunchEnabling e = model_->Enabling(enable_->isChecked());
    enable_->setEnabled(e.enable);
    for (QWidget* w : stationGroup_)
        w->setEnabled(e.stations);
    for (QWidget* w : numberGroup_)
        w->setEnabled(e.number);
    // Runs after the loop, which has just enabled the whole group; with the default punch ticked,
    // the number and its label are switched off again.
    if (e.number) {
        number_->setEnabled(!defaultPunch_->isChecked());
        numberGroup_[2]->setEnabled(!defaultPunch_->isChecked());
    }
}

int CADevPropertyPunch::UpdateProperties(int save)
{
    if (!save) {
        ShowValues(model_->Show());
        return 1;
    }
    // Store gives 0 when it accepts the values, otherwise the id of the control to refuse.
    const int refused = model_->Store(ReadControls());
    return refused ? Refuse(refused) : 1;
}

void CADevPropertyPunch::OnUnitsChosen()
{
    // The distances as typed are in the units shown before the choice.
    if (!UpdateProperties(1)) {
        // The distances still stand in the old units, so the combo goes back to them.
        SelectText(unitsCombo_, units_);
        return;
    }
    // Set only after the store has gone through, so that the distances are taken in the old units
    // first; ShowValues then fetches them again and updates units_.
    setup_->punchUnits = Text(unitsCombo_);
    ShowValues(model_->Show());
    NotifyModified();
}

}  // namespace vq::harness
