// CADevPropertyMedia: the "Takeup" page (index 3): feeding and cutting of a device
// (takeup_page_model.h holds the conversions).
#pragma once

#include <memory>

#include "harness/setup/takeup_page_model.h"
#include "harness/setup/ui/property_page.h"

// Declares the page for feeding and cutting, whose controls are filled from a TakeupPageModel and
// stored back through UpdateProperties: nonzero saves, zero shows the stored values again.
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vq::harness {

class CADevPropertyMedia : public CADevPropertyPage {
    Q_OBJECT
public:
    CADevPropertyMedia(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertyMedia() override;

    int UpdateProperties(int save) override;

private:
    void ShowValues();
    TakeupValues ReadControls() const;
    void ApplyCheckRules();
    void OnUnitsChosen();

    // Also keeps the current unit, so the page has no copy of it.
    std::unique_ptr<TakeupPageModel> model_;
    // The controls belong to the page as their Qt parent; these pointers own nothing.
    QCheckBox* afterJob_;
    QCheckBox* afterPages_;
    QCheckBox* maxCut_;
    QCheckBox* minCut_;
    QCheckBox* olp_;
    QCheckBox* betweenJobs_;
    QCheckBox* betweenPages_;
    QLineEdit* maxLength_;
    QLineEdit* minLength_;
    QLineEdit* jobFeed_;
    QLineEdit* pageFeed_;
    QLineEdit* cutAdjust_;
    QLineEdit* feedAdjust_;
    // Read and written as text through the line edit inside the box.
    QSpinBox* pageCount_;
    QSpinBox* feedWait_;
    QComboBox* units_;
};

}  // namespace vq::harness
