// CAImagerSetup: one setup (a "PSet") of a device: the page attributes and output
// options that a job selects by name. The setup's page record keeps the attributes the
// plug-in sees; the other fields are carried for the setup dialogs and the plug-in
// device.
#pragma once

#include <cstdint>
#include <string>

#include "harness/page_image.h"

namespace vq::harness {

class CAImagerConfig;
class CAPluginArchive;

class CAImagerSetup {
public:
    // Without a configuration: a new page with one copy, overrideJob 1, psetPassThru 0.
    // With one: the page takes the resolutions and exposure of the device's default
    // configuration record, overrideJob is 0 for an unlimited device, and psetPassThru
    // is the device's HasPSets().
    explicit CAImagerSetup(CAImagerConfig* config = nullptr);
    // Copies take every field but the owner, which the configuration that takes the
    // copy sets.
    CAImagerSetup(const CAImagerSetup& other);
    CAImagerSetup& operator=(const CAImagerSetup& other);
    virtual ~CAImagerSetup() = default;

    // Loads or stores the setup in the archive's current group: the named values,
    // then the page record's stored keys. The page keys "TopMargin", "BottomMargin",
    // "LeftMargin" and "RightMargin" are the same registry values as the float
    // margins (names compare without regard to case), so the page's integers win; a
    // float margin that does not load is the page's at the setup's resolution.
    // The result carries no meaning (0).
    int Archive(CAPluginArchive& archive);

    CAImagerConfig* GetOwner() const { return owner_; }
    void SetOwner(CAImagerConfig* owner) { owner_ = owner; }

    uint32_t imageEffects = 0;
    int overrideJob = 1;
    int psetPassThru = 0;
    std::string cassette;
    CAPageImage page;
    int psetOverride = 0;
    uint32_t psetNumber = 0xFFFFFFFFu;
    int scaleEnable = 0;
    uint32_t xscaleFactor = 0;
    uint32_t yscaleFactor = 0;
    int punchEnable = 0;
    std::string punchUnits;
    int punchDefault = 0;
    uint32_t punchNum = 0;
    float punchDst1 = 0;
    float punchDst2 = 0;
    float punchDst3 = 0;
    std::string punchStn1 = "off";
    std::string punchStn2 = "off";
    std::string punchStn3 = "off";
    float topMargin = 0;
    float bottomMargin = 0;
    float rightMargin = 0;
    float leftMargin = 0;

private:
    void CopyFields(const CAImagerSetup& other);

    CAImagerConfig* owner_ = nullptr;
};

}  // namespace vq::harness
