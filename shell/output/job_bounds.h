// Where a page stands in its job, as the output monitor answers the main frame: whether a
// page starts another job than the one being output, and whether it ends its job. The
// page's place in the job decides where it is known; else its job number and job id text,
// and the next Active page.
#pragma once

#include <cstdint>
#include <string>

#include "shell/output/page.h"

namespace vq::shell {

// The job number the frame compares: 0 for a page of a remote job.
int32_t PageJobNumber(const Page& page);

// 1 when the page starts another job than the one of that number and job id text.
int StartsAnotherJob(const Page& page, uint32_t jobNumber, const std::string& jobId);

// 0 only when the page's job goes on (its end unknown, the interpreter still writing it)
// while the next Active page (null: none) belongs to another job; 1 otherwise.
int EndsItsJob(const Page& page, const Page* next, bool ripMode);

}  // namespace vq::shell
