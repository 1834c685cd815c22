/*
 * Takes rendered bands from the PostScript interpreter, lays them out as the plug-in device wants
 * them and hands them on page by page. StartJobOutput opens the device, ArmPage and AnnounceColor
 * queue names, and OutputBand or OutputBandDirect then runs each page through StartOutputPage,
 * buffer copies and FinishPage, until OnEndOfData closes the job. The device is either owned,
 * imaging pages directly, or borrowed, acting as a page store whose pages count as stored only at
 * the next page's open or the job's end. Aborts can arrive on another thread, so the failure flag
 * is looked at again after a page opens, and m_storedLock covers the lists of settling, stored and
 * untold pages.
 */
#include "shell/interp/psi_output_device.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/plugin_event_dispatch.h"
#include "platform/debug_output.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/config_db_session.h"
#include "shell/base/one_line.h"
#include "shell/base/shell_strings.h"
#include "shell/base/shell_messages.h"
#include "shell/base/untold_note.h"
#include "shell/interp/band_copy.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/psi_host.h"

namespace vq::shell {
namespace {

// The lengths are compared first, so the loop can index both strings up to n. The casts matter
// because tolower is undefined for negative char values, which bytes above 127 may be.
bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks ends here; otherwise npos would go into the substr arithmetic
    // below.
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The colorant's position in a list of `params` (-1: absent).
int FindColorant(const void* list, const char* name)
{
    // A missing list, a missing name and a list without names all count as absent, and null
    // entries inside the list are stepped over, so callers need test only for -1.
    const auto* record = static_cast<const ColorantListRecord*>(list);
    if (!record || !name || !record->names)
        return -1;
    for (int i = 0; i < record->count; ++i)
        if (record->names[i] && std::strcmp(record->names[i], name) == 0)
            return i;
    return -1;
}

// A text setting of the plug-in device, cut to its field; nothing when its plug-in has no such key.
void SetTextSetting(harness::CAPluginDevice& device, const char* key, const std::string& text)
{
    const harness::CAPlugin* owner = device.GetPlugin();
    const plugin::dictstruction* entry = owner ? owner->GetDictionary().FindKey(key) : nullptr;
    harness::CAPluginParams params = device.GetParams();
    // An entry of size 0 must be turned away here: size - 1 below would become a huge bound and
    // nothing would be cut.
    if (!entry || entry->type != plugin::DICT_TYPE_BYTES || entry->size == 0 || !params.GetData())
        return;
    uint32_t type = entry->type;
    // One byte of the field is held back: an entry of 32 bytes takes at most 31 bytes of text.
    int32_t size = static_cast<int32_t>(std::min<size_t>(text.size(), entry->size - 1));
    if (params.SetValue(owner->GetDictionary(), key, &type, &size, text.data()))
        device.SetParams(&params);
}

int ColorantCount(const void* list)
{
    const auto* record = static_cast<const ColorantListRecord*>(list);
    return record ? record->count : 0;
}

// The page-device keys the device handles, as the host hands them to the interpreter.
struct DeclaredKeys {
    PSValue nodes[16] = {};
    DeclaredKeys()
    {
        const char* const* names = DeclaredPageDeviceKeys();
        int n = 0;
        for (; names[n]; ++n) {
            nodes[n].kind = kPSString;
            nodes[n].value.string = const_cast<char*>(names[n]);
            // Looking one name ahead leaves the last node with a null link, which ends the list.
            nodes[n].next = names[n + 1] ? &nodes[n + 1] : nullptr;
        }
    }
};

}  // namespace

// The result is terminated whenever the field has any room: a field of 32 bytes gets at most 31
// characters and the zero. Bytes behind the zero keep their old content, and a size of 0 writes
// nothing.
void CopyBounded(char* field, size_t size, const std::string& text)
{
    if (!size)
        return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// "document: report.ps; copy 2" first loses everything through "document:" (9 characters), then
// everything from the semicolon on, and is trimmed to "report.ps". A name without either mark is
// only put on one line and trimmed.
std::string CutJobName(const std::string& name)
{
    std::string cut = name;
    const size_t doc = cut.find("document:");
    if (doc != std::string::npos)
        cut = cut.substr(doc + 9);
    const size_t semi = cut.find(';');
    if (semi != std::string::npos)
        cut.erase(semi);
    // The name heads every log line and reply of the page: a line break in a file name
    // would start a line the sender wrote.
    return Trim(OneLine(cut));
}

// The count moves under the queue's own lock and only when the line was really added, so it stays
// in step with Take.
void CPSIOutputDevice::NameQueue::Add(const std::string& line)
{
    m_queue.Lock();
    if (m_queue.AddTail(line))
        ++m_count;
    m_queue.Unlock();
}

// The result tells whether a line was there; callers must test it before they use the text.
int CPSIOutputDevice::NameQueue::Take(std::string& line)
{
    m_queue.Lock();
    const int got = m_queue.RemoveHead(line);
    if (got)
        --m_count;
    m_queue.Unlock();
    return got;
}

// The lock is taken anew for each line, so a line that another thread adds during the loop is
// removed as well.
void CPSIOutputDevice::NameQueue::Clear()
{
    std::string line;
    while (Take(line)) {
    }
}

// The setup writes straight into this device's own record. Until SetInterpreterCalls replaces
// them, bands go back and interrupts go out through the interpreter's entry table.
CPSIOutputDevice::CPSIOutputDevice()
{
    m_setup.target = &GetRecord();
    m_setup.separationFlag = 1;
    m_setup.linesPerBand = -1;
    for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"})
        m_separations.Insert(name, SeparationRecord(name));
    m_returnBand = [](RenderedBand* band) { CPSIEntryTable::ReturnBuffer(reinterpret_cast<intptr_t>(band)); };
    m_interrupt = [] { CPSIEntryTable::Interrupt(); };
}

CPSIOutputDevice::~CPSIOutputDevice()
{
    // A borrowed device outlives this one: a page cut off here must not stay open on it.
    AbandonPage();
    // Only an owned device is deleted; a borrowed one belongs to whoever passed it to
    // AttachOutput.
    if (!m_bBorrowed)
        delete m_pDevice;
    m_separations.Clear();
}

void CPSIOutputDevice::SetInterpreterCalls(std::function<void(RenderedBand*)> returnBand,
                                           std::function<void()> interrupt)
{
    m_returnBand = std::move(returnBand);
    m_interrupt = std::move(interrupt);
}

// A null band is accepted, so the exits of OutputBand can call this without a test of their own.
void CPSIOutputDevice::ReturnBand(RenderedBand* band)
{
    if (band && m_returnBand)
        m_returnBand(band);
}

void CPSIOutputDevice::Interrupt()
{
    // The flag is raised before the call, so it already stands while the interpreter reacts.
    // GetPrinterError takes it down again.
    m_bInterruptPending = 1;
    if (m_interrupt)
        m_interrupt();
}

// An installed log function wins over the current host; with neither, the line is dropped. The
// host's call takes a format, so the line goes in as an argument: a percent sign in a job name
// must not be read as a directive.
void CPSIOutputDevice::Log(const std::string& line)
{
    if (m_log)
        m_log(line);
    else if (CPSILibraryHost* host = CPSILibraryHost::Current())
        host->LogMessage("%s", line.c_str());
}

// Same choice of target as Log, but the text goes to the client. It is passed with its length, so
// no format is applied to the leading percent signs of the replies.
void CPSIOutputDevice::Say(const std::string& line)
{
    if (m_output)
        m_output(line);
    else if (CPSILibraryHost* host = CPSILibraryHost::Current())
        host->BroadcastOutput(line.data(), static_cast<uint32_t>(line.size()));
}

// Watches the interpreter's output for its error marker. The flag makes OnEndOfData treat the job
// as failed even when the device itself reported nothing.
void CPSIOutputDevice::OnOutput(const char* text, uint32_t length)
{
    if (!text || std::string_view(text, length).find("%%[ Error") == std::string_view::npos)
        return;
    std::lock_guard lock(m_storedLock);
    m_bErrorSeen = true;
}

// Without a window nothing is sent. With withId false the receiver gets 0 in place of the device's
// id.
void CPSIOutputDevice::Post(uint32_t code, bool withId)
{
    if (!m_pNotifyWindow)
        return;
    m_pNotifyWindow->post(WM_RIP_DEVICE_NOTIFY, code, withId ? static_cast<intptr_t>(GetId()) : 0);
}

// Removes the oldest queued name even when the caller passes null. That is how a page that is
// skipped or named otherwise uses up its entry, so that the next page does not inherit it. An
// empty queue leaves the caller's string alone.
void CPSIOutputDevice::TakePageName(std::string* name)
{
    std::string taken;
    const int got = m_pageNames.Take(taken);
    if (name && got)
        *name = taken;
}

// ---- job ----

int CPSIOutputDevice::Initialize(CConfigDBSession* session, harness::CAPluginDevice* bufferedDevice, int renderers,
                                 platform::MessageTarget* notifyWindow)
{
    return AttachOutput(session, bufferedDevice, renderers, notifyWindow);
}

int CPSIOutputDevice::AttachOutput(CConfigDBSession* session, harness::CAPluginDevice* device, int bufferCount,
                                   platform::MessageTarget* notifyWindow)
{
    // This must run before m_bBorrowed is overwritten below, since the flag still describes the
    // old device here.
    if (!m_bBorrowed)
        delete m_pDevice;
    m_pDevice = device;
    m_pSession = session;
    m_nBandBuffers = bufferCount > 0 ? bufferCount : 1;
    m_setup.bandBufferCount = m_nBandBuffers;
    m_pNotifyWindow = notifyWindow;
    // Passing null means no device is lent: StartJobOutput then creates and owns one.
    m_bBorrowed = device != nullptr;
    if (device)
        SetNotifications();
    return 1;
}

// Needs both the device and the window, so it is called again each time StartJobOutput makes a new
// device. Progress and media events carry 0 instead of the device's id.
void CPSIOutputDevice::SetNotifications()
{
    if (!m_pDevice || !m_pNotifyWindow)
        return;
    const intptr_t id = static_cast<intptr_t>(GetId());
    m_pDevice->SetProgressNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0);
    m_pDevice->SetEndPageNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_END_PAGE, id);
    m_pDevice->SetLogNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_TEXT_QUEUED, id);
    m_pDevice->SetMessageNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_TEXT_QUEUED, id);
    m_pDevice->SetMediaNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_MEDIA_EVENT, 0);
    m_pDevice->SetErrorNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_ERROR, id);
    m_pDevice->SetEndJobNotify(m_pNotifyWindow, WM_RIP_DEVICE_NOTIFY, NOTIFY_END_JOB, id);
}

