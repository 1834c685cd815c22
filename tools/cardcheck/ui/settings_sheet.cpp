/*
 * Shows the card settings and the driver's debug flags on three pages and gives them back by two
 * separate paths. The constructor fills the controls; result() lays their values over a copy of
 * the caller's settings and stores nothing itself. The flag word bypasses the caller: it is read
 * while the pages are built and written back in done(), on Cancel as well as on OK.
 */
#include "tools/cardcheck/ui/settings_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vq::cardcheck::ui {

// The range has to be set before the value, because a new QSpinBox spans 0 to 99 and would cut
// 12700 down to 99. A stored value outside the range is clamped too: 2 SCSI blocks show as 4, and
// result() then returns 4.
QSpinBox* CSettingsSheet::spin(QWidget* page, const char* id, int low, int high, int value)
{
    auto* box = new QSpinBox(page);
    box->setObjectName(id);
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

QCheckBox* CSettingsSheet::check(QWidget* page, const char* id, const char* text, bool on)
{
    auto* box = new QCheckBox(text, page);
    box->setObjectName(id);
    box->setChecked(on);
    return box;
}

CSettingsSheet::CSettingsSheet(const CardSettings& s, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Dorvane33 .ini Settings");
    pages_ = new QTabWidget(this);

    // The pages are made without a parent; addTab() hands them to the tab widget, which deletes
    // them.
    auto* general = new QWidget;
    auto* g = new QFormLayout(general);
    g->addRow("Debug Level:", level_ = spin(general, "1000", 0, 255, s.debug_word & 0x0F));
    g->addRow(right_ = check(general, "1024", "Ignore Right Margin", s.ignore_right_margin));
    g->addRow(bottom_ = check(general, "1025", "Ignore Bottom Margin", s.ignore_bottom_margin));
    g->addRow(clipping_ = check(general, "1026", "Disable Clipping", s.disable_clipping));
    g->addRow(log_to_disk_ = check(general, "1027", "Log to Dorvane's DbgOut.log", s.debug_word & 0x100));
    pages_->addTab(general, "General");

    auto* scsi = new QWidget;
    auto* f = new QFormLayout(scsi);
    // The id "1027" also names a box on the general page, so object names are unique only within a
    // page.
    f->addRow("SCSI Log Level", scsi_log_ = spin(scsi, "1027", 0, 65535, static_cast<int>(s.scsi_log_level)));
    f->addRow("Number of SCSI Blocks (4-16)", blocks_ = spin(scsi, "1029", 4, 16, s.scsi_blocks));
    f->addRow("SCSI Block Size (KB) (16-128)", block_size_ = spin(scsi, "1031", 16, 128, s.scsi_block_size));
    f->addRow("Max Image Fast Scan (mm/10)", fast_max_ = spin(scsi, "1033", 0, 12700, s.fast_scan_max));
    f->addRow("Max Image Slow Scan (mm/10)", slow_max_ = spin(scsi, "1035", 0, 12700, s.slow_scan_max));
    f->addRow("Feed Fudge Factor", fudge_ = spin(scsi, "1037", 0, 1024, s.feed_fudge));
    f->addRow("Fast Scan Offset (mm/10)", fast_off_ = spin(scsi, "1039", 0, 5000, s.fast_scan_offset));
    f->addRow("Slow Scan Offset (mm/10)", slow_off_ = spin(scsi, "1041", 0, 5000, s.slow_scan_offset));
    pages_->addTab(scsi, "SCSI Flags");

    auto* flags = new QWidget;
    auto* v = new QVBoxLayout(flags);
    const uint32_t word = read_flag_word();
    // Box i stands for flag_bits()[i], and done() relies on the same pairing. The object names run
    // from "1046" to "1061".
    for (size_t i = 0; i < flags_.size(); ++i) {
        const FlagBit& bit = flag_bits()[i];
        flags_[i] = check(flags, std::to_string(1046 + i).c_str(), bit.label, word & bit.bit);
        v->addWidget(flags_[i]);
    }
    pages_->addTab(flags, "Birchmont Debug Flags");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
}

CardSettings CSettingsSheet::result(const CardSettings& before) const
{
    CardSettings s = before;
    // Replaces bits 0-3 and bit 8 and keeps the rest. With 0x0135 before, level 3 and the disk log
    // off, 0x0030 remains and the result is 0x0033.
    s.debug_word = static_cast<uint16_t>((s.debug_word & ~0x10Fu) | (level_->value() & 0x0F) |
                                         (log_to_disk_->isChecked() ? 0x100u : 0u));
    s.ignore_right_margin = right_->isChecked();
    s.ignore_bottom_margin = bottom_->isChecked();
    s.disable_clipping = clipping_->isChecked();
    s.scsi_log_level = static_cast<uint32_t>(scsi_log_->value());
    s.scsi_blocks = blocks_->value();
    s.scsi_block_size = block_size_->value();
    s.fast_scan_max = fast_max_->value();
    s.slow_scan_max = slow_max_->value();
    s.feed_fudge = fudge_->value();
    s.fast_scan_offset = fast_off_->value();
    s.slow_scan_offset = slow_off_->value();
    return s;
}

void CSettingsSheet::done(int r)
{
    // Whichever button closed the sheet, the flags page writes the word back.
    if (!flags_written_) {
        // Guards against a second write if done() is called again.
        flags_written_ = true;
        uint32_t boxes = 0;
        for (size_t i = 0; i < flags_.size(); ++i)
            if (flags_[i]->isChecked())
                boxes |= flag_bits()[i].bit;
        // The word is read afresh, so the merge starts from what is stored now, not from what the
        // constructor saw. The write comes before QDialog::done(), so handlers of finished find it
        // made.
        write_flag_word(merge_flag_word(read_flag_word(), boxes));
    }
    QDialog::done(r);
}

}  // namespace vq::cardcheck::ui
