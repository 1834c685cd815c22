// CADevPropertyPageSetup: the "Options" page (index 2) of a setup: rotation, negation,
// centring, copies, scaling and the imager's PSets (options_page_model.h holds the rules).
#pragma once

#include <memory>

#include "harness/setup/options_page_model.h"
#include "harness/setup/ui/property_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QGroupBox;

namespace vq::harness {

class CABitmapPicture;

class CADevPropertyPageSetup : public CADevPropertyPage {
    Q_OBJECT
public:
    // The setup is taken from the device once, here; the page does not follow a later change of
    // the current setup.
    CADevPropertyPageSetup(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertyPageSetup() override;

    // Zero refills the controls from the model and returns 1; any other value stores them and
    // returns 1 if they are accepted.
    int UpdateProperties(int save) override;
    int Preview() const { return preview_; }

private:
    void OnInitDialog();
    void ShowValues();
    OptionsValues ReadControls() const;
    void WriteAndShow();

    // Borrowed from the device; this class does not delete it.
    CAImagerSetup* setup_;
    std::unique_ptr<OptionsPageModel> model_;
    QCheckBox* centreWidth_;
    QCheckBox* centreLength_;
    QCheckBox* imageNegate_;
    QCheckBox* marginNegate_;
    QCheckBox* wrongRead_;
    QCheckBox* overrideJob_;
    QCheckBox* usePSet_;
    QCheckBox* settingsOnly_;
    QCheckBox* sizeAdjust_;
    // Each entry carries its rotation choice as item data, so the position in the list has no
    // meaning.
    QComboBox* rotation_;
    QLabel* rotationLabel_;
    QSpinBox* copies_;
    QLabel* copiesLabel_;
    QSpinBox* pset_;
    QLabel* psetLabel_;
    QGroupBox* psetBox_;
    QGroupBox* sizeBox_;
    QSpinBox* fast_;
    QSpinBox* slow_;
    QLabel* fastLabel_;
    QLabel* slowLabel_;
    CABitmapPicture* picture_;
    // Recalculated on each ShowValues, together with the picture.
    int preview_ = PREVIEW_PLAIN;
};

}  // namespace vq::harness
