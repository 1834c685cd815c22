// The job status history reader fed arbitrary bytes: lines without separators, huge
// fields, NUL bytes. Every record it gives has a name, and the lines written from the
// records read back to the very same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/output/job_status_history.h"

using vq::shell::CJobStatusHistory;
using vq::shell::JobHistoryRecord;

namespace {

std::string written(const std::vector<JobHistoryRecord>& records)
{
    std::string text;
    for (const JobHistoryRecord& record : records)
        CJobStatusHistory::AppendLine(text, record);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto records = CJobStatusHistory::ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const JobHistoryRecord& record : records)
        if (record.jobName.empty())
            std::abort();
    const std::string once = written(records);
    if (written(CJobStatusHistory::ParseText(once)) != once)
        std::abort();
    return 0;
}