void CPSIOutputDevice::OnJobBegin(uint32_t jobNumber)
{
    m_nJobNumber = jobNumber;
}

// Puts all per-job state back before the first page, so that names, counters and failure marks of
// the last job cannot reach this one. Page numbers start from 0 because StartOutputPage raises the
// number before it uses it.
void CPSIOutputDevice::OnJobStarting(const char* jobName)
{
    SetPageNumber(0);
    m_strJobName = jobName ? jobName : "";
    m_strCurrentColor = "Gray";
    m_setup.separationFlag = 0;
    m_bSuppressPage = 0;
    m_bNamedColor = 0;
    // Makes the first plate of a separated job advance the page number even though no plate mark
    // has been seen yet.
    m_bNextPageNumber = 1;
    m_bOutputEnabled = 0;
    m_setup.outputEnabled = 0;
    m_bJobFailed = false;
    m_bRepeatPage = 0;
    m_nPageCounter = 0;
    m_nEndedPages = 0;
    m_nBandCounter = 0;
    m_pageNames.Clear();
    m_colorQueue.Clear();
    m_bBlankCandidate = m_bContentSeen = m_bPageRejected = false;
    m_bDirectPage = false;
    {
        std::lock_guard lock(m_storedLock);
        m_storedPages.clear();
        m_settling.clear();
        m_bErrorSeen = false;
    }
    // This call takes m_storedLock itself, which is why the block above is closed first.
    ForgetAllUntold();
    m_nBlankNames = 0;
    std::memset(m_blankNames, 0, sizeof m_blankNames);
    std::fill(std::begin(m_blankMargins), std::end(m_blankMargins), 0.0f);
    m_bBlankWindow = false;
    std::fill(std::begin(m_window), std::end(m_window), 0);
    // The database lock is held for the whole job and given back in OnEndOfData. A failure is not
    // reported here: StartJobOutput tries again and returns the error.
    if (m_pSession && !m_pConfigDB && m_pSession->Lock(&m_pConfigDB, false, 0) != platform::S_OK)
        m_pConfigDB = nullptr;
}

// Only a non-empty string under the key JobName in the "user" category replaces the name given at
// the job's start; other parameters are ignored.
void CPSIOutputDevice::OnJobParameter(const char* category, const PSValue* value)
{
    if (!category || std::strcmp(category, "user") != 0 || !value || !value->key)
        return;
    if (std::strcmp(value->key, "JobName") == 0 && value->kind == kPSString && value->value.string &&
        *value->value.string)
        m_strJobName = value->value.string;
}

void CPSIOutputDevice::OnEndOfData()
{
    // Comes first because ending the output can still add the last page to m_storedPages, which is
    // read just below.
    EndJobOutput();
    std::vector<std::string> stored;
    bool failed = m_bJobFailed.load();
    {
        std::lock_guard lock(m_storedLock);
        // Swapping empties the shared list and lets the message be built and sent without holding
        // the lock.
        stored.swap(m_storedPages);
        failed = failed || std::exchange(m_bErrorSeen, false);
    }
    // A client that sends a failed job again would have the pages stored of it imaged twice.
    // A job that stored nothing ends with its error line alone: nothing of it is to be left
    // out when it is sent again.
    if (failed && !stored.empty()) {
        std::string names;
        // Two pages give a line such as "%%[ Job failed; pages stored: 1. a(C), 2. a(M) ]%%".
        for (const std::string& name : stored)
            names += (names.empty() ? "" : ", ") + name;
        Say(std::string(m_bBorrowed ? "%%[ Job failed; pages stored: " : "%%[ Job failed; pages imaged: ") + names +
            " ]%%\n");
    }
    if (m_pConfigDB && m_pSession)
        m_pSession->Unlock(m_pConfigDB, false);
    m_pConfigDB = nullptr;
}

void CPSIOutputDevice::OnAbort()
{
    CPSIMemoryDevice::OnAbort();
    // Set before the device is told to abort: a StartOutputPage that is just opening its page on
    // another thread reads the flag afterwards and gives the page up itself.
    m_bJobFailed = true;
    m_pageNames.Clear();
    // An interpreter that ends mid-page aborts on the thread that feeds the page: the sink
    // waits for its source to go before it lets the abort end, and no band will detach it now.
    if (m_bSourceAttached && m_sourceThread == std::this_thread::get_id())
        ReleaseSource();
    if (m_pDevice)
        m_pDevice->AbortPage();
    // Writes the end line only if a directly imaged page is still open; otherwise it does nothing.
    EndDirectPage(CmdHandler::JOB_LOG_ABORTED);
}

