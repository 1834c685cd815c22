// CADevPropertySetup: the "Settings" page (index 1) of a setup: resolutions, exposure,
// cassette, margins and the display units (settings_page_model.h holds the rules).
#pragma once

#include <memory>

#include "harness/setup/settings_page_model.h"
#include "harness/setup/ui/property_page.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vq::harness {

class CABitmapPicture;

class CADevPropertySetup : public CADevPropertyPage {
    Q_OBJECT
public:
    CADevPropertySetup(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertySetup() override;

    int UpdateProperties(int save) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs once, at the end of the constructor, when the controls exist.
    void OnInitDialog();
    void ShowValues();
    SettingsValues ReadControls() const;
    // True means the operator used xres_, false yres_; the same holds for OnResolutionLeft.
    void OnResolutionChosen(bool horizontal);
    void OnResolutionLeft(bool horizontal);
    void OnCassetteChosen();
    void OnUnitsChosen();

    // Not owned: taken from the device at construction and kept from then on.
    CAImagerSetup* setup_;
    // Works on the same setup; Show supplies the values and Store takes them back.
    std::unique_ptr<SettingsPageModel> model_;
    QLineEdit* exposure_;
    QLabel* exposureLabel_;
    QComboBox* xres_;
    QComboBox* yres_;
    QComboBox* cassette_;
    QLabel* mediaWidth_;
    QLabel* mediaLength_;
    // Visible in place of mediaWidth_ when the model reports a custom size.
    QLineEdit* customWidth_;
    QLineEdit* customLength_;
    QLabel* deviceWidth_;
    QLabel* deviceLength_;
    QLabel* mediaType_;
    QLineEdit* margins_[4];  // top, bottom, left, right
    // In the order of margins_.
    QLabel* marginLabels_[4];
    // Its choice is kept in the database and is no part of SettingsValues.
    QComboBox* units_;
    CABitmapPicture* picture_;
};

}  // namespace vq::harness
