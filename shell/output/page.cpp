/*
 * Keeps one page of output as an object tied to a file on disk, and carries that file through
 * moves, copies, turns and deletion. The constructor sets the path and id and then reads the
 * file's header, which fills in the geometry, names and status. Later file operations do the disk
 * work first and change the folder, file name and path only once it has succeeded, so a failed one
 * leaves the page on its old file. An empty folder means that the page no longer owns its file.
 * Name changes bump a counter shared by all pages.
 */
#include "shell/output/page.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <strings.h>
#include <unistd.h>

#include "harness/page_file_factory.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/page_identity.h"
#include "platform/system_error.h"
#include "shell/base/bstr_string.h"
#include "shell/output/fax_header.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_id.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// Guards rotationFolder, which is shared by all pages; the accessors copy the string in and out
// while holding the lock.
std::mutex rotationFolderLock;
std::string rotationFolder;

// For fixed-size header fields, which need no terminating zero when the text fills them: reading
// stops at the first zero or at the field's size, whichever comes first.
std::string field_text(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Factory for the runtime class record; the caller owns the new page.
Page* create_page()
{
    return new Page;
}

// The name cut to leave `room` bytes within the file system's limit of a name: the end of
// its stem goes, its extension stays, and no character is split.
std::string fitted_file_name(const std::string& name, size_t room)
{
    // Counted with the dot. A longer tail is taken for part of the name and not for an extension.
    constexpr size_t kLongestExtension = 32;
    constexpr size_t kMaxName = NAME_MAX;
    if (name.size() + room <= kMaxName)
        return name;
    size_t dot = name.rfind('.');
    // With no usable extension, or only a leading dot, the whole name counts as stem; the tail
    // appended below is then empty.
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kLongestExtension)
        dot = name.size();
    // With a NAME_MAX of 255, a 260-byte name ending in ".tif" and a room of 9: the dot is at 256,
    // the extension takes 4, so 255 - 9 - 4 = 242 bytes of stem stay. The result is 246 bytes, and
    // the 9-byte suffix brings it to exactly 255.
    size_t keep = std::min(dot, kMaxName - room - (name.size() - dot));
    // In UTF-8 the bytes after a character's first have the top bits 10. If the first byte to be
    // cut is such a byte, the cut would fall inside a character, so it moves back to where that
    // character starts.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    std::string fitted = name.substr(0, keep);
    fitted.append(name, dot);
    return fitted;
}

