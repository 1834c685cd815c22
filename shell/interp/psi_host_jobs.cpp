// Job input of the host: recognising a job's data, putting its filter in front of the
// permanent chain, the job's prologue and its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/base/one_line.h"
#include "shell/interp/cpsi_font_filter.h"
#include "shell/interp/cpsi_pdf_filter.h"
#include "shell/interp/cpsi_ps_filter.h"
#include "shell/interp/cpsi_tiff_filter.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"

namespace vq::shell {

namespace {

constexpr char kFileModeReset[] = "<< /QZXFileMode 0 >> setpagedevice\n";
static_assert(sizeof kFileModeReset - 1 == 35);
// PageSetupText gives nothing once its text reaches this size, so the longest text sent is 511
// bytes.
constexpr size_t kPageSetupBuffer = 512;
// Both the size of DetectFileType's single read and the amount of held stream data at which
// WriteJobData stops waiting for a marker.
constexpr size_t kDetectBytes = 1024;
constexpr size_t kMaxJobFileName = 260;

// The length is compared before the bytes, so nothing past end is read. p must not lie beyond end:
// the negative difference would become a huge size_t.
bool At(const char* p, const char* end, std::string_view text)
{
    return static_cast<size_t>(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

// "%!PS-Adobe-<n> PDF-<n>" at p (the leading "%" may be missing).
bool PdfHeaderAt(const char* p, const char* end)
{
    // With "%!PS-Adobe-3.0 PDF-1.4" p steps over "%", the ten bytes of "!PS-Adobe-", "3.0", the
    // blank and "PDF-", then finds the digit 1. "%!PS-Adobe-3.0 EPSF-3.0" fails at "PDF-".
    if (p < end && *p == '%')
        ++p;
    if (!At(p, end, "!PS-Adobe-"))
        return false;
    p += 10;
    const char* number = p;
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '.'))
        ++p;
    if (p == number)
        return false;
    const char* blanks = p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == blanks || !At(p, end, "PDF-"))
        return false;
    p += 4;
    return p < end && *p >= '0' && *p <= '9';
}

// The message of a file that gave no type: an empty file or one that is no regular file is
// named as such, not taken for a type nobody knows.
int RefusedFileMessage(const std::string& path)
{
    // DetectFileType has closed its descriptor and returns 1 for every refusal, so the cause is
    // looked up again by path.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return IDS_CPSI_UNRECOGNIZED_FILE;
    if (!S_ISREG(status.st_mode))
        return IDS_CPSI_NOT_REGULAR_FILE;
    return status.st_size == 0 ? IDS_CPSI_EMPTY_FILE : IDS_CPSI_UNRECOGNIZED_FILE;
}

bool PdfAt(const char* p, const char* end)
{
    return At(p, end, "%PDF-") || PdfHeaderAt(p, end);
}

// A PostScript string's body, from after "(" to its closing ")"; false when the text
// ends first.
bool DecodeString(const char* p, const char* end, std::string& out)
{
    // Counts the inner parentheses still open. In "a(b)c)" the first ")" takes depth from 1 to 0
    // and stays in the text, the second meets 0 and ends the string, giving "a(b)c".
    int depth = 0;
    while (p < end) {
        char c = *p++;
        if (c == '\\') {
            if (p == end)
                return false;
            c = *p++;
            switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            // A backslash before a line end joins the lines: CR, LF or the pair CR LF adds nothing
            // to the text.
            case '\r':
                if (p < end && *p == '\n')
                    ++p;
                break;
            case '\n': break;
            default:
                // One to three octal digits: 101 gives 1*64 + 0*8 + 1 = 65, the letter A. Three
                // digits can exceed a byte, so the value is masked: 400 is 256 and becomes 0.
                if (c >= '0' && c <= '7') {
                    int value = c - '0';
                    for (int i = 0; i < 2 && p < end && *p >= '0' && *p <= '7'; ++i)
                        value = value * 8 + (*p++ - '0');
                    out += static_cast<char>(value & 0xFF);
                } else {
                    // An escaped parenthesis or backslash stands for itself and leaves depth
                    // alone.
                    out += c;
                }
            }
        } else if (c == '(') {
            ++depth;
            out += c;
        } else if (c == ')') {
            if (depth-- == 0)
                return true;
            out += c;
        } else {
            out += c;
        }
        // Tested after every step, so a long text is given up early: 260 decoded bytes pass, the
        // 261st fails.
        if (out.size() > kMaxJobFileName)
            return false;
    }
    return false;
}

