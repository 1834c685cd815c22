/*
 * Keeps job records in a vector ordered by their last change and rewrites the whole log after each
 * status or completion change. A change takes the job's record out, edits it and appends it again,
 * so the front holds the records that Save trims first. The public methods that use the records
 * take the lock themselves, while FindLocked and TakeOrMake rely on the caller holding it. Save
 * locks again under its callers' lock, so the lock must let the same thread enter twice.
 */
#include "shell/output/job_status_history.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/system_info.h"
#include "shell/base/atomic_file.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

using Guard = std::lock_guard<p::CriticalSection>;

// Far beyond any history the shell keeps; a larger file is no history of ours.
constexpr size_t MAX_HISTORY_FILE_BYTES = size_t{256} << 20;
// Three characters, a backslash, the digit 0 and a semicolon, not a zero byte.
constexpr std::string_view TEXT_END = "\\0;";

void append_text(std::string& out, const std::string& text)
{
    for (char c : text)
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// Takes the text up to `separator` off the front of `line`; false when it is missing.
bool take_until(std::string_view& line, std::string_view separator, std::string& field)
{
    // When the separator is missing, both `line` and `field` stay untouched.
    const size_t at = line.find(separator);
    if (at == std::string_view::npos)
        return false;
    field.assign(line.substr(0, at));
    line.remove_prefix(at + separator.size());
    return true;
}

}  // namespace

CJobStatusHistory::CJobStatusHistory()
    : CJobStatusHistory((p::program_folder() / JOB_STATUS_HISTORY_FILE_NAME).string())
{
}

CJobStatusHistory::CJobStatusHistory(std::string path) : m_strFileName(std::move(path))
{
    // Loading comes first because the limit starts at the number of records found: 5 records give
    // 5, an empty or unreadable log gives 1. With 5 loaded, saving a sixth job drops the oldest
    // unless SetMaxEntries has raised the limit.
    Load();
    m_nMaxEntries = std::max<int>(1, static_cast<int>(m_records.size()));
}

CJobStatusHistory::~CJobStatusHistory() = default;

void CJobStatusHistory::SetMaxEntries(int maximum)
{
    Guard guard(m_lock);
    m_nMaxEntries = maximum;
}

int CJobStatusHistory::GetMaxEntries()
{
    Guard guard(m_lock);
    return m_nMaxEntries;
}

size_t CJobStatusHistory::GetCount()
{
    Guard guard(m_lock);
    return m_records.size();
}

// Linear search; a result equal to the record count means the job is not there.
size_t CJobStatusHistory::FindLocked(const std::string& jobName) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (::strcasecmp(m_records[i].jobName.c_str(), jobName.c_str()) == 0)
            return i;
    return m_records.size();
}

// The position holds only until the next change, since changed records move to the end.
size_t CJobStatusHistory::Find(const std::string& jobName)
{
    Guard guard(m_lock);
    return FindLocked(jobName);
}

// Removes the record it returns, so the caller must append it again or the job is lost from the
// history. An unknown job gets a fresh record with the default values.
JobHistoryRecord CJobStatusHistory::TakeOrMake(const std::string& jobName)
{
    const size_t at = FindLocked(jobName);
    if (at == m_records.size()) {
        JobHistoryRecord record;
        record.jobName = jobName;
        return record;
    }
    // Moved out before the erase, which destroys the element and shifts the later ones down.
    JobHistoryRecord record = std::move(m_records[at]);
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
    return record;
}

bool CJobStatusHistory::SetStatus(const std::string& jobName, int32_t status, const std::string& message,
                                  bool countFlag)
{
    if (jobName.empty())
        return false;
    Guard guard(m_lock);
    JobHistoryRecord record = TakeOrMake(jobName);
    record.status = status;
    record.message = message;
    if (countFlag)
        ++record.count;
    // A new status makes the earlier completion code void; SetCompletion, by contrast, keeps
    // status, message and count.
    record.completionCode = -1;
    m_records.push_back(std::move(record));
    // The return value tells that the record changed in memory; a failed write is only logged.
    Save();
    return true;
}