// A configured imager takes precedence over the plug-in's own record, and only it sets the
// configured, unlimited and band budget fields. With neither, the capabilities stay at their
// defaults.
void CPSIOutputDevice::FillCapabilities()
{
    DeviceCapabilities& caps = m_setup.caps;
    caps = DeviceCapabilities{};
    const plugin::deviceCapabilities* record = nullptr;
    if (m_pImager) {
        caps.configured = true;
        caps.unlimited = m_pImager->IsUnlimited() != 0;
        // The band size is in kilobytes and is multiplied in 64 bits: 512 gives 524288 bytes,
        // while a size of 2097152 or more would exceed INT32_MAX and is held there.
        caps.bandBudget = static_cast<int32_t>(std::min<uint64_t>(uint64_t{m_pImager->bandSize} * 1024, INT32_MAX));
        record = &m_pImager->Capabilities();
    } else if (m_pDevice) {
        record = &m_pDevice->Capabilities();
    }
    if (record) {
        caps.maxMediaWidth = record->maxWidth;
        caps.maxMediaLength = record->maxLength;
        // The counts are capped at 32 before they bound the two copies below, whatever the record
        // says.
        caps.xCount = static_cast<int32_t>(std::min<uint32_t>(record->xCount, 32));
        caps.yCount = static_cast<int32_t>(std::min<uint32_t>(record->yCount, 32));
        std::copy_n(record->xResolutions, caps.xCount, caps.xResolutions);
        std::copy_n(record->yResolutions, caps.yCount, caps.yResolutions);
        caps.pairing = static_cast<int32_t>(record->sizesWord);
    }
    caps.setupOverridesJob = m_pImagerSetup && m_pImagerSetup->overrideJob;
}

// Opens the device for a job and returns 0 or an error code. A job still open is ended first. With
// byPlugin the name goes to the harness directly; otherwise it is looked up in the configuration
// database, which also supplies the setup and its page image.
uint32_t CPSIOutputDevice::StartJobOutput(const char* name, const char* secondName, bool byPlugin)
{
    EndJobOutput();
    // OnJobStarting may already hold the lock, in which case the session is not asked again.
    if (!m_pConfigDB && (!m_pSession || m_pSession->Lock(&m_pConfigDB, false, 0) != platform::S_OK || !m_pConfigDB)) {
        m_pConfigDB = nullptr;
        return PSI_DEVICE_NO_DATABASE;
    }
    // Swaps the owned device for a new one; a borrowed device is kept and create is not called.
    // The old device is gone before the new one is made, so after a failure m_pDevice is null.
    auto replace = [&](auto&& create) -> uint32_t {
        if (m_bBorrowed)
            return 0;
        delete m_pDevice;
        m_pDevice = nullptr;
        auto device = std::make_unique<harness::CAPluginDevice>();
        if (!create(*device)) {
            const uint32_t error = device->GetLastError();
            // An error of 0 would read as success to the caller, so a creation that failed without
            // a code gets a general one.
            return error ? error : PSI_DEVICE_UNKNOWN;
        }
        m_pDevice = device.release();
        SetNotifications();
        return 0;
    };
    if (byPlugin) {
        m_pImager = nullptr;
        m_pImagerSetup = nullptr;
        harness::CAPluginHarness* harness = m_pSession ? m_pSession->GetHarness() : nullptr;
        if (const uint32_t error = replace([&](harness::CAPluginDevice& d) {
                return d.Create(harness, name, secondName, nullptr, nullptr);
            }))
            return error;
    } else {
        m_pImager = m_pConfigDB->FindDevice(name);
        if (!m_pImager)
            return PSI_DEVICE_UNKNOWN;
        m_strSetupName = secondName ? secondName : "";
        m_strDeviceName = name ? name : "";
        if (const uint32_t error = replace([&](harness::CAPluginDevice& d) {
                return d.Create(m_pConfigDB, m_strDeviceName.c_str(), nullptr);
            }))
            return error;
        m_pImagerSetup = m_pImager->LookupSetup(m_strSetupName.c_str(), 1);
        // Copies the setup's page image into this object's own base part, so the job starts from
        // the configured values.
        if (m_pImagerSetup)
            harness::CAPageImage::operator=(m_pImagerSetup->page);
        if (m_bBorrowed && m_pDevice) {
            // The page store names the device and setup in every page file: the output engine
            // images the page with them. Only a configured setup's name, never the job's text.
            const bool named = m_pImager->LookupSetup(m_strSetupName.c_str(), 0) != nullptr;
            SetTextSetting(*m_pDevice, "/QZXMajorDevice", m_strDeviceName);
            SetTextSetting(*m_pDevice, "/QZXMinorDevice", named ? m_strSetupName : std::string());
        }
    }
    if (!m_pDevice)
        return PSI_DEVICE_UNKNOWN;
    if (!m_pDevice->StartJob(0, nullptr, m_strJobName.c_str(), m_strSetupName.c_str()))
        return m_pDevice->GetLastError();
    // A borrowed device gets StartJob only; the output itself is started just on a device this
    // object owns.
    if (!m_bBorrowed) {
        harness::CAPageImage* page = m_pImagerSetup ? &m_pImagerSetup->page : &m_pDevice->GetPage();
        if (!m_pDevice->StartOutput(page, m_strSetupName.c_str(), -1, 1))
            return m_pDevice->GetLastError();
    }
    FillCapabilities();
    // Set only after each step above has succeeded, so EndJobOutput leaves alone a job that failed
    // to start.
    m_bJobStarted = true;
    m_nStatus = 0;
    m_bJobFailed = false;
    // Bands are turned away until ArmPage announces a page.
    m_setup.pageArmed = 0;
    return 0;
}

// The pause between two looks at a busy device: the shorter of the poll interval and kBusyLook,
// but at least 1 ms so that it can be slept and divided by.
std::chrono::milliseconds CPSIOutputDevice::BusyLook() const
{
    return std::max(std::chrono::milliseconds(1), std::min(m_poll, kBusyLook));
}

// Keeps the total patience at about kBusyWaits poll intervals even though the looks are shorter:
// with a poll of 1000 ms and looks of 50 ms, each interval counts as 20 looks. The inner minimum
// of 1 covers a poll of 0.
int CPSIOutputDevice::BusyLooks() const
{
    return kBusyWaits * static_cast<int>(std::max<int64_t>(1, m_poll / BusyLook()));
}

void CPSIOutputDevice::EndJobOutput()
{
    if (!m_bJobStarted || !m_pDevice)
        return;
    // A job that has delivered no band has no page to wait for.
    if (m_nBandCounter.load() > 0) {
        const int looks = BusyLooks();
        int still = 0;
        int last = m_nBandCounter.load();
        // Waits while the device works or queued names still await their pages. Only looks without
        // a new band count towards the limit, so a slow job that keeps delivering is not cut
        // short.
        while ((m_pDevice->IsBusy() || !m_pageNames.Empty()) && still < looks) {
            std::this_thread::sleep_for(BusyLook());
            const int now = m_nBandCounter.load();
            still = now == last ? still + 1 : 0;
            last = now;
        }
    }
    // A page handed over directly that has not ended by now never will.
    EndDirectPage(CmdHandler::JOB_LOG_ABORTED);
    harness::CAPlugin* plugin = m_pDevice->GetPlugin();
    // Read before EndJob so that an old error can be told from one that EndJob raises.
    const uint16_t before = plugin ? plugin->GetImagingStatus() : 0;
    m_pDevice->EndJob(m_bJobFailed ? 1 : 0, 1);
    // The end of the job gave the last page its name unless it raised an error of its own,
    // also in a job that failed after that page ended.
    const uint16_t after = plugin ? plugin->GetImagingStatus() : 0;
    // The top four bits hold the kind of error. Zero means none; a word unchanged by EndJob
    // belongs to an earlier page and says nothing against the last one. In either case the
    // settling page is reported as stored, otherwise it is dropped.
    if (m_bBorrowed && plugin && ((after >> 12) == 0 || after == before)) {
        SayStored();
    } else {
        std::lock_guard lock(m_storedLock);
        m_settling.clear();
    }
    // What is not told by now was not stored.
    ForgetAllUntold();
    if (!m_bBorrowed) {
        delete m_pDevice;
        m_pDevice = nullptr;
    }
    m_bJobStarted = false;
}