// The name becomes part of the /FileName of a capture command, so folder separators, a colon,
// control characters and any ".." are refused, even the one in "a..b". The loop reads unsigned
// char; as signed values, bytes from 0x80 up would count as below 0x20.
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20)
            return false;
    return true;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    CPSICommentFilter::AppendEscaped(out, text.data(), text.size());
    return out;
}

}  // namespace

// Returns a copy made under the lock, which stays valid when another thread sets a new name.
std::string CPSILibraryHost::GetJobFileName() const
{
    std::lock_guard lock(m_nameLock);
    return m_strJobFileName;
}

std::string CPSILibraryHost::GetSetupName() const
{
    std::lock_guard lock(m_nameLock);
    return m_strSetupName;
}

// Changes the pointer only. ResetFilterChain deletes what it reaches from the head, so a job
// filter has to be linked behind the head to be freed.
void CPSILibraryHost::SetChainHead(CPSIFilter* head)
{
    std::lock_guard lock(m_chainLock);
    m_pChainHead = head;
}

// Returns 1 when the job may send data. A refusal returns 0 before anything of the host's state
// has changed.
int CPSILibraryHost::StartJobInit(const char* setupName, const char* jobName)
{
    if (IsShutdownRequested()) {
        LogMessage("%s", HostMessageText(IDS_CPSI_SHUTDOWN_REQUESTED));
        return 0;
    }
    if (!IsRunning()) {
        LogMessage("%s", HostMessageText(IDS_CPSI_NOT_RUNNING));
        return 0;
    }
    m_nSourceFileType.store(0);
    m_pCaptureFilter->SetCaptureRoot(ResolveHostFolder("rip/capture"));
    {
        CPSValueTree command("/filtercapture << /Mode 1 >>");
        uint32_t none = 0;
        m_pCaptureFilter->Execute(command.GetRoot(), nullptr, none);
    }
    m_pCommentFilter->Reset();
    // A steady clock, so that setting the system time during the job does not alter the elapsed
    // time LogJobEnd works out.
    m_jobStart = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_nameLock);
        m_strSetupName = setupName ? setupName : "";
        // The name heads the job's log lines: one line each, whatever the client named it.
        m_strJobName = OneLine(jobName ? jobName : "");
        m_strSubmittedJobName = m_strJobName;
    }
    // Whichever of SubmitFile and WriteJobData runs first sees this flag and sends the prologue.
    // The abort flags have to be cleared as well, or both would skip the new job's data.
    m_bFirstBlockPending = true;
    m_bJobAborted.store(false);
    m_bAbortDone.store(false);
    // The name lock is already released here, so a handler can ask for the setup name, which takes
    // that lock again.
    const std::string name = GetJobName();
    m_handlers.ForEach([&](CPSIExtHandler& h) { h.OnJobStarting(name.c_str()); });
    return 1;
}

// Returns 1 for a file that is refused, otherwise the type by which SubmitFile picks the filter: 2
// and 3 PostScript, 4 PDF, 5 TIFF, 7 font.
int CPSILibraryHost::DetectFileType(const char* path)
{
    // A FIFO or a device would hold the job until a writer comes, if ever: only regular
    // files are read, and the open itself never waits.
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0)
        return 1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return 1;
    }
    char buffer[kDetectBytes];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // Covers an empty file as well as a failed read; below this point there is at least one byte.
    if (n <= 0)
        return 1;
    const char* end = buffer + n;
    // Sought at every offset and before all other types: a file that starts with "%!PS" but has
    // "%PDF-" within the bytes read is still type 4.
    for (const char* p = buffer; p < end; ++p)
        if (PdfAt(p, end))
            return 4;
    // Read as unsigned bytes, since a plain char may be signed and would then never equal 0xC5 or
    // 0x80.
    const auto* b = reinterpret_cast<const uint8_t*>(buffer);
    // The TIFF signature in both byte orders: "II" with 42 low byte first, "MM" with 42 high byte
    // first.
    if (n >= 4 && ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0) ||
                   (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0 && b[3] == 0x2A)))
        return 5;
    if (n >= 4 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6)
        return 3;
    // Anything without a known signature counts as PostScript, plain text included. Type 1
    // therefore comes only from a file that could not be read, is empty or is not regular.
    if (b[0] != 0x80)
        return 2;
    // A font segment starts with 0x80, a kind byte and a four-byte length, so its text begins at
    // byte 6. Without "%!" there the file is treated as PostScript.
    if (n >= 8 && b[1] >= 1 && b[1] <= 3 && b[6] == '%' && b[7] == '!')
        return 7;
    return 2;
}

