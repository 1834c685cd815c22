/*
 * Converts a PDF file to PostScript one page at a time and feeds the result to the next filter.
 * Write gets the file's path, opens it through a backend chosen once per process, checks that
 * printing is permitted and lets RunPages walk the pages; converted data comes back through
 * ConvertedDataProc. Execute takes the job's calls, which set the next page, disposition, scale,
 * options and EPS output. RunPages reads the page and disposition afresh for each page, so these
 * calls steer a running job. m_lock guards that steering state and m_epsLock the EPS file and
 * plate list.
 */
#include "shell/interp/cpsi_pdf_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <strings.h>
#include <unistd.h>

#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/pdf_library.h"
#include "shell/interp/pdf_plate.h"
#include "shell/interp/pdf_to_ps_options.h"

namespace vq::shell {

namespace {

// ---- the PDF library through the shell's gate ----
namespace lib {
// The library's entries take pointers as integers, so the wrappers here convert them and give both
// backends the same signatures for PdfBackend.
inline intptr_t I(const void* p) { return reinterpret_cast<intptr_t>(p); }
int Open(const char* path, PdfPasswordProc password, intptr_t* document, void* filter)
{
    return QZPDFOpenDocument(I(path), reinterpret_cast<intptr_t>(password), I(document), I(filter));
}
int Close(intptr_t d) { return QZPDFCloseDocument(d); }
int PageCount(intptr_t d) { return QZPDFGetPageCount(d); }
int Permissions(intptr_t d) { return QZPDFGetPermissions(d); }
int Attributes(intptr_t d, int32_t page, int32_t* r, float* w, float* h, float* m, float* c, float* b)
{
    return QZPDFGetPageAttributes(d, page, I(r), I(w), I(h), I(m), I(c), I(b));
}
int PSLevel(int32_t level) { return QZPDFSetPSLevel(level); }
int Convert(intptr_t d, int32_t first, int32_t last, PdfToPSOptions* o, PdfWriteProc write, void* filter)
{
    return QZPDFConvertToPS(d, first, last, 0, reinterpret_cast<intptr_t>(&NeverCancel), I(o),
                            reinterpret_cast<intptr_t>(write), I(filter));
}
int Plate(intptr_t d, int32_t page, char* buffer, int32_t* size) { return QZPDFGetPagePlateColor(d, page, I(buffer), I(size)); }
int Info(intptr_t d, const char* key, char* buffer, int32_t* size) { return QZPDFGetDocInfo(d, I(key), I(buffer), I(size)); }
// A null result makes Write treat the file as one that could not be opened.
char* ToDI(const char* name, int32_t length)
{
    // -1: the gate has no library (any more).
    const intptr_t path = QZPDFPlatformPathToDIPath(I(name), length);
    return path == -1 ? nullptr : reinterpret_cast<char*>(path);
}
void Release(char* path) { QZPDFReleasePath(I(path)); }
}  // namespace lib

// ---- the interpreter's own PDF entries ----
namespace interp {
// The entry is looked up at each call and cast unchecked, so Fn must match the entry's real
// signature. For a null entry the wrappers below return -1, or 0 where the result is a count or a
// set of permissions.
template <class Fn>
Fn E(CPSIEntryTable::Entry entry) { return reinterpret_cast<Fn>(CPSIEntryTable::GetEntry(entry)); }
int Open(const char* path, PdfPasswordProc password, intptr_t* document, void* filter)
{
    auto fn = E<CPSIOpenPDFDocumentFn>(CPSIEntryTable::kOpenPDFDocument);
    return fn ? fn(path, reinterpret_cast<void*>(password), document, filter) : -1;
}
int Close(intptr_t d)
{
    auto fn = E<CPSIClosePDFDocumentFn>(CPSIEntryTable::kClosePDFDocument);
    return fn ? fn(d) : -1;
}
int PageCount(intptr_t d)
{
    auto fn = E<CPSIGetPDFPageCountFn>(CPSIEntryTable::kGetPDFPageCount);
    return fn ? fn(d) : 0;
}
// The 0 for a missing entry has no print bit, so Write then refuses the file as not printable.
int Permissions(intptr_t d)
{
    auto fn = E<CPSIGetPDFPermissionsFn>(CPSIEntryTable::kGetPDFPermissions);
    return fn ? fn(d) : 0;
}
int Attributes(intptr_t d, int32_t page, int32_t* r, float* w, float* h, float* m, float* c, float* b)
{
    auto fn = E<CPSIGetPDFPageAttributesFn>(CPSIEntryTable::kGetPDFPageAttributes);
    return fn ? fn(d, page, r, w, h, m, c, b) : -1;
}
int PSLevel(int32_t) { return 0; }
int Convert(intptr_t d, int32_t first, int32_t last, PdfToPSOptions* o, PdfWriteProc write, void* filter)
{
    auto fn = E<CPSIConvertPDFToPSFn>(CPSIEntryTable::kConvertPDFToPS);
    return fn ? fn(d, first, last, 0, &NeverCancel, o, reinterpret_cast<void*>(write), filter) : -1;
}
int Plate(intptr_t d, int32_t page, char* buffer, int32_t* size) { return GetPlateColorName(d, page, buffer, size); }
int Info(intptr_t d, const char* key, char* buffer, int32_t* size) { return GetDocumentText(d, key, buffer, size); }
// Pairs with the new[] in PdfToDIPath, which this backend uses to make its paths.
void Release(char* path) { delete[] path; }
}  // namespace interp

// Tries the library first and the interpreter's own PDF entries only when that fails. If neither
// starts, the backend keeps its default members, and Write and the EPS calls test for kind 0.
PdfBackend Choose()
{
    PdfToPSOptionsDictionary();
    PdfBackend b;
    if (QZPDFInitialize() == 0) {
        b = {2, lib::Open, lib::Close, lib::PageCount, lib::Permissions, lib::Attributes, lib::PSLevel,
             lib::Convert, lib::Plate, lib::Info, lib::ToDI, lib::Release};
    } else if (CPSIEntryTable::InitializePDF(0) == 0) {
        b = {1, interp::Open, interp::Close, interp::PageCount, interp::Permissions, interp::Attributes,
             interp::PSLevel, interp::Convert, interp::Plate, interp::Info, PdfToDIPath, interp::Release};
    }
    return b;
}

// Finds a key whatever the kind of its value, where CallEntry asks for one kind. The argument must
// be a dictionary, since its children are read unchecked; the first match wins.
const PSValue* AnyEntry(const PSValue* dictionary, const char* key)
{
    for (const PSValue* v = dictionary->value.children; v; v = v->next)
        if (v->key && std::strcmp(v->key, key) == 0)
            return v;
    return nullptr;
}

}  // namespace

// The static local is set up once, even with several threads calling, so a failed choice also
// stays for the life of the process.
const PdfBackend& SelectPdfBackend()
{
    static const PdfBackend backend = Choose();
    return backend;
}

// Drops colons, turns backslashes into slashes and puts one slash in front: C:\jobs\a.pdf becomes
// /C/jobs/a.pdf. A leading backslash is skipped so that it does not double that slash. The caller
// owns the result and frees it with delete[].
char* PdfToDIPath(const char* name, int32_t length)
{
    if (!name || length <= 0 || !*name)
        return nullptr;
    // Two more than the name: one for the added slash and one for the closing zero.
    char* out = new (std::nothrow) char[static_cast<size_t>(length) + 2];
    if (!out)
        return nullptr;
    const char* p = name;
    const char* end = name + length;
    if (*p == '\\')
        ++p;
    char* o = out;
    *o++ = '/';
    for (; p < end && *p; ++p) {
        if (*p == ':')
            continue;
        *o++ = *p == '\\' ? '/' : *p;
    }
    *o = 0;
    return out;
}

CPSIPdfFilter::CPSIPdfFilter(CPSIFilter* next, FilterLogProc log, std::chrono::milliseconds syncWait)
    : CPSIFilter(next, log), m_backend(SelectPdfBackend()), m_sync("PDF", syncWait)
{
    Reset();
}

// The wait has to come before Reset, which leaves the document open while a Write runs. The base
// destructor waits too, but by then this class's members are gone.
CPSIPdfFilter::~CPSIPdfFilter()
{
    while (IsBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Reset();
}

// While a Write runs, the document and its counters are left alone because the conversion is using
// them; options and steering values go back to their defaults either way. The two locks are taken
// one after the other, never nested.
int CPSIPdfFilter::Reset()
{
    if (!IsBusy()) {
        if (m_document && m_backend.CloseDocument)
            m_backend.CloseDocument(m_document);
        m_document = 0;
        m_nPageCount = 0;
        m_nPageIndex = 0;
        m_nCustomPlates = 0;
        m_bPlatesKnown = false;
        m_nBytesConverted = 0;
        m_nProgressTotal = 0;
    }
    m_options = DefaultPdfToPSOptions();
    m_bEmitShowpage = true;
    m_bEmitDocSummary = m_bEmitPageSummary = m_bEmitDocEnd = false;
    {
        std::lock_guard lock(m_lock);
        m_nDisposition = 1;
        m_fXScale = m_fYScale = 1.0f;
        m_nNextPage = 0;
        m_bScaleSet = false;
        m_nPSLevel = 2;
    }
    m_sync.Clear();
    {
        std::lock_guard lock(m_epsLock);
        if (m_epsFd >= 0) {
            ::close(m_epsFd);
            m_epsFd = -1;
        }
        m_nPlateIndex = 0;
        m_header = DosEpsHeader();
        m_nEpsFileType = 1;
    }
    SetStreamState(PdfStreamState::Strip);
    return CPSIFilter::Reset();
}

// This getter and the four after it lock because Execute can change the values while another
// thread asks for them.
int CPSIPdfFilter::GetDisposition() const
{
    std::lock_guard lock(m_lock);
    return m_nDisposition;
}
float CPSIPdfFilter::GetXScale() const
{
    std::lock_guard lock(m_lock);
    return m_fXScale;
}
float CPSIPdfFilter::GetYScale() const
{
    std::lock_guard lock(m_lock);
    return m_fYScale;
}
int CPSIPdfFilter::GetPSLevel() const
{
    std::lock_guard lock(m_lock);
    return m_nPSLevel;
}
int CPSIPdfFilter::GetNextPage() const
{
    std::lock_guard lock(m_lock);
    return m_nNextPage;
}

// Builds a path below the work folder, or returns an empty one with the reason in error.
// Backslashes become slashes first, so that ..\x is seen as a parent step as well.
std::filesystem::path CPSIPdfFilter::Confined(const std::string& name, const char* folder, std::string& error) const
{
    std::string n = name;
    for (char& c : n)
        if (c == '\\')
            c = '/';
    const std::filesystem::path p(n);
    if (n.empty() || p.is_absolute() || n.find(':') != std::string::npos) {
        error = name + " is not a name below " + folder + "/";
        return {};
    }
    // Compares whole path parts: a..b is accepted, while a/../b is refused although it would end
    // up below the folder.
    for (const auto& part : p)
        if (part == "..") {
            error = name + " leaves " + folder + "/";
            return {};
        }
    return m_workDir / folder / p;
}

void CPSIPdfFilter::FillReply(char* reply, uint32_t& replyLength, const std::string& error)
{
    if (error.empty())
        SetReply(reply, replyLength, "/ok null");
    else
        SetReply(reply, replyLength, ("/err (" + EscapedText(error, 300) + ")").c_str());
}

// Returns 1 for a command handled here and -1 for one that is not this filter's. shellsetscale
// leaves the reply untouched; the other commands fill it.
int CPSIPdfFilter::Execute(const PSValue* call, char* reply, uint32_t& replyLength)
{
    if (!call || !call->key)
        return -1;
    const std::string command = call->key;
    if (command == "filterpdfinfo") {
        std::string text = "/ok null";
        if (call->kind == kPSString && m_document && m_backend.GetDocInfo) {
            char buffer[256] = {};
            int32_t size = sizeof buffer;
            if (m_backend.GetDocInfo(m_document, call->value.string, buffer, &size) == 0) {
                // The reported size counts only from 0 to 255; otherwise the text runs to its
                // first zero, at most 255 bytes.
                const size_t n = size >= 0 && size < 256 ? static_cast<size_t>(size) : strnlen(buffer, 255);
                text = "/ok (" + EscapedText(std::string(buffer, n), 300) + ")";
            }
        }
        SetReply(reply, replyLength, text.c_str());
        return 1;
    }
    if (command == "filterpdf2epswrite") {
        if (call->kind == kPSString) {
            std::lock_guard lock(m_epsLock);
            WriteEps(call->value.string, static_cast<uint32_t>(std::strlen(call->value.string)));
        }
        SetReply(reply, replyLength, "/ok null");
        return 1;
    }
    if (command == "shellsetscale") {
        std::lock_guard lock(m_lock);
        // Both factors start again from 1, so a call with only XScale 2 gives 2 and 1, whatever
        // was set before.
        m_fXScale = m_fYScale = 1.0f;
        if (call->kind == kPSDictionary) {
            for (const char* key : {"XScale", "YScale"}) {
                const PSValue* v = AnyEntry(call, key);
                if (!v || (v->kind != kPSReal && v->kind != kPSInteger))
                    continue;
                const float f = v->kind == kPSReal ? v->value.real : static_cast<float>(v->value.integer);
                (key[0] == 'X' ? m_fXScale : m_fYScale) = f;
            }
        }
        return 1;
    }
    if (command != "filterpdf")
        return -1;

    // Holds one message: a later failure in the same call replaces an earlier one, so an EPS error
    // hides a refused redirect path.
    std::string error;
    if (call->kind == kPSDictionary) {
        LoadPdfToPSOptions(call, m_options);
        if (const PSValue* v = CallEntry(call, "emitDocSummary", kPSBoolean))
            m_bEmitDocSummary = v->value.boolean != 0;
        if (const PSValue* v = CallEntry(call, "emitPageSummary", kPSBoolean))
            m_bEmitPageSummary = v->value.boolean != 0;
        if (const PSValue* v = CallEntry(call, "emitDocEnd", kPSBoolean))
            m_bEmitDocEnd = v->value.boolean != 0;
        std::unique_lock lock(m_lock);
        if (const PSValue* v = CallEntry(call, "NextPage", kPSInteger))
            m_nNextPage = v->value.integer;
        if (const PSValue* v = CallEntry(call, "emitShowpage", kPSBoolean))
            m_bEmitShowpage = v->value.boolean != 0;
        if (const PSValue* v = CallEntry(call, "PSLevel", kPSInteger); v && v->value.integer > 0)
            m_nPSLevel = v->value.integer;
        if (const PSValue* v = CallEntry(call, "Disposition", kPSInteger))
            m_nDisposition = v->value.integer;
        if (const PSValue* v = CallEntry(call, "Password", kPSString))
            m_strPassword = v->value.string;
        // Only the name is kept, and Redirect confines it again when it builds the folder. A
        // refused name leaves the previous one in force.
        if (const PSValue* v = CallEntry(call, "RedirectPath", kPSString)) {
            std::string why;
            if (Confined(v->value.string, kRedirectFolder, why).empty()) {
                error = "Redirect path refused: " + why;
                if (m_pLog)
                    m_pLog("PDF redirect path refused: %s\n", why.c_str());
            } else {
                m_strRedirect = v->value.string;
            }
        }
        // m_lock is released before m_epsLock is taken, so this call never holds both and no lock
        // order has to be kept between them.
        lock.unlock();
        {
            std::lock_guard eps(m_epsLock);
            // The order lets a single call set the type, open the file, write data and close it.
            if (const PSValue* v = CallEntry(call, "EPSFileType", kPSInteger))
                m_nEpsFileType = v->value.integer;
            if (const PSValue* v = CallEntry(call, "EPSFileName", kPSString)) {
                std::string why;
                if (m_backend.kind == 0) {
                    error = "EPS Generation feature not installed";
                } else if (!OpenEpsFile(v->value.string, why)) {
                    error = "Failed to create EPS file: " + why;
                }
            }
            if (const PSValue* v = CallEntry(call, "EPSFileData", kPSString))
                WriteEps(v->value.string, static_cast<uint32_t>(std::strlen(v->value.string)));
            // The key's presence is enough: EPSFileClose closes the file even when its value is
            // false.
            if (AnyEntry(call, "EPSFileClose"))
                CloseEpsFile();
        }
        lock.lock();
        if (const PSValue* v = AnyEntry(call, "Scale"); v && v->kind == kPSPair) {
            m_fScaleX = v->value.real;
            m_fScaleY = v->second;
            m_bScaleSet = true;
        }
        if (const PSValue* v = CallEntry(call, "Synchronize", kPSBoolean))
            m_sync.Synchronize(v->value.boolean != 0);
    }
    FillReply(reply, replyLength, error);
    std::lock_guard lock(m_lock);
    // The reply and all settings are in place before the answer is given. Disposition 0 answers
    // with false, any other with true.
    m_sync.Answer(m_nDisposition != 0);
    return 1;
}

// The pointer goes straight into m_strPassword, so it holds only until the next Password entry is
// stored.
const char* CPSIPdfFilter::PasswordProc(void* filter)
{
    return static_cast<CPSIPdfFilter*>(filter)->m_strPassword.c_str();
}

// Reports 0 whatever became of the block, so the converter does not learn here of trouble further
// down the chain.
int CPSIPdfFilter::ConvertedDataProc(const char* data, uint32_t length, void* filter)
{
    static_cast<CPSIPdfFilter*>(filter)->OnConvertedData(data, length);
    return 0;
}

int CPSIPdfFilter::Send(const char* data, size_t length)
{
    return m_pNext ? m_pNext->Write(data, static_cast<uint32_t>(length)) : FILTER_OK;
}

int CPSIPdfFilter::Send(const std::string& text)
{
    return Send(text.data(), text.size());
}

int CPSIPdfFilter::SummaryStep(const std::string& text, const char* tail, const char* step)
{
    return m_pNext ? m_sync.Send(m_pNext, text, tail, step) : FILTER_OK;
}

// Fetches once per page: RunPages clears the flag when it moves on, and the summary, page set-up
// and EPS code share the values. A failure is not remembered, so the next call tries again.
int CPSIPdfFilter::FetchPageAttributes()
{
    if (m_bAttributesFetched)
        return 0;
    if (!m_backend.GetPageAttributes)
        return -1;
    const int r = m_backend.GetPageAttributes(m_document, m_nPageIndex, &m_nRotation, &m_fPageWidth, &m_fPageHeight,
                                              m_media, m_crop, m_bounding);
    if (r == 0)
        m_bAttributesFetched = true;
    return r;
}

// A nonzero result means the attributes could not be read; 0 with empty text means there is
// nothing to send. Without EPS, a 612 by 792 page at scale 0.5 gives a PageSize of 306 by 396 and
// "0.5 0.5 scale".
int CPSIPdfFilter::BuildPageSetup(std::string& text)
{
    if (const int r = FetchPageAttributes(); r != 0)
        return r;
    if (!m_pNext || m_options.setPageSize)
        return 0;
    std::lock_guard lock(m_lock);
    if (!m_options.emitEPS) {
        text = FormatText("<< /PageSize [ %g %g ] >> setpagedevice\n%g %g scale\n", m_fPageWidth * m_fXScale,
                      m_fPageHeight * m_fYScale, m_fXScale, m_fYScale);
        return 0;
    }
    text.clear();
    if (m_bScaleSet && (m_nPSLevel < 1 || m_nPSLevel > 3))
        return 0;
    // The casts cut off the fraction: a left edge of 10.5 at scale 1.5 is 15.75 and moves the page
    // by 15.
    const int left = static_cast<int>(m_crop[0] * m_fScaleX);
    const int bottom = static_cast<int>(m_crop[3] * m_fScaleY);
    text = FormatText("%d neg %d neg translate\r\n%f %f scale\r\n", left, bottom, m_fScaleX, m_fScaleY);
    if (m_backend.kind != 1)
        text += FormatText("%d %d %d %d re W n\r\n", static_cast<int>(m_crop[0]), static_cast<int>(m_crop[3]),
                       static_cast<int>(m_fPageWidth), static_cast<int>(m_fPageHeight));
    return 0;
}

// The plate list is all or nothing: one page without a plate name empties it, because RunPages
// pairs plates with pages by position. Names other than the four process colours, compared without
// regard to case, count as custom.
void CPSIPdfFilter::ScanPlates()
{
    m_nPageCount = m_backend.GetPageCount(m_document);
    m_bPlatesKnown = false;
    m_nCustomPlates = 0;
    std::vector<PlateInfo> plates;
    for (int32_t page = 0; page < m_nPageCount; ++page) {
        char name[80] = {};
        int32_t size = sizeof name;
        if (!m_backend.GetPagePlateColor || m_backend.GetPagePlateColor(m_document, page, name, &size) != 0) {
            m_bPlatesKnown = false;
            m_nCustomPlates = 0;
            plates.clear();
            break;
        }
        PlateInfo plate;
        plate.name.assign(name, strnlen(name, sizeof name));
        plate.custom = true;
        for (const char* process : {"cyan", "magenta", "yellow", "black"})
            if (strcasecmp(plate.name.c_str(), process) == 0)
                plate.custom = false;
        m_nCustomPlates += plate.custom ? 1 : 0;
        plates.push_back(std::move(plate));
        m_bPlatesKnown = true;
    }
    // The list is built locally and moved in at the end, so the lock is not held during the
    // backend calls.
    std::lock_guard lock(m_epsLock);
    m_plates = std::move(plates);
}

// Moves the source file into the redirect folder under its own file name. With no redirect path
// set, Confined refuses the empty name and the file stays where it is.
void CPSIPdfFilter::Redirect()
{
    std::string why;
    const std::filesystem::path folder = Confined(m_strRedirect, kRedirectFolder, why);
    if (folder.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path source(m_strSource);
    const std::filesystem::path target = folder / source.filename();
    std::filesystem::rename(source, target, ec);
    // A rename fails across file systems, so a copy follows, and the source is removed only once
    // that copy has succeeded.
    if (ec && std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec))
        std::filesystem::remove(source, ec);
}

void CPSIPdfFilter::RunPages(int& result)
{
    (void)result;
    // Next page 0 or one past the last ends the run, as does an abort. Dispositions 1 and 3 go on;
    // others stop here and are left for Write to act on.
    auto keepGoing = [&] {
        std::lock_guard lock(m_lock);
        return m_nNextPage != 0 && m_nNextPage <= m_nPageCount && !IsAborted() &&
               (m_nDisposition == 1 || m_nDisposition == 3);
    };
    while (keepGoing()) {
        int32_t page = 0;
        {
            std::lock_guard lock(m_lock);
            page = m_nNextPage;
            // The counter moves on before the page is converted, so a call that arrives meanwhile
            // overrides it: NextPage 5 during page 2 makes page 5 follow, and 0 makes page 2 the
            // last.
            m_nNextPage = page + 1;
            m_bScaleSet = false;
            m_nDisposition = 1;
        }
        m_bAttributesFetched = false;
        // Page numbers in calls and summaries start at 1, the backend's index at 0.
        m_nPageIndex = page - 1;
        if (m_bEmitPageSummary) {
            if (FetchPageAttributes() == 0) {
                char name[80] = {};
                int32_t size = sizeof name;
                std::string plate = "null";
                if (m_backend.GetPagePlateColor &&
                    m_backend.GetPagePlateColor(m_document, m_nPageIndex, name, &size) == 0) {
                    plate.assign(1, '(');
                    plate += EscapedText(std::string(name, strnlen(name, sizeof name)), 297);
                    plate += ')';
                }
                // The boxes are held as left, top, right, bottom; the indexes 0, 3, 2, 1 print
                // them in PDF's order of left, bottom, right, top.
                const float* m = m_media;
                const float* c = m_crop;
                const float* b = m_bounding;
                const std::string text = FormatText(
                    "\n%%%%PDFPageSummary: <</Page %d /PlateColor %s /Rotation %d /PageSize [%g %g] /MediaBox "
                    "[%g %g %g %g]/CropBox [%g %g %g %g] /BoundingBox [%g %g %g %g] >>\n",
                    page, plate.c_str(), m_nRotation, m_fPageWidth, m_fPageHeight, m[0], m[3], m[2], m[1], c[0],
                    c[3], c[2], c[1], b[0], b[3], b[2], b[1]);
                SummaryStep(text, " \n", "EmitPageSummary");
            }
        } else if (!m_options.emitEPS) {
            std::string setup;
            if (BuildPageSetup(setup) == 0 && !setup.empty())
                Send(setup);
        }
        bool open = false;
        {
            std::lock_guard eps(m_epsLock);
            // The DCS header and the EPS edits size the page from its attributes, also when
            // no summary or page set-up fetched them.
            if (m_epsFd >= 0)
                FetchPageAttributes();
            open = m_epsFd >= 0;
            if (open && m_nEpsFileType == 2 && m_nPlateIndex == 0 && !m_bDcsHeaderWritten)
                WriteDcsHeader();
            // The bytes written so far mark where the plate begins. After the conversion the
            // difference is its length: from 300 to 4300 makes 4000.
            if (m_bPlatesKnown && m_nPlateIndex < static_cast<int32_t>(m_plates.size()))
                m_plates[static_cast<size_t>(m_nPlateIndex)].start = static_cast<int32_t>(m_nEpsBytes);
            open = m_epsFd >= 0;
        }
        int32_t level = 2;
        {
            std::lock_guard lock(m_lock);
            // An answer to the summary may have changed the disposition set to 1 above. The page
            // is then skipped, and keepGoing moves to the next one for 3 and ends the run for the
            // others.
            if (m_nDisposition != 1)
                continue;
            level = m_nPSLevel;
        }
        m_backend.SetPSLevel(level);
        SetStreamState(open ? PdfStreamState::EpsPageStart : PdfStreamState::Pass);
        // First and last are the same index, so each call converts a single page and the job can
        // steer between pages.
        const int r = m_backend.ConvertToPS(m_document, m_nPageIndex, m_nPageIndex, &m_options, ConvertedDataProc, this);
        if (r != 0) {
            if (m_pLog)
                m_pLog("PDF conversion error %d in %s, page %d\n", r, m_diPath ? m_diPath : "", page);
            Abort();
            break;
        }
        {
            std::lock_guard eps(m_epsLock);
            if (m_epsFd >= 0) {
                if (m_nEpsFileType == 2 && m_bPlatesKnown && m_nPlateIndex < static_cast<int32_t>(m_plates.size())) {
                    PlateInfo& plate = m_plates[static_cast<size_t>(m_nPlateIndex)];
                    plate.length = static_cast<int32_t>(m_nEpsBytes) - plate.start;
                    ++m_nPlateIndex;
                }
                // Types other than 2 are closed after each page. Type 2 collects all plates in one
                // file, open until the plate index reaches the page count; with no plates known
                // the index stands still and Write closes the file.
                if (m_nEpsFileType != 2 || m_nPlateIndex >= m_nPageCount)
                    CloseEpsFile();
            }
        }
        if (m_pNext && m_bEmitShowpage)
            Send(" showpage\n", 10);
    }
}

// The data is the path of a PDF file, not its contents. Once busy is set, every way out has to
// call LeaveWrite, or later calls would get FILTER_BUSY and the destructor would wait forever.
int CPSIPdfFilter::Write(const char* data, uint32_t length)
{
    if (!data)
        return m_pNext ? m_pNext->Write(nullptr, length) : FILTER_OK;
    if (!EnterWrite())
        return FILTER_BUSY;
    m_nBytesConverted = 0;
    m_nProgressTotal = 0;
    if (m_backend.kind == 0 || !m_backend.OpenDocument) {
        if (m_pLog)
            m_pLog("Failed to open PDF file %s [%d:%d]\n", std::string(data, length).c_str(), -1, 0);
        LeaveWrite();
        return FILTER_OPEN_FAILED;
    }
    if (m_backend.kind == 1)
        m_options.emitColorSeps = 0;
    m_strSource.assign(data, length);
    m_diPath = m_backend.PlatformPathToDIPath(m_strSource.c_str(), static_cast<int32_t>(m_strSource.size()));
    const char* diPath = m_diPath ? m_diPath : "";
    // Cleared so that the errno logged below is not left over from an earlier call.
    errno = 0;
    const int opened = m_diPath ? m_backend.OpenDocument(m_diPath, PasswordProc, &m_document, this) : -1;
    // diPath points into the same memory, so this must run after the last message that prints it.
    auto release = [&] {
        if (m_diPath)
            m_backend.ReleasePath(m_diPath);
        m_diPath = nullptr;
    };
    if (opened != 0) {
        if (m_pLog) {
            if (opened == 101)
                m_pLog("PDF authorization failure %s \n", diPath);
            else
                m_pLog("Failed to open PDF file %s [%d:%d]\n", diPath, opened, errno);
        }
        m_document = 0;
        release();
        LeaveWrite();
        return FILTER_OPEN_FAILED;
    }
    // In PDF's permission flags the bit with value 4 allows printing.
    if ((m_backend.GetPermissions(m_document) & 4) == 0) {
        if (m_pLog)
            m_pLog("PDF file %s is not printable\n", diPath);
        m_backend.CloseDocument(m_document);
        m_document = 0;
        release();
        LeaveWrite();
        return FILTER_OPEN_FAILED;
    }
    m_nPageCount = m_backend.GetPageCount(m_document);
    {
        // Each file starts at page 1 with disposition 1; values set by calls before the open do
        // not carry over.
        std::lock_guard lock(m_lock);
        m_nDisposition = 1;
        m_nNextPage = 1;
    }
    m_nPageIndex = 0;
    {
        std::lock_guard eps(m_epsLock);
        m_plates.clear();
        m_nPlateIndex = 0;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_strSource, ec);
    m_nProgressTotal = ec ? 0 : static_cast<uint32_t>(size);

    int result = FILTER_OK;
    // The summary goes out before the first page, so an answer to it can still choose the starting
    // page or stop the run.
    if (m_bEmitDocSummary) {
        ScanPlates();
        const std::string text = FormatText("\n%%%%PDFDocSummary: <</File (%s) /Pages %d /HasPlateColors %s >>\n",
                                        EscapedText(m_strSource, 300).c_str(), m_nPageCount,
                                        m_bPlatesKnown ? "true" : "false");
        SummaryStep(text, " \n", "EmitDocSummary");
    }
    RunPages(result);

    // From here the result is that of closing the document, unless the EmitDocEnd step replaces
    // it; a failed page shows up through the aborted flag instead.
    result = m_backend.CloseDocument(m_document);
    m_document = 0;
    release();
    {
        std::lock_guard eps(m_epsLock);
        if (m_nEpsFileType == 2)
            CloseEpsFile();
    }
    if (m_bEmitDocEnd)
        result = SummaryStep(kDocEnd, "", "EmitDocEnd");
    int disposition = 1;
    {
        // Read after the last summary step, so that an answer to EmitDocEnd still counts. 2 moves
        // the source file, which is closed by now, and 4 makes the job end as aborted.
        std::lock_guard lock(m_lock);
        disposition = m_nDisposition;
    }
    if (disposition == 2)
        Redirect();
    else if (disposition == 4)
        m_bAborted.store(1);
    LeaveWrite();
    return IsAborted() ? FILTER_ABORTED : result;
}

}  // namespace vq::shell
