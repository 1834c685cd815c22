// The values of the Takeup page (feeding and cutting of one device) and their
// conversions, apart from the widgets. Lengths are kept in inches and shown in the
// page's own units, which are not stored.
#pragma once

#include <string>

namespace vq::harness {

class CAImagerConfig;
class CAPluginConfigDB;

enum TakeupControl : int {
    IDC_TAKE_OLP = 1033,
    IDC_TAKE_FEED_WAIT_SPIN = 1034,
    IDC_TAKE_FEED_WAIT = 1035,
    IDC_TAKE_MAX_CUT = 1036,
    IDC_TAKE_MAX_LENGTH = 1037,
    IDC_TAKE_MIN_CUT = 1038,
    IDC_TAKE_MIN_LENGTH = 1039,
    IDC_TAKE_AFTER_JOB = 1040,
    IDC_TAKE_AFTER_PAGES = 1041,
    IDC_TAKE_PAGE_COUNT = 1042,
    IDC_TAKE_PAGE_COUNT_SPIN = 1043,
    IDC_TAKE_BETWEEN_PAGES = 1044,
    IDC_TAKE_PAGE_FEED = 1045,
    IDC_TAKE_BETWEEN_JOBS = 1046,
    IDC_TAKE_JOB_FEED = 1047,
    IDC_TAKE_FEED_ADJUST = 1048,
    IDC_TAKE_CUT_ADJUST = 1049,
    IDC_TAKE_UNITS = 1029,
};

struct TakeupValues {
    bool cutAfterJob = false;
    bool cutAfterPages = false;
    std::string maximumLength;
    bool maximumCut = false;
    std::string minimumLength;
    bool minimumCut = false;
    bool onlineProcessor = false;
    std::string pageCount;
    std::string feedWait;
    std::string jobFeedLength;
    bool feedBetweenJobs = false;
    bool feedBetweenPages = false;
    std::string pageFeedLength;
    std::string cutAdjust;
    std::string feedAdjust;
};

class TakeupPageModel {
public:
    TakeupPageModel(CAImagerConfig& device, const CAPluginConfigDB& configDB);

    // "Centimeters" for a metric database, else "Inches".
    const std::string& Units() const { return units_; }
    void SetUnits(const std::string& units) { units_ = units; }

    TakeupValues Show() const;
    // 0 when stored (lengths divided by the units' factor); else the refused control,
    // and nothing is stored.
    int Store(const TakeupValues& values);

private:
    CAImagerConfig& device_;
    std::string units_;
};

}  // namespace vq::harness