// Returns 2 for PostScript, 4 for PDF and 0 while nothing is recognised. The marker that comes
// first in the data decides, whereas DetectFileType prefers PDF wherever it stands.
int CPSILibraryHost::SniffStreamType(const char* data, uint32_t length)
{
    if (!data || length <= 24)
        return 0;
    const char* end = data + length;
    // The last 24 bytes are not tried as a start: of 100 bytes, offsets 0 to 75 are. The length
    // check above keeps end - 24 from falling before the data.
    for (const char* p = data; p < end - 24; ++p) {
        if (At(p, end, "%!PS"))
            return 2;
        if (PdfAt(p, end))
            return 4;
    }
    return 0;
}

// Looks at the first line only, and the first key found settles the matter. The name is stored
// only if it decodes and passes IsPlainFileName.
void CPSILibraryHost::ScanJobFileName(const char* data, uint32_t length)
{
    static constexpr std::string_view kKey = "QZXFileName (";
    if (!data || length <= 16)
        return;
    const char* end = data + length;
    for (const char* p = data; p < end - 16 && *p != '\r' && *p != '\n'; ++p) {
        if (*p != '/' || !At(p + 1, end, kKey))
            continue;
        // Skips the slash and the 13 characters of the key, which puts first just behind the
        // opening parenthesis.
        const char* first = p + 1 + kKey.size();
        const char* line = first;
        // Decoding is limited to this line, so a string that does not close before the line end is
        // no name.
        while (line < end && *line != '\r' && *line != '\n')
            ++line;
        std::string name;
        if (DecodeString(first, line, name) && IsPlainFileName(name)) {
            std::lock_guard lock(m_nameLock);
            m_strJobFileName = name;
        }
        return;
    }
}

// startjob with true makes what qzxLoadDeviceSetup does outlast the job; startjob with false
// returns to an ordinary job before the feature setup is loaded. Each startjob leaves a boolean by
// which ifelse runs the loading or prints the warning.
std::string CPSILibraryHost::PageSetupText(const std::string& setupName)
{
    std::string text = "true 0 startjob {/QZXPageSetup /ProcSet findresource begin (" + Escaped(setupName) +
                       ") qzxLoadDeviceSetup end }{ (%%[ Warning: Failed to load page setup ]%%\n) lprint lflush} "
                       "ifelse false 0 startjob {/QZXPageSetup /ProcSet findresource begin qzxLoadFeatureSetup end }"
                       "{ (%%[ Warning: Failed to load page setup ]%%\n) lprint lflush} ifelse ";
    // The size counts the escaped name, so a name with many escaped characters reaches the limit
    // sooner. The empty result tells SendJobPrologue to leave the setup out.
    if (text.size() >= kPageSetupBuffer)
        return {};
    return text;
}

// Writes to the raw filter directly, past the chain head, so that no job filter takes the prologue
// for job data. The mode reset goes out for every job, the setup only if it is wanted and named.
// Both callers ignore the result: a job whose setup fails still runs.
int CPSILibraryHost::SendJobPrologue()
{
    m_pRawFilter->Write(kFileModeReset, sizeof kFileModeReset - 1);
    const std::string setup = GetSetupName();
    if (!m_bLoadPageSetup || setup.empty())
        return 1;
    const std::string text = PageSetupText(setup);
    if (text.empty()) {
        // Cut, it would be broken PostScript run outside the job's save level.
        LogMessage("Page setup name too long, not loaded: %.64s...\n", setup.c_str());
        return 0;
    }
    // The filters' Write returns 0 for success, the host's methods return 1, hence the reversal
    // here and in SubmitFile.
    return m_pRawFilter->Write(text.data(), static_cast<uint32_t>(text.size())) == 0 ? 1 : 0;
}

// Deletes the job's own filters and leaves the permanent chain standing. The head is set to null
// under the lock before the first delete, so a later reader of it finds no filter that is on its
// way out.
void CPSILibraryHost::ResetFilterChain()
{
    CPSIFilter* head;
    {
        std::lock_guard lock(m_chainLock);
        head = m_pChainHead;
        m_pChainHead = nullptr;
    }
    // The comment filter is where the permanent chain starts, so the walk stops there. SetNext
    // hands back the old successor, which has to be fetched before the delete.
    while (head && head != m_pCommentFilter) {
        m_filters.Remove(head);
        CPSIFilter* next = head->SetNext(nullptr);
        delete head;
        head = next;
    }
    // These two only point into the chain just deleted and own nothing.
    m_pJobFilter = nullptr;
    m_pStreamCapture = nullptr;
}

