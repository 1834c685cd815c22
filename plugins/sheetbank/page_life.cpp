/*
 * Takes a page from the harness's calls to a finished file: OpenPage numbers the page, picks a
 * writer and creates the file, OutputBand feeds bands to the view and the writer, and ClosePage
 * either finishes the file at once or leaves that to the next OpenPage, OpenEndJob or Shutdown.
 * finish_page_file is where those paths meet: it ends the writer, then publishes the file under
 * its name or discards it. The state lives in one StoreInstance kept in the context's plug-in
 * slot. Failures travel as Win32 codes in the file's error record and reach the harness as
 * context->errorCode; while that is nonzero, OutputBand ignores further bands.
 */
#include "plugins/sheetbank/page_life.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/page_identity.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/create_file.h"
#include "plugins/sheetbank/error_names.h"
#include "plugins/sheetbank/file_counter.h"
#include "plugins/sheetbank/name_mask.h"
#include "plugins/sheetbank/post_process.h"
#include "plugins/sheetbank/store_instance.h"
#include "plugins/sheetbank/tiff_writer.h"
#include "plugins/sheetbank/view_file.h"
#include "plugins/sheetbank/writer_table.h"

namespace vq::sheetbank {

using namespace vq::plugin;
using platform::ERROR_SUCCESS;

namespace {

constexpr uint32_t EVENT_PAGE_OPENED = 0x40010003;
constexpr uint32_t EVENT_PAGE_CLOSED = 0x40010004;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_DIRECTORY = 267;
// Strip buffers above this many bytes get fewer rows per strip.
constexpr size_t STRIP_BUFFER_LIMIT = size_t{64} << 20;

void log_text(StoreInstance* instance, const std::string& text, int32_t level = MESSAGE_LOG)
{
    if (instance->log)
        AppendMessageText(instance->log, text.c_str(), level);
}

// The returned function holds the bare instance pointer, so it must not be kept beyond the
// instance's life.
StoreLog logger(StoreInstance* instance)
{
    return [instance](const std::string& text) { log_text(instance, text); };
}

// Takes the array by reference so that N is its real size; a text that fills its field loses its
// last character.
template <size_t N>
void terminate_text(char (&field)[N])
{
    field[N - 1] = '\0';
}

// The settings copy comes from a job: every text is made terminated within its field.
void terminate_settings(StoreSettings& s)
{
    terminate_text(s.ColorGen);
    terminate_text(s.Folder);
    terminate_text(s.Stem);
    terminate_text(s.Suffix);
    terminate_text(s.Format);
    terminate_text(s.ViewFormat);
    terminate_text(s.PostProcWhen);
    terminate_text(s.Rotation);
    terminate_text(s.Byteswap);
    terminate_text(s.Compress);
    terminate_text(s.HostJobID);
    terminate_text(s.PostProcess);
    terminate_text(s.MajorDevice);
    terminate_text(s.MinorDevice);
    terminate_text(s.MiscDevice);
    terminate_text(s.MiscDevice2);
    terminate_text(s.MiscDevice3);
    terminate_text(s.ViewQuality);
    terminate_text(s.PostScript);
}

NamingSettings naming(const StoreInstance& instance)
{
    const StoreSettings& s = instance.settings;
    NamingSettings n;
    n.file8Dot3Name = s.File8Dot3Name != 0;
    n.hostJobId = s.HostJobID;
    n.deviceTexts = {s.MajorDevice, s.MinorDevice, s.MiscDevice, s.MiscDevice2, s.MiscDevice3};
    return n;
}

// Cuts a long text instead of failing: 300 bytes copied into a 261-byte field keep the first 260
// and a terminator.
template <size_t N>
void copy_text(char (&to)[N], const std::string& from)
{
    const size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Overwrites whatever status was there, unlike status_from_file, which leaves the status alone
// when the file has recorded no error.
void set_status_from(StoreInstance* instance, uint32_t win32)
{
    instance->context->errorCode = StatusFromWin32(win32);
}

// The status word the file's error record gives.
void status_from_file(StoreInstance* instance)
{
    const StatusPair& pair = instance->file.status;
    if (pair.kind == STATUS_NONE)
        return;
    instance->context->errorCode = pair.kind == STATUS_WIN32 ? StatusFromWin32(pair.code) : STATUS_UNKNOWN_KIND;
}

// Zero is ignored and an earlier error stays, so a result can be passed in without testing it
// first.
void record(StoreInstance* instance, uint32_t win32)
{
    instance->file.keep_first_error(win32);
}

void report_event(StoreInstance* instance, uint32_t id, const char* properties)
{
    if (!instance->eventSource)
        return;
    // These strings must live until ReportPageEvent returns, because the event record holds only
    // pointers into them.
    const std::string job = std::to_string(instance->jobNumber);
    const std::string page = std::to_string(instance->pageInJob);
    PageEventStrings strings{job.c_str(),          instance->settings.HostJobID, page.c_str(), instance->colorName,
                             PLUGIN_NAME,          instance->file.path,          properties};
    ReportPageEvent(instance->eventSource.get(), id, strings);
}

void start_post_process(StoreInstance* instance)
{
    StartPostProcess(instance->context, &instance->pageCopy, &instance->file, instance->jobName, instance->colorName,
                     naming(*instance), logger(instance));
}

// The page file, closed and whole, takes its name; with the format "None" it goes instead.
// 0 or the Win32 error, with the page file gone.
uint32_t settle_page_file(StoreInstance* instance)
{
    OutputFile& file = instance->file;
    // Dropping the file counts as success here, so a page with the format "None" is not reported
    // as failed.
    if (std::strcmp(instance->settings.Format, "None") == 0) {
        file.discard();
        return ERROR_SUCCESS;
    }
    return file.publish();
}

// Finishing a page file: completed, or (aborted, or its writer failed) closed and deleted.
// False when a page that was not aborted did not reach its name.
bool finish_page_file(StoreInstance* instance, bool aborted)
{
    OutputFile& file = instance->file;
    // With neither a writer nor an open file there is nothing to finish. That counts as success,
    // so callers need not know whether a page was ever started.
    if (!instance->writerState && !file.is_open())
        return true;
    const int finished = FinishWriter(instance, &instance->image, &file.status);
    if (finished < 0 && !aborted)
        log_text(instance, format_message("%s: Error %d Finishing  File - %s\n", PLUGIN_NAME,
                                          static_cast<int>(file.last_error()), Win32ErrorName(file.last_error())));
    if (!file.is_open())
        return aborted;
    const bool embedded = std::strcmp(instance->settings.ViewFormat, "Embedded") == 0;
    // An embedded view is written into the page file itself, so the file has to stay open past
    // this point and is settled only after WriteView. In the other cases it is closed and settled
    // first.
    const bool viewInFile = embedded && instance->hasViewRaster;
    uint32_t closeError = ERROR_SUCCESS;
    if (!aborted && finished >= 0 && !viewInFile) {
        closeError = file.close();
        // A separate view file takes the record next: the page file is settled first.
        if (closeError == ERROR_SUCCESS)
            closeError = settle_page_file(instance);
    }
    if (aborted || finished < 0 || closeError != ERROR_SUCCESS) {
        // Nothing half-written stays behind.
        record(instance, closeError);
        file.discard();
        // Takes back the counts OpenPage advanced, so that the same page sent again gets the same
        // numbers. For a job's first page fileInJob goes from 0 to -1 and separationInPage from 1
        // to 0; the next OpenPage brings them back to 0 and 1, and pageStartAborted keeps
        // pageInJob at 1.
        if (aborted) {
            --instance->fileInJob;
            --instance->separationInPage;
            instance->pageStartAborted = instance->separationInPage == 0;
        } else {
            // Makes the next page look like the start of a new job, so that OpenPage restarts the
            // counters and the first colour name.
            instance->jobNumber = -1;
        }
        FreeView(instance);
        status_from_file(instance);
        return aborted;
    }
    bool settled = true;
    if (instance->hasViewRaster) {
        uint32_t error = WriteView(instance, naming(*instance), logger(instance));
        if (embedded) {
            if (error == ERROR_SUCCESS)
                error = settle_page_file(instance);
            else
                file.discard();
            // Only an embedded view can cost the page its name. When a separate view file fails,
            // the error goes into the status, but the page file has already been settled and the
            // page still counts as finished.
            settled = error == ERROR_SUCCESS;
        }
        if (error != ERROR_SUCCESS) {
            record(instance, error);
            set_status_from(instance, error);
        }
    }
    if (instance->postProcessTiming == POST_PROCESS_PER_SEP && file.postProcessEnabled)
        start_post_process(instance);
    // pageCopy was copied in OpenPage and no longer follows the harness's record, so both are set.
    // The harness may have taken its record away by now.
    instance->pageCopy.NoCopies = instance->pageCopy.CtCopies;
    if (PageRecord* page = instance->context->pageRecord)
        page->NoCopies = page->CtCopies;
    return settled;
}

// A page record the writers can take; the reason when not.
const char* unusable_page(const ImageInfo& image)
{
    if (image.width <= 0 || image.height <= 0)
        return "no width or height";
    if (image.xResolution <= 0 || image.yResolution <= 0)
        return "no resolution";
    // OpenPage later divides by a line size derived from this value, so zero must not get past
    // here.
    if (image.wordsPerLine <= 0)
        return "no line width";
    const int64_t words = image.wordsPerLine;
    int64_t needed = 0;
    // `needed` is in 32-bit words, as wordsPerLine is, and the sums are 64-bit so that large
    // widths do not overflow. One-bit planar data holds four planes, each rounded up to whole
    // words: 1000 pixels give 1031 / 32 = 32 words a plane, 128 in all. With 8 bits only one plane
    // is counted: 8031 / 32 = 250 words.
    if (image.layout == LAYOUT_PLANAR)
        needed = image.bits == 1 ? (static_cast<int64_t>(image.width) + 31) / 32 * 4
                                 : (static_cast<int64_t>(image.width) * image.bits + 31) / 32;
    else if (image.layout == LAYOUT_PRESEPARATED)
        needed = words % 4 == 0 ? 0 : words + 1;
    else
        needed = (static_cast<int64_t>(image.width) * image.samples * image.bits + 31) / 32;
    if (needed > words)
        return "lines narrower than the image";
    return nullptr;
}

// Gives the mode name SelectWriter looks for. The ColorGen setting overrides the page's colour
// type only for the merge mode that belongs to that type, and is used as it stands when the type
// is not listed.
std::string color_mode(const StoreInstance& instance, const PageRecord& page)
{
    const std::string setting = instance.settings.ColorGen;
    switch (page.ColorType) {
    case 1:
        return setting == "Merge Halftone Separations" ? setting : "Monochrome";
    case 2:
        return setting == "Merge Separations" ? setting : "Grayscale";
    case 3:
        return page.ColorBits[0] == -6 ? "Indexed Color" : "RGB Color";
    case 4:
        return "CMYK Contone";
    case 6:
        return "CMYK Halftone";
    default:
        return setting;
    }
}

// Any text that is not one of the three, an empty one included, means no post-processing.
int timing_of(const char* when)
{
    if (std::strcmp(when, "Per Sep") == 0)
        return POST_PROCESS_PER_SEP;
    if (std::strcmp(when, "Per Page") == 0)
        return POST_PROCESS_PER_PAGE;
    if (std::strcmp(when, "Per Job") == 0)
        return POST_PROCESS_PER_JOB;
    return POST_PROCESS_NEVER;
}

// The folder must be an absolute path of an existing folder: settings reach the page store
// from jobs.
uint32_t check_folder(const char* folder)
{
    // A relative path would depend on the process's working directory. The stat below follows
    // links, so a link to a folder is accepted.
    if (folder[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    struct stat info{};
    if (::stat(folder, &info) != 0)
        return errno == EACCES ? platform::ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return S_ISDIR(info.st_mode) ? ERROR_SUCCESS : ERROR_DIRECTORY;
}

}  // namespace

// Codes without an entry, zero included, become STATUS_OTHER, so a caller must rule out success
// before asking.
uint32_t StatusFromWin32(uint32_t code)
{
    switch (code) {
    case 33:
        return STATUS_FILE_LOCKED;
    case 5:
        return STATUS_INVALID_PERMISSION;
    case 19:
        return STATUS_WRITE_PROTECT;
    case 112:
        return STATUS_DISK_FULL;
    case 1117:
        return STATUS_IO_ERROR;
    default:
        return STATUS_OTHER;
    }
}

std::string CleanJobName(const char* name, size_t size)
{
    std::string text(name, strnlen(name, size));
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    while (at < text.size() && text[at] == '.')
        ++at;
    while (at < text.size() && text[at] == ' ')
        ++at;
    text.erase(0, at);
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        int depth = 0;
        // Walks back from the last closing bracket to the opening one that matches it, so "a (b
        // (c))" is cut at the outer bracket and gives "a". Without a match the text stays whole.
        for (size_t i = close + 1; i-- > 0;) {
            if (text[i] == ')')
                ++depth;
            else if (text[i] == '(' && --depth == 0) {
                // A name that is bracketed from its first character is kept, as cutting it would
                // leave nothing.
                if (i > 0) {
                    text.erase(i);
                    while (!text.empty() && text.back() == ' ')
                        text.pop_back();
                }
                break;
            }
        }
    }
    return text;
}

// "Black (Composite)" becomes "Black", while other brackets, as in "Spot (1)", stay. Trailing
// spaces go because OpenPage compares the result with the job's first colour name to find where a
// page begins.
std::string CleanColorName(const char* name, size_t size)
{
    std::string text(name, strnlen(name, size));
    const size_t open = text.find('(');
    if (open != std::string::npos && text.compare(open, 11, "(Composite)") == 0)
        text.erase(open);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The slot must be null or hold an instance from an earlier call: Shutdown finishes and deletes
// what it finds there. If the allocation fails, the slot stays null.
int16_t Initialise(PluginContext* context, const InitialiseParams* params)
{
    Shutdown(context);
    auto* instance = new (std::nothrow) StoreInstance;
    if (!instance)
        return PLUGIN_NOT_HANDLED;
    instance->context = context;
    instance->log = NewHostMessageText(context, params);
    context->pluginSlot = instance;
    context->errorCode = 0;
    std::string warning;
    // A file counter that does not open costs only a logged warning; the plug-in still starts.
    if (!OpenFileCounter(&warning))
        log_text(instance, format_message("%s: %s\n", PLUGIN_NAME, warning.c_str()));
    instance->eventSource = RegisterPageEventSource();
    return PLUGIN_HANDLED;
}

// The order matters: finishing a deferred page can log and use the settings, so it comes before
// the log is freed and the instance deleted. An empty slot makes this a no-op.
void Shutdown(PluginContext* context)
{
    auto* instance = static_cast<StoreInstance*>(context->pluginSlot);
    if (!instance)
        return;
    // A page whose finishing was deferred is not lost with the plug-in.
    finish_page_file(instance, instance->abortAtClose != 0);
    CloseFileCounter();
    FreeMessageText(instance->log);
    delete instance;
    context->pluginSlot = nullptr;
}

// Most refusals return PLUGIN_HANDLED with errorCode set: the page is taken, its bands are ignored
// and ClosePage settles it. PLUGIN_NOT_HANDLED comes back only when the page before could not be
// finished or there is no page record.
int16_t OpenPage(StoreInstance* instance)
{
    PluginContext* context = instance->context;
    // With the two timings excluded here, ClosePage has already finished the page. A deferred one
    // must be finished before the settings, names and image below are replaced, since finishing
    // still reads them.
    if (instance->postProcessTiming != POST_PROCESS_PER_SEP && instance->postProcessTiming != POST_PROCESS_PER_PAGE &&
        !finish_page_file(instance, std::exchange(instance->abortAtClose, 0) != 0)) {
        // The page before did not reach its name: this one is not opened, so that its job
        // fails and its client never hears the page before stored.
        log_text(instance, format_message("%s: Error %d Finishing  File - %s\n", PLUGIN_NAME,
                                          static_cast<int>(instance->file.last_error()),
                                          Win32ErrorName(instance->file.last_error())));
        return PLUGIN_NOT_HANDLED;
    }
    instance->abortAtClose = 0;
    PageRecord* page = context->pageRecord;
    if (!page)
        return PLUGIN_NOT_HANDLED;
    // PluginParams must point to at least STORE_SETTINGS_SIZE bytes. The texts are raw job data
    // until terminate_settings has run, so nothing may read them as strings before that.
    if (page->PluginParams)
        std::memcpy(&instance->settings, page->PluginParams, STORE_SETTINGS_SIZE);
    else
        instance->settings = DefaultStoreSettings();
    terminate_settings(instance->settings);
    const StoreSettings& s = instance->settings;
    context->errorCode = 0;
    // The record keeps its first error, so one left by the page before would hide this page's own.
    instance->file.status = {};
    FreeView(instance);

    copy_text(instance->jobName, CleanJobName(page->JobName, sizeof page->JobName));
    copy_text(instance->colorName, CleanColorName(page->ColorName, sizeof page->ColorName));

    const bool pageStartAborted = std::exchange(instance->pageStartAborted, false);
    if (page->JobNumber == instance->jobNumber) {
        // The job's first colour coming round again marks a new page. For two pages of Cyan and
        // Black, fileInJob runs 0, 1, 2, 3, separationInPage 1, 2, 1, 2 and pageInJob 1, 1, 2, 2.
        // Only now is the page before known to be complete, so its per-page post-process starts
        // here; OpenEndJob does this for the last page.
        if (std::strcmp(instance->colorName, instance->firstColorName) == 0) {
            if (instance->postProcessTiming == POST_PROCESS_PER_PAGE && instance->file.postProcessEnabled)
                start_post_process(instance);
            instance->separationInPage = 1;
            // A page whose first separation was aborted keeps its number.
            if (!pageStartAborted)
                ++instance->pageInJob;
            ++instance->fileInJob;
            ResetSeparationLetter();
        } else {
            ++instance->separationInPage;
            ++instance->fileInJob;
        }
    } else {
        // Read only at the start of a job, so a different setting on a later page of the same job
        // has no effect on the timing.
        instance->postProcessTiming = timing_of(s.PostProcWhen);
        instance->separationInPage = 1;
        instance->pageInJob = 1;
        instance->fileInJob = 0;
        instance->filesInJob = 0;
        std::memcpy(instance->firstColorName, instance->colorName, sizeof instance->firstColorName);
        ResetSeparationLetter();
    }
    SetSeparationLetter(instance->colorName);
    page->PageNumber = instance->pageInJob;
    // Copied after PageNumber is set, so that post-processing sees the page number worked out
    // here.
    instance->pageCopy = *page;
    instance->jobNumber = page->JobNumber;

    ImageInfo& image = instance->image;
    image = ImageInfo{};
    image.width = page->ImageWidth;
    image.height = page->ImageHeight;
    image.negate = page->ImageNegate;
    image.xResolution = page->XResolution;
    image.yResolution = page->YResolution;
    image.wordsPerLine = page->DataWidth / 32;
    image.rowsPerBand = context->linesPerBand;
    image.leftMargin = page->LeftMargin;
    image.rightMargin = page->RightMargin;
    image.topMargin = page->TopMargin;
    image.bottomMargin = page->BottomMargin;
    image.viewQuality = std::strcmp(s.ViewQuality, "Fast") == 0     ? QUALITY_FAST
                        : std::strcmp(s.ViewQuality, "Medium") == 0 ? QUALITY_MEDIUM
                                                                    : QUALITY_ACCURATE;

    const std::string mode = color_mode(*instance, *page);
    instance->unsupportedCombination = false;
    instance->planarSplitter = nullptr;
    // SelectWriter fills in the layout, the sample sizes and the writer, so the checks on the
    // page's size must come after it.
    if (SelectWriter(instance, &image, mode.c_str(), s.Format) != 1) {
        log_text(instance, format_message("%s: Error - Unsupported format/color/compress combination (%s/%s/%s)\n",
                                          PLUGIN_NAME, s.Format, mode.c_str(), s.Compress));
        // With this flag ErrorText describes code 5 as an unsupported combination instead of
        // "Invalid Permission".
        instance->unsupportedCombination = true;
        context->errorCode = STATUS_INVALID_PERMISSION;
        return PLUGIN_HANDLED;
    }
    const char* why = unusable_page(image);
    // The descreen engine reads whole source lines of the page.
    if (!why && instance->descreen && instance->descreen->sourceWords() > page->DataWidth / 32)
        why = "lines narrower than the image";
    if (why) {
        log_text(instance, format_message("%s: Error - page %dx%d (%d bits a line) refused: %s\n", PLUGIN_NAME,
                                          page->ImageWidth, page->ImageHeight, page->DataWidth, why));
        instance->descreen.reset();
        record(instance, ERROR_INVALID_DATA);
        status_from_file(instance);
        return PLUGIN_HANDLED;
    }
    // Rows per strip: the harness's band, within the page and a sane buffer.
    const bool planar = image.layout == LAYOUT_PRESEPARATED || image.layout == LAYOUT_PLANAR;
    // Bytes of one full line: planar data of more than one bit is counted four times. 250 words
    // then make 250 * 4 * 4 = 4000 bytes, and the 64 MiB limit allows 67108864 / 4000 = 16777
    // rows. A line larger than the limit still gets one row, so the clamp's upper bound is never
    // below 1.
    const size_t lineBytes = static_cast<size_t>(image.wordsPerLine) * 4 * (planar && image.bits != 1 ? 4 : 1);
    const int32_t maxRows = static_cast<int32_t>(std::max<size_t>(1, STRIP_BUFFER_LIMIT / lineBytes));
    image.rowsPerBand = std::clamp(image.rowsPerBand, 1, std::min(image.height, maxRows));

    OutputFile& file = instance->file;
    copy_text(file.folder, s.Folder);
    copy_text(file.stem, s.Stem);
    copy_text(file.postProcessCommand, s.PostProcess);
    file.stemMaxLength = s.StemMaxLength;
    file.jobNameStem = s.JobNameStem;
    file.colorSuffix = s.ColorSuffix;
    file.postProcessWindow = s.PostProcWindow;
    file.postProcessWait = s.PostProcWait;
    file.postProcessEnabled = s.PostProcEnable && std::strcmp(s.PostProcWhen, "Never") != 0;
    file.copies = s.Copies;
    file.softCompress = s.SoftCompress;
    file.fileMode = s.FileMode;
    copy_text(file.extension, image.writer->extension);
    // A function left by the page before would otherwise be called by ClosePage for this one.
    instance->close = nullptr;
    // While this is empty, the error message below names the folder instead of the file.
    file.path[0] = '\0';

    if (file.folder[0] == '\0') {
        log_text(instance,
                 format_message("%s: No Work File defined\n\nPlease select Configure Device in\nthe PageSetup dialog "
                                "and enter a\nFolder for the Work File\n",
                                PLUGIN_NAME),
                 MESSAGE_UI_STYLE_0);
        instance->descreen.reset();
        context->errorCode = STATUS_NO_FOLDER;
        return PLUGIN_HANDLED;
    }
    // The clean-up runs once for each folder in an instance's life, as insert reports true only
    // the first time. A folder refused here is not remembered, so it is still cleaned when a later
    // page finds it usable.
    uint32_t error = check_folder(file.folder);
    // Once a folder is known, nothing half-written of an earlier run stays in it.
    if (error == ERROR_SUCCESS && instance->clearedFolders.insert(file.folder).second)
        RemoveLeftovers(file.folder);
    // The file writes through the instance's buffer, which must therefore stay where it is while
    // the file is open.
    if (error == ERROR_SUCCESS)
        error = CreateNewFile(context, &file, instance->jobName, instance->colorName, instance->separationInPage,
                              naming(*instance), false, instance->writeBuffer.data(), instance->writeBuffer.size(),
                              logger(instance));
    if (error != ERROR_SUCCESS) {
        log_text(instance, format_message("%s: Error (%d:%s) creating file \"%s\" (%s)\n", PLUGIN_NAME,
                                          static_cast<int>(error), Win32ErrorName(error),
                                          file.path[0] ? file.path : file.folder, instance->jobName));
        instance->descreen.reset();
        record(instance, error);
        set_status_from(instance, error);
        return PLUGIN_HANDLED;
    }

    // The view is set up first, so that the page's header knows whether a view follows.
    if (std::strcmp(s.ViewFormat, "None") != 0)
        SetUpView(instance, s.ViewFormat, s.ViewResolution);
    instance->pageIdentity = platform::draw_page_identity();
    StartWriter(instance, &image, &file.status);
    instance->pageState = 1;
    const std::string properties = format_message("JOBNAME=(%s);FORMAT=(%s)", instance->jobName, s.Format);
    report_event(instance, EVENT_PAGE_OPENED, properties.c_str());
    // The result of StartWriter is not used, so its error reaches the job only through the file's
    // record. The file stays open until ClosePage sees the error code and finishes it at once.
    status_from_file(instance);
    return PLUGIN_HANDLED;
}

// A failed write also returns PLUGIN_HANDLED; the failure shows only in errorCode, and later bands
// then stop at the first test.
int16_t OutputBand(StoreInstance* instance, const OutputParams* params)
{
    PluginContext* context = instance->context;
    if (context->errorCode != 0 || !params)
        return PLUGIN_HANDLED;
    if (!instance->writerState)
        return PLUGIN_HANDLED;
    // Capped before the conversion: a count of 0xFFFFFFFF becomes 2147483647 rather than -1.
    const auto lines = static_cast<int32_t>(std::min<uint32_t>(params->lines, INT32_MAX));
    const auto* band = static_cast<const uint32_t*>(params->band);
    FeedView(instance, band, lines);
    if (WriteBand(instance, &instance->image, &instance->file.status, band, lines) != ERROR_SUCCESS) {
        status_from_file(instance);
        // A writer can fail without recording a Win32 error. The page must fail all the same, or
        // ClosePage would treat it as good.
        if (context->errorCode == 0)
            context->errorCode = STATUS_OTHER;
        plugin::ErrorTextParams query{};
        char text[ERROR_TEXT_BUFFER_SIZE] = {};
        query.code = context->errorCode & 0xFFF;
        query.buffer = text;
        ErrorText(instance, &query);
        log_text(instance, format_message("%s: Error Writing File - %s\n", PLUGIN_NAME, text));
    }
    // The lines count as consumed even when the write failed, whereas bands ignored at the top
    // leave the counters alone.
    context->linesConsumed += lines;
    context->linesImaged += lines;
    if (lines > 0)
        platform::debug_step("page band stored", instance->file.path);
    return PLUGIN_HANDLED;
}

// Once every line has been delivered, an open page gets an empty band, so FeedView and WriteBand
// must accept a null band with 0 lines, and more than once. After the end of the job the same call
// polls the post-process until it is no longer busy.
int16_t Idle(StoreInstance* instance)
{
    PluginContext* context = instance->context;
    if (instance->pageState == 1 && context->pageRecord && context->linesDelivered == context->pageRecord->ImageHeight) {
        const OutputParams empty{};
        OutputBand(instance, &empty);
    } else if (instance->pageState == 3 && context->busy) {
        context->busy = PollPostProcess(context, &instance->file, false, logger(instance));
    }
    return PLUGIN_HANDLED;
}

int16_t ClosePage(StoreInstance* instance, const CloseParams* params)
{
    // Missing parameters count as a normal close.
    const bool aborted = params && params->aborted;
    report_event(instance, EVENT_PAGE_CLOSED, nullptr);
    // A page that failed is settled at once: its file goes now, not at the next page.
    if (instance->postProcessTiming == POST_PROCESS_PER_SEP || instance->postProcessTiming == POST_PROCESS_PER_PAGE ||
        aborted || instance->context->errorCode != 0) {
        finish_page_file(instance, aborted);
        return PLUGIN_HANDLED;
    }
    // The finishing is deferred, but the writer's own close step runs now. It is cleared so that
    // it cannot run twice for one page.
    if (instance->close && instance->writerState) {
        const uint32_t error = instance->close(instance, &instance->image, &instance->file.status);
        instance->close = nullptr;
        // A page the disk did not take fails now, while its status still reaches the job,
        // and its file goes: later it would be dropped without a word.
        if (error != ERROR_SUCCESS) {
            // Passed as not aborted, so the page's numbers are not taken back as they are for an
            // aborted page.
            finish_page_file(instance, false);
            return PLUGIN_HANDLED;
        }
    }
    instance->abortAtClose = aborted ? 1 : 0;
    return PLUGIN_HANDLED;
}

int16_t OpenEndJob(StoreInstance* instance)
{
    // fileInJob counts from 0, so a last index of 2 means 3 files. It is set before the deferred
    // last page is finished, so that the total is already there during that step.
    instance->filesInJob = instance->fileInJob + 1;
    if (instance->postProcessTiming != POST_PROCESS_PER_SEP && instance->postProcessTiming != POST_PROCESS_PER_PAGE)
        finish_page_file(instance, instance->abortAtClose != 0);
    instance->abortAtClose = 0;
    instance->file.close();
    // Per-page timing needs a start here because no further page will arrive to trigger it for the
    // last one.
    if ((instance->postProcessTiming == POST_PROCESS_PER_PAGE || instance->postProcessTiming == POST_PROCESS_PER_JOB) &&
        instance->file.postProcessEnabled)
        start_post_process(instance);
    // While this is 1 and pageState is 3, Idle keeps polling the child process.
    instance->context->busy = instance->file.processHandle != -1 ? 1 : 0;
    instance->pageState = 3;
    return PLUGIN_HANDLED;
}

// The harness repeats the call while callAgain is nonzero. The abort flag is handed on to the
// poll, and state 2 ends the polling done by Idle.
int16_t WaitOnClose(StoreInstance* instance, WaitOnCloseParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    params->callAgain = static_cast<uint32_t>(
        PollPostProcess(instance->context, &instance->file, params->aborted != 0, logger(instance)));
    if (params->callAgain == 0)
        instance->pageState = 2;
    return PLUGIN_HANDLED;
}

int16_t CloseEndJob(StoreInstance* instance)
{
    // A following job may carry the same number; without this reset its pages would continue the
    // old count.
    instance->jobNumber = -1;
    instance->pageState = 0;
    return PLUGIN_HANDLED;
}

// The buffer must hold ERROR_TEXT_BUFFER_SIZE bytes. The instance may be null, in which case only
// the fixed texts are used.
int16_t ErrorText(StoreInstance* instance, ErrorTextParams* params)
{
    if (!params || !params->buffer)
        return PLUGIN_NOT_HANDLED;
    static const char* const kTexts[] = {nullptr,         "Disk Full",          "File Locked", "File Exists",
                                         "Volume Locked", "Invalid Permission", "Write Protect", "I/O Error"};
    const uint32_t code = params->code & 0xFFF;
    const char* text = "Unknown Error";
    // Tested before the table, which has its own text for code 5. Codes outside the table fall
    // back to the name of the file's Win32 error, if one was recorded.
    if (code == 5 && instance && instance->unsupportedCombination)
        text = "Unsupported format/color/compress combination";
    else if (code >= 1 && code <= 7)
        text = kTexts[code];
    else if (instance && instance->file.status.kind == STATUS_WIN32)
        text = Win32ErrorName(instance->file.status.code);
    // strncpy leaves a text that is too long without a terminator, so the last byte is set
    // separately.
    std::strncpy(params->buffer, text, ERROR_TEXT_BUFFER_SIZE - 1);
    params->buffer[ERROR_TEXT_BUFFER_SIZE - 1] = '\0';
    return PLUGIN_HANDLED;
}

}  // namespace vq::sheetbank
