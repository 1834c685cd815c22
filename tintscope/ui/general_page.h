// CtintscopePropPage: the General page (dialog 200): the six positions, the two sizes and
// the scale and display-mode combos, exchanged with the control by property name.
#pragma once

#include <array>

#include "tintscope/ui/property_sheet.h"

class QComboBox;
class QLineEdit;

namespace vq::tintscope {

// The display-mode combo: item -> DisplayMode (no selection counts as item 0), and back.
int DisplayModeOfItem(int item);
int ItemOfDisplayMode(int mode);

class CtintscopePropPage final : public ScopePage {
    Q_OBJECT
public:
    enum : int {
        IDC_VIEW_LEFT = 207, IDC_VIEW_TOP = 208, IDC_VIEW_SIZE = 209, IDC_DETAIL1_LEFT = 210, IDC_DETAIL1_TOP = 211,
        IDC_DETAIL_SIZE = 212, IDC_DETAIL2_LEFT = 213, IDC_DETAIL2_TOP = 214, IDC_VIEW_SCALE = 219,
        IDC_DISPLAY_MODE = 220,
    };
    static constexpr int kMaxPosition = 500000;

    CtintscopePropPage(platform::IDispatch* control, QWidget* parent);

    void Load() override;
    bool Apply() override;

    QLineEdit* Field(int id) const;
    QComboBox* ScaleCombo() const { return scale_; }
    QComboBox* ModeCombo() const { return mode_; }

private:
    struct Edit {
        int id;
        const char* property;
        int min;
        int max;
        QLineEdit* edit;
    };
    bool Read(const Edit& e, int32_t& value);

    std::array<Edit, 8> edits_;
    QComboBox* scale_;
    QComboBox* mode_;
    bool loading_ = false;
};

}  // namespace vq::tintscope
