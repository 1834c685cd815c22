// CADevPropertyCassette: the "Supply" page (index 4): the media cassettes of a device,
// loose and loaded in the slots of its supply station (supply_page_model.h holds the
// conversions).
#pragma once

#include <memory>
#include <string>

#include "harness/setup/supply_page_model.h"
#include "harness/setup/ui/property_page.h"

// Declares the page that edits one cassette at a time and moves cassettes between the loose tree
// and the slots. The dialog drives it through UpdateProperties, which saves with a nonzero
// argument and shows the stored values again with zero; the rest is driven by its own widgets'
// signals.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace vq::harness {

class CADevPropertyCassette : public CADevPropertyPage {
    Q_OBJECT
public:
    CADevPropertyCassette(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertyCassette() override;

    int UpdateProperties(int save) override;
    const std::string& ShownCassette() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // The tree owns the returned item, and it dies when the cassette is moved.
    QTreeWidgetItem* AddItem(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& text, int kind);
    void ShowCassette(const std::string& name);
    int SaveCassette();
    CassetteValues ReadControls() const;
    void ApplyTrackingRule();
    void SetArrows(bool forLoading);
    void OnLoad();
    void OnUnload();
    void OnStationChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnCassetteChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnUnitsChosen();

    std::unique_ptr<SupplyPageModel> model_;
    // The cassette whose values are in the fields and to which they are saved; empty while none is
    // shown.
    std::string shown_;
    // The units the texts on the page are in now, which lag behind the combos until a save
    // succeeds.
    std::string widthUnits_;
    std::string lengthUnits_;
    // Set while code changes the trees, to silence the two selection handlers.
    bool reverting_ = false;
    // The widgets are owned by the page as their Qt parent, not by these pointers.
    QTreeWidget* cassettes_;
    QTreeWidget* stations_;
    QPushButton* load_;
    QPushButton* unload_;
    QLineEdit* mediaType_;
    QLineEdit* width_;
    QComboBox* widthUnitsCombo_;
    QLineEdit* length_;
    QLineEdit* thickness_;
    QLabel* thicknessLabel_;
    QLineEdit* rollLength_;
    QLabel* rollLabel_;
    QComboBox* lengthUnitsCombo_;
    QLabel* lengthUnitsLabel_;
    QLabel* lengthLabel_;
    QCheckBox* warn_;
    QLineEdit* warnLength_;
    QSpinBox* warnSpin_;
    QCheckBox* cassetteTracking_;
    QCheckBox* mediaTracking_;
};

}  // namespace vq::harness
