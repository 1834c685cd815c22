/*
 * Edits how a device feeds and cuts its media, with TakeupPageModel doing the conversion to and
 * from text. ShowValues fills the controls from the model and ReadControls collects them for
 * Store, which may refuse them. The constructor fills the page once, and after that the signals of
 * the controls report changes and switch dependent fields. The unit in use is kept by the model,
 * and it changes only after the values typed in the old unit have been stored.
 */
#include "harness/setup/ui/takeup_page.h"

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

const std::vector<std::string> kTakeupUnits = {"Inches", "Centimeters", "Millimeters", "Feet", "Meters"};

// Makes a spin box with two ids: id itself goes to the line edit that QSpinBox holds inside, and
// id + 1 to the box. Callers therefore have to keep the next id free.
QSpinBox* spin(int id, int high)
{
    auto* box = named(new QSpinBox, id + 1);
    box->setRange(0, high);
    named(box->findChild<QLineEdit*>(), id);
    return box;
}

}  // namespace

CADevPropertyMedia::CADevPropertyMedia(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                       QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent)
{
    setObjectName("CADevPropertyMedia");
    model_ = std::make_unique<TakeupPageModel>(*device_, *configDB_);
    afterJob_ = named(new QCheckBox("After job:"), IDC_TAKE_AFTER_JOB);
    afterPages_ = named(new QCheckBox("After pages:"), IDC_TAKE_AFTER_PAGES);
    maxCut_ = named(new QCheckBox("Max. before cut:"), IDC_TAKE_MAX_CUT);
    minCut_ = named(new QCheckBox("Min. before cut:"), IDC_TAKE_MIN_CUT);
    olp_ = named(new QCheckBox("Online Processor (no disable-after-cut)"), IDC_TAKE_OLP);
    betweenJobs_ = named(new QCheckBox("Between jobs:"), IDC_TAKE_BETWEEN_JOBS);
    betweenPages_ = named(new QCheckBox("Between pages:"), IDC_TAKE_BETWEEN_PAGES);
    maxLength_ = named(new QLineEdit, IDC_TAKE_MAX_LENGTH);
    minLength_ = named(new QLineEdit, IDC_TAKE_MIN_LENGTH);
    jobFeed_ = named(new QLineEdit, IDC_TAKE_JOB_FEED);
    pageFeed_ = named(new QLineEdit, IDC_TAKE_PAGE_FEED);
    cutAdjust_ = named(new QLineEdit, IDC_TAKE_CUT_ADJUST);
    feedAdjust_ = named(new QLineEdit, IDC_TAKE_FEED_ADJUST);
    pageCount_ = spin(IDC_TAKE_PAGE_COUNT, 99);
    feedWait_ = spin(IDC_TAKE_FEED_WAIT, 120);
    units_ = named(new QComboBox, IDC_TAKE_UNITS);
    auto* cutAdjustLabel = named(new QLabel("Adjust per cut"), 1100);
    auto* feedAdjustLabel = named(new QLabel("Adjust per feed:"), 1099);

    auto* feed = named(new QGroupBox(" Feed "), 1101);
    auto* feedGrid = new QGridLayout(feed);
    feedGrid->addWidget(betweenPages_, 0, 0);
    feedGrid->addWidget(pageFeed_, 0, 1);
    feedGrid->addWidget(betweenJobs_, 1, 0);
    feedGrid->addWidget(jobFeed_, 1, 1);
    feedGrid->addWidget(feedAdjustLabel, 2, 0);
    feedGrid->addWidget(feedAdjust_, 2, 1);
    feedGrid->addWidget(new QLabel("Wait (s):"), 3, 0);
    feedGrid->addWidget(feedWait_, 3, 1);
    auto* cut = named(new QGroupBox(" Cut "), 1102);
    auto* cutGrid = new QGridLayout(cut);
    cutGrid->addWidget(afterJob_, 0, 0);
    cutGrid->addWidget(afterPages_, 1, 0);
    cutGrid->addWidget(pageCount_, 1, 1);
    cutGrid->addWidget(maxCut_, 2, 0);
    cutGrid->addWidget(maxLength_, 2, 1);
    cutGrid->addWidget(minCut_, 3, 0);
    cutGrid->addWidget(minLength_, 3, 1);
    cutGrid->addWidget(cutAdjustLabel, 4, 0);
    cutGrid->addWidget(cutAdjust_, 4, 1);
    auto* grid = new QGridLayout(this);
    grid->addWidget(feed, 0, 0);
    grid->addWidget(cut, 0, 1);
    grid->addWidget(olp_, 1, 0);
    grid->addWidget(units_, 1, 1);
    grid->setRowStretch(2, 1);

    // These checks each open or close a field, so the rule runs on every click; the two checks
    // below have no field of their own.
    for (QCheckBox* check : {afterPages_, maxCut_, minCut_, betweenJobs_, betweenPages_})
        connect(check, &QCheckBox::clicked, this, [this] {
            ApplyCheckRules();
            NotifyModified();
        });
    for (QCheckBox* check : {afterJob_, olp_})
        connect(check, &QCheckBox::clicked, this, [this] { NotifyModified(); });
    // For the spin boxes it is the inner line edit that is watched. QLineEdit sends textEdited for
    // typing but not for setText, so ShowValues does not report a change.
    for (QLineEdit* edit : {maxLength_, minLength_, jobFeed_, pageFeed_, cutAdjust_, feedAdjust_,
                            pageCount_->findChild<QLineEdit*>(), feedWait_->findChild<QLineEdit*>()})
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    connect(units_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });

    // The combo is filled with the model's units first, so the lengths shown next stand beside the
    // unit they are in.
    FillCombo(units_, kTakeupUnits, model_->Units());
    ShowValues();
    // Reads the checks that ShowValues has just set, so it cannot come earlier.
    ApplyCheckRules();
    // A sheet-fed device has no feeding or cutting to set. Disabling the two group boxes also
    // disables the fields inside them, such as the page count, while olp_ and units_ lie outside
    // and need naming here. It runs after ApplyCheckRules, which only touches fields inside the
    // boxes.
    if (device_->IsSheetFed()) {
        for (QWidget* w : std::initializer_list<QWidget*>{olp_, minCut_, maxCut_, units_, betweenPages_, betweenJobs_,
                                                          afterPages_, afterJob_, cutAdjustLabel, feedAdjustLabel,
                                                          cutAdjust_, feedAdjust_, feed, cut})
            w->setEnabled(false);
    }
    // Comes last, when the controls have their first values and states.
    SetReady();
}

