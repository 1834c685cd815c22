// The status manager as a job record sees it: three queueing calls of the harness's
// status-manager client. The client itself is the harness's; this is the seam it plugs in.
#pragma once

#include "harness/stat_reporter.h"

namespace vq::shell {

// The status manager's record of one device; passed along, never read here.
using DevRec = harness::DevRec;
using StatAgent = harness::StatReporter;

}  // namespace vq::shell
