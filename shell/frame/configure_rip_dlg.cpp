/*
 * Edits the interpreter's timeout, memory, processor and priority settings in seconds, megabytes
 * and kilobytes. exec() loads values into the widgets, so the caller must fill it first. accept()
 * reads the widgets into a copy, checks each number's range and then how the memory sizes relate
 * to one another. A failed check returns with the dialog open and values unchanged, so the caller
 * sees either the old record or a complete new one.
 */
#include "shell/frame/configure_rip_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>

#include "shell/base/shell_strings.h"
#include "shell/widgets/dialog_data.h"
#include "shell/widgets/message_box.h"
#include "shell/widgets/spin_button.h"
#include "shell/widgets/label_buddies.h"

namespace vq::shell::ui {

namespace {

// One number row of the grid. Its range goes to the spin button only; accept() tests the typed
// number against wider limits of its own.
struct SpinRow {
    const char* label;
    int editId;
    int spinId;
    int minimum;
    int maximum;
};

}  // namespace

CConfigureRipDlg::CConfigureRipDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configure RIP"));
    auto* grid = new QGridLayout(this);
    bufferedMode_ = Named(new QCheckBox(QStringLiteral("&Enable Buffered Mode"), this), 410);
    grid->addWidget(bufferedMode_, 0, 0, 1, 2);
    const SpinRow rows[] = {
        {"IO &Timeout:", 417, 473, 30, 300},      {"&Reserved Memory:", 414, 471, 32, 256},
        {"Total &IO Memory:", 415, 475, 1, 4},    {"IO &Buffer Size:", 416, 474, 1, 16},
        {"Number of CPUs:", 418, 472, 1, 4},
    };
    // Must stay in the order of rows: the loop stores each new edit through edits[row - 1], so
    // reordering one array alone would tie a member to another setting's field.
    QLineEdit** edits[] = {&ioTimeout_, &reservedMemory_, &ioMemory_, &ioBufferSize_, &cpus_};
    // Row 0 holds the check box. After the five number rows this is 6, which places the priority
    // list there and the buttons in row 7.
    int row = 1;
    for (const SpinRow& r : rows) {
        auto* edit = Named(new QLineEdit(this), r.editId);
        *edits[row - 1] = edit;
        auto* spin = Named(new CSpinButton(edit, this), r.spinId);
        spin->SetRange(r.minimum, r.maximum);
        grid->addWidget(new QLabel(QString::fromUtf8(r.label), this), row, 0);
        // The arrows sit on the field's right edge, as one control with it.
        auto* field = new QHBoxLayout;
        field->setSpacing(0);
        field->addWidget(edit);
        field->addWidget(spin);
        grid->addLayout(field, row, 1);
        ++row;
    }
    priority_ = Named(new QComboBox(this), 470);
    // The item order is the processPriority numbering, since the index is stored as it is.
    priority_->addItems({QStringLiteral("High"), QStringLiteral("Med"), QStringLiteral("Low")});
    grid->addWidget(new QLabel(QStringLiteral("Priority:"), this), row, 0);
    grid->addWidget(priority_, row, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Named(buttons->button(QDialogButtonBox::Ok), ID_OK);
    Named(buttons->button(QDialogButtonBox::Cancel), ID_CANCEL);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigureRipDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, row + 1, 0, 1, 2);
    BuddyLabels(this);
}

int CConfigureRipDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

void CConfigureRipDlg::OnInitDialog()
{
    // The record's default of -1 would leave the list with no selection, and accept() would hand
    // the -1 back; High is selected instead.
    if (values.processPriority < 0 || values.processPriority > 2)
        values.processPriority = 0;
    bufferedMode_->setChecked(values.bufferedMode);
    ioTimeout_->setText(QString::number(values.ioTimeoutSeconds));
    reservedMemory_->setText(QString::number(values.reservedMemoryMB));
    ioMemory_->setText(QString::number(values.ioMemoryMB));
    ioBufferSize_->setText(QString::number(values.ioBufferSizeKB));
    cpus_->setText(QString::number(values.numberOfCPUs));
    priority_->setCurrentIndex(values.processPriority);
}

void CConfigureRipDlg::accept()
{
    ConfigureRipValues v = values;
    v.bufferedMode = bufferedMode_->isChecked();
    if (!ExchangeUInt(this, ioTimeout_, v.ioTimeoutSeconds) ||
        !ExchangeUInt(this, reservedMemory_, v.reservedMemoryMB, 10, 1000000) ||
        !ExchangeUInt(this, ioMemory_, v.ioMemoryMB, 1, 1000000) ||
        !ExchangeUInt(this, ioBufferSize_, v.ioBufferSizeKB, 1, 1000000) ||
        !ExchangeInt(this, cpus_, v.numberOfCPUs, 1, 100))
        return;
    // "Shell.cfg" keeps bytes and milliseconds as signed 32-bit numbers: larger values
    // would wrap round when stored.
    constexpr uint32_t kMaxStored = INT32_MAX;
    // The limits come to 2147483 seconds and 2047 MB; 2048 MB would be 2147483648 bytes, one more
    // than INT32_MAX. For the buffer size this limit is 2097151 KB, so the 1000000 of the first
    // pass is the one that decides.
    if (!ExchangeUInt(this, ioTimeout_, v.ioTimeoutSeconds, 0, kMaxStored / 1000) ||
        !ExchangeUInt(this, reservedMemory_, v.reservedMemoryMB, 10, kMaxStored >> 20) ||
        !ExchangeUInt(this, ioMemory_, v.ioMemoryMB, 1, kMaxStored >> 20) ||
        !ExchangeUInt(this, ioBufferSize_, v.ioBufferSizeKB, 1, kMaxStored >> 10))
        return;
    v.processPriority = priority_->currentIndex();
    // Equal sizes pass; 64 MB of IO memory with 32 MB reserved is refused.
    if (v.ioMemoryMB > v.reservedMemoryMB) {
        ShellMessageBox(this, QString::fromUtf8(shell_string(IDS_RESERVED_BELOW_IO_MEMORY)), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Four buffers must fit into the IO memory. With 1 MB, a 256 KB buffer just passes (4 * 256 *
    // 1024 = 1048576) and 257 KB is refused. The 64-bit products keep the comparison independent
    // of the limits above.
    if (uint64_t{4} * v.ioBufferSizeKB * 1024 > uint64_t{v.ioMemoryMB} * 1048576) {
        ShellMessageBox(this, QString::fromUtf8(shell_string(IDS_IO_MEMORY_TOO_SMALL)));
        return;
    }
    values = v;
    QDialog::accept();
}

}  // namespace vq::shell::ui
