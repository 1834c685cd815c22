/*
 * Converts the feed and cut settings of a device between its fields and page texts. The units are
 * picked from the database once, at construction, and both directions use them, so after a change
 * of units the texts have to be shown again before they are stored. Storing runs in two passes:
 * the first parses each number and returns at the first bad one, the second writes, so a refused
 * text never leaves the device half changed.
 */
#include "harness/setup/takeup_page_model.h"

#include <optional>

#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/page_numbers.h"
#include "harness/unit_table.h"

namespace vq::harness {

TakeupPageModel::TakeupPageModel(CAImagerConfig& device, const CAPluginConfigDB& configDB)
    : device_(device), units_(configDB.IsMetric() ? "Centimeters" : "Inches")
{
}

TakeupValues TakeupPageModel::Show() const
{
    const char* units = units_.c_str();
    TakeupValues v;
    v.cutAfterJob = device_.cutAfterJob != 0;
    v.cutAfterPages = device_.cutAfterPage != 0;
    v.maximumLength = FormatInUnits(device_.maximumCutLength, units);
    v.maximumCut = device_.maximumCut != 0;
    v.minimumLength = FormatInUnits(device_.minimumCutLength, units);
    v.minimumCut = device_.minimumCut != 0;
    v.onlineProcessor = device_.takeupOLP != 0;
    v.pageCount = FormatWhole(device_.cutAfterPageCount);
    v.feedWait = FormatWhole(device_.feedWait);
    v.jobFeedLength = FormatInUnits(device_.feedLengthBetweenJob, units);
    v.feedBetweenJobs = device_.feedBetweenJob != 0;
    v.feedBetweenPages = device_.feedBetweenPage != 0;
    v.pageFeedLength = FormatInUnits(device_.feedLengthBetweenPage, units);
    v.cutAdjust = FormatInUnits(device_.feedCutAdjust, units);
    v.feedAdjust = FormatInUnits(device_.feedPageAdjust, units);
    return v;
}

int TakeupPageModel::Store(const TakeupValues& v)
{
    struct Length {
        const std::string& text;
        int control;
        float* field;
        float inches = 0;
    };
    // Each row ties a text to its control and to the device field it ends up in. Rows are tried
    // from the top, so with a bad minimum length and a bad cut adjustment the minimum's control is
    // returned.
    Length lengths[] = {
        {v.maximumLength, IDC_TAKE_MAX_LENGTH, &device_.maximumCutLength},
        {v.minimumLength, IDC_TAKE_MIN_LENGTH, &device_.minimumCutLength},
        {v.jobFeedLength, IDC_TAKE_JOB_FEED, &device_.feedLengthBetweenJob},
        {v.pageFeedLength, IDC_TAKE_PAGE_FEED, &device_.feedLengthBetweenPage},
        {v.cutAdjust, IDC_TAKE_CUT_ADJUST, &device_.feedCutAdjust},
        {v.feedAdjust, IDC_TAKE_FEED_ADJUST, &device_.feedPageAdjust},
    };
    const double factor = UnitsPerInch(units_.c_str());
    for (Length& length : lengths) {
        const std::optional<float> typed = ParseDecimal(length.text);
        if (!typed)
            return length.control;
        // Kept beside the field, not in it, since a later row may still be refused. With a factor
        // of 2.54, a typed 5.08 gives 2 inches.
        length.inches = static_cast<float>(*typed / factor);
    }
    // The two whole numbers are checked after the lengths but still before the first write.
    const std::optional<int32_t> count = ParseWhole(v.pageCount);
    if (!count)
        return IDC_TAKE_PAGE_COUNT;
    const std::optional<int32_t> wait = ParseWhole(v.feedWait);
    if (!wait)
        return IDC_TAKE_FEED_WAIT;

    for (const Length& length : lengths)
        *length.field = length.inches;
    device_.cutAfterJob = v.cutAfterJob ? 1 : 0;
    device_.cutAfterPage = v.cutAfterPages ? 1 : 0;
    device_.maximumCut = v.maximumCut ? 1 : 0;
    device_.minimumCut = v.minimumCut ? 1 : 0;
    device_.takeupOLP = v.onlineProcessor ? 1 : 0;
    device_.cutAfterPageCount = static_cast<uint32_t>(*count);
    device_.feedWait = static_cast<uint32_t>(*wait);
    device_.feedBetweenJob = v.feedBetweenJobs ? 1 : 0;
    device_.feedBetweenPage = v.feedBetweenPages ? 1 : 0;
    return 0;
}

}  // namespace vq::harness
