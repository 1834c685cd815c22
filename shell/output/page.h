// Page: one page of the page buffer: a page file on disk (FAX, TIFF or PGB) with its id,
// its place in the buffer folders, its status and the time of its last change, the device
// and setup it is meant for, its geometry as its header gives it and, for a page of a
// remote job, that job's activity token. A page reads its header once, when it is made;
// afterwards it only renames, copies, rotates or deletes its file. Failures are results:
// the code and text stay in the page (GetLastErrorCode, GetErrorText).
//
// A page has no lock of its own: the queue that owns it guards it, and other threads work
// on copies (Clone, GetSubPage). Copies never carry the activity token.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "harness/page_file.h"
#include "harness/page_image.h"
#include "platform/com/unknown.h"
#include "shell/output/file_ops.h"
#include "shell/output/img.h"
#include "shell/output/page_marks.h"

namespace vq::shell {

// Page statuses the queues, the output road and header reading give.
enum PageStatus : int {
    PAGE_STATUS_NOT_FOUND = 0,
    PAGE_STATUS_RECEIVING = 1,
    PAGE_STATUS_RECEIVED_INCOMPLETE = 2,
    PAGE_STATUS_RECEIVED = 3,
    PAGE_STATUS_HELD = 4,
    PAGE_STATUS_ACTIVE = 5,
    PAGE_STATUS_IMAGING = 6,
    PAGE_STATUS_COMPLETED = 7,
    PAGE_STATUS_ERROR = 8,
    PAGE_STATUS_SAVE = 9,
    PAGE_STATUS_COMPLETED_NOT_IMAGED = 10,
    PAGE_STATUS_DELETED = 11,
    PAGE_STATUS_NEW = 100,
    PAGE_STATUS_HEADER_ERROR = 1000,
    PAGE_STATUS_FILE_BUSY = 1001,
    PAGE_STATUS_READ_ERROR = 1002,
};

// File types of a page.
enum PageFileKind : int {
    PAGE_TYPE_NONE = 0,
    PAGE_TYPE_FAX = 1,
    PAGE_TYPE_TIFF = 2,
    PAGE_TYPE_PGB = 3,
    PAGE_TYPE_RECIPE = 100,
};

// The code a page keeps for a file that is no page file, or a rotation it cannot read back.
inline constexpr uint32_t PAGE_ERROR_INVALID_DATA = 13;
inline constexpr int PAGE_ROTATION_UNREADABLE = 7110;

// The page-file reader that accepts the file, tried as TIFF, fax, then PGB, and its type;
// null and type 0 when none does.
std::unique_ptr<harness::CAPageFile> CreatePageReader(const std::string& path, int& fileType);

// The folder rotated (and stitched) page files go to: one setting for the process.
void SetRotationFolder(const std::string& folder);
std::string GetRotationFolder();

class Page;

// The class library's runtime class of a page: its name, schema and maker.
struct PageRuntimeClass {
    const char* className;
    unsigned schema;
    Page* (*createObject)();
};

class Page {
public:
    static const PageRuntimeClass classPage;  // "Page", schema 1

    Page();
    Page(const std::string& fileName, const std::string& folder, int status, uint32_t id, const std::string& device,
         const std::string& setup, int flags, int placeInJob, platform::IUnknown* activityToken,
         const std::string& stitchCommand);
    Page(const Page& other);
    Page& operator=(const Page& other);

