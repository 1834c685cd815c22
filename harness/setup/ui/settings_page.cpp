/*
 * Shows a setup's resolutions, exposure, cassette, media and margins, and writes operator changes
 * back through the page model. Most edits only announce a change, but choosing a resolution,
 * cassette or units stores the whole page at once and shows it again, since the model may then
 * give other values. A resolution field is also checked and stored when it loses focus, which the
 * event filter detects. While ShowValues runs, the ready flag is down, which silences both the
 * notices and that filter. The units belong to the configuration database, not to the setup.
 */
#include "harness/setup/ui/settings_page.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "harness/plugin_config_db.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/page_controls.h"

namespace vq::harness {

namespace {

// The chosen word goes to the database as it stands, and its stored string is matched against
// these entries.
const std::vector<std::string> kSetupUnits = {"Inches", "Centimeters", "Millimeters", "Picas", "Points"};

}  // namespace

CADevPropertySetup::CADevPropertySetup(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                       QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent), setup_(device->CurrentSetup())
{
    setObjectName("CADevPropertySetup");
    // All three are dereferenced, so the page needs a device with a current setup and a database.
    model_ = std::make_unique<SettingsPageModel>(*device_, *setup_, *configDB_);
    auto* grid = new QGridLayout(this);
    exposure_ = named(new QLineEdit, IDC_SET_EXPOSURE);
    // Limits typing to digits; the empty text also matches. setText is not held to a validator, so
    // the model can show other text.
    exposure_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), exposure_));
    exposureLabel_ = named(new QLabel("Exposure:"), IDC_SET_EXPOSURE_LABEL);
    xres_ = named(new QComboBox, IDC_SET_XRES);
    yres_ = named(new QComboBox, IDC_SET_YRES);
    xres_->setEditable(true);
    yres_->setEditable(true);
    // Typed resolutions must not become list entries when Return is pressed.
    xres_->setInsertPolicy(QComboBox::NoInsert);
    yres_->setInsertPolicy(QComboBox::NoInsert);
    cassette_ = named(new QComboBox, IDC_SET_CASSETTE);
    mediaWidth_ = named(new QLabel, IDC_SET_MEDIA_WIDTH);
    mediaLength_ = named(new QLabel, IDC_SET_MEDIA_LENGTH);
    customWidth_ = named(new QLineEdit, IDC_SET_CUSTOM_WIDTH);
    customLength_ = named(new QLineEdit, IDC_SET_CUSTOM_LENGTH);
    deviceWidth_ = named(new QLabel, IDC_SET_DEVICE_WIDTH);
    deviceLength_ = named(new QLabel, IDC_SET_DEVICE_LENGTH);
    mediaType_ = named(new QLabel, IDC_SET_MEDIA_TYPE);
    units_ = named(new QComboBox, IDC_SET_UNITS);
    picture_ = named(new CABitmapPicture, IDC_SET_PICTURE);
    static constexpr int marginIds[4] = {IDC_SET_TOP, IDC_SET_BOTTOM, IDC_SET_LEFT, IDC_SET_RIGHT};
    static constexpr int labelIds[4] = {IDC_SET_TOP_LABEL, IDC_SET_BOTTOM_LABEL, IDC_SET_LEFT_LABEL,
                                        IDC_SET_RIGHT_LABEL};
    static constexpr const char* labelTexts[4] = {"Top (TM):", "Bottom (BM):", "Left (LM):", "Right (RM):"};
    for (int i = 0; i < 4; ++i) {
        margins_[i] = named(new QLineEdit, marginIds[i]);
        marginLabels_[i] = named(new QLabel(labelTexts[i]), labelIds[i]);
    }

    int row = 0;
    grid->addWidget(new QLabel("Resolution:"), row, 0);
    grid->addWidget(xres_, row, 1);
    grid->addWidget(new QLabel("x"), row, 2);
    grid->addWidget(yres_, row, 3);
    grid->addWidget(picture_, row, 4, 3, 1);
    ++row;
    grid->addWidget(exposureLabel_, row, 0);
    grid->addWidget(exposure_, row, 1);
    grid->addWidget(new QLabel("Units:"), row, 2);
    grid->addWidget(units_, row, 3);
    ++row;
    grid->addWidget(named(new QLabel("Cassette:"), 1095), row, 0);
    grid->addWidget(cassette_, row, 1);
    grid->addWidget(mediaType_, row, 2, 1, 2);
    ++row;
    grid->addWidget(new QLabel("Media:"), row, 0);
    // The label and the edit field share one cell, here and for the length; ShowValues makes just
    // one of each pair visible.
    grid->addWidget(mediaWidth_, row, 1);
    grid->addWidget(customWidth_, row, 1);
    grid->addWidget(mediaLength_, row, 3);
    grid->addWidget(customLength_, row, 3);
    ++row;
    grid->addWidget(new QLabel("Device:"), row, 0);
    grid->addWidget(deviceWidth_, row, 1);
    grid->addWidget(deviceLength_, row, 3);
    for (int i = 0; i < 4; ++i) {
        // Two margins to a line: with row at 4, i = 1 gives row 5, columns 2 and 3, and i = 2
        // gives row 6, columns 0 and 1.
        grid->addWidget(marginLabels_[i], row + 1 + i / 2, (i % 2) * 2);
        grid->addWidget(margins_[i], row + 1 + i / 2, (i % 2) * 2 + 1);
    }
    grid->setRowStretch(row + 3, 1);

    connect(xres_, &QComboBox::activated, this, [this] { OnResolutionChosen(true); });
    connect(yres_, &QComboBox::activated, this, [this] { OnResolutionChosen(false); });
    for (QComboBox* combo : {xres_, yres_}) {
        // Both the combo and its line edit are watched, so the loss of focus is noticed on either.
        combo->installEventFilter(this);
        combo->lineEdit()->installEventFilter(this);
    }
    connect(cassette_, &QComboBox::activated, this, [this] { OnCassetteChosen(); });
    connect(units_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });
    for (QLineEdit* edit : {exposure_, customWidth_, customLength_, margins_[0], margins_[1], margins_[2], margins_[3],
                            xres_->lineEdit(), yres_->lineEdit()})
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    OnInitDialog();
}