// Waits for the page that OutputBandDirect signals. A band that arrives starts the patience anew;
// kBusyWaits polls in a row without one give false.
bool CPSIOutputDevice::WaitPageDone()
{
    const auto poll = static_cast<uint32_t>(std::max<int64_t>(1, m_poll.count()));
    int still = 0;
    int last = m_nBandCounter.load();
    while (platform::wait_for_single_object(m_pageDone, poll) != platform::WAIT_OBJECT_0) {
        const int now = m_nBandCounter.load();
        still = now == last ? still + 1 : 0;
        last = now;
        if (still >= kBusyWaits)
            return false;
    }
    return true;
}

// ---- status ----

int CPSIOutputDevice::GetPrinterError(std::string& reply)
{
    std::string text;
    if (m_pDevice)
        m_pDevice->GetStatusMessage(text, m_nStatus);
    CPSValueTree tree;
    tree.SetString("PrinterError", text.c_str());
    reply = tree.ToString();
    m_bInterruptPending = 0;
    return m_bJobFailed ? 0 : 1;
}

// Only the side effect of GetPrinterError is wanted here; the reply is thrown away.
void CPSIOutputDevice::AcknowledgeInterrupt()
{
    std::string reply;
    GetPrinterError(reply);
}

const char* CPSIOutputDevice::GetStatusText()
{
    // The exchange hands each raised status out once, even if two threads ask together.
    if (!m_bStatusText.exchange(false))
        return nullptr;
    std::string text;
    if (m_pDevice)
        m_pDevice->GetStatusMessage(text, m_nStatus);
    // The line is kept in a member because the caller gets a bare pointer to it, good until the
    // next status line is built.
    m_strStatusLine = "%%[ PrinterError: " + text + " ]%%\n";
    return m_strStatusLine.c_str();
}

uint64_t CPSIOutputDevice::GetMemoryRequirement()
{
    // Defaults for a missing, locked or empty database: 512 KB per band and 8 MB in all. With 4
    // band buffers that makes 4 * 524288 + 8388608 = 10485760 bytes.
    uint64_t band = 524288;
    uint64_t total = 8388608;
    if (m_pSession) {
        CShellConfigDB* db = nullptr;
        if (m_pSession->Lock(&db, false, 0) == platform::S_OK && db) {
            if (!db->IsEmpty()) {
                // A device's band size is in kilobytes, like the band budget of its pages.
                uint32_t bandSize = 0;
                total = db->MaxBufferSize(&bandSize);
                band = uint64_t{bandSize} * 1024;
            }
            m_pSession->Unlock(db, false);
        }
    }
    return static_cast<uint64_t>(m_nBandBuffers) * band + total;
}

int CPSIOutputDevice::GetPluginLogMessage(std::string& text)
{
    if (!m_pDevice || !m_pDevice->GetPlugin())
        return 0;
    std::optional<std::string> message = m_pDevice->GetLogMessage();
    if (!message)
        return 0;
    text = harness::PluginLogLine(*message) + "\n";
    return 1;
}

int CPSIOutputDevice::OnEndPage()
{
    Post(NOTIFY_OUTPUT_DONE, true);
    return 1;
}

// ---- page devices ----

const PSValue* CPSIOutputDevice::GetPageDeviceKeys()
{
    // Built on the first call and kept for the rest of the program, so the returned pointer stays
    // good after the call.
    static const DeclaredKeys keys;
    return keys.nodes;
}

int CPSIOutputDevice::SetPageDevice(intptr_t params, intptr_t entries, intptr_t mode, intptr_t)
{
    // The setup works on its own copies of the job's state, so they are refreshed before each
    // request.
    m_setup.jobStarted = m_bJobStarted && m_pDevice;
    m_setup.bandBufferCount = m_nBandBuffers;
    m_setup.jobName = m_strJobName;
    const int result = m_setup.SetPageDevice(reinterpret_cast<DeviceParams*>(params),
                                             reinterpret_cast<PSValue*>(entries), static_cast<int>(mode));
    // Only a request with a non-zero mode in a started job takes effect here. m_params then holds
    // what was installed, which OutputBandDirect relies on.
    if (m_setup.jobStarted && mode != 0) {
        m_bOutputEnabled = m_setup.outputEnabled;
        m_params = m_setup.installed;
    }
    return result;
}

// Names are used in the order in which pages are armed, so each page must take one from the queue,
// whether it is output or not; otherwise later pages would carry the wrong colour.
void CPSIOutputDevice::ArmPage(const std::string& colorName)
{
    m_setup.pageArmed = 1;
    ++m_nEndedPages;
    m_pageNames.Add(colorName);
}

// Switches separated pages over to names from the colour queue; the switch holds until the next
// job starts.
void CPSIOutputDevice::AnnounceColor(const std::string& colorName)
{
    m_bNamedColor = 1;
    m_strCurrentColor = colorName;
    m_colorQueue.Add(colorName);
}

// Replaces the whole list. Names past kMaxBlankCheckNames are left out, and longer ones are cut to
// their field.
void CPSIOutputDevice::SetBlankCheckList(const std::vector<std::string>& names)
{
    m_nBlankNames = 0;
    for (const std::string& name : names) {
        if (m_nBlankNames == kMaxBlankCheckNames)
            break;
        CopyBounded(m_blankNames[m_nBlankNames++], kBlankCheckNameBytes, name);
    }
}

// Margins are in points, as the division by 72 in ComputeBlankWindow shows. One non-zero margin is
// enough to limit the blank check to the area inside.
void CPSIOutputDevice::SetBlankMargins(float left, float right, float top, float bottom)
{
    m_blankMargins[0] = left;
    m_blankMargins[1] = right;
    m_blankMargins[2] = top;
    m_blankMargins[3] = bottom;
    m_bBlankWindow = left != 0 || right != 0 || top != 0 || bottom != 0;
}

// ---- the page image ----

int CPSIOutputDevice::GetLinesPerBand()
{
    return m_setup.linesPerBand;
}

// The thread is noted so that OnAbort can tell whether it runs on the thread that feeds the page,
// where it must detach the source itself.
int CPSIOutputDevice::StartImageSource(harness::CAPageImageSink*, unsigned)
{
    if (m_pDevice)
        m_pDevice->AttachSource();
    m_bSourceAttached = true;
    m_sourceThread = std::this_thread::get_id();
    return 1;
}

// The flag makes this harmless to repeat: one attach is answered by one detach.
void CPSIOutputDevice::ReleaseSource()
{
    if (m_bSourceAttached && m_pDevice)
        m_pDevice->DetachSource();
    m_bSourceAttached = false;
}

