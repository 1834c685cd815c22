/*
 * Edits a control's numeric properties through eight text fields and two combo boxes. The edits_
 * table ties each field to a property name and a range, and construction, Load, Read and Apply all
 * work from it. Load copies the control's values into the widgets and ends unmodified; user
 * changes mark the page dirty; Apply validates the whole table through Read, writes the values
 * back by name and clears the mark. The loading_ flag keeps Load's own combo changes from counting
 * as user edits.
 */
#include "tintscope/ui/general_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "tintscope/dispatch_by_name.h"
#include "tintscope/ui/ui_text.h"

namespace vq::tintscope {

int DisplayModeOfItem(int item)
{
    static constexpr int modes[] = {1, 2, 6, 3, 7};
    return item >= 0 && item < 5 ? modes[item] : 1;
}

int ItemOfDisplayMode(int mode)
{
    // Several modes share an item, so a round trip can change the number: 4 shows as item 2, which
    // DisplayModeOfItem turns into 6, and 0 comes back as 1. Modes without a case, such as 5, show
    // as item 4, which is 7.
    switch (mode) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    case 4:
    case 6: return 2;
    default: return 4;
    }
}

CtintscopePropPage::CtintscopePropPage(platform::IDispatch* control, QWidget* parent)
    : ScopePage(control, parent),
      edits_{{{IDC_VIEW_LEFT, "ViewLeft", 0, kMaxPosition, nullptr},
              {IDC_VIEW_TOP, "ViewTop", 0, kMaxPosition, nullptr},
              {IDC_VIEW_SIZE, "ViewWidth", -32768, 32767, nullptr},
              {IDC_DETAIL1_LEFT, "Detail1Left", 0, kMaxPosition, nullptr},
              {IDC_DETAIL1_TOP, "Detail1Top", 0, kMaxPosition, nullptr},
              {IDC_DETAIL_SIZE, "DetailHeight", 0, 100, nullptr},
              {IDC_DETAIL2_LEFT, "Detail2Left", 0, kMaxPosition, nullptr},
              {IDC_DETAIL2_TOP, "Detail2Top", 0, kMaxPosition, nullptr}}}
{
    setObjectName("GeneralPage");
    setWindowTitle(UiText(IDS_GENERAL_CAPTION));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(UiText(IDS_GENERAL_LEFT), this), 0, 1);
    grid->addWidget(new QLabel(UiText(IDS_GENERAL_TOP), this), 0, 2);
    const uint32_t rows[] = {IDS_GENERAL_VIEW, IDS_GENERAL_DETAIL1, IDS_GENERAL_DETAIL2};
    for (int r = 0; r < 3; ++r)
        grid->addWidget(new QLabel(UiText(rows[r]), this), r + 1, 0);
    // Row and column of each field, in the order of edits_.
    const QPoint places[] = {{1, 1}, {2, 1}, {3, 5}, {1, 2}, {2, 2}, {3, 6}, {1, 3}, {2, 3}};
    // A QPoint holds the column in x and the row in y, so {3, 5} puts the view size in row 5,
    // column 3. A new entry in edits_ needs a place at the same index.
    for (size_t n = 0; n < edits_.size(); ++n) {
        Edit& e = edits_[n];
        e.edit = new QLineEdit(this);
        e.edit->setObjectName(QString::number(e.id));
        grid->addWidget(e.edit, places[n].y(), places[n].x());
        // textEdited fires for typing but not for setText, so Load needs no guard here.
        connect(e.edit, &QLineEdit::textEdited, this, [this] { SetDirty(true); });
    }
    grid->addWidget(new QLabel(UiText(IDS_GENERAL_VIEW_SIZE), this), 5, 0);
    grid->addWidget(new QLabel(UiText(IDS_GENERAL_DETAIL_SIZE), this), 6, 0);
    scale_ = new QComboBox(this);
    scale_->setObjectName(QString::number(IDC_VIEW_SCALE));
    for (uint32_t i = 0; i < 4; ++i)
        scale_->addItem(UiText(IDS_SCALE_ITEM_FIRST + i));
    mode_ = new QComboBox(this);
    mode_->setObjectName(QString::number(IDC_DISPLAY_MODE));
    for (uint32_t i = 0; i < 5; ++i)
        mode_->addItem(UiText(IDS_MODE_ITEM_FIRST + i));
    grid->addWidget(new QLabel(UiText(IDS_VIEW_SCALE), this), 7, 0);
    grid->addWidget(scale_, 7, 1, 1, 2);
    grid->addWidget(new QLabel(UiText(IDS_DISPLAY_MODE), this), 8, 0);
    grid->addWidget(mode_, 8, 1, 1, 2);
    grid->setRowStretch(9, 1);
    // Connected after the items are added, since adding the first one changes the current index.
    // currentIndexChanged also fires for changes made by code, hence the loading_ test.
    for (QComboBox* combo : {scale_, mode_})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            if (!loading_)
                SetDirty(true);
        });
}

QLineEdit* CtintscopePropPage::Field(int id) const
{
    for (const Edit& e : edits_)
        if (e.id == id)
            return e.edit;
    return nullptr;
}

void CtintscopePropPage::Load()
{
    loading_ = true;
    for (Edit& e : edits_) {
        int32_t v = 0;
        GetLong(Control(), e.property, v);
        e.edit->setText(QString::number(v));
    }
    int32_t scale = 0, mode = 1;
    GetLong(Control(), "ViewScaleMode", scale);
    GetLong(Control(), "DisplayMode", mode);
    // An unknown scale clears the selection, and Apply then leaves ViewScaleMode alone.
    scale_->setCurrentIndex(scale >= 0 && scale < 4 ? scale : -1);
    mode_->setCurrentIndex(ItemOfDisplayMode(mode));
    loading_ = false;
    SetDirty(false);
}

bool CtintscopePropPage::Read(const Edit& e, int32_t& value)
{
    bool ok = false;
    // Parsed as 64 bits so that 3000000000 reaches the range test instead of failing as a
    // non-number. The cast below is exact because both limits are ints.
    const qlonglong v = e.edit->text().trimmed().toLongLong(&ok);
    QString refusal;
    if (!ok)
        refusal = UiText(IDS_PARSE_INT);
    else if (v < e.min || v > e.max)
        refusal = UiText(IDS_PARSE_INT_RANGE).arg(e.min).arg(e.max);
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refusal);
        e.edit->setFocus();
        e.edit->selectAll();
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

bool CtintscopePropPage::Apply()
{
    // Every field is checked before any reaches the control.
    std::array<int32_t, 8> values{};
    // Stops at the first refused field, so one message appears, nothing is written and the page
    // keeps its dirty mark.
    for (size_t n = 0; n < edits_.size(); ++n)
        if (!Read(edits_[n], values[n]))
            return false;
    for (size_t n = 0; n < edits_.size(); ++n)
        PutLong(Control(), edits_[n].property, values[n]);
    if (scale_->currentIndex() >= 0)
        PutLong(Control(), "ViewScaleMode", scale_->currentIndex());
    PutLong(Control(), "DisplayMode", DisplayModeOfItem(mode_->currentIndex()));
    SetDirty(false);
    return true;
}

}  // namespace vq::tintscope