    // Virtual operations, in slot order; the first five are those of the class library's
    // object (runtime class, deleting destructor, Serialize, the two diagnostics).
    virtual const PageRuntimeClass* GetRuntimeClass() const;
    virtual ~Page();
    virtual void Serialize() {}  // pages are not archived
    virtual void AssertValid() const {}
    virtual void Dump() const {}
    virtual void Reset();
    virtual void ReadHeader(int status);
    virtual uint32_t GetFileInfo(const std::string& path, uint64_t& size, FileTime& lastWrite);
    virtual std::string JoinPath(const std::string& folder, const std::string& name) const;
    virtual std::string CompleteStitchCommand(const std::string& command, const std::string& sourcePath,
                                              const std::string& resultPath) const;
    virtual std::string AddIdSuffix(const std::string& name, uint32_t id) const;
    virtual void SplitPath(const std::string& path, std::string& folder, std::string& name) const;
    virtual Page* Clone() const;
    virtual Page* GetSubPage(Page* out, int index) const;
    virtual int SubPageCount() const;
    virtual std::string GetFolder() const;
    virtual std::string GetFileName() const;
    virtual std::string GetPath() const;
    virtual std::string GetImageJobName() const;
    virtual std::string GetName() const;
    virtual std::string GetOutputPath() const;
    virtual int GetForceEject() const;
    virtual int& GetStatus();
    virtual int& SetStatus(int status);
    virtual std::string SetNote(const std::string& note);
    virtual std::string GetStatusText() const;
    virtual std::string StatusText(int status) const;
    virtual std::time_t& GetStatusTime();
    virtual bool IsUnusable() const;
    virtual bool IsReady() const;
    virtual bool IsSameJob(int jobNumber, const std::string& jobName) const;
    virtual int MoveTo(const std::string& folder);
    virtual uint32_t CopyTo(const std::string& folder, const std::atomic<int>& cancel, CopyProgressRoutine progress,
                            void* context);
    // As CopyTo, under the name with a dot in front: the intakes pass it over, and the start
    // removes it from Rotate when no page names it.
    uint32_t CopyHiddenTo(const std::string& folder, const std::atomic<int>& cancel, CopyProgressRoutine progress,
                          void* context);
    virtual int Rotate(int angle, int wrongReading, StitchProgressCallback progress, void* context);
    virtual int DeleteFile();
    virtual bool IsSeparation(const std::string& jobName, unsigned long colourNumber) const;
    virtual bool HasDestination(const std::string& name) const;
    virtual int GetDestinations(std::vector<std::string>& destinations) const;
    virtual bool HasFolder() const;

    // Gives the page another id. A file name that carries the old id is renamed to carry the
    // new one, so that the folder read again gives the same id; false when that rename failed
    // (the page keeps its file under the old name).
    bool Renumber(uint32_t id);

    std::string GetJobID() const { return m_strJobId; }
    // The token with one more reference (the caller releases it); null for local pages.
    platform::IUnknown* GetActivityToken() const;
    std::string GetErrorText() const { return m_strLastError; }
    std::string GetColorName() const;

    // Fields other parts of the output road read and set.
    uint32_t GetId() const { return m_nId; }
    void SetId(uint32_t id) { m_nId = id; }
    int GetFileType() const { return m_nFileType; }
    uint64_t GetFileSize() const { return m_nFileSize; }
    const FileTime& GetLastWriteTime() const { return m_ftLastWrite; }
    uint32_t GetLastErrorCode() const { return m_nLastError; }
    int GetFlags() const { return m_nFlags; }
    void SetFlags(int flags) { m_nFlags = flags; }
    int GetPlaceInJob() const { return m_nPlaceInJob; }
    int GetRotation() const { return m_nRotation; }
    int GetWrongReading() const { return m_bWrongReading; }
    int GetNumberOfPages() const { return m_nNumberOfPages; }
    int GetSetupNumber() const { return m_nSetupNumber; }
    const std::string& GetDevice() const { return m_strDevice; }
    const std::string& GetSetup() const { return m_strSetup; }
    const std::string& GetMux() const { return m_strMux; }
    const std::string& GetCreator() const { return m_strCreator; }
    const std::string& GetNote() const { return m_strNote; }
    // The facts the operator is to read with the page (page_marks.h): those a start found, a
    // held reason, a film no folder would file; a first imaging's own mark on disk is none of
    // them. They move and go with the page's file.
    const PageMarks& GetMarks() const { return m_marks; }
    void SetMarks(const PageMarks& marks);
    // Given back in this run once its recorder had taken it (a band of it, or every line):
    // its next film is said to follow that film, not a restart. Never stored: a start says
    // what its marks say.
    FilmCut GetFilmCut() const { return m_filmCut; }
    void SetFilmCut(FilmCut cut) { m_filmCut = cut; }
    // What Page's own GetName gives, without a copy (a subclass may name itself otherwise).
    const std::string& GetStoredName() const { return m_strName; }
    const std::string& GetStitchCommand() const { return m_strStitchCommand; }
    const std::tm& GetCreated() const { return m_tmCreated; }
    const harness::CAPageImage& GetImage() const { return m_image; }
    void SetJobID(const std::string& id) { m_strJobId = id; }
    void SetImageJobNumber(int number) { m_image.SetJobNumber(number); }
    // The copies wanted and done, as the queue list keeps them.
    void SetCopies(int wanted, int done)
    {
        m_image.SetNoCopies(wanted);
        m_image.SetCtCopies(done);
    }
    void CountCopy() { m_image.SetCtCopies(m_image.GetCtCopies() + 1); }
    // The device a page file that names none is imaged on.
    void SetDevice(const std::string& device) { m_strDevice = device; }
    void SetSetup(const std::string& setup) { m_strSetup = setup; }
    void SetName(const std::string& name)
    {
        m_strName = name;
        NoteNameChange();
    }
    // Counts the names Page itself has set, over all pages: while the count stands, no
    // page's own name changed (a subclass that makes its name otherwise is not counted).
    static uint64_t NameChanges();
    // The page lets go of its remote job's token: from now on it is a local page.
    void DropActivityToken() { ReleaseToken(); }

