/*
 * Shows and stores the options of a device's current setup, with model_ deciding what is offered
 * and which values are accepted. The constructor builds the controls, connects them and calls
 * OnInitDialog, which hides what the flags or the model do not offer. A change that affects other
 * controls goes through WriteAndShow, which stores all values, reloads them from the model and
 * marks the page modified. Other changes only mark the page and are stored by the next
 * UpdateProperties with a nonzero argument.
 */
#include "harness/setup/ui/options_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "harness/imager_config.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/page_controls.h"

namespace vq::harness {

namespace {

// The PSet spin: "auto" at 0, and a step to 0 or below tells the page first.
class PSetSpin : public QSpinBox {
public:
    // Runs before the value changes, so a handler that needs the new value must defer its work.
    // May be empty.
    std::function<void()> beforeZero;

    QString textFromValue(int value) const override { return value < 1 ? QStringLiteral("auto") : QString::number(value); }
    int valueFromText(const QString& text) const override { return text == "auto" ? 0 : text.toInt(); }
    QValidator::State validate(QString& text, int&) const override
    {
        // Beginnings of the word, such as "au", and an empty field are Intermediate, so the user
        // can go on typing. Without this the first letter would be rejected as not being a number.
        if (text == "auto" || QStringLiteral("auto").startsWith(text))
            return text == "auto" ? QValidator::Acceptable : QValidator::Intermediate;
        bool ok = false;
        text.toInt(&ok);
        return ok || text.isEmpty() ? QValidator::Acceptable : QValidator::Invalid;
    }
    void stepBy(int steps) override
    {
        // From 1, a step of -1 gives 0 and calls the hook; from 3 it gives 2 and does not. A step
        // down at 0 also calls it, though the value stays at 0.
        if (value() + steps <= 0 && beforeZero)
            beforeZero();
        QSpinBox::stepBy(steps);
    }
};

QSpinBox* spin(int id, int low, int high)
{
    // The given id belongs to the inner edit and the next one to the spin box itself: id 1200
    // would name the edit 1200 and the box 1201.
    auto* box = named(new QSpinBox, id + 1);
    box->setRange(low, high);
    named(box->findChild<QLineEdit*>(), id);
    return box;
}

void set_spin_text(QSpinBox* box, const std::string& text)
{
    // Keeps the box from reporting a value set by the page as a change.
    const QSignalBlocker block(box);
    if (text == "auto") {
        box->setValue(0);
        return;
    }
    // The text is put in the edit and then parsed by interpretText, which updates the box's value.
    // setText does not emit textEdited, so the page is not marked modified.
    box->findChild<QLineEdit*>()->setText(QString::fromStdString(text));
    box->interpretText();
}

}  // namespace

CADevPropertyPageSetup::CADevPropertyPageSetup(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                               QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent), setup_(device->CurrentSetup())
{
    setObjectName("CADevPropertyPageSetup");
    // Both pointers are dereferenced here, so the device must have a current setup.
    model_ = std::make_unique<OptionsPageModel>(*device_, *setup_, flags_);
    centreWidth_ = named(new QCheckBox("Center on Media Width"), IDC_OPT_CENTRE_WIDTH);
    centreLength_ = named(new QCheckBox("Center on Media Length"), IDC_OPT_CENTRE_LENGTH);
    imageNegate_ = named(new QCheckBox("Image Negate"), IDC_OPT_IMAGE_NEGATE);
    marginNegate_ = named(new QCheckBox("Margin Negate"), IDC_OPT_MARGIN_NEGATE);
    wrongRead_ = named(new QCheckBox("Wrong Read"), IDC_OPT_WRONG_READ);
    overrideJob_ = named(new QCheckBox("Override Job Resolution"), IDC_OPT_OVERRIDE_JOB);
    usePSet_ = named(new QCheckBox("Use Imager PSet"), IDC_OPT_USE_PSET);
    settingsOnly_ = named(new QCheckBox("Imager Settings only"), IDC_OPT_SETTINGS_ONLY);
    sizeAdjust_ = named(new QCheckBox("Size Adjust"), IDC_OPT_SIZE_ADJUST);
    rotation_ = named(new QComboBox, IDC_OPT_ROTATION);
    rotationLabel_ = named(new QLabel("Rotation:"), IDC_OPT_ROTATION_LABEL);
    copies_ = spin(IDC_OPT_COPIES, 0, 99);
    copiesLabel_ = named(new QLabel("Output Copies"), IDC_OPT_COPIES_LABEL);
    auto* psetSpin = new PSetSpin;
    psetSpin->setRange(0, 1999);
    pset_ = named(static_cast<QSpinBox*>(psetSpin), IDC_OPT_PSET_SPIN);
    named(pset_->findChild<QLineEdit*>(), IDC_OPT_PSET);
    psetLabel_ = named(new QLabel("Imager PSet"), IDC_OPT_PSET_LABEL);
    psetBox_ = named(new QGroupBox, IDC_OPT_PSET_BOX);
    sizeBox_ = named(new QGroupBox, IDC_OPT_SIZE_BOX);
    fast_ = spin(IDC_OPT_FAST_SCAN, -50, 50);
    slow_ = spin(IDC_OPT_SLOW_SCAN, -50, 50);
    fastLabel_ = named(new QLabel("Fastscan 0.1%"), IDC_OPT_FAST_LABEL);
    slowLabel_ = named(new QLabel("Slowscan 0.1%"), IDC_OPT_SLOW_LABEL);
    picture_ = named(new CABitmapPicture, IDC_OPT_PREVIEW);

    auto* psetGrid = new QGridLayout(psetBox_);
    psetGrid->addWidget(usePSet_, 0, 0, 1, 2);
    psetGrid->addWidget(settingsOnly_, 1, 0, 1, 2);
    psetGrid->addWidget(psetLabel_, 2, 0);
    psetGrid->addWidget(pset_, 2, 1);
    auto* sizeGrid = new QGridLayout(sizeBox_);
    sizeGrid->addWidget(sizeAdjust_, 0, 0, 1, 2);
    sizeGrid->addWidget(fastLabel_, 1, 0);
    sizeGrid->addWidget(fast_, 1, 1);
    sizeGrid->addWidget(slowLabel_, 2, 0);
    sizeGrid->addWidget(slow_, 2, 1);
    auto* grid = new QGridLayout(this);
    int row = 0;
    for (QWidget* check : {static_cast<QWidget*>(centreWidth_), static_cast<QWidget*>(centreLength_),
                           static_cast<QWidget*>(imageNegate_), static_cast<QWidget*>(marginNegate_),
                           static_cast<QWidget*>(wrongRead_), static_cast<QWidget*>(overrideJob_)})
        grid->addWidget(check, row++, 0, 1, 2);
    grid->addWidget(rotationLabel_, row, 0);
    grid->addWidget(rotation_, row++, 1);
    grid->addWidget(copiesLabel_, row, 0);
    grid->addWidget(copies_, row++, 1);
    grid->addWidget(picture_, 0, 2, 4, 1);
    grid->addWidget(psetBox_, 4, 2, 3, 1);
    grid->addWidget(sizeBox_, 7, 2, 3, 1);
    // Six check boxes, the rotation and the copies leave row at 8, so the stretch goes to row 11,
    // below the size box in rows 7 to 9.
    grid->setRowStretch(row + 3, 1);

    // These options change which controls are enabled or what the preview shows, so the page is
    // stored and repainted at once.
    for (QCheckBox* check : {wrongRead_, marginNegate_, usePSet_, sizeAdjust_, settingsOnly_})
        connect(check, &QCheckBox::clicked, this, [this] { WriteAndShow(); });
    connect(rotation_, &QComboBox::activated, this, [this] { WriteAndShow(); });
    connect(imageNegate_, &QCheckBox::clicked, this, [this](bool on) {
        // Margin negation follows image negation in both directions. setChecked does not emit
        // clicked, so the values are written only once.
        marginNegate_->setChecked(on);
        WriteAndShow();
    });
    // No other control or the preview depends on these three, so marking the page is enough.
    for (QCheckBox* check : {centreWidth_, centreLength_, overrideJob_})
        connect(check, &QCheckBox::clicked, this, [this] { NotifyModified(); });
    // textEdited comes only from typing, not from values set by code.
    for (QSpinBox* box : {copies_, pset_, fast_, slow_})
        connect(box->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    psetSpin->beforeZero = [this] {
        // Command 1125: handled once the spin has moved.
        QMetaObject::invokeMethod(this, [this] { WriteAndShow(); }, Qt::QueuedConnection);
    };
    OnInitDialog();
}

CADevPropertyPageSetup::~CADevPropertyPageSetup() = default;

void CADevPropertyPageSetup::OnInitDialog()
{
    imageNegate_->setVisible(flags_ & SETUP_IMAGE_NEGATE);
    wrongRead_->setVisible(flags_ & SETUP_WRONG_READ);
    const bool copies = flags_ & SETUP_OUTPUT_COPIES;
    copies_->setVisible(copies);
    copiesLabel_->setVisible(copies);
    settingsOnly_->setVisible(model_->OffersSettingsOnly());
    psetBox_->setVisible(model_->OffersPSets());
    sizeBox_->setVisible(model_->OffersSizeAdjust());
    // An empty list means that rotation is not offered, and hides both the list and its label.
    const std::vector<RotationEntry> rotations = model_->Rotations();
    rotation_->setVisible(!rotations.empty());
    rotationLabel_->setVisible(!rotations.empty());
    for (const RotationEntry& entry : rotations)
        rotation_->addItem(entry.text, entry.choice);
    // The rotation entries must exist by now, because ShowValues looks the current choice up among
    // them.
    ShowValues();
    SetReady();
}

void CADevPropertyPageSetup::ShowValues()
{
    // The ready state is held while the controls are filled and put back at the end; returning in
    // between would leave it held.
    const bool ready = HoldReady();
    const OptionsValues v = model_->Show();
    // A rotation that is not in the list gives index -1, which shows no selection.
    rotation_->setCurrentIndex(rotation_->findData(v.rotation));
    usePSet_->setChecked(v.usePSet);
    settingsOnly_->setChecked(v.settingsOnly);
    set_spin_text(pset_, v.pset);
    sizeAdjust_->setChecked(v.sizeAdjust);
    set_spin_text(fast_, v.fastScan);
    set_spin_text(slow_, v.slowScan);
    overrideJob_->setChecked(v.overrideJob);
    set_spin_text(copies_, v.copies);
    centreWidth_->setChecked(v.centreWidth);
    centreLength_->setChecked(v.centreLength);
    wrongRead_->setChecked(v.wrongRead);
    imageNegate_->setChecked(v.imageNegate);
    marginNegate_->setChecked(v.marginNegate);
    preview_ = OptionsPageModel::Preview(v.rotation, v.wrongRead, v.marginNegate, v.imageNegate);
    picture_->ShowBitmap(preview_);

    // The enabled states follow the values just shown. Margin Negate needs Image Negate, and the
    // PSet field needs Use Imager PSet.
    marginNegate_->setEnabled(v.imageNegate);
    settingsOnly_->setEnabled(v.usePSet && model_->OffersSettingsOnly());
    pset_->setEnabled(v.usePSet);
    psetLabel_->setEnabled(v.usePSet);
    sizeAdjust_->setEnabled(!v.settingsOnly);
    // Imager Settings only overrides the size adjustment: with both ticked, the scan fields keep
    // their values but are disabled.
    const bool scan = v.sizeAdjust && !v.settingsOnly;
    for (QWidget* w : {static_cast<QWidget*>(fast_), static_cast<QWidget*>(slow_), static_cast<QWidget*>(fastLabel_),
                       static_cast<QWidget*>(slowLabel_)})
        w->setEnabled(scan);
    RestoreReady(ready);
}

OptionsValues CADevPropertyPageSetup::ReadControls() const
{
    OptionsValues v;
    v.centreWidth = centreWidth_->isChecked();
    v.centreLength = centreLength_->isChecked();
    v.imageNegate = imageNegate_->isChecked();
    v.marginNegate = marginNegate_->isChecked();
    v.wrongRead = wrongRead_->isChecked();
    v.overrideJob = overrideJob_->isChecked();
    v.usePSet = usePSet_->isChecked();
    v.settingsOnly = settingsOnly_->isChecked();
    v.sizeAdjust = sizeAdjust_->isChecked();
    // The spin fields are passed on as text, the same form in which ShowValues receives them, so
    // "auto" need not be turned into a number here.
    v.copies = Text(copies_);
    v.pset = Text(pset_);
    v.fastScan = Text(fast_);
    v.slowScan = Text(slow_);
    // No selection is stored as -1, the counterpart of the failed lookup in ShowValues.
    v.rotation = rotation_->currentIndex() >= 0 ? rotation_->currentData().toInt() : -1;
    return v;
}

int CADevPropertyPageSetup::UpdateProperties(int save)
{
    if (!save) {
        ShowValues();
        return 1;
    }
    // Store returns 0 when it takes the values, otherwise a code that Refuse turns into this
    // method's result.
    const int refused = model_->Store(ReadControls());
    return refused ? Refuse(refused) : 1;
}

void CADevPropertyPageSetup::WriteAndShow()
{
    // On a zero result the controls are not reloaded, so the refused entry stays visible for
    // correction.
    if (!UpdateProperties(1))
        return;
    ShowValues();
    NotifyModified();
}

}  // namespace vq::harness
