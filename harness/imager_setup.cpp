#include "harness/imager_setup.h"

#include <iterator>

#include "harness/imager_config.h"
#include "harness/plugin_archive.h"
#include "harness/unit_table.h"

namespace vq::harness {

CAImagerSetup::CAImagerSetup(CAImagerConfig* config) : punchUnits(UnitName(UNIT_INCHES)), owner_(config)
{
    page.SetNoCopies(1);
    if (!config)
        return;
    const plugin::deviceConfig& record = config->Config();
    page.SetXResolution(static_cast<int>(record.defaultXResolution));
    page.SetYResolution(static_cast<int>(record.defaultYResolution));
    page.SetExposure(record.defaultExposure);
    overrideJob = config->IsUnlimited() ? 0 : 1;
    psetPassThru = config->HasPSets();
}

CAImagerSetup::CAImagerSetup(const CAImagerSetup& other)
{
    CopyFields(other);
}

CAImagerSetup& CAImagerSetup::operator=(const CAImagerSetup& other)
{
    if (this != &other)
        CopyFields(other);
    owner_ = nullptr;
    return *this;
}

void CAImagerSetup::CopyFields(const CAImagerSetup& other)
{
    imageEffects = other.imageEffects;
    overrideJob = other.overrideJob;
    psetPassThru = other.psetPassThru;
    cassette = other.cassette;
    page = other.page;
    psetOverride = other.psetOverride;
    psetNumber = other.psetNumber;
    scaleEnable = other.scaleEnable;
    xscaleFactor = other.xscaleFactor;
    yscaleFactor = other.yscaleFactor;
    punchEnable = other.punchEnable;
    punchUnits = other.punchUnits;
    punchDefault = other.punchDefault;
    punchNum = other.punchNum;
    punchDst1 = other.punchDst1;
    punchDst2 = other.punchDst2;
    punchDst3 = other.punchDst3;
    punchStn1 = other.punchStn1;
    punchStn2 = other.punchStn2;
    punchStn3 = other.punchStn3;
    topMargin = other.topMargin;
    bottomMargin = other.bottomMargin;
    rightMargin = other.rightMargin;
    leftMargin = other.leftMargin;
}

int CAImagerSetup::Archive(CAPluginArchive& archive)
{
    auto& record = page.GetRecord();
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    if (archive.IsStoring()) {
        archive.Store("overrideJob", overrideJob);
        archive.Store("psetPassThru", psetPassThru);
        archive.Store("cassette", cassette.c_str());
        archive.Store("imageEffects", imageEffects);
        archive.Store("psetOverride", psetOverride);
        archive.Store("psetNumber", psetNumber);
        archive.Store("scaleEnable", scaleEnable);
        archive.Store("xscaleFactor", xscaleFactor);
        archive.Store("yscaleFactor", yscaleFactor);
        archive.Store("punchUnits", punchUnits.c_str());
        archive.Store("punchDefault", punchDefault);
        archive.Store("punchNum", punchNum);
        archive.Store("punchEnable", punchEnable);
        archive.Store("punchDst1", punchDst1);
        archive.Store("punchDst2", punchDst2);
        archive.Store("punchDst3", punchDst3);
        archive.Store("punchStn1", punchStn1.c_str());
        archive.Store("punchStn2", punchStn2.c_str());
        archive.Store("punchStn3", punchStn3.c_str());
        archive.Store("topMargin", topMargin);
        archive.Store("bottomMargin", bottomMargin);
        archive.Store("leftMargin", leftMargin);
        archive.Store("rightMargin", rightMargin);
        archive.Store(CAPageImage::Dictionary(), bytes, sizeof record);
    } else {
        archive.Load("overrideJob", overrideJob);
        archive.Load("psetPassThru", psetPassThru);
        archive.Load("cassette", cassette);
        archive.Load("imageEffects", imageEffects);
        archive.Load("psetOverride", psetOverride);
        archive.Load("psetNumber", psetNumber);
        archive.Load("scaleEnable", scaleEnable);
        archive.Load("xscaleFactor", xscaleFactor);
        archive.Load("yscaleFactor", yscaleFactor);
        archive.Load("punchUnits", punchUnits);
        archive.Load("punchDefault", punchDefault);
        archive.Load("punchNum", punchNum);
        archive.Load("punchEnable", punchEnable);
        archive.Load("punchDst1", punchDst1);
        archive.Load("punchDst2", punchDst2);
        archive.Load("punchDst3", punchDst3);
        archive.Load("punchStn1", punchStn1);
        archive.Load("punchStn2", punchStn2);
        archive.Load("punchStn3", punchStn3);
        struct Margin {
            float& inches;
            bool loaded;
        } margins[] = {{topMargin, archive.Load("topMargin", topMargin) != 0},
                       {bottomMargin, archive.Load("bottomMargin", bottomMargin) != 0},
                       {leftMargin, archive.Load("leftMargin", leftMargin) != 0},
                       {rightMargin, archive.Load("rightMargin", rightMargin) != 0}};
        archive.Load(CAPageImage::Dictionary(), bytes, sizeof record);
        // In the registry the page's margin is the same value as the inches of the setup
        // dialogs and holds the page's pixels: the inches are those at the setup's
        // resolution, or the dialogs would show 0 and store it back.
        const int32_t pixels[] = {page.GetTopMargin(), page.GetBottomMargin(), page.GetLeftMargin(),
                                  page.GetRightMargin()};
        for (size_t i = 0; i < std::size(margins); ++i) {
            const int resolution = i < 2 ? page.GetYResolution() : page.GetXResolution();
            if (!margins[i].loaded && resolution > 0)
                margins[i].inches = static_cast<float>(static_cast<double>(pixels[i]) / resolution);
        }
    }
    return 0;
}

}  // namespace vq::harness