// The name without its extension: the text before its last ".".
std::string stem_of(const std::string& name)
{
    // Only the last extension goes: "a.b.tif" gives "a.b", and a name without a dot comes back
    // whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// Finds the file's type by trying: the first reader that opens the file wins, in the order TIFF,
// FAX, PGB, and its type goes to fileType. When none opens it, the result is null and fileType is
// PAGE_TYPE_NONE, so the caller's old value never survives.
std::unique_ptr<harness::CAPageFile> CreatePageReader(const std::string& path, int& fileType)
{
    for (int type : {PAGE_TYPE_TIFF, PAGE_TYPE_FAX, PAGE_TYPE_PGB}) {
        if (auto reader = harness::OpenPageFile(type, path.c_str())) {
            fileType = type;
            return reader;
        }
    }
    fileType = PAGE_TYPE_NONE;
    return nullptr;
}

void SetRotationFolder(const std::string& folder)
{
    std::lock_guard lock(rotationFolderLock);
    rotationFolder = folder;
}

// Returns a copy, so the caller can go on using it while another thread sets a new folder.
std::string GetRotationFolder()
{
    std::lock_guard lock(rotationFolderLock);
    return rotationFolder;
}

const PageRuntimeClass Page::classPage = {"Page", 1, &create_page};

namespace {

// Counts changes over all pages together. Only a difference between two readings means anything,
// and it doesn't tell which page changed.
std::atomic<uint64_t> name_changes{0};

}  // namespace

// The acquire load pairs with the release increment in NoteNameChange: a thread that sees the new
// count also sees what the changing thread wrote before counting.
uint64_t Page::NameChanges()
{
    return name_changes.load(std::memory_order_acquire);
}

void Page::NoteNameChange()
{
    name_changes.fetch_add(1, std::memory_order_release);
}

Page::Page()
{
    m_timeStatus = std::time(nullptr);
    NoteNameChange();  // a new page may stand where one with another name stood
}

// Builds a page from a file that is already in a folder. The status given is what the page gets if
// its file proves readable; otherwise ReadHeader sets one that names the trouble.
Page::Page(const std::string& fileName, const std::string& folder, int status, uint32_t id,
           const std::string& device, const std::string& setup, int flags, int placeInJob,
           platform::IUnknown* activityToken, const std::string& stitchCommand)
{
    m_nId = id;
    m_strFolder = folder;
    m_strFileName = fileName;
    m_strPath = JoinPath(folder, fileName);
    m_strDevice = device;
    m_strSetup = setup;
    // Needs the path, file name and id set above. It may take the id from the file name, reset it
    // to 0 on failure, and replace the device and setup with those stored in the file, so these
    // can't be assigned after it.
    ReadHeader(status);
    // Read only now, because m_image is filled by ReadHeader.
    m_strJobId = std::string(m_image.GetJobName());
    m_nFlags = flags;
    m_nPlaceInJob = placeInJob;
    // The page takes a reference of its own, which ReleaseToken gives back; the caller keeps its
    // own. A null token is allowed.
    if (activityToken)
        activityToken->AddRef();
    ReleaseToken();
    m_pActivityToken = activityToken;
    m_strStitchCommand = stitchCommand;
}

Page::Page(const Page& other)
{
    CopyFields(other);
}

// The target gives up its activity token and doesn't take over the other page's. The self-test
// matters: without it, assigning a page to itself would drop its own token.
Page& Page::operator=(const Page& other)
{
    if (this != &other) {
        CopyFields(other);
        ReleaseToken();
    }
    return *this;
}

Page::~Page()
{
    ReleaseToken();
}

// The member is cleared before Release is called, so if that call leads back here the token isn't
// released twice.
void Page::ReleaseToken()
{
    if (m_pActivityToken) {
        platform::IUnknown* token = m_pActivityToken;
        m_pActivityToken = nullptr;
        token->Release();
    }
}

// Copies the page's data but leaves out the activity token, which is a counted reference. Both the
// copy constructor and the assignment rely on this list, so a new member has to be added here by
// hand or copies will lack it.
void Page::CopyFields(const Page& other)
{
    m_destinations = other.m_destinations;
    m_nImageWidth = other.m_nImageWidth;
    m_nDataWidth = other.m_nDataWidth;
    m_nImageHeight = other.m_nImageHeight;
    m_nLeftMargin = other.m_nLeftMargin;
    m_nTopMargin = other.m_nTopMargin;
    m_nRightMargin = other.m_nRightMargin;
    m_nBottomMargin = other.m_nBottomMargin;
    m_dXResolution = other.m_dXResolution;
    m_dYResolution = other.m_dYResolution;
    m_nNumberOfPages = other.m_nNumberOfPages;
    m_nSetupNumber = other.m_nSetupNumber;
    m_strMux = other.m_strMux;
    m_strCreator = other.m_strCreator;
    m_tmCreated = other.m_tmCreated;
    m_strFolder = other.m_strFolder;
    m_strFileName = other.m_strFileName;
    m_strPath = other.m_strPath;
    m_strName = other.m_strName;
    NoteNameChange();
    m_nId = other.m_nId;
    m_nFileSize = other.m_nFileSize;
    m_ftLastWrite = other.m_ftLastWrite;
    m_nStatus = other.m_nStatus;
    m_strNote = other.m_strNote;
    m_marks = other.m_marks;
    m_filmCut = other.m_filmCut;
    m_timeStatus = other.m_timeStatus;
    m_nFileType = other.m_nFileType;
    m_strDevice = other.m_strDevice;
    m_strSetup = other.m_strSetup;
    m_strStitchCommand = other.m_strStitchCommand;
    m_nFlags = other.m_nFlags;
    m_nPlaceInJob = other.m_nPlaceInJob;
    m_nRotation = other.m_nRotation;
    m_bWrongReading = other.m_bWrongReading;
    m_bForceEject = other.m_bForceEject;
    m_image = other.m_image;
    m_strJobId = other.m_strJobId;
    m_strLastError = other.m_strLastError;
    m_nLastError = other.m_nLastError;
}

const PageRuntimeClass* Page::GetRuntimeClass() const
{
    return &classPage;
}

// Unties the page from its file and job without touching the disk. The geometry, the creation time
// and m_image keep their last values. The path goes too, so anything that still needs it, such as
// removing the marks, must run first.
void Page::Reset()
{
    m_destinations.clear();
    m_strMux.clear();
    m_strCreator.clear();
    m_strFolder.clear();
    m_strFileName.clear();
    m_strPath.clear();
    m_strName.clear();
    NoteNameChange();
    m_strNote.clear();
    m_marks = {};
    m_filmCut = FilmCut::kNone;
    m_strDevice.clear();
    m_strSetup.clear();
    m_strJobId.clear();
    m_strLastError.clear();
    m_timeStatus = std::time(nullptr);
    m_nId = 0;
    m_nFileSize = 0;
    m_ftLastWrite = {};
    m_nFileType = PAGE_TYPE_NONE;
    m_nNumberOfPages = 0;
    m_nSetupNumber = 0;
    m_nFlags = 0;
    m_nRotation = 0;
    m_bWrongReading = 0;
    m_bForceEject = 0;
    m_nLastError = 0;
    m_nPlaceInJob = -1;
    ReleaseToken();
    m_strStitchCommand.clear();
    // Set directly and not through SetStatus; the status time has been stamped above.
    m_nStatus = -1;
}

std::string Page::SystemText(uint32_t code)
{
    return GetSystemErrorText(code);
}

void Page::SetLastError(uint32_t code, const std::string& text)
{
    m_nLastError = code;
    m_strLastError = text;
}

void Page::TakeGeometry(const harness::CAPageImage& image)
{
    m_nImageWidth = image.GetImageWidth();
    m_nDataWidth = image.GetDataWidth();
    m_nImageHeight = image.GetImageHeight();
    m_nLeftMargin = image.GetLeftMargin();
    m_nTopMargin = image.GetTopMargin();
    m_nRightMargin = image.GetRightMargin();
    m_nBottomMargin = image.GetBottomMargin();
    m_dXResolution = static_cast<double>(image.GetXResolution()) + static_cast<double>(image.GetXResFrac());
    m_dYResolution = static_cast<double>(image.GetYResolution()) + static_cast<double>(image.GetYResFrac());
}

// Works in stages: file facts, then a reader for the type, then the fields. A failure in the first
// two returns early with id 0, which makes IsReady false. Past them, a FAX page takes its fields
// from its own header and the other types from the reader.
void Page::ReadHeader(int status)
{
    // Comes first because the FAX branch compares this size with the one in the header.
    const uint32_t infoError = GetFileInfo(m_strPath, m_nFileSize, m_ftLastWrite);
    if (infoError != 0) {
        SetLastError(infoError, SystemText(infoError));
        SetStatus(PAGE_STATUS_NOT_FOUND);
        m_nId = 0;
        m_timeStatus = std::time(nullptr);
        return;
    }
    auto reader = CreatePageReader(m_strPath, m_nFileType);
    if (!reader) {
        SetStatus(PAGE_STATUS_HEADER_ERROR);
        m_nId = 0;
        SetLastError(PAGE_ERROR_INVALID_DATA, output_string(IDS_INVALID_FILE_FORMAT));
        m_timeStatus = std::time(nullptr);
        return;
    }
    // An id given by the caller wins; only a page without one takes it from its file name.
    if (m_nId == 0)
        m_nId = IdFromFileName(m_strFileName);
    // The page keeps its own copy of the image data, which outlives the reader closed at the end.
    m_image = *reader;
    TakeGeometry(m_image);

    if (m_nFileType == PAGE_TYPE_FAX) {
        IFax2Header header;
        const uint32_t readError = header.ReadFromFile(m_strPath.c_str());
        if (readError != 0) {
            // A page whose file cannot be read is no longer tied to it: deleting the page
            // leaves the file alone.
            m_strFolder.clear();
            m_nFileSize = 0;
            m_ftLastWrite = {};
            // A sharing violation means that someone else has the file open, so the page counts as
            // busy and not as damaged.
            SetStatus(readError == p::ERROR_SHARING_VIOLATION ? PAGE_STATUS_FILE_BUSY : PAGE_STATUS_READ_ERROR);
            SetLastError(readError, header.ErrorText().empty() ? SystemText(readError) : header.ErrorText());
        } else if (header.Header().Size == 0 || m_nFileSize != header.Header().Size) {
            // Still being written: the header's Size is the whole file's, set once the
            // body is complete.
            SetStatus(PAGE_STATUS_FILE_BUSY);
            m_strLastError = StatusText(PAGE_STATUS_FILE_BUSY);
        } else {
            SetStatus(status);
        }
        const FaxHeader& h = header.Header();
        m_strName = field_text(h.JobName, sizeof h.JobName);
        m_nSetupNumber = h.PSet;
        m_strMux = field_text(h.Mux, sizeof h.Mux);
        m_strCreator = field_text(h.Creator, sizeof h.Creator);
        // Cleared first, because the platform's tm may have members beyond those copied here, such
        // as a time zone.
        m_tmCreated = std::tm{};
        m_tmCreated.tm_sec = h.CreateTime.tm_sec;
        m_tmCreated.tm_min = h.CreateTime.tm_min;
        m_tmCreated.tm_hour = h.CreateTime.tm_hour;
        m_tmCreated.tm_mday = h.CreateTime.tm_mday;
        m_tmCreated.tm_mon = h.CreateTime.tm_mon;
        m_tmCreated.tm_year = h.CreateTime.tm_year;
        m_tmCreated.tm_wday = h.CreateTime.tm_wday;
        m_tmCreated.tm_yday = h.CreateTime.tm_yday;
        m_tmCreated.tm_isdst = h.CreateTime.tm_isdst;
        m_nNumberOfPages = h.NumberOfPages;
        m_destinations.clear();
        // The count comes from the file, so the table's own limit bounds the loop as well.
        for (int i = 0; i < h.NumDestinations && i < kFaxMaxDestinations; ++i)
            m_destinations.push_back(header.GetDestinationName(i));
    } else {
        // A single file doesn't say how many pages its job has, but the last page's number does: a
        // last page numbered 8 gives 8, and an earlier page gives 0 for unknown.
        m_nNumberOfPages = reader->IsLastPage() ? m_image.GetPageNumber() : 0;
        m_nSetupNumber = static_cast<int32_t>(reader->PSetNumber());
        m_strCreator = output_string(IDS_CREATOR_UNKNOWN);
        m_strMux.clear();
        // These types supply no creation time here, so the file's last write, in local time,
        // stands in for it.
        const std::time_t written = static_cast<std::time_t>(m_ftLastWrite.seconds);
        m_tmCreated = std::tm{};
        localtime_r(&written, &m_tmCreated);
        m_strName = std::string(m_image.GetJobName());
        // A destination stored in the file replaces the device and setup the page was built with;
        // without one, both stay.
        const char* destination = reader->Destination();
        if (destination && *destination) {
            m_strDevice = destination;
            const char* setup = reader->PSetName();
            m_strSetup = setup ? setup : "";
        }
        SetStatus(status);
    }
    // A page without a job name goes by its file name. The folder part goes to a local and is
    // dropped, because m_strFolder may have been emptied on purpose above.
    if (m_strName.empty()) {
        std::string folder;
        SplitPath(m_strPath, folder, m_strName);
    }
    NoteNameChange();
    reader.reset();
    m_timeStatus = std::time(nullptr);
}

uint32_t Page::GetFileInfo(const std::string& path, uint64_t& size, FileTime& lastWrite)
{
    return file_info(path, size, lastWrite);
}

// Adds a separator only where one is missing: "/q" and "/q/" both give "/q/a" for "a". An empty
// folder gives the bare name, and a backslash counts as a separator too.
std::string Page::JoinPath(const std::string& folder, const std::string& name) const
{
    if (folder.empty())
        return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// Ties a file name to its page: "page.tif" with id 42 becomes "page.tif~0000002a". A name that
// already carries this id comes back unchanged, so repeated moves don't pile up suffixes.
std::string Page::AddIdSuffix(const std::string& name, uint32_t id) const
{
    if (FindIdSuffix(name, id) >= 0)
        return name;
    char suffix[16];
    // Always 9 characters, a tilde and eight hex digits, so the buffer holds them with the
    // terminator.
    const int length = std::snprintf(suffix, sizeof suffix, "~%08x", id);
    // A name the suffix would take past the limit is shortened: the page's own name is
    // its header's, and only the file's changes.
    return fitted_file_name(name, static_cast<size_t>(length)) + suffix;
}

void Page::SplitPath(const std::string& path, std::string& folder, std::string& name) const
{
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    // `path` may be one of the outputs: both parts are taken before either is set.
    std::string before = path.substr(0, separator);
    std::string after = path.substr(separator + 1);
    folder = std::move(before);
    name = std::move(after);
}

// The caller owns the copy, which is made without this page's activity token.
Page* Page::Clone() const
{
    return new Page(*this);
}

// A plain page is its own sole sub-page: index 0 copies it into `out`, and any other index makes
// `out` a blank page. A null `out` gives null.
Page* Page::GetSubPage(Page* out, int index) const
{
    if (!out)
        return nullptr;
    if (index == 0)
        *out = *this;
    else
        *out = Page();
    return out;
}

int Page::SubPageCount() const
{
    return 1;
}

std::string Page::GetFolder() const
{
    return m_strFolder;
}

std::string Page::GetFileName() const
{
    return m_strFileName;
}

std::string Page::GetPath() const
{
    return m_strPath;
}

std::string Page::GetImageJobName() const
{
    return std::string(m_image.GetJobName());
}

std::string Page::GetName() const
{
    return m_strName;
}

std::string Page::GetOutputPath() const
{
    return m_strPath;
}

int Page::GetForceEject() const
{
    return m_bForceEject;
}

// Writing through this reference changes the status without stamping the status time; SetStatus
// does both.
int& Page::GetStatus()
{
    return m_nStatus;
}

// The time is stamped only on a real change, so setting the same status again keeps the moment the
// page entered it.
int& Page::SetStatus(int status)
{
    if (status != m_nStatus)
        m_timeStatus = std::time(nullptr);
    m_nStatus = status;
    return m_nStatus;
}

void Page::SetMarks(const PageMarks& marks)
{
    // The queue view shows them with the name.
    if (marks != m_marks)
        NoteNameChange();
    m_marks = marks;
}

std::string Page::SetNote(const std::string& note)
{
    m_strNote = note;
    return m_strNote;
}

std::string Page::GetStatusText() const
{
    return StatusText(m_nStatus);
}

// The result depends on the page's note as well as on the status passed in. With the note
// "paused", the active status reads "Active Queue (paused)", while for the error status the note
// replaces the text altogether.
std::string Page::StatusText(int status) const
{
    switch (status) {
    case PAGE_STATUS_NOT_FOUND:
        return output_string(IDS_STATUS_PAGE_NOT_FOUND);
    case PAGE_STATUS_RECEIVING:
        return output_string(IDS_STATUS_RECEIVING);
    case PAGE_STATUS_RECEIVED_INCOMPLETE:
        return output_string(IDS_STATUS_RECEIVED_INCOMPLETE);
    case PAGE_STATUS_RECEIVED:
        return output_string(IDS_STATUS_RECEIVED);
    case PAGE_STATUS_HELD:
        return output_string(IDS_STATUS_HELD_QUEUE);
    case PAGE_STATUS_ACTIVE:
        // Back from an imaging that did not end it: why.
        return m_strNote.empty() ? std::string(output_string(IDS_STATUS_ACTIVE_QUEUE))
                                 : std::string(output_string(IDS_STATUS_ACTIVE_QUEUE)) + " (" + m_strNote + ")";
    case PAGE_STATUS_IMAGING:
        return output_string(IDS_STATUS_IMAGING);
    case PAGE_STATUS_COMPLETED:
        return output_string(IDS_STATUS_COMPLETED_QUEUE);
    case PAGE_STATUS_ERROR:
        return m_strNote.empty() ? output_string(IDS_STATUS_ERROR) : m_strNote;
    case PAGE_STATUS_SAVE:
        return output_string(IDS_STATUS_SAVE_QUEUE);
    case PAGE_STATUS_COMPLETED_NOT_IMAGED:
        return output_string(IDS_STATUS_COMPLETED_NOT_IMAGED);
    case PAGE_STATUS_DELETED:
        return output_string(IDS_STATUS_DELETED);
    case PAGE_STATUS_HEADER_ERROR:
        return output_string(IDS_STATUS_HEADER_ERROR);
    case PAGE_STATUS_FILE_BUSY:
        return output_string(IDS_STATUS_FILE_BUSY);
    case PAGE_STATUS_READ_ERROR:
        return output_string(IDS_STATUS_READ_ERROR);
    default:
        return output_string(IDS_STATUS_UNKNOWN);
    }
}

std::time_t& Page::GetStatusTime()
{
    return m_timeStatus;
}

// These statuses mean that the file can't be imaged as it stands: missing, incomplete, unreadable
// or still in use.
bool Page::IsUnusable() const
{
    switch (m_nStatus) {
    case PAGE_STATUS_NOT_FOUND:
    case PAGE_STATUS_RECEIVED_INCOMPLETE:
    case PAGE_STATUS_HEADER_ERROR:
    case PAGE_STATUS_FILE_BUSY:
    case PAGE_STATUS_READ_ERROR:
        return true;
    default:
        return false;
    }
}

bool Page::IsReady() const
{
    // The disk is asked last, after the cheap tests. The answer holds only for this moment, since
    // the file can go right afterwards.
    return m_nId != 0 && m_nFileType != PAGE_TYPE_NONE && !IsUnusable() && !m_strPath.empty() &&
           ::access(m_strPath.c_str(), F_OK) == 0;
}

bool Page::IsSameJob(int jobNumber, const std::string& jobName) const
{
    // With a token, the job id alone decides, ignoring case, and the job number isn't looked at.
    if (m_pActivityToken)
        return strcasecmp(jobName.c_str(), m_strJobId.c_str()) == 0;
    if (jobNumber != m_image.GetJobNumber())
        return false;
    const std::string own(m_image.GetJobName());
    if (jobName == own)
        return true;
    // "Report (1)" and "Report (2)" are pages of one job.
    const size_t a = jobName.rfind('(');
    // Both names must have their last "(" at the same place, with the same text before it. "Report
    // (1)" and "Report (2)" both have it at 7 and share "Report ", so they match; "Reports (1)"
    // has it at 8 and doesn't. A name that starts with its only "(" never matches this way.
    const size_t b = own.rfind('(');
    return a != std::string::npos && a == b && a > 0 && jobName.compare(0, a, own, 0, b) == 0;
}

// Moves the page's file into the folder under a name carrying its id. Returns 1 on success, also
// when the file is already there, and 0 when the page owns no file or the move fails.
int Page::MoveTo(const std::string& folder)
{
    if (m_strFolder.empty())
        return 0;
    const std::string base = AddIdSuffix(m_strFileName, m_nId);
    // Paths are compared as the file system compares them: exactly.
    if (JoinPath(folder, base) == m_strPath) {
        m_nLastError = 0;
        return 1;
    }
    return MoveWithMarks(folder, base, m_nId) ? 1 : 0;
}

// Moves file and marks together for MoveTo and Renumber. On false the last error is set, and the
// page's path and id are as before.
bool Page::MoveWithMarks(const std::string& folder, const std::string& base, uint32_t id)
{
    // The marks' row for the new place goes first and the old one last, whatever folders or
    // file systems lie between: killed at any step, a row is bound to the page's file, or to
    // no file and naming its id, where a start finds it and carries it to the page. What goes is what the
    // page was told; a mark on disk it was not told of is its imaging's, which its filing
    // ends: removed first, or the page stays, so that no filed page carries it.
    PageMarks marks = m_marks;
    marks.id = id;
    const bool carried = !marks.Empty();
    if (!carried) {
        std::string error;
        if (!RemovePageMarks(m_strPath, m_nId, &error)) {
            SetLastError(p::ERROR_ACCESS_DENIED, error);
            return false;
        }
    }
    const std::string oldMarks = PageMarksPath(m_strPath, m_nId);
    std::string name = base;
    std::string target = JoinPath(folder, name);
    std::string error;
    // Written before the file is there: the row knows its page by the identity the file carries.
    if (carried && !WritePageMarks(target, marks, &error, p::read_page_identity(m_strPath))) {
        SetLastError(p::ERROR_ACCESS_DENIED, error);
        return false;
    }
    // Old and new place can share one marks file. The comparisons below tell the cases apart,
    // since removing the "old" row would then remove the new one.
    const std::string newMarks = PageMarksPath(target, id);
    uint32_t result = 0;
    // The move itself refuses to replace a file, so no separate test can be overtaken by another
    // process. A taken name leads to the next one: base, then base!1, then base!2. Any other
    // result ends the loop.
    for (int counter = 1;; ++counter) {
        result = move_file_no_replace(m_strPath, target);
        if (result != p::ERROR_ALREADY_EXISTS)
            break;
        name = base + "!" + std::to_string(counter);
        target = JoinPath(folder, name);
    }
    if (result != 0) {
        // The page stays: so do its marks, as they were.
        if (carried && newMarks == oldMarks)
            WritePageMarks(m_strPath, marks);
        else if (carried)
            RemovePageMarks(JoinPath(folder, base), id);
        SetLastError(result, SystemText(result));
        return false;
    }
    // The row was written for the first name tried. If a "!" number was added, it is written again
    // for the final name. The file has already moved by now, so a failure is only logged.
    if (carried && name != base && !WritePageMarks(target, marks, &error))
        p::debug_printf("Page::MoveTo: the marks of %s name %s: %s\n", target.c_str(), base.c_str(), error.c_str());
    if (carried && newMarks != oldMarks && !RemovePageMarks(m_strPath, m_nId, &error))
        p::debug_printf("Page::MoveTo: old marks stay: %s\n", error.c_str());
    if (!m_marks.Empty())
        m_marks.id = id;
    // Changed only now that the file is in its new place, so every failure above leaves the page
    // naming a file that is still there.
    m_strFolder = folder;
    m_strFileName = name;
    m_strPath = target;
    m_nId = id;
    m_nLastError = 0;
    return true;
}

uint32_t Page::CopyTo(const std::string& folder, const std::atomic<int>& cancel, CopyProgressRoutine progress,
                      void* context)
{
    return CopyAs(folder, {}, cancel, progress, context);
}

// The leading dot hides the copy from ordinary Unix directory listings.
uint32_t Page::CopyHiddenTo(const std::string& folder, const std::atomic<int>& cancel, CopyProgressRoutine progress,
                            void* context)
{
    return CopyAs(folder, ".", cancel, progress, context);
}

// Copies the file and then makes this page stand for the copy; the source file stays where it is.
// Marks are not carried along. To keep an object for the source, the caller has to clone the page
// first.
uint32_t Page::CopyAs(const std::string& folder, const std::string& prefix, const std::atomic<int>& cancel,
                      CopyProgressRoutine progress, void* context)
{
    std::string sourceFolder;
    std::string sourceName;
    SplitPath(m_strPath, sourceFolder, sourceName);
    const std::string base = prefix + AddIdSuffix(sourceName, m_nId);
    std::string name = base;
    std::string target = JoinPath(folder, name);
    // The file is already in place, so copying it onto itself is skipped and counts as success.
    if (target == m_strPath) {
        m_nLastError = 0;
        return 0;
    }
    uint32_t result = 0;
    for (int counter = 1;; ++counter) {
        result = copy_file_no_replace(m_strPath, target, &cancel, progress, context);
        if (result != p::ERROR_ALREADY_EXISTS)
            break;
        name = base + "!" + std::to_string(counter);
        target = JoinPath(folder, name);
    }
    // On an error the page still stands for its source file.
    if (result != 0) {
        SetLastError(result, SystemText(result));
        return result;
    }
    m_strFolder = folder;
    m_strFileName = name;
    m_strPath = target;
    m_nLastError = 0;
    return 0;
}

// Gives the page a new id and renames its file to match. A page that owns no file just takes the
// id. The page has the new id in every case; false means only that its file couldn't be renamed.
bool Page::Renumber(uint32_t id)
{
    const uint32_t old = m_nId;
    if (!HasFolder() || m_strFileName.empty()) {
        m_nId = id;
        return true;
    }
    const std::string name = NameForId(m_strFileName, old, id);
    if (name == m_strFileName) {
        // The marks are named by the id: they follow it, the new ones first.
        if (id != old) {
            // Read from disk and not from m_marks, so a row the page was never told of follows the
            // id too. The old row goes only after the new one is written, so a failed write loses
            // nothing.
            PageMarks marks = ReadPageMarks(m_strPath, old);
            marks.id = id;
            if (!marks.Empty() && WritePageMarks(m_strPath, marks))
                RemovePageMarks(m_strPath, old);
        }
        m_nId = id;
        if (!m_marks.Empty())
            m_marks.id = id;
        return true;
    }
    if (!MoveWithMarks(m_strFolder, name, id)) {
        // Where the name cannot be had, the page keeps its file and takes the new id.
        m_nId = id;
        return false;
    }
    return true;
}

// Reserves a name by creating a file there, trying base, base!1, base!2 and so on. Creating and
// testing are one step, so two callers can't get the same name. On 0 the file exists, and the
// caller must fill it or delete it; any other error is returned with the last name tried.
uint32_t Page::ClaimFreeName(const std::string& folder, const std::string& base, std::string& name,
                             std::string& path) const
{
    name = base;
    path = JoinPath(folder, name);
    for (int counter = 1;; ++counter) {
        const uint32_t result = create_file_no_replace(path);
        if (result != p::ERROR_ALREADY_EXISTS)
            return result;
        name = base + "!" + std::to_string(counter);
        path = JoinPath(folder, name);
    }
}

// Writes a turned copy into the rotation folder, switches the page to it and deletes the source.
// Returns 0 when done or when there is nothing to do, otherwise the image object's code or
// PAGE_ROTATION_UNREADABLE.
int Page::Rotate(int angle, int wrongReading, StitchProgressCallback progress, void* context)
{
    if (angle == m_nRotation && wrongReading == m_bWrongReading)
        return 0;
    // Only quarter turns count as turning; any other angle goes on only together with wrong
    // reading.
    const bool turn = angle == 90 || angle == 180 || angle == 270;
    if (!turn && !wrongReading)
        return 0;

    // The extension goes first and the id is put back after it: "page.tif~0000002a" becomes "page"
    // and then "page~0000002a". With 90 degrees and wrong reading the name ends as
    // "page~0000002a_R90_WR".
    std::string base = AddIdSuffix(stem_of(m_strFileName), m_nId);
    if (angle == 90)
        base += output_string(IDS_SUFFIX_R90);
    else if (angle == 180)
        base += output_string(IDS_SUFFIX_R180);
    else if (angle == 270)
        base += output_string(IDS_SUFFIX_R270);
    if (wrongReading)
        base += output_string(IDS_SUFFIX_WRONG_READING);
    const std::string folder = GetRotationFolder();
    // A FAX page knows its setup by number, so the name is formed from it here, while m_nFileType
    // still describes the source file.
    if (m_nFileType == PAGE_TYPE_FAX && m_nSetupNumber > 0) {
        char setup[32];
        std::snprintf(setup, sizeof setup, harness::CAPageImage::PSetNameFormat, m_nSetupNumber);
        m_strSetup = setup;
    }
    // Another page's file of that name in the folder stays: the turned file takes the next
    // free name, as moved pages do.
    // Where no name can be claimed at all, the save fails as well and says why itself.
    std::string name;
    std::string target;
    const bool claimed = ClaimFreeName(folder, base, name, target) == 0;

    CImg image;
    const int result = image.RotateFile(m_strPath.c_str(), target.c_str(), angle, wrongReading, progress, context, 1);
    if (result != 0) {
        // Only a file this call created is removed; without a claim, the name may belong to
        // another page.
        if (claimed)
            delete_file(target);
        m_strLastError = image.GetErrorText();
        // The image object's own text is preferred. Without one, a result of 7 gives "Rotation
        // error 7".
        if (m_strLastError.empty())
            m_strLastError = p::format_message(output_string(IDS_ROTATION_ERROR), {int64_t{result}});
        m_nLastError = PAGE_ERROR_INVALID_DATA;
        return result;
    }

    uint64_t size = 0;
    FileTime written;
    if (const uint32_t infoError = GetFileInfo(target, size, written))
        m_strLastError = SystemText(infoError);
    int fileType = PAGE_TYPE_NONE;
    // The result is opened again before the source is given up, so an unreadable turned file can't
    // cost the page its original.
    auto reader = CreatePageReader(target, fileType);
    if (!reader) {
        SetStatus(PAGE_STATUS_HEADER_ERROR);
        SetLastError(PAGE_ERROR_INVALID_DATA, output_string(IDS_INVALID_FILE_FORMAT));
        return PAGE_ROTATION_UNREADABLE;
    }
    // Taken from the new file and not worked out from the angle, since a quarter turn changes the
    // sides and margins.
    TakeGeometry(*reader);
    reader.reset();
    m_nRotation = angle;
    m_bWrongReading = wrongReading;
    // A page that doesn't own its source leaves it alone. A failed delete is only logged, because
    // the turned file is already good.
    if (HasFolder()) {
        if (const uint32_t deleteError = delete_file(m_strPath))
            p::debug_printf("Page::Rotate: %s not deleted: %s\n", m_strPath.c_str(), SystemText(deleteError).c_str());
    }
    m_nFileSize = size;
    m_ftLastWrite = written;
    m_nFileType = fileType;
    m_strFolder = folder;
    m_strFileName = name;
    m_strPath = target;
    return 0;
}

// Deletes the file if the page owns it, then blanks the page. Returns 0 only when the delete
// really failed, and the page then stays as it was apart from its last error.
int Page::DeleteFile()
{
    if (HasFolder() && !m_strPath.empty()) {
        const uint32_t result = delete_file(m_strPath);
        // A file or folder that is already gone counts as deleted.
        if (result != 0 && result != p::ERROR_FILE_NOT_FOUND && result != p::ERROR_PATH_NOT_FOUND) {
            SetLastError(result, SystemText(result));
            return 0;
        }
        // Must come before Reset, which clears the path and id by which the marks are found.
        RemovePageMarks(m_strPath, m_nId);
    }
    Reset();
    return 1;
}

// Stricter than IsSameJob: the job name has to match exactly, with the colour number.
bool Page::IsSeparation(const std::string& jobName, unsigned long colourNumber) const
{
    return jobName == m_image.GetJobName() && colourNumber == m_image.GetColorNumber();
}

// Destination names are compared without regard to case.
bool Page::HasDestination(const std::string& name) const
{
    for (const std::string& d : m_destinations)
        if (strcasecmp(d.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

int Page::GetDestinations(std::vector<std::string>& destinations) const
{
    destinations = m_destinations;
    return static_cast<int>(destinations.size());
}

// This is the test of ownership: Rotate and DeleteFile remove the page's file only when it holds.
bool Page::HasFolder() const
{
    return !m_strFolder.empty();
}

// Adds a reference for the caller, who must release it; the result is null when the page has no
// token.
platform::IUnknown* Page::GetActivityToken() const
{
    if (m_pActivityToken)
        m_pActivityToken->AddRef();
    return m_pActivityToken;
}

std::string Page::GetColorName() const
{
    return std::string(m_image.GetColorName());
}

}  // namespace vq::shell
