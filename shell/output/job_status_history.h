// CJobStatusHistory: the last known status of every remotely submitted job, kept after
// the job's pages have left the queues, and mirrored in "JobStatusHistory.log" beside
// the program: one line per job, oldest first, most recently changed last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"

namespace vq::shell {

inline constexpr const char* JOB_STATUS_HISTORY_FILE_NAME = "JobStatusHistory.log";

struct JobHistoryRecord {
    std::string jobName;  // the key, compared without regard to case
    int32_t status = -1;
    std::string message;
    int32_t completionCode = -1;
    int32_t count = 0;  // status changes that came with the count flag: copies imaged
};

class CJobStatusHistory {
public:
    // The history file beside the program.
    CJobStatusHistory();
    // The history file at `path` (empty: memory only).
    explicit CJobStatusHistory(std::string path);
    CJobStatusHistory(const CJobStatusHistory&) = delete;
    CJobStatusHistory& operator=(const CJobStatusHistory&) = delete;
    virtual ~CJobStatusHistory();

    // Most records the file keeps; takes effect at the next save.
    void SetMaxEntries(int maximum);
    int GetMaxEntries();
    size_t GetCount();

    bool SetStatus(const std::string& jobName, int32_t status, const std::string& message, bool countFlag);
    bool SetCompletion(const std::string& jobName, int32_t code);
    int GetJob(const std::string& jobName, JobHistoryRecord& out);
    int RemoveJob(const std::string& jobName);
    void Flush();
    // The position of the job's record, or GetCount().
    size_t Find(const std::string& jobName);
    // Trims the oldest records to the maximum and replaces the file whole; false (and
    // logged) when the file could not be replaced, the old one then stays.
    bool Save();
    void Load();

    const std::string& GetFileName() const { return m_strFileName; }

    // One line of the file with its CR LF. CR and LF inside a text become blanks, so a
    // job's name or message cannot split its line.
    static void AppendLine(std::string& out, const JobHistoryRecord& record);
    // The records of a file's text; lines with an empty name or a missing separator are
    // skipped.
    static std::vector<JobHistoryRecord> ParseText(std::string_view text);

private:
    JobHistoryRecord TakeOrMake(const std::string& jobName);
    size_t FindLocked(const std::string& jobName) const;

    std::vector<JobHistoryRecord> m_records;
    int m_nMaxEntries = 1;
    std::string m_strFileName;
    platform::CriticalSection m_lock;
};

}  // namespace vq::shell