    // Runs the page's stitch command through the image stitcher and replaces the page's
    // file by the stitched result in the rotation folder; 0 on success (and at once without
    // a command), else the code also left in the page. Progress, when given, reaches the
    // routine from the stitcher's thread.
    int StitchImages(StitchProgressCallback progress, void* context);

    std::vector<std::string> m_destinations;
    int32_t m_nImageWidth = 0;
    int32_t m_nDataWidth = 0;
    int32_t m_nImageHeight = 0;
    int32_t m_nLeftMargin = 0;
    int32_t m_nTopMargin = 0;
    int32_t m_nRightMargin = 0;
    int32_t m_nBottomMargin = 0;
    double m_dXResolution = 0;
    double m_dYResolution = 0;

protected:
    static void NoteNameChange();
    // Takes geometry and resolutions from a reader's page image.
    void TakeGeometry(const harness::CAPageImage& image);
    void SetLastError(uint32_t code, const std::string& text);
    // The system text of a code, as the shell formats it.
    static std::string SystemText(uint32_t code);
    // Claims the first free name of `base` in `folder` ("base", then "base!1", "base!2", ...)
    // with an empty file a writer may replace; 0 or the system code.
    uint32_t ClaimFreeName(const std::string& folder, const std::string& base, std::string& name,
                           std::string& path) const;

    int32_t m_nNumberOfPages = 0;
    int32_t m_nSetupNumber = 0;
    std::string m_strMux;
    std::string m_strCreator;
    std::tm m_tmCreated{};
    std::string m_strFolder;
    std::string m_strFileName;
    std::string m_strPath;
    std::string m_strName;
    uint32_t m_nId = 0;
    uint64_t m_nFileSize = 0;
    FileTime m_ftLastWrite;
    int32_t m_nStatus = -1;
    std::string m_strNote;
    PageMarks m_marks;
    FilmCut m_filmCut = FilmCut::kNone;
    std::time_t m_timeStatus = 0;
    int32_t m_nFileType = 0;
    std::string m_strDevice;
    std::string m_strSetup;
    std::string m_strStitchCommand;
    int32_t m_nFlags = 0;
    int32_t m_nPlaceInJob = -1;
    int32_t m_nRotation = 0;
    int32_t m_bWrongReading = 0;
    int32_t m_bForceEject = 0;
    harness::CAPageImage m_image;
    platform::IUnknown* m_pActivityToken = nullptr;
    std::string m_strJobId;
    std::string m_strLastError;
    uint32_t m_nLastError = 0;

private:
    void CopyFields(const Page& other);
    // Moves the file to `base` (or the next free name after it) in `folder` under id `id`,
    // its marks with it; false with the error kept when it stays where it was.
    bool MoveWithMarks(const std::string& folder, const std::string& base, uint32_t id);
    uint32_t CopyAs(const std::string& folder, const std::string& prefix, const std::atomic<int>& cancel,
                    CopyProgressRoutine progress, void* context);
    void ReleaseToken();
};

}  // namespace vq::shell