// Does nothing without an attached source, so OutputBand can call it for each band it refuses and
// the page is still aborted just once. The source is detached before the abort because the sink
// waits for it to go.
void CPSIOutputDevice::AbandonPage()
{
    if (!m_bSourceAttached)
        return;
    ReleaseSource();
    if (m_pDevice)
        m_pDevice->AbortPage();
}

// ---- pages ----

int CPSIOutputDevice::StartOutputPage(const DeviceParams* params, const RenderedBand* band)
{
    // A page being rendered again keeps its number, colour and job name. Working them out anew
    // would raise the number and use up names that belong to later pages.
    if (!m_bRepeatPage) {
        std::string colorName(GetColorName());
        if (!m_setup.separationFlag) {
            SetPageNumber(GetPageNumber() + 1);
            std::string name;
            // A queued name wins; without one, a page in colour is called "Composite" and any
            // other keeps the current colour name.
            if (m_pageNames.Take(name))
                colorName = name;
            else if (params->colorKind != 0)
                colorName = "Composite";
        } else {
            // Plates of one page share its number. It moves on when the last plate carried a mark
            // or a new page was asked for; with named colours the mark only fetches the next name,
            // and m_bNextPageNumber alone raises the number.
            if (m_nPlateMark || m_bNextPageNumber) {
                if (m_bNamedColor) {
                    m_colorQueue.Take(m_strNamedColor);
                    // The plate is named from the colour queue, so its entry in the page queue is
                    // taken only to keep that queue in step.
                    TakePageName();
                    if (m_bNextPageNumber)
                        SetPageNumber(GetPageNumber() + 1);
                } else {
                    SetPageNumber(GetPageNumber() + 1);
                }
            }
            m_bNextPageNumber = 0;
            if (m_bNamedColor) {
                colorName = m_strNamedColor;
            } else {
                colorName = band && band->colorant ? band->colorant : "";
                TakePageName();
            }
        }
        char field[32];
        CopyBounded(field, sizeof field, colorName);
        SetColorName(field);
        // Read back from the field so that the colour lookup and the job name use the same text,
        // cut to 31 characters, as the record.
        colorName = field;
        const int type = GetColorType();
        if (type == 1 || type == 2) {
            uint32_t values[4];
            ColorValuesOf(m_separations, colorName, values);
            SetColorValues(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                           static_cast<int>(values[3]));
        }
        SetJobNumber(static_cast<int>(m_nJobNumber));
        m_strJobName = CutJobName(m_strJobName);
        // Points into colorName or at a literal, so colorName must not change before the job name
        // is formatted. Colours other than the four keep their full name.
        const char* letter = colorName.c_str();
        if (EqualsNoCase(colorName, "cyan"))
            letter = "C";
        else if (EqualsNoCase(colorName, "magenta"))
            letter = "M";
        else if (EqualsNoCase(colorName, "yellow"))
            letter = "Y";
        else if (EqualsNoCase(colorName, "black"))
            letter = "K";
        char jobName[256];
        // The form the stored page file carries, so that the operator reads one name.
        std::snprintf(jobName, sizeof jobName, "%d. %s(%s)", GetPageNumber(), m_strJobName.c_str(), letter);
        SetJobName(jobName);
    }
    // A suppressed plate has had its number and names worked out, which keeps the queues in step,
    // but no page is opened on the device.
    if (m_bSuppressPage)
        return 1;
    if (m_pNotifyWindow) {
        PageStartedRecord record;
        record.jobName = std::string(GetJobName());
        record.pageNumber = GetPageNumber();
        record.colorName = std::string(GetColorName());
        m_pNotifyWindow->post(WM_RIP_DEVICE_NOTIFY, NOTIFY_PAGE_STARTED, static_cast<intptr_t>(GetId()),
                              platform::make_record<PageStartedRecord>(std::move(record)));
    }
    // The page store stages the page's file as it opens it: the row names the file that
    // the staging file becomes.
    std::vector<std::string> staged;
    // Must be listed before StartPage, so that OpenedPageFile can be given the files that were
    // there beforehand.
    if (m_bBorrowed && !m_untoldFolder.empty())
        staged = OwnStagingFiles(m_untoldFolder);
    if (!m_pDevice->StartPage(this, 1))
        return 0;
    // The page store opened this page only once the page before had its name.
    SayStored();
    // Noted before this page's file takes its name, at the next page's open or the job's end.
    if (m_bBorrowed && !m_untoldFolder.empty()) {
        FileNode node;
        std::string identity;
        const std::string file = OpenedPageFile(m_untoldFolder, staged, &node, &identity);
        // Has to follow SayStored: NoteUntold marks an existing row of the same name as told, and
        // the page before must have taken its own row out by then.
        NoteUntold(std::string(GetJobName()), file, node, identity);
    }
    // An abort of the job while the page started found no page to abort, and no band of it
    // will come now.
    if (m_bJobFailed.load()) {
        AbandonPage();
        return 0;
    }
    return 1;
}

// Opens the log entry that EndDirectPage closes. A borrowed device stores pages instead of imaging
// them, so it has no such entry.
void CPSIOutputDevice::BeginDirectPage()
{
    if (m_bBorrowed)
        return;
    m_bDirectPage = true;
    m_timeDirectPage = std::time(nullptr);
    Log(JobImagingLine(std::string(GetJobName()), m_timeDirectPage));
}

void CPSIOutputDevice::EndDirectPage(int kind)
{
    // The exchange lets one caller win when an abort and the normal end of a page meet, so each
    // begun page gets a single end line.
    if (m_bBorrowed || !m_bDirectPage.exchange(false))
        return;
    const std::string name(GetJobName());
    const std::time_t now = std::time(nullptr);
    if (kind == CmdHandler::JOB_LOG_COMPLETED) {
        Log(JobCompletedLine(name, false, m_timeDirectPage, now));
        // No page file is left of it: the client is told it is on film, so that it is not
        // sent again.
        {
            std::lock_guard lock(m_storedLock);
            m_storedPages.push_back(name);
        }
        platform::debug_step("page imaged directly", name);
        Say("%%[ Imaged: " + name + " ]%%\n");
        return;
    }
    std::string text = LoadShellText(IDS_NOTE_JOB_ABORTED);
    // The general abort note is replaced by the device's own message only when the status has an
    // error kind in its top four bits.
    if (m_pDevice && (m_nStatus >> 12) != 0)
        m_pDevice->GetStatusMessage(text, m_nStatus);
    Log(JobEndLine(kind, name, text, now));
}

// Reports the pages whose files now have their names. The names are moved under the lock and told
// outside it, since TakeUntold takes the same lock for each page.
void CPSIOutputDevice::SayStored()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_storedLock);
        names.swap(m_settling);
        m_storedPages.insert(m_storedPages.end(), names.begin(), names.end());
    }
    for (const std::string& name : names) {
        platform::debug_step("page stored", name);
        const std::string line = "%%[ Stored: " + name + " ]%%\n";
        // Its row is told once the line is on the client's connection: a client that never
        // read it sends the job again.
        const std::string key = TakeUntold(name);
        // The tell holds its own name and key and shares the book, so it can be completed later,
        // when this device may already be on another page. Without a key there is no row to mark,
        // and it gets no book.
        auto tell = std::make_shared<StoredTell>(name, key.empty() ? nullptr : PageBook::Open(m_untoldFolder), key);
        CPSILibraryHost* host = m_output ? nullptr : CPSILibraryHost::Current();
        if (!host)
            Say(line);
        // Three outcomes: with an installed output or no host, the line went through Say and
        // counts as delivered at once; a host that refuses the tell also ends it here; otherwise
        // the host reports the delivery later.
        if (!host || !host->BroadcastOutputTell(line.data(), static_cast<uint32_t>(line.size()), tell))
            tell->Delivered();  // no client's job: nobody to send it again
    }
}