// Gives a new filter the stored parameters first and its successor last.
void CPSILibraryHost::AttachJobFilter(CPSIFilter* filter, CPSIFilter* next)
{
    {
        std::lock_guard lock(m_paramsLock);
        const PSValue* call = m_filterParams ? m_filterParams->GetRoot() : nullptr;
        if (call && call->kind == kPSDictionary) {
            // Each entry on its own, as the call of the filter it names.
            for (const PSValue* entry = call->value.children; entry; entry = entry->next) {
                // A shallow copy cut off from its siblings, so that Execute sees one entry. Its
                // contents still belong to m_filterParams, which is why the lock is held
                // throughout the loop.
                PSValue single = *entry;
                single.next = nullptr;
                uint32_t none = 0;
                filter->Execute(&single, nullptr, none);
            }
        }
    }
    filter->SetNext(next);
}

// Takes whole seconds: 125 becomes 2 minutes and 5 seconds, 59 uses the form without minutes. Both
// 0 and 1 take the singular word, so 60 gives 1 and 0 with singular words.
std::string CPSILibraryHost::JobEndText(const std::string& jobName, long elapsed)
{
    if (elapsed < 0)
        elapsed = 0;
    const long minutes = elapsed / 60;
    const long seconds = elapsed % 60;
    const char* minuteWord = HostMessageText(minutes <= 1 ? IDS_CPSI_MINUTE : IDS_CPSI_MINUTES);
    char text[512];
    if (elapsed >= 60) {
        const char* secondWord = HostMessageText(seconds <= 1 ? IDS_CPSI_SECOND : IDS_CPSI_SECONDS);
        // The format comes from the message table and must take its arguments in exactly this
        // order and with these types. snprintf cuts a long job name's line at 511 characters.
        std::snprintf(text, sizeof text, HostMessageText(IDS_CPSI_JOB_END_MINUTES), jobName.c_str(),
                      "ended.  Elapsed time:", minutes, minuteWord, seconds, secondWord);
    } else {
        const char* secondWord = HostMessageText(elapsed <= 1 ? IDS_CPSI_SECOND : IDS_CPSI_SECONDS);
        std::snprintf(text, sizeof text, HostMessageText(IDS_CPSI_JOB_END_SECONDS), jobName.c_str(),
                      "ended.  Elapsed time:", elapsed, secondWord);
    }
    return text;
}

void CPSILibraryHost::LogJobEnd()
{
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_jobStart).count());
    // Passed as an argument to "%s", so that a percent sign in the job name is not read as a
    // format.
    LogMessage("%s", JobEndText(GetJobName(), elapsed).c_str());
}

