/*
 * Provides two small engineer dialogs, one asking for a password and one editing six colour
 * numbers. Both get the same OK and Cancel row from a shared helper. The colour dialog copies the
 * settings into spin boxes when built, and changes reach a settings object only when the caller
 * asks for store(), so a cancelled dialog leaves the settings as they were.
 */
#include "tools/cardcheck/ui/engineer_dlgs.h"

#include "tools/cardcheck/engineer_lock.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

namespace vq::cardcheck::ui {

namespace {

// The box is a child of the dialog, which deletes it; the caller only has to place it in a layout.
QDialogButtonBox* buttons(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

}  // namespace

CEngineerPasswordDlg::CEngineerPasswordDlg(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this))
{
    setWindowTitle("Please enter the engineer's password");
    edit_->setObjectName("1031");
    // Typing stops at the longest name the lock's header allows for.
    edit_->setMaxLength(static_cast<int>(ENGINEER_NAME_MAX));
    edit_->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(buttons(this));
}

CEngineerColoursDlg::CEngineerColoursDlg(const CardSettings& s, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Engineer's Diagnostics");
    // The row order ties each spin box to a setting by its index; store() has to list its fields
    // in the same order.
    const struct {
        const char* id;
        const char* label;
        uint8_t value;
    } rows[6] = {
        {"1037", "Pre raster colour", s.pre_raster_colour},     {"1038", "Top margin colour", s.top_margin_colour},
        {"1039", "Left margin colour", s.left_margin_colour},   {"1040", "Right margin colour", s.right_margin_colour},
        {"1041", "Bottom margin colour", s.bottom_margin_colour}, {"1042", "Post raster colour", s.post_raster_colour},
    };
    auto* form = new QFormLayout;
    for (size_t i = 0; i < 6; ++i) {
        values_[i] = new QSpinBox(this);
        values_[i]->setObjectName(rows[i].id);
        // Has to come before setValue: a new spin box ends at 99 and would cut a colour of 200
        // down to that.
        values_[i]->setRange(0, 255);
        values_[i]->setValue(rows[i].value);
        form->addRow(rows[i].label, values_[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons(this));
}

void CEngineerColoursDlg::store(CardSettings* s) const
{
    // Index 2, for example, is the left margin both here and in the constructor's rows. The range
    // of 0 to 255 lets each value fit its byte, and other settings stay untouched.
    uint8_t* fields[6] = {&s->pre_raster_colour,   &s->top_margin_colour,    &s->left_margin_colour,
                          &s->right_margin_colour, &s->bottom_margin_colour, &s->post_raster_colour};
    for (size_t i = 0; i < 6; ++i)
        *fields[i] = static_cast<uint8_t>(values_[i]->value());
}

}  // namespace vq::cardcheck::ui