CPSIOutputDevice::StoredTell::StoredTell(std::string name, std::shared_ptr<PageBook> book, std::string key)
    : m_name(std::move(name)), m_book(std::move(book)), m_key(std::move(key))
{
}

// Marks the row before the line goes out, so the book can tell a page never announced from one
// whose announcement was under way. A failed mark is only noted for debugging.
void CPSIOutputDevice::StoredTell::Sending()
{
    if (m_book && !m_book->MarkTelling(m_key))
        platform::debug_printf("page store: the row of %s not marked as being told\n", m_name.c_str());
    platform::debug_step("page telling", m_name);
}

// Closes the row in the book. Without a book only the debug step is left.
void CPSIOutputDevice::StoredTell::Delivered()
{
    if (m_book && !m_book->Told(m_key))
        platform::debug_printf("page store: the row of %s not marked as told\n", m_name.c_str());
    platform::debug_step("page told", m_name);
}

// Writes a row for a page whose client has not yet been told, and remembers its key under the page
// name. The lock is held throughout, so the search, the write and the new entry count as one step.
void CPSIOutputDevice::NoteUntold(const std::string& name, const std::string& file, FileNode node,
                                  const std::string& identity)
{
    std::lock_guard lock(m_storedLock);
    std::string error;
    const std::shared_ptr<PageBook> book = PageBook::Open(m_untoldFolder, &error);
    // A page begun again has a file of its own: its row names that one.
    for (auto it = m_untold.begin(); it != m_untold.end(); ++it)
        if (it->first == name) {
            if (book)
                book->Told(it->second);
            m_untold.erase(it);
            break;
        }
    if (file.empty())
        platform::debug_printf("page store: the file of %s not found; its row names the page only\n", name.c_str());
    UntoldPage untold;
    untold.page = name;
    untold.lastFile = file;
    if (!file.empty())
        untold.node = node;
    untold.identity = identity;
    std::string key = book ? book->WriteUntold(std::move(untold), &error) : std::string();
    // An empty key covers both a book that did not open and a row that could not be written.
    // Nothing is remembered then, and SayStored later tells the page without a row.
    if (key.empty())
        platform::debug_printf("page store: no row for %s until its client is told (%s)\n", name.c_str(),
                               error.c_str());
    else
        m_untold.emplace_back(name, std::move(key));
}

// Takes the entry out as well, so that ForgetAllUntold does not mark a row whose line is still on
// its way. An empty result means that no row exists.
std::string CPSIOutputDevice::TakeUntold(const std::string& name)
{
    std::lock_guard lock(m_storedLock);
    for (auto it = m_untold.begin(); it != m_untold.end(); ++it)
        if (it->first == name) {
            std::string note = std::move(it->second);
            m_untold.erase(it);
            return note;
        }
    return {};
}

// Marks the leftover rows as told, so they do not stand as open announcements. The book is opened
// only if there are rows, and the list is emptied even when it does not open.
void CPSIOutputDevice::ForgetAllUntold()
{
    std::lock_guard lock(m_storedLock);
    if (!m_untold.empty())
        if (const std::shared_ptr<PageBook> book = PageBook::Open(m_untoldFolder))
            for (const auto& untold : m_untold)
                book->Told(untold.second);
    m_untold.clear();
}

// Waits for the device to finish the page, then decides from its status whether the page is done,
// is to be rendered again or fails the job. The repeat pointer may be null; m_bRepeatPage carries
// the same answer to the next StartOutputPage.
void CPSIOutputDevice::FinishPage(int32_t* repeat, bool noBuffer)
{
    // Detached before the wait, because the sink does not finish while its source is still
    // attached.
    if (m_bSourceAttached) {
        m_pDevice->DetachSource();
        m_bSourceAttached = false;
    }
    // A page that got no buffer may have a sink that never ends by itself: it is given up
    // and the job fails, so that no later band of it waits again.
    const int looks = BusyLooks();
    int waits = 0;
    while (m_pDevice->IsBusy()) {
        // Only a page without a buffer has a limit, reached after BusyLooks pauses; any other page
        // is waited for as long as the device is busy.
        if (noBuffer && waits++ == looks) {
            m_pDevice->StopImageSink(1, 0);
            m_bOutputEnabled = 0;
            m_bJobFailed = true;
            EndDirectPage(CmdHandler::JOB_LOG_ABORTED);
            Interrupt();
            return;
        }
        std::this_thread::sleep_for(BusyLook());
    }
    // A page held as possibly blank had its sink stopped, so the imaging status says nothing about
    // it. It is asked for again if content was found and dropped if not.
    if (m_bBlankCandidate) {
        if (repeat)
            *repeat = m_bPageRejected ? 1 : 0;
        m_bRepeatPage = m_bPageRejected ? 1 : 0;
        return;
    }
    harness::CAPlugin* plugin = m_pDevice->GetPlugin();
    m_nStatus = plugin ? plugin->GetImagingStatus() : 0;
    // Only the top four bits choose the case: a status of 0x2001 gives 2 and asks for the page
    // again, while 0x0005 gives 0 and counts as a good page.
    switch (m_nStatus >> 12) {
    case 2:
        if (repeat)
            *repeat = 1;
        m_bRepeatPage = 1;
        m_bStatusText = true;
        EndDirectPage(CmdHandler::JOB_LOG_RETRY);
        break;
    case 1:
    case 3:
    case 4:
        m_bOutputEnabled = 0;
        m_bJobFailed = true;
        m_bStatusText = true;
        EndDirectPage(CmdHandler::JOB_LOG_ABORTED);
        Interrupt();
        break;
    default:
        // The page store gives the page file its name at the next page's open or at the end
        // of the job: only then is the page stored, and its client told.
        if (m_bBorrowed) {
            std::lock_guard lock(m_storedLock);
            m_settling.emplace_back(GetJobName());
        } else {
            EndDirectPage(CmdHandler::JOB_LOG_COMPLETED);
        }
        break;
    }
}

// Turns the margins into pixels, rounded up: 18 points at 600 dpi are 18 * 600 / 72 = 150.
// Negative margins become 0 and huge ones stop at INT32_MAX, so the cast stays in range.
void CPSIOutputDevice::ComputeBlankWindow(const DeviceParams* params)
{
    auto pixels = [](float margin, float resolution) {
        const double v = std::ceil(static_cast<double>(margin) * resolution / 72.0);
        return v > 0 ? static_cast<int32_t>(std::min(v, double{INT32_MAX})) : 0;
    };
    m_window[0] = pixels(m_blankMargins[0], params->xResolution);
    m_window[1] = pixels(m_blankMargins[1], params->xResolution);
    m_window[2] = pixels(m_blankMargins[2], params->yResolution);
    const int32_t bottom = pixels(m_blankMargins[3], params->yResolution);
    // No margin is left after the conversion, so OutputBand goes back to checking whole buffers.
    if (!m_window[0] && !m_window[1] && !m_window[2] && !bottom) {
        m_bBlankWindow = false;
        return;
    }
    m_window[3] = std::max(params->pageHeight - bottom, m_window[2]);
}