CADevPropertySetup::~CADevPropertySetup()
{
    // Once the filters are gone, no focus change during the rest of the destruction can reach
    // OnResolutionLeft, which needs the model.
    for (QComboBox* combo : {xres_, yres_}) {
        combo->removeEventFilter(this);
        combo->lineEdit()->removeEventFilter(this);
    }
}

void CADevPropertySetup::OnInitDialog()
{
    // The lists are filled before ShowValues, because SelectText can select only entries that
    // already exist.
    FillCombo(units_, kSetupUnits, configDB_->GetUnitsString());
    FillCombo(xres_, model_->XResolutions());
    FillCombo(yres_, model_->YResolutions());
    FillCombo(cassette_, model_->Cassettes());
    ShowValues();
    // The picture depends on the device alone, so it is set once here and not in ShowValues.
    picture_->ShowBitmap(SettingsPageModel::DevicePicture(device_->Capabilities().kindWord));
    SetReady();
}

void CADevPropertySetup::ShowValues()
{
    // Disabling or hiding a focused control makes it lose focus. With the ready flag down,
    // eventFilter ignores that; otherwise it would store half-shown values and come back here.
    const bool ready = HoldReady();
    const SettingsView view = model_->Show();
    exposure_->setText(QString::fromStdString(view.values.exposure));
    // These point into view, which must outlive the loop. The order is that of margins_.
    const std::string* margins[4] = {&view.values.top, &view.values.bottom, &view.values.left, &view.values.right};
    for (int i = 0; i < 4; ++i)
        margins_[i]->setText(QString::fromStdString(*margins[i]));
    deviceWidth_->setText(QString::fromStdString(view.deviceWidth));
    deviceLength_->setText(QString::fromStdString(view.deviceLength));
    SelectText(cassette_, view.values.cassette);
    mediaWidth_->setVisible(!view.custom);
    mediaLength_->setVisible(!view.custom);
    customWidth_->setVisible(view.custom);
    customLength_->setVisible(view.custom);
    mediaWidth_->setText(QString::fromStdString(view.mediaWidth));
    mediaLength_->setText(QString::fromStdString(view.mediaLength));
    customWidth_->setText(QString::fromStdString(view.values.customWidth));
    customLength_->setText(QString::fromStdString(view.values.customLength));
    mediaType_->setText(QString::fromStdString(view.mediaType));
    SelectText(xres_, view.values.xres);
    SelectText(yres_, view.values.yres);
    exposure_->setEnabled(view.exposureEditable);
    exposureLabel_->setEnabled(view.exposureEditable);
    xres_->setEnabled(view.valid);
    yres_->setEnabled(view.valid);
    for (int i = 0; i < 4; ++i) {
        // Indexes 0 and 1 are top and bottom, 2 and 3 left and right. The label of a hidden margin
        // stays in place, greyed.
        const bool hidden = i < 2 ? view.hideTopBottom : view.hideLeftRight;
        margins_[i]->setEnabled(view.valid);
        margins_[i]->setVisible(!hidden);
        marginLabels_[i]->setEnabled(!hidden);
    }
    RestoreReady(ready);
}