bool CJobStatusHistory::SetCompletion(const std::string& jobName, int32_t code)
{
    if (jobName.empty())
        return false;
    Guard guard(m_lock);
    JobHistoryRecord record = TakeOrMake(jobName);
    record.completionCode = code;
    m_records.push_back(std::move(record));
    Save();
    return true;
}

int CJobStatusHistory::GetJob(const std::string& jobName, JobHistoryRecord& out)
{
    Guard guard(m_lock);
    const size_t at = FindLocked(jobName);
    if (at == m_records.size())
        return 0;
    out = m_records[at];
    return 1;
}

// Works on memory alone: the log keeps the job's line until the next save.
int CJobStatusHistory::RemoveJob(const std::string& jobName)
{
    if (jobName.empty())
        return 0;
    Guard guard(m_lock);
    const size_t at = FindLocked(jobName);
    if (at == m_records.size())
        return 0;
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
    return 1;
}

void CJobStatusHistory::Flush()
{
    Guard guard(m_lock);
    m_records.clear();
    Save();
}

// Job "J1" with status 3, message "ok", completion code -1 and count 2 gives
// J1\0;3;ok\0;ffffffff;2 and the line end. ParseText reads the fields in this same order, so both
// must change together.
void CJobStatusHistory::AppendLine(std::string& out, const JobHistoryRecord& record)
{
    char number[64];
    append_text(out, record.jobName);
    std::snprintf(number, sizeof number, "\\0;%ld;", static_cast<long>(record.status));
    out += number;
    append_text(out, record.message);
    std::snprintf(number, sizeof number, "\\0;%x;%d\r\n", static_cast<unsigned>(record.completionCode),
                  record.count);
    out += number;
}

std::vector<JobHistoryRecord> CJobStatusHistory::ParseText(std::string_view text)
{
    std::vector<JobHistoryRecord> records;
    std::string status;
    std::string code;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still parsed; the rest of the text is then used up,
        // which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        JobHistoryRecord record;
        if (!take_until(line, TEXT_END, record.jobName) || !take_until(line, ";", status) ||
            !take_until(line, TEXT_END, record.message) || !take_until(line, ";", code) || record.jobName.empty())
            continue;
        record.status = static_cast<int32_t>(std::strtol(status.c_str(), nullptr, 10));
        // Read as unsigned because -1 is stored as ffffffff, which the cast turns back into -1.
        record.completionCode = static_cast<int32_t>(std::strtoul(code.c_str(), nullptr, 16));
        record.count = static_cast<int32_t>(std::strtol(std::string(line).c_str(), nullptr, 10));
        records.push_back(std::move(record));
    }
    return records;
}

bool CJobStatusHistory::Save()
{
    Guard guard(m_lock);
    // A negative maximum means no limit. With a maximum of 3 and 5 records, the first 2 are
    // erased.
    if (m_nMaxEntries >= 0 && m_records.size() > static_cast<size_t>(m_nMaxEntries))
        m_records.erase(m_records.begin(),
                        m_records.begin() + static_cast<std::ptrdiff_t>(m_records.size() - m_nMaxEntries));
    // Checked after the trimming, so a history held only in memory stays bounded too.
    if (m_strFileName.empty())
        return true;
    std::string text;
    for (const JobHistoryRecord& record : m_records)
        AppendLine(text, record);
    std::string error;
    if (!replace_file(m_strFileName, text, &error)) {
        p::debug_printf("CJobStatusHistory::Save: %s\n", error.c_str());
        return false;
    }
    return true;
}

void CJobStatusHistory::Load()
{
    Guard guard(m_lock);
    if (m_strFileName.empty())
        return;
    // Cleared before reading, so a file that cannot be read leaves an empty history rather than
    // the previous records.
    m_records.clear();
    std::string text;
    if (read_whole_file(m_strFileName, MAX_HISTORY_FILE_BYTES, text) != ReadResult::kRead)
        return;
    m_records = ParseText(text);
}

}  // namespace vq::shell