int CPSILibraryHost::SubmitFile(const char* path)
{
    // The file of an aborted job is skipped and reported as taken, as WriteJobData does with
    // blocks.
    if (m_bJobAborted.load())
        return 1;
    // Stream data that came first goes first, even when too short to tell its type.
    if (PassHeldHead() != 0)
        return 0;
    // Has to follow PassHeldHead, which may have built a chain of its own for the held bytes; that
    // chain goes here, before the file gets its filter.
    ResetFilterChain();
    const std::string file = path ? path : "";
    const int type = DetectFileType(file.c_str());
    m_nSourceFileType.store(type);
    CPSIFilter* filter = nullptr;
    if (type == 2 || type == 3) {
        // Filters are created without a successor; AttachJobFilter links them to the permanent
        // chain below.
        filter = new CPSIPostScriptFilter(nullptr, GetFilterLog(), m_psSyncWait);
    } else if (type == 7) {
        auto* font = new CPSIFontFilter(nullptr, GetFilterLog());
        font->SetWorkingDirectory(ResolveHostFolder("."));
        filter = font;
    } else if (type == 4) {
        auto* pdf = new CPSIPdfFilter(nullptr, GetFilterLog(), m_psSyncWait);
        pdf->SetWorkingDirectory(ResolveHostFolder("."));
        filter = pdf;
    } else if (type == 5) {
        // The cast gives null if the primary device is not a CPSIOutputDevice.
        filter = new CPSITiffFilter(nullptr, GetFilterLog(), dynamic_cast<CPSIOutputDevice*>(m_pPrimary));
    } else {
        // The client that named the file reads why, as the log does.
        const char* format = HostMessageText(RefusedFileMessage(file));
        // The first snprintf only measures; max turns its negative error result into an empty
        // string. The second may write size() + 1 bytes because its last one is the terminator the
        // string already has.
        std::string said(static_cast<size_t>(std::max(std::snprintf(nullptr, 0, format, file.c_str()), 0)), '\0');
        std::snprintf(said.data(), said.size() + 1, format, file.c_str());
        LogMessage("%s", said.c_str());
        // Trailing line ends are dropped so that the closing "]%%" stays on the message's line.
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
            said.pop_back();
        said = "%%[ Error: " + said + " ]%%\n";
        BroadcastOutput(said.data(), static_cast<uint32_t>(said.size()));
        return 0;
    }
    m_pJobFilter = filter;
    AttachJobFilter(filter, m_pCommentFilter);
    AddFilter(filter);
    // Made the head only now that it has its parameters and its successor, so that no reader of
    // the head meets a half-built chain.
    SetChainHead(filter);
    if (type == 5 && m_pStatusThread)
        m_pStatusThread->SetJobTrapping(false);

    // True while no stream block has opened the job: this file then announces the input itself,
    // and the prologue goes out ahead of it.
    if (m_bFirstBlockPending) {
        const std::string job = GetJobName();
        const std::string setup = GetSetupName();
        if (m_pStatusThread)
            m_pStatusThread->InputBegin(job.c_str(), setup.c_str(), true);
        // Only the last extension is removed: "/in/a.b.pdf" gives the job name "a.b".
        const std::string stem = std::filesystem::path(file).stem().string();
        CPSValueTree parameter(("/JobName (" + Escaped(stem) + ")").c_str());
        BroadcastJobParameter("user", parameter.GetRoot());
        SendJobPrologue();
    }
    // An image file ends the interpreter's part (the prologue) before its page goes out: the
    // end of output that brings is held for the end of the job's data, so the client does not
    // take the job for done while its page is still going out.
    if (type == 5)
        m_nEndOfOutput.store(1);
    // What goes into the filter is the file's path, not its contents.
    return filter->Write(file.data(), static_cast<uint32_t>(file.size())) == 0 ? 1 : 0;
}

// Sets up the chain for a stream whose first bytes are in. PostScript and unrecognised data (0) go
// straight into the permanent chain; only PDF gets filters of its own.
void CPSILibraryHost::ChooseStreamFilter(const char* data, uint32_t length)
{
    ScanJobFileName(data, length);
    m_nSniffedType = SniffStreamType(data, length);
    m_bStreamTyped = true;
    SetChainHead(m_pCommentFilter);
    if (m_nSniffedType != 4)
        return;
    // The stream is kept in a capture file whose name the PDF filter gets at its end.
    auto* pdf = new CPSIPdfFilter(nullptr, GetFilterLog(), m_psSyncWait);
    pdf->SetWorkingDirectory(ResolveHostFolder("."));
    // The chain becomes capture, PDF filter, comment filter, with the capture as its head. The
    // scan above must already have run, because the job file name goes into the capture's command.
    auto* capture = new CPSICaptureFilter(pdf, GetFilterLog());
    capture->SetCaptureRoot(ResolveHostFolder("rip/capture"));
    const std::string name = GetJobFileName();
    // The four backslashes of the literal are two in the command text, which a PostScript string
    // reads as one.
    const std::string command =
        name.empty() ? std::string("/filtercapture << /Enable true /Mode 2 >>")
                     : "/filtercapture << /Enable true /Mode 2 /FileMode 4 /FileName (%s\\\\" + name + ") >>";
    CPSValueTree call(command.c_str());
    uint32_t none = 0;
    capture->Execute(call.GetRoot(), nullptr, none);
    m_pJobFilter = pdf;
    m_pStreamCapture = capture;
    pdf->SetNext(nullptr);
    AttachJobFilter(pdf, m_pCommentFilter);
    AddFilter(pdf);
    SetChainHead(capture);
}