// Hidden fields are read too and give back what ShowValues last put there. The units are left out,
// as OnUnitsChosen writes them to the database.
SettingsValues CADevPropertySetup::ReadControls() const
{
    SettingsValues v;
    v.exposure = exposure_->text().toStdString();
    v.top = margins_[0]->text().toStdString();
    v.bottom = margins_[1]->text().toStdString();
    v.left = margins_[2]->text().toStdString();
    v.right = margins_[3]->text().toStdString();
    v.xres = Text(xres_);
    v.yres = Text(yres_);
    // With no entry selected the model gets an empty cassette name.
    v.cassette = cassette_->currentIndex() >= 0 ? Text(cassette_) : std::string();
    v.customWidth = customWidth_->text().toStdString();
    v.customLength = customLength_->text().toStdString();
    return v;
}

int CADevPropertySetup::UpdateProperties(int save)
{
    if (!save) {
        ShowValues();
        return 1;
    }
    // Store gives 0 on success or a control id: if it returns IDC_SET_TOP, Refuse puts the focus
    // on the top margin and the result is 0.
    const int refused = model_->Store(ReadControls());
    return refused ? Refuse(refused) : 1;
}

void CADevPropertySetup::OnResolutionChosen(bool horizontal)
{
    // A horizontal choice is always copied to the vertical field: picking 300 across shows 300
    // down. A vertical choice is copied back only when the model links the two.
    if (horizontal || model_->Linked())
        SelectText(horizontal ? yres_ : xres_, Text(horizontal ? xres_ : yres_));
    if (UpdateProperties(1))
        ShowValues();
    NotifyModified();
}

void CADevPropertySetup::OnResolutionLeft(bool horizontal)
{
    QComboBox* combo = horizontal ? xres_ : yres_;
    // Typed text is checked against the list for its own direction, and the result replaces it
    // before anything is stored. No notice is sent here, since typing has already sent one.
    const std::string text = SettingsPageModel::CheckResolution(Text(combo), model_->ResolutionList(horizontal));
    SelectText(combo, text);
    if (model_->Linked())
        SelectText(horizontal ? yres_ : xres_, text);
    if (UpdateProperties(1))
        ShowValues();
}

void CADevPropertySetup::OnCassetteChosen()
{
    // A refused value stops here: the page keeps what was typed and no change is announced.
    if (UpdateProperties(1)) {
        ShowValues();
        NotifyModified();
    }
}

void CADevPropertySetup::OnUnitsChosen()
{
    if (!UpdateProperties(1))
        return;
    // Switched after the store, so the database still holds the previous units while Store takes
    // the typed sizes; ShowValues then runs with the new ones.
    configDB_->SetUnitsString(Text(units_));
    ShowValues();
    NotifyModified();
}

bool CADevPropertySetup::eventFilter(QObject* watched, QEvent* event)
{
    // Any loss of focus counts, a switch to another window included, but not before the page is
    // ready or while it shows values.
    if (event->type() == QEvent::FocusOut && IsReady()) {
        if (watched == xres_ || watched == xres_->lineEdit())
            OnResolutionLeft(true);
        else if (watched == yres_ || watched == yres_->lineEdit())
            OnResolutionLeft(false);
    }
    // The event is passed on, so the controls still handle their own loss of focus.
    return CADevPropertyPage::eventFilter(watched, event);
}

}  // namespace vq::harness
