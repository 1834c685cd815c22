// The page being imaged, kept on disk beside the Active list: written before a page enters
// Imaging, marked imaged the moment its plug-in ends a copy whole (on the output thread,
// before the window hears of it), marked cancelled before a page the operator cancelled is
// filed, and removed once the page is filed. A shell killed in between finds at its next
// start whether the page it lists first in Active was filmed; a page whose film nothing
// vouches for keeps its record until it is imaged again, across any number of restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "shell/base/atomic_file.h"

namespace vq::shell {

struct ImagingRecord {
    bool imaged = false;  // the last copy counted ended whole on the recorder
    uint32_t id = 0;
    int copiesDone = 0;   // with that copy
    std::string fileName;
    bool cancelled = false;  // to be filed into Completed, not imaged
    // The lists count the copy it follows: written once a copy ended whole. Without it (nor
    // imaged), the copy under way is not known to be whole, whatever the counts say.
    bool counted = false;
};

// In the Active folder; the folder scan takes neither it nor what a killed write left.
inline constexpr const char* IMAGING_RECORD_FILE_NAME = ".Imaging";
bool IsImagingRecordFile(const char* name);

// Replaced whole or not at all; false when it could not be written, with `error` saying why.
bool WriteImagingRecord(const std::string& folder, const ImagingRecord& record, std::string* error = nullptr);
// Written whole ahead of time, to be put in place by `staged.Commit()` with one rename: the
// imaged record, ready before its page ends. Lost to a power cut, that rename leaves the
// record before it, which images the page again and says so.
bool StageImagingRecord(const std::string& folder, const ImagingRecord& record, StagedReplacement& staged);
// None when there is no record or it cannot be read as one.
std::optional<ImagingRecord> ReadImagingRecord(const std::string& folder);
void RemoveImagingRecord(const std::string& folder);
// The files of the pages whose next imaging may be a second film, while another page's
// record stands where theirs was: a page started before them would otherwise take their
// word with its record. Beside the record; removed when it would name none.
inline constexpr const char* IMAGED_AGAIN_FILE_NAME = ".Imaging.again";
bool WriteImagedAgainNote(const std::string& folder, const std::set<std::string>& fileNames);
std::set<std::string> ReadImagedAgainNote(const std::string& folder);

// Removes the half-written records and notes a killed process left in the folder.
void RemoveImagingRecordLeftovers(const std::string& folder);

}  // namespace vq::shell