CADevPropertyMedia::~CADevPropertyMedia() = default;

// Copies the model's values into the controls. Readiness is held meanwhile and then restored to
// what it was, since the first call comes before SetReady.
void CADevPropertyMedia::ShowValues()
{
    const bool ready = HoldReady();
    const TakeupValues v = model_->Show();
    afterJob_->setChecked(v.cutAfterJob);
    afterPages_->setChecked(v.cutAfterPages);
    maxLength_->setText(QString::fromStdString(v.maximumLength));
    maxCut_->setChecked(v.maximumCut);
    minLength_->setText(QString::fromStdString(v.minimumLength));
    minCut_->setChecked(v.minimumCut);
    olp_->setChecked(v.onlineProcessor);
    pageCount_->findChild<QLineEdit*>()->setText(QString::fromStdString(v.pageCount));
    // Text set through the inner line edit is not yet the value of the spin box; interpretText
    // makes the box parse it at once instead of when editing ends. The wait below needs the same.
    pageCount_->interpretText();
    feedWait_->findChild<QLineEdit*>()->setText(QString::fromStdString(v.feedWait));
    feedWait_->interpretText();
    jobFeed_->setText(QString::fromStdString(v.jobFeedLength));
    betweenJobs_->setChecked(v.feedBetweenJobs);
    betweenPages_->setChecked(v.feedBetweenPages);
    pageFeed_->setText(QString::fromStdString(v.pageFeedLength));
    cutAdjust_->setText(QString::fromStdString(v.cutAdjust));
    feedAdjust_->setText(QString::fromStdString(v.feedAdjust));
    RestoreReady(ready);
}

// Numbers and lengths go out as typed text, so that the model can judge them and refuse.
TakeupValues CADevPropertyMedia::ReadControls() const
{
    TakeupValues v;
    v.cutAfterJob = afterJob_->isChecked();
    v.cutAfterPages = afterPages_->isChecked();
    v.maximumLength = maxLength_->text().toStdString();
    v.maximumCut = maxCut_->isChecked();
    v.minimumLength = minLength_->text().toStdString();
    v.minimumCut = minCut_->isChecked();
    v.onlineProcessor = olp_->isChecked();
    v.pageCount = Text(pageCount_);
    v.feedWait = Text(feedWait_);
    v.jobFeedLength = jobFeed_->text().toStdString();
    v.feedBetweenJobs = betweenJobs_->isChecked();
    v.feedBetweenPages = betweenPages_->isChecked();
    v.pageFeedLength = pageFeed_->text().toStdString();
    v.cutAdjust = cutAdjust_->text().toStdString();
    v.feedAdjust = feedAdjust_->text().toStdString();
    return v;
}

// Each field can be edited only while its check is on. Its text is kept when the check goes off,
// and ReadControls still passes it on.
void CADevPropertyMedia::ApplyCheckRules()
{
    pageCount_->setEnabled(afterPages_->isChecked());
    maxLength_->setEnabled(maxCut_->isChecked());
    minLength_->setEnabled(minCut_->isChecked());
    jobFeed_->setEnabled(betweenJobs_->isChecked());
    pageFeed_->setEnabled(betweenPages_->isChecked());
}

// With zero the controls are reset from the model and what was typed is lost. Otherwise the
// controls are stored, and a nonzero code from Store goes to Refuse, whose result callers read as
// a failure when it is 0.
int CADevPropertyMedia::UpdateProperties(int save)
{
    if (!save) {
        ShowValues();
        return 1;
    }
    const int refused = model_->Store(ReadControls());
    return refused ? Refuse(refused) : 1;
}

// The model still holds the old unit here, so the typed values are stored in it first: 10 typed
// under Inches is kept as 10 inches, which is 25.4 centimeters, before the unit changes. If the
// values are refused, the combo goes back to the model's unit.
void CADevPropertyMedia::OnUnitsChosen()
{
    if (!UpdateProperties(1)) {
        SelectText(units_, model_->Units());
        return;
    }
    model_->SetUnits(Text(units_));
    // Shows the stored lengths again, now in the new unit.
    ShowValues();
    NotifyModified();
}

}  // namespace vq::harness
