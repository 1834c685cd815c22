// CADevPropertyPunch: the "Punches" page (index 5) of a setup: punch stations and
// distances or the punch number (punch_page_model.h holds the rules).
#pragma once

#include <memory>
#include <vector>

#include "harness/setup/punch_page_model.h"
#include "harness/setup/ui/property_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vq::harness {

class CADevPropertyPunch : public CADevPropertyPage {
    Q_OBJECT
public:
    CADevPropertyPunch(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertyPunch() override;

    int UpdateProperties(int save) override;

private:
    void ShowValues(const PunchValues& values);
    PunchValues ReadControls() const;
    void ApplyEnabling();
    void OnUnitsChosen();

    CAImagerSetup* setup_;
    std::unique_ptr<PunchPageModel> model_;
    std::string units_;  // the units the distances show in
    QCheckBox* enable_;
    QCheckBox* defaultPunch_;
    QSpinBox* number_;
    QComboBox* stations_[3];
    QLineEdit* distances_[3];
    QComboBox* unitsCombo_;
    std::vector<QWidget*> stationGroup_;
    std::vector<QWidget*> numberGroup_;
};

}  // namespace vq::harness
