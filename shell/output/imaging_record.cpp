/*
 * Stores which page is being imaged and how far it got as one line of text in a folder, and beside
 * it a note that lists file names one to a line. The record's line has four fields parted by tabs:
 * state word, id in hexadecimal, copies done and file name. RecordText is the one place that
 * builds the line, for the direct and the staged write alike, and ReadImagingRecord must accept
 * exactly its layout, so the two have to change together.
 */
#include "shell/output/imaging_record.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/base/atomic_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImaged = "imaged";
constexpr const char* kImaging = "imaging";
constexpr const char* kCancelled = "cancelled";
constexpr const char* kCounted = "counted";

}  // namespace

bool IsImagingRecordFile(const char* name)
{
    // Only the beginning is compared, without regard to case, so the note's name and any other
    // name that starts this way match as well.
    return ::strncasecmp(name, IMAGING_RECORD_FILE_NAME, std::strlen(IMAGING_RECORD_FILE_NAME)) == 0;
}

namespace {

std::string RecordText(const ImagingRecord& record)
{
    char head[64];
    // One word stands for three flags, so the order decides: a record both cancelled and imaged is
    // read back as cancelled only. Id 26 with two copies counted gives counted, 0000001A, 2 and
    // then the file name.
    const char* state = record.cancelled ? kCancelled : record.imaged ? kImaged : record.counted ? kCounted : kImaging;
    std::snprintf(head, sizeof head, "%s\t%08X\t%d\t", state, record.id,
                  record.copiesDone);
    return head + record.fileName + "\n";
}

}  // namespace

bool WriteImagingRecord(const std::string& folder, const ImagingRecord& record, std::string* error)
{
    return replace_file(fs::path(folder) / IMAGING_RECORD_FILE_NAME, RecordText(record), error);
}

bool StageImagingRecord(const std::string& folder, const ImagingRecord& record, StagedReplacement& staged)
{
    return staged.Stage(fs::path(folder) / IMAGING_RECORD_FILE_NAME, RecordText(record));
}

std::optional<ImagingRecord> ReadImagingRecord(const std::string& folder)
{
    std::string text;
    if (read_whole_file(fs::path(folder) / IMAGING_RECORD_FILE_NAME, 4096, text) != ReadResult::kRead)
        return std::nullopt;
    char state[16] = {};
    unsigned id = 0;
    int copies = 0;
    int used = 0;
    // %n stores where the file name starts and does not add to the three fields counted.
    if (std::sscanf(text.c_str(), "%15[a-z]\t%8X\t%d\t%n", state, &id, &copies, &used) != 3 || used <= 0)
        return std::nullopt;
    ImagingRecord record;
    if (std::strcmp(state, kImaged) == 0)
        record.imaged = true;
    else if (std::strcmp(state, kCancelled) == 0)
        record.cancelled = true;
    else if (std::strcmp(state, kCounted) == 0)
        record.counted = true;
    else if (std::strcmp(state, kImaging) != 0)
        return std::nullopt;
    record.id = id;
    record.copiesDone = copies;
    const size_t end = text.find('\n', static_cast<size_t>(used));
    // A line without its newline was cut short, and one without a name says nothing of a page;
    // neither passes as a record.
    if (end == std::string::npos || end == static_cast<size_t>(used))
        return std::nullopt;
    record.fileName = text.substr(static_cast<size_t>(used), end - static_cast<size_t>(used));
    return record;
}

void RemoveImagingRecord(const std::string& folder)
{
    std::error_code ec;
    fs::remove(fs::path(folder) / IMAGING_RECORD_FILE_NAME, ec);
}

bool WriteImagedAgainNote(const std::string& folder, const std::set<std::string>& fileNames)
{
    const fs::path path = fs::path(folder) / IMAGED_AGAIN_FILE_NAME;
    if (fileNames.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        // Removing a note that does not exist sets no error, so that counts as success.
        return !ec;
    }
    std::string text;
    for (const std::string& name : fileNames)
        text += name + "\n";
    return replace_file(path, text);
}

std::set<std::string> ReadImagedAgainNote(const std::string& folder)
{
    std::set<std::string> names;
    std::string text;
    if (read_whole_file(fs::path(folder) / IMAGED_AGAIN_FILE_NAME, 1 << 20, text) != ReadResult::kRead)
        return names;
    // Empty lines are passed over, and text after the last newline is dropped as incomplete.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            names.insert(text.substr(start, end - start));
    return names;
}

void RemoveImagingRecordLeftovers(const std::string& folder)
{
    remove_replacement_leftovers(folder, IMAGING_RECORD_FILE_NAME);
    remove_replacement_leftovers(folder, IMAGED_AGAIN_FILE_NAME);
}

}  // namespace vq::shell