// Returns 0 for success, like the filters' Write, also when nothing is held. The exchange empties
// the member first, so the same bytes cannot be passed twice.
int CPSILibraryHost::PassHeldHead()
{
    if (m_heldHead.empty())
        return 0;
    const std::string held = std::exchange(m_heldHead, {});
    ChooseStreamFilter(held.data(), static_cast<uint32_t>(held.size()));
    CPSIFilter* head = GetChainHead();
    return head ? head->Write(held.data(), static_cast<uint32_t>(held.size())) : 0;
}

// Takes one block of the stream; a null block of length 0 ends the job. Returns 1 when the block
// was taken, even if it was only held or skipped, and 0 when a filter failed.
int CPSILibraryHost::WriteJobData(const void* block, uint32_t length)
{
    const char* data = static_cast<const char*>(block);
    int result = 0;
    int heldResult = 0;
    if (!data) {
        // Read before the flags are cleared, since it decides below whether the held bytes are
        // dropped.
        const bool aborted = m_bJobAborted.load();
        DropFilterParams();
        m_bFirstBlockPending = true;
        m_bJobAborted.store(false);
        m_bAbortDone.store(false);
        m_nSniffedType = 0;
        if (length == 0) {
            m_nEndOfOutput.store(1);
            if (m_pStatusThread)
                m_pStatusThread->InputEnd();
        }
        if (aborted)
            m_heldHead.clear();
        // A stream of, say, 10 bytes never reached a decision; its bytes go out here, ahead of the
        // end marker written to the chain below.
        heldResult = PassHeldHead();
        m_bStreamTyped = false;
    } else {
        if (m_bJobAborted.load())
            return 1;
        if (m_bFirstBlockPending) {
            const std::string job = GetJobName();
            const std::string setup = GetSetupName();
            if (m_pStatusThread)
                m_pStatusThread->InputBegin(job.c_str(), setup.c_str(), false);
            ResetFilterChain();
            SendJobPrologue();
            m_bFirstBlockPending = false;
            m_nSniffedType = 0;
            m_bStreamTyped = false;
            m_heldHead.clear();
        } else if (m_pStatusThread) {
            m_pStatusThread->InputProgress(length, 0);
        }
        if (!m_bStreamTyped) {
            // The type comes from the stream's first bytes, whatever blocks they arrive in:
            // blocks too small to tell are kept until enough is in.
            auto decides = [](const char* head, size_t n) {
                // A marker alone is not enough: the line feed shows that the first line, where
                // ScanJobFileName looks, is complete.
                return n >= kDetectBytes ||
                       (SniffStreamType(head, static_cast<uint32_t>(n)) != 0 && std::memchr(head, '\n', n));
            };
            // Once something is held, every later block is appended, even one that could decide
            // alone, or the bytes would go out in the wrong order. After 20 held bytes a block of
            // 100 is judged, and if it decides written, as one piece of 120.
            if (!m_heldHead.empty() || !decides(data, length)) {
                m_heldHead.append(data, length);
                if (!decides(m_heldHead.data(), m_heldHead.size())) {
                    // An abort meanwhile reaches the interpreter through the permanent chain.
                    SetChainHead(m_pCommentFilter);
                    return 1;
                }
                // data now points into m_heldHead, which must stay unchanged until the write is
                // done; the pointer comparison after it tells that it can be cleared.
                data = m_heldHead.data();
                length = static_cast<uint32_t>(m_heldHead.size());
            }
            ChooseStreamFilter(data, length);
        }
    }
    // At the end of the job the null block runs through the job's filters too, so this has to come
    // before ResetFilterChain deletes them.
    if (CPSIFilter* head = GetChainHead())
        result = head->Write(data, length);
    if (data && data == m_heldHead.data())
        m_heldHead.clear();
    if (heldResult != 0)
        result = heldResult;
    if (!data && length == 0) {
        m_handlers.ForEach([](CPSIExtHandler& h) { h.OnEndOfData(); });
        if (!GetSetupName().empty())
            LogJobEnd();
        ResetFilterChain();
        m_nSniffedType = 0;
    }
    // The exchange makes sure the held end of output is reported once, and only after the chain
    // has had its data.
    if (m_nEndOfOutput.exchange(0) != 0)
        m_handlers.ForEach([](CPSIExtHandler& h) { h.OnOutput(nullptr, 0); });
    if (result != 0) {
        // At the end of the data nothing of the job is left to skip: an abort there would
        // have the input drop the next job's data instead.
        if (data)
            m_handlers.ForEach([](CPSIExtHandler& h) { h.OnAbort(); });
        return 0;
    }
    return 1;
}

}  // namespace vq::shell