void CPSIOutputDevice::CheckLineForContent(const uint8_t* line, uint32_t pageLine, int32_t width, bool swapped32)
{
    // Without a window the whole buffer is checked in OutputBand instead, and one mark is enough,
    // so later lines are skipped.
    if (!m_bBlankCandidate || !m_bBlankWindow || m_bContentSeen)
        return;
    if (static_cast<int64_t>(pageLine) < m_window[2] || static_cast<int64_t>(pageLine) >= m_window[3])
        return;
    const int32_t* bits = GetColorBits();
    // Bits per pixel in the converted line, needed to turn the pixel margins into byte positions.
    int64_t b = 1;
    switch (GetColorType()) {
    case 2: b = 8; break;
    case 3: b = bits[0] == -6 ? 8 : 24; break;
    case 4: b = 32; break;
    case 5:
    case 6: b = std::max(1, bits[0]); break;
    default: b = 1; break;
    }
    const int64_t from = (m_window[0] * b + 7) / 8;
    const int64_t to = (width * b + 7) / 8 - (m_window[1] * b + 7) / 8;
    // In swapped words, byte 5 of the line lies at 4 + (3 - 1) = 6.
    for (int64_t i = from; i < to; ++i) {
        // A 1-bit line in swapped words is visited from each word's highest byte down.
        const int64_t at = swapped32 ? (i & ~int64_t{3}) + (3 - (i & 3)) : i;
        if (line[at]) {
            m_bContentSeen = true;
            return;
        }
    }
}

// Converts one band from the interpreter's layout into the device buffer, by colour type. Each
// finished line also goes to the blank check, which therefore sees the output layout and not the
// input.
void CPSIOutputDevice::CopyLines(const DeviceParams* params, const RenderedBand* band, const BandRole& role,
                                 int outLineBytes)
{
    const int type = GetColorType();
    const int32_t* bits = GetColorBits();
    const int32_t* values = GetRecord().ColorValues;
    const int64_t inLineBytes = params->bytesPerLine;
    const int64_t lines = band->lineCount;
    const int32_t width = params->pageWidth;
    const bool sep = m_setup.separationFlag != 0;
    const bool bigEndian = m_pDevice->IsBigEndian() != 0;
    uint8_t* out = m_pBuffer;
    // A single plate goes into a four-channel buffer: its samples fill one byte of each pixel, at
    // the colorant's position, and the other three stay zero from the clearing below. A colorant
    // outside the first four positions is not copied.
    if (type == 4 && sep) {
        const int at = FindColorant(params->colorants, band->colorant);
        if (at < 0 || at > 3)
            return;
        std::memset(out, 0, static_cast<size_t>(width) * lines * 4);
        for (int64_t l = 0; l < lines; ++l) {
            const uint8_t* src = band->samples + l * inLineBytes;
            uint8_t* dst = out + l * outLineBytes;
            for (int32_t x = 0; x < width; ++x)
                dst[4 * x + at] = src[x];
            CheckLineForContent(dst, band->firstLine + static_cast<uint32_t>(l), width, false);
        }
        return;
    }
    if (type == 5 || type == 6) {
        if (sep && role.takesBuffer)
            std::memset(out, 0, static_cast<size_t>(lines) * ColorantCount(params->colorants) * outLineBytes);
        // The planes of a band lie one after another in the buffer: with 64 lines of 1000 bytes,
        // plane 2 starts at byte 128000.
        out += static_cast<int64_t>(lines) * role.plane * outLineBytes;
    }
    for (int64_t l = 0; l < lines; ++l) {
        const uint8_t* src = band->samples + l * inLineBytes;
        uint8_t* dst = out + l * outLineBytes;
        bool swapped32 = false;
        switch (type) {
        case 1:
            // A big-endian device takes the words as they come; for others the four bytes of each
            // word are reversed, and the blank check must know it to find the right byte.
            if (bigEndian) {
                CopyWords(dst, src, outLineBytes);
            } else {
                SwapBytes32(dst, src, outLineBytes);
                swapped32 = true;
            }
            break;
        case 3:
            if (bits[0] == -6) {
                std::memcpy(dst, src, outLineBytes);
            } else {
                // Four input bytes become three, and the fourth is left out. Color values must lie
                // in 1 to 3: with 1, 2, 3 the first sample goes to byte 2, the second to byte 1
                // and the third to byte 0.
                for (int32_t x = 0; x < width; ++x)
                    for (int k = 0; k < 3; ++k)
                        dst[3 * x + (3 - values[k])] = src[4 * x + k];
            }
            break;
        case 4:
            // The same rule with four channels and values 1 to 4: the values 4, 3, 2, 1 keep the
            // sample order, and 1, 2, 3, 4 reverse it.
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k)
                    dst[4 * x + (4 - values[k])] = src[4 * x + k];
            break;
        case 5:
        case 6:
            if (bits[0] == 1) {
                if (bigEndian) {
                    CopyWords(dst, src, outLineBytes);
                } else {
                    SwapBytes32(dst, src, outLineBytes);
                    swapped32 = true;
                }
            } else {
                std::memcpy(dst, src, outLineBytes);
            }
            break;
        default:
            std::memcpy(dst, src, outLineBytes);
            break;
        }
        CheckLineForContent(dst, band->firstLine + static_cast<uint32_t>(l), width, swapped32);
    }
}

