// CLayerPpg: the Layer page (dialog 105): the layer list (enable state, the overview's and
// the first detail's page names, two slot orders changed by dragging rows), the colour
// swatches, the spot-colour folder with its browser, and the Reset dialog (228); applied
// to the control through its IDispatch by name.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <array>
#include <string>
#include <vector>

#include "tintscope/ink_table.h"
#include "tintscope/ui/property_sheet.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vq::tintscope {

class CColorSwatchButton;

// The list: a row is a position; column 0 shows the overview's slot at that position with
// its enable state, column 1 the details' slot. A drag moves the slot of the column where
// it started.
class LayerList final : public QTreeWidget {
    Q_OBJECT
public:
    explicit LayerList(QWidget* parent);

Q_SIGNALS:
    // A drag in `column` from row `from` released on row `to`.
    void rowMoved(int column, int from, int to);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void EndDrag();

    int dragRow_ = -1;
    int dragColumn_ = 0;
};

// Dialog 228: one box per layer; the ticked ones return to their default colour.
class ResetColorsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ResetColorsDialog(QWidget* parent);
    QCheckBox* Box(int slot) const { return boxes_[size_t(slot)]; }

private:
    std::array<QCheckBox*, kLayerSlots> boxes_{};
};

class CLayerPpg final : public ScopePage {
    Q_OBJECT
public:
    enum : int { IDC_LAYER_LIST = 223, IDC_SWATCH_FIRST = 208, IDC_SPOT_PATH = 269, IDC_BROWSE = 270, IDC_RESET = 290 };

    CLayerPpg(platform::IDispatch* control, QWidget* parent);

    void Load() override;
    bool Apply() override;

    LayerList* List() const { return list_; }
    CColorSwatchButton* Swatch(int slot) const { return swatches_[size_t(slot)]; }
    QLineEdit* SpotPath() const { return spotPath_; }
    QPushButton* BrowseButton() const { return browse_; }
    QPushButton* ResetButton() const { return reset_; }
    const std::vector<int>& ViewOrder() const { return orders_[0]; }
    const std::vector<int>& DetailOrder() const { return orders_[1]; }

private:
    void ShowRows();
    void MoveRow(int column, int from, int to);
    void ChooseColor(int slot);
    void Browse();
    void Reset();

    LayerList* list_;
    std::array<CColorSwatchButton*, kLayerSlots> swatches_{};
    QLineEdit* spotPath_;
    QPushButton* browse_;
    QPushButton* reset_;
    std::array<bool, kLayerSlots> enabled_{};
    std::array<std::array<std::string, kLayerSlots>, 2> names_;
    std::array<std::vector<int>, 2> orders_;
    bool showing_ = false;
};

}  // namespace vq::tintscope
