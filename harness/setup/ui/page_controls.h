// Small pieces the property pages build from: named controls placed in a grid, combo
// lists filled from the models' lists, and a picture that shows a bitmap id.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <string>
#include <vector>

#include "harness/imager_config.h"

class QGridLayout;
class QSpinBox;
class QTreeWidgetItem;

namespace vq::harness {

// Fills the combo (signals blocked) and selects the list's choice (none for -1).
void FillCombo(QComboBox* combo, const ComboList& list);
void FillCombo(QComboBox* combo, const std::vector<std::string>& items, const std::string& select);
// Selects the entry of that text; none (and for an editable combo the text) when absent.
void SelectText(QComboBox* combo, const std::string& text);
std::string Text(const QComboBox* combo);
// A spin box's edit text (what it shows, "auto" included); a tree item's first column, empty
// for none.
std::string Text(const QSpinBox* box);
std::string Text(const QTreeWidgetItem* item);

// The item data role that holds what a tree item stands for.
inline constexpr int KIND_ROLE = Qt::UserRole;

// A picture control: shows one of the harness's bitmaps, with its id as the property
// "bitmap" (what tests read).
class CABitmapPicture : public QLabel {
public:
    explicit CABitmapPicture(QWidget* parent = nullptr) : QLabel(parent) {}
    void ShowBitmap(int id);
    int Bitmap() const { return bitmap_; }

private:
    int bitmap_ = 0;
};

}  // namespace vq::harness