// Steps through one band: role, refusal, page start, suppression, buffer, copy, blank check and
// page end. Each path gives the band back exactly once and returns 1; failures show in
// m_bJobFailed and the interrupt, not in the result.
int CPSIOutputDevice::OutputBand(DeviceParams* params, RenderedBand* band, int32_t* repeat)
{
    ++m_nBandCounter;
    if (!params || !band) {
        ReturnBand(band);
        return 1;
    }
    const int outLineBytes = GetDataWidth() / 8;
    BandRole role;
    role.first = band->firstLine == 0;
    // Added in 64 bits so that a large first line cannot wrap round and miss the end of the page.
    role.last = static_cast<int64_t>(band->firstLine) + band->lineCount >= params->pageHeight;
    const int type = GetColorType();
    // Here each colorant arrives as a band of its own, and all of them share one buffer. With four
    // colorants, plane 0 takes the buffer and may open the page; plane 3 hands it on and may close
    // it.
    if ((type == 5 || type == 6) && !m_setup.separationFlag) {
        const int count = ColorantCount(params->colorants);
        role.plane = FindColorant(params->colorants, band->colorant);
        if (role.plane < 0) {
            ReturnBand(band);
            return 1;
        }
        role.takesBuffer = role.plane == 0;
        role.handsOn = role.plane == count - 1;
        role.first = role.first && role.takesBuffer;
        role.last = role.last && role.handsOn;
    }

    // 2: bands nobody may output go straight back; their page still counts. A page begun
    // before ends here: the rest of it never comes.
    if (!m_bOutputEnabled || !m_setup.pageArmed || m_bJobFailed || !band->samples || !m_pDevice) {
        // Counted and named once per page, at its first band, so that the plate order and the name
        // queue stay right for the pages that follow.
        if (role.first) {
            ++m_nPageCounter;
            TakePageName();
        }
        ReturnBand(band);
        AbandonPage();
        return 1;
    }

    if (role.first) {
        // 3: of a named separation sequence only the last plate of each page is output.
        // Without a separation order no page is suppressed.
        const int n = ColorantCount(params->separationOrder);
        m_bSuppressPage = 0;
        if (m_setup.separationFlag && m_bNamedColor && n > 0) {
            // With 4 names in the order, counts 0, 1 and 2 are suppressed and 3 is output, and so
            // on in fours. The page number is released at counts 0, 16 and 32, every 4 * 4 plates.
            m_bSuppressPage = m_nPageCounter % n != n - 1;
            if (m_nPageCounter % (n * n) == 0)
                m_bNextPageNumber = 1;
        }
        // Must run before the blank check below, which compares the colour name set in there.
        if (!StartOutputPage(params, band)) {
            m_bJobFailed = true;
            ++m_nPageCounter;
            TakePageName();
            ReturnBand(band);
            Interrupt();
            return 1;
        }
        // 4
        m_bBlankCandidate = false;
        m_pBuffer = nullptr;
        // A plate rendered again is no longer a candidate: its content was found the first time,
        // and it now goes to the device as an ordinary page.
        if (m_setup.separationFlag && !m_bRepeatPage && m_nBlankNames > 0) {
            const std::string name(GetColorName());
            for (int i = 0; i < m_nBlankNames; ++i) {
                if (std::strncmp(m_blankNames[i], name.c_str(), kBlankCheckNameBytes) == 0) {
                    m_bBlankCandidate = true;
                    break;
                }
            }
            if (m_bBlankCandidate) {
                m_bContentSeen = false;
                if (m_bBlankWindow)
                    ComputeBlankWindow(params);
            }
        }
        // Tested before the flag is cleared below: a repeated page was counted when it first
        // began.
        if (!m_bRepeatPage)
            ++m_nPageCounter;
        m_bNoBuffer = 0;
        m_bRepeatPage = 0;
        m_bPageRejected = false;
        // A plate that may be dropped as blank reaches the recorder only when rendered again.
        if (!m_bSuppressPage && !m_bBlankCandidate)
            BeginDirectPage();
    }

    // 5
    if (m_bSuppressPage) {
        // The mark is kept even from a plate that is not output, because StartOutputPage numbers
        // the next one by it.
        if (role.last)
            m_nPlateMark = band->plateMark;
        ReturnBand(band);
        return 1;
    }

    // 6
    if (role.takesBuffer && !m_pBuffer) {
        int index = 0, lines = 0;
        m_pBuffer = static_cast<uint8_t*>(m_pDevice->GetFreeBuffer(&index, &lines));
        if (!m_pBuffer) {
            FinishPage(repeat, true);
            m_bNoBuffer = 1;
            ReturnBand(band);
            return 1;
        }
    }
    // A later plane whose first plane got no buffer has nowhere to go.
    if (!m_pBuffer) {
        ReturnBand(band);
        return 1;
    }

    // 7, 8
    if (!m_bPageRejected)
        CopyLines(params, band, role, outLineBytes);

    // 9
    if (role.handsOn) {
        // Without a window the full buffer is scanned in 32-bit words, stopping at the first that
        // is not zero. With a window, CopyLines has already checked each line.
        if (m_bBlankCandidate && !m_bPageRejected && !m_bBlankWindow && !m_bContentSeen) {
            const size_t words = static_cast<size_t>(outLineBytes / 4) * band->lineCount;
            const auto* w = reinterpret_cast<const uint32_t*>(m_pBuffer);
            for (size_t i = 0; i < words && !m_bContentSeen; ++i)
                m_bContentSeen = w[i] != 0;
        }
        // A borrowed device has received the blank bands so far, so the page just goes on as a
        // normal one. An owned device has received none of them, so the page is rejected and
        // FinishPage asks for it again.
        if (m_bBlankCandidate && m_bContentSeen) {
            if (m_bBorrowed)
                m_bBlankCandidate = false;
            else
                m_bPageRejected = true;
        }
        if (!m_bBlankCandidate) {
            m_pDevice->PutDataBuffer(m_pBuffer, static_cast<int>(band->lineCount));
            // Cleared once the buffer belongs to the device again, so that the next band asks for
            // a new one.
            m_pBuffer = nullptr;
        } else if (role.last) {
            // Still a candidate at the last band: the page is blank or rejected, and the sink is
            // stopped without any end of data.
            m_pDevice->StopImageSink(1, 0);
            m_pBuffer = nullptr;
        } else if (m_bBorrowed) {
            m_pDevice->PutDataBuffer(m_pBuffer, static_cast<int>(band->lineCount));
            m_pBuffer = nullptr;
        }
    }

    // 10
    if (role.last) {
        // A rejected page is not logged now, since it will be rendered again and logged then.
        if (!m_bPageRejected)
            Log("Processing \"" + std::string(GetJobName()) + "\" - " +
                (m_bBlankCandidate ? "ignored (blank)" : "complete") + ".");
        CPSIColorProfile* profile = m_pColorProfile;
        // The device's own colour profile comes first, the host's is the fallback, and having none
        // is allowed.
        if (!profile)
            if (CPSILibraryHost* host = CPSILibraryHost::Current())
                profile = host->GetColorProfile();
        if (profile)
            profile->EndPage();
        params->colorConversion = nullptr;
        params->negative = 0;
        // Sent only for a page that goes out; for a candidate the sink has been stopped above.
        if (!m_bBlankCandidate)
            m_pDevice->EndOfData();
        FinishPage(repeat);
        m_nPlateMark = band->plateMark;
        m_pBuffer = nullptr;
    }
    // 11
    ReturnBand(band);
    return 1;
}

// A shorter path for bands that come with the installed page parameters in m_params. It takes a
// fresh buffer for each band, does no suppression or blank check, and leaves the band with its
// caller.
int CPSIOutputDevice::OutputBandDirect(RenderedBand* band, int32_t* repeat)
{
    ++m_nBandCounter;
    const DeviceParams& params = m_params;
    const bool first = band && band->firstLine == 0;
    const bool last = band && static_cast<int64_t>(band->firstLine) + band->lineCount >= params.pageHeight;
    if (m_bJobFailed || !band || !band->samples || !m_pDevice) {
        // Wakes a caller in WaitPageDone: after a failure no last band will come to do it.
        if (m_bPageOk) {
            m_pageDone.set();
            m_bPageOk = false;
        }
        if (first) {
            ++m_nPageCounter;
            TakePageName();
        }
        AbandonPage();
        return 1;
    }
    if (first) {
        m_pageDone.reset();
        // Queued just before StartOutputPage, which takes it as the page's colour name when the
        // job is not separated.
        m_pageNames.Add(m_strCurrentColor);
        m_bPageOk = StartOutputPage(&m_params, band) != 0;
        if (!m_bPageOk) {
            m_bJobFailed = true;
            ++m_nPageCounter;
            TakePageName();
            return 1;
        }
        if (!m_bRepeatPage)
            ++m_nPageCounter;
        BeginDirectPage();
    }
    int index = 0, lines = 0;
    auto* buffer = static_cast<uint8_t*>(m_pDevice->GetFreeBuffer(&index, &lines));
    if (!buffer) {
        FinishPage(repeat, true);
        m_bNoBuffer = 1;
        return 1;
    }
    const int type = GetColorType();
    const int64_t lineBytes = params.bytesPerLine;
    const bool bigEndian = m_pDevice->IsBigEndian() != 0;
    for (int64_t l = 0; l < band->lineCount; ++l) {
        const uint8_t* src = band->samples + l * lineBytes;
        uint8_t* dst = buffer + l * lineBytes;
        if (type == 1) {
            // Same word order rule as in CopyLines.
            if (bigEndian)
                CopyWords(dst, src, lineBytes);
            else
                SwapBytes32(dst, src, lineBytes);
        } else if (type == 2) {
            std::memcpy(dst, src, lineBytes);
        }
    }
    m_pDevice->PutDataBuffer(buffer, static_cast<int>(band->lineCount));
    if (last) {
        m_pDevice->EndOfData();
        FinishPage(repeat);
        m_nPlateMark = band->plateMark;
        // Set only after FinishPage, so whoever waits for the page goes on when the device has
        // finished it and the status is known.
        m_pageDone.set();
    }
    return 1;
}

}  // namespace vq::shell
