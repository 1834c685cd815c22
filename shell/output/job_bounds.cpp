/*
 * Answers job boundary questions from the page's place in its job first; the comparison of job
 * numbers goes through PageJobNumber.
 */
#include "shell/output/job_bounds.h"

namespace vq::shell {

int32_t PageJobNumber(const Page& page)
{
    platform::IUnknown* token = page.GetActivityToken();
    if (token) {
        // The token is only tested for presence, so its reference is given back at once.
        token->Release();
        return 0;
    }
    return page.GetImage().GetJobNumber();
}

int StartsAnotherJob(const Page& page, uint32_t jobNumber, const std::string& jobId)
{
    const int place = page.GetPlaceInJob();
    if (place == 0 || place == 1)
        return 1;
    // The number counts only when the place is negative.
    if (place < 0 && static_cast<uint32_t>(PageJobNumber(page)) != jobNumber)
        return 1;
    return page.GetJobID() != jobId ? 1 : 0;
}

int EndsItsJob(const Page& page, const Page* next, bool ripMode)
{
    const int place = page.GetPlaceInJob();
    if (place == 0 || place == 3 || page.GetNumberOfPages() == 1)
        return 1;
    if (!next || PageJobNumber(*next) == PageJobNumber(page))
        return 1;
    return ripMode && page.GetNumberOfPages() == 0 ? 0 : 1;
}

}  // namespace vq::shell
