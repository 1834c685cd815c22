/*
 * Builds a two-page sheet from the given settings and turns its controls back into settings on
 * request. The constructor fills the controls once; OK and Cancel only close the dialog with a
 * result code and write nothing. The owner therefore has to call result() after an accepted close
 * and store what it returns.
 */
#include "tools/enginedoctor/ui/settings_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vq::enginedoctor::ui {

namespace {

QSpinBox* spin(QWidget* page, const char* id, int low, int high, int value)
{
    auto* box = new QSpinBox(page);
    box->setObjectName(id);
    // The range comes first because setValue() clamps to it: under the default maximum of 99 a
    // block size of 1024 would turn into 99. A stored value outside the range is shown, and handed
    // back by result(), as the nearest limit.
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

QCheckBox* check(QWidget* page, const char* id, const char* text, bool on)
{
    auto* box = new QCheckBox(text, page);
    box->setObjectName(id);
    box->setChecked(on);
    return box;
}

}  // namespace

CEngineSettingsSheet::CEngineSettingsSheet(const EngineSettings& s, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Dorvane33 .ini Settings");
    pages_ = new QTabWidget(this);

    // Made without a parent; addTab() hands the page to the tab widget, which then owns it and its
    // controls.
    auto* general = new QWidget;
    general->setObjectName("102");
    auto* g = new QFormLayout(general);
    level_ = spin(general, "1000", 0, 255, static_cast<int>(s.debug_word & 0x0F));
    g->addRow("Debug Level", level_);
    right_ = check(general, "1024", "Ignore Right Margin", s.ignore_right_margin != 0);
    bottom_ = check(general, "1025", "Ignore Bottom Margin", s.ignore_bottom_margin != 0);
    burnout_ = check(general, "1026", "Burnout Plate", s.plate_burnout != 0);
    clipping_ = check(general, "1027", "Disable Clipping", s.disable_clipping != 0);
    for (QCheckBox* box : {right_, bottom_, burnout_, clipping_})
        g->addRow(box);
    pages_->addTab(general, "General");

    auto* scsi = new QWidget;
    scsi->setObjectName("106");
    auto* f = new QFormLayout(scsi);
    // Object name "1027" is also used on the general page, so a search by name has to start from
    // the page or give the control's type.
    scsi_log_ = spin(scsi, "1027", 0, 65535, static_cast<int>(s.scsi_log_level));
    blocks_ = spin(scsi, "1029", 4, 16, s.scsi_blocks);
    block_size_ = spin(scsi, "1031", 16, 1024, s.scsi_block_size);
    f->addRow("SCSI Log Level", scsi_log_);
    f->addRow("Number of SCSI Blocks (4-16)", blocks_);
    f->addRow("SCSI Block Size (KB) (16-1024)", block_size_);
    pages_->addTab(scsi, "SCSI Flags");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
}

EngineSettings CEngineSettingsSheet::result(const EngineSettings& before) const
{
    // Starting from a copy keeps the fields that have no control here.
    EngineSettings s = before;
    // Only the low four bits are replaced: 0x1234 with level 5 gives 0x1235.
    s.debug_word = (before.debug_word & ~0x0Fu) | (static_cast<uint32_t>(level_->value()) & 0x0Fu);
    s.ignore_right_margin = right_->isChecked() ? 1 : 0;
    s.ignore_bottom_margin = bottom_->isChecked() ? 1 : 0;
    s.plate_burnout = burnout_->isChecked() ? 1 : 0;
    s.disable_clipping = clipping_->isChecked() ? 1 : 0;
    s.scsi_log_level = static_cast<uint32_t>(scsi_log_->value());
    s.scsi_blocks = blocks_->value();
    s.scsi_block_size = block_size_->value();
    return s;
}

}  // namespace vq::enginedoctor::ui
