// The queue list file "Queue.Lst": one line per page in queue order,
// "%s\t%ld\t%08X\t%s\t%s\t%d\t%d\t%x\t%s\r\n" (file name, status time, page id, device,
// setup, copies done, copies, flags, display name). The output plug-ins read the Active
// queue's file, so these bytes are an interface.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "shell/output/page_record.h"

namespace vq::shell {

inline constexpr const char* QUEUE_LIST_FILE_NAME = "Queue.Lst";

struct QueueListLine {
    std::string fileName;
    long time = 0;
    uint32_t pageId = 0;
    std::string device;
    std::string setup;
    int copiesDone = 0;
    int copies = 0;
    int flags = 0;
    std::string name;
};

// One line with its CR LF. A TAB, CR or LF inside a text is written as a blank, so that
// a job's name can never split the line or shift its fields.
void AppendQueueListLine(std::string& out, const QueueListLine& line);

// A file whose name holds a TAB, CR or LF is listed under that name with blanks: the line
// that names no file of its own takes the file back, and with it its place, id and copies.
void RestoreListedFileNames(CPageRecordArray& listed, const CPageRecordArray& scanned);

// Adds a record per line of a list file's text: CR, LF and NUL between lines are skipped;
// nine fields separated by TABs, missing ones empty, the rest of a line ignored; a line
// with an empty first field is skipped; an empty time is `now`.
void ParseQueueList(std::string_view text, CPageRecordArray& records, std::time_t now);

}  // namespace vq::shell
