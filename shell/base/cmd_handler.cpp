/*
 * Turns shell messages into calls on a device handler and answers through records the sender
 * supplies. HandleMessage splits a message into a code, a flag and a record pointer and calls the
 * matching virtual method. Text flows the other way: log lines and errors enter a queue, the owner
 * gets a posted notice, and GetNextMessage hands the text out piece by piece. The queue, the
 * unfinished message and the status text share m_lock. Settings are read from the registry at
 * construction, and each setter changes its member after the registry write has succeeded.
 */
#include "shell/base/cmd_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/format_message.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "shell/base/bstr_string.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace {

// Gives an empty string for an id without text, since a std::string must not be built from a null
// pointer.
std::string Text(unsigned id)
{
    const char* text = shell_string(id);
    return text ? text : "";
}

std::string FormatTime(std::time_t when, const std::string& format)
{
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[128];
    // strftime returns 0 when the result does not fit the buffer and leaves its contents
    // unspecified, so the string is built from the count: such a time comes out empty.
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, n);
}

std::string FormatDouble(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0.3f", value);
    return buffer;
}

// The name with its middle given up for "...", `excess` bytes shorter where it can be,
// cut between characters.
std::string NameWithoutMiddle(const std::string& name, size_t excess)
{
    constexpr std::string_view kGap = "...";
    constexpr size_t kLeast = 16;  // enough of the name to tell the page by
    if (name.size() <= kLeast)
        return name;
    // The comparison keeps the unsigned subtraction from wrapping. A 300-byte name with an excess
    // of 50 keeps 247 bytes, and with the gap the result is 250. A 20-byte name with an excess of
    // 10 would keep 7, so the floor of 16 applies.
    const size_t keep = std::max(kLeast, name.size() > excess + kGap.size() ? name.size() - excess - kGap.size() : 0);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut in front of one would split
    // it.
    const auto within = [&](size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
    size_t headEnd = keep / 2;
    while (headEnd > 0 && within(headEnd))
        --headEnd;
    // The head cut moves back and the tail cut moves forward, so a split character is dropped and
    // the result can only get shorter. For the 300-byte name with 247 kept, the head ends at 123
    // and the tail starts at 176.
    size_t tailStart = name.size() - (keep - keep / 2);
    while (tailStart < name.size() && within(tailStart))
        ++tailStart;
    std::string shortened = name.substr(0, headEnd);
    shortened.append(kGap);
    shortened.append(name, tailStart);
    return shortened;
}

// The cast checks nothing: the message code alone decides the type, so a case in HandleMessage
// must name the very record its sender passes. A null lparam stays null, for the operation to deal
// with.
template <class T>
T* RecordOf(intptr_t lparam)
{
    return reinterpret_cast<T*>(lparam);
}

}  // namespace

// The LoadSettings call runs this class's version even when a derived class overrides it, because
// the derived part does not exist yet. It needs m_strName, which names the registry section.
CmdHandler::CmdHandler(platform::MessageTarget* owner, const std::string& name, const std::string& description)
    : m_pOwner(owner),
      m_strName(name),
      m_strDescription(description),
      m_strStatusText(Text(IDS_STATUS_UNKNOWN)),
      m_id(NewHandlerId())
{
    // The refresh is due from the start, so the first SetState that brings no change on an idle
    // handler renews the status text.
    m_statusRefresh = Now();
    LoadSettings();
}

// As in the constructor, the virtual call reaches this class's CloseMappedFile, not an override.
CmdHandler::~CmdHandler()
{
    CloseMappedFile();
}

std::chrono::steady_clock::time_point CmdHandler::Now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void CmdHandler::SetError(uint32_t code, const std::string& text)
{
    m_nErrorCode = code;
    m_strErrorText = text;
}

// The file held before is closed first, so a failed open leaves the handler with no file at all.
// Returns 1 with the view ready, or 0 with the error both kept and queued.
int CmdHandler::OpenMappedFile(const std::string& path)
{
    CloseMappedFile();
    uint32_t error = 0;
    m_mapping = platform::FileMapping::open(path, platform::MapAccess::Read, 0, &error);
    if (m_mapping)
        m_view = m_mapping->map_view(0, 0, platform::MapAccess::Read, &error);
    // An empty view covers both failures, the open and the mapping of the view; in the second case
    // the mapping object has to be dropped too.
    if (!m_view) {
        m_mapping.reset();
        if (!error)
            error = platform::ERROR_GEN_FAILURE;
        const std::string text = path + ": " + GetSystemErrorText(error);
        SetError(error, text);
        QueueErrorMessage(text);
        return 0;
    }
    return 1;
}

void CmdHandler::CloseMappedFile()
{
    // The view goes before the mapping it was made from.
    m_view = platform::MappedView();
    m_mapping.reset();
}

void CmdHandler::QueueMessage(const std::string& text)
{
    {
        // The lock covers the push alone and is released before the owner is told. Without an
        // owner the message still waits in the queue.
        std::lock_guard lock(m_lock);
        m_messages.push_back(text);
    }
    if (m_pOwner)
        m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_TEXT_QUEUED, static_cast<intptr_t>(m_id));
}

void CmdHandler::QueueErrorMessage(const std::string& text)
{
    try {
        QueueMessage("> " + text + " <");
    } catch (const std::bad_alloc&) {
        // An operator message is not worth more than the job it reports on.
    }
}

void CmdHandler::QueueMessage3(const std::string& a, const std::string& b, const std::string& c)
{
    // The strings are joined before QueueErrorMessage is entered, so its own handler would not
    // catch an allocation failure here.
    try {
        QueueErrorMessage(a + b + c);
    } catch (const std::bad_alloc&) {
    }
}

std::string JobEndLine(int kind, const std::string& name, const std::string& text, std::time_t when)
{
    // A kind other than aborted or cancelled gets the retry line.
    const unsigned format = kind == CmdHandler::JOB_LOG_ABORTED     ? IDS_JOB_ABORTED_LINE
                            : kind == CmdHandler::JOB_LOG_CANCELLED ? IDS_JOB_CANCELLED_LINE
                                                                    : IDS_JOB_RETRY_LINE;
    return platform::format_message(Text(format), {name, text, FormatTime(when, Text(IDS_JOB_STATUS_TIME))});
}

std::string JobImagingLine(const std::string& name, std::time_t when)
{
    return platform::format_message(Text(IDS_JOB_IMAGING_LINE), {name, FormatTime(when, Text(IDS_JOB_STATUS_TIME))});
}

std::string JobCompletedLine(const std::string& name, bool truncation, std::time_t start, std::time_t when)
{
    const std::string cut = truncation ? Text(IDS_POSSIBLE_TRUNCATION) : std::string();
    // The fraction is cut off and the duration is in whole seconds: a page begun at 100 and
    // finished at 175 gives 75.
    const int64_t seconds = static_cast<int64_t>(std::difftime(when, start));
    return platform::format_message(Text(IDS_JOB_COMPLETED_LINE),
                                    {name, cut, seconds, FormatTime(when, Text(IDS_JOB_STATUS_TIME))});
}

void CmdHandler::LogJobStatus(int kind)
{
    // The range check relies on JobStatusKind running without gaps from imaging (1) to completed
    // (5); 0 or 6 logs nothing.
    if (kind < JOB_LOG_IMAGING || kind > JOB_LOG_COMPLETED)
        return;
    // The time is taken once, so a line made again with a shorter name shows the same moment.
    m_timeJobStatus = std::time(nullptr);
    const auto lineFor = [&](const std::string& name) {
        switch (kind) {
        case JOB_LOG_IMAGING: return JobImagingLine(name, m_timeJobStatus);
        case JOB_LOG_COMPLETED: return JobCompletedLine(name, m_bTruncation != 0, m_timeJobStart, m_timeJobStatus);
        default: return JobEndLine(kind, name, m_strErrorText, m_timeJobStatus);
        }
    };
    std::string line = lineFor(m_strJobName);
    // The line reaches the log through a record of RECORD_TEXT_SIZE: a long name gives up
    // its middle, so that the status and time after it are kept.
    if (line.size() >= RECORD_TEXT_SIZE)
        line = lineFor(NameWithoutMiddle(m_strJobName, line.size() - (RECORD_TEXT_SIZE - 1)));
    QueueMessage(line);
}

// Returns 1 when the state changed and 0 when it did not. The new state is stored first because
// UpdateStatusText reads it, and the owner is told last, so that it finds state and text already
// in step.
int CmdHandler::SetState(uint32_t state)
{
    if (state != m_nState) {
        m_nState = state;
        UpdateStatusText();
        if (m_pOwner)
            m_pOwner->send(WM_DEVICE_NOTIFY, NOTIFY_STATE, static_cast<intptr_t>(state));
        return 1;
    }
    // With an unchanged state the text is renewed only on an idle handler, and not before
    // STATUS_REFRESH has passed since the last update.
    if (!m_bBusy && Now() >= m_statusRefresh)
        UpdateStatusText();
    return 0;
}

int CmdHandler::EndPage(int)
{
    return 0;
}

// The hook runs after the record is filled, so what a derived handler does in OnJobStatusRead
// cannot alter the status just reported.
int CmdHandler::GetJobStatusEx(JobStatusRecord* record)
{
    int result = GetJobStatus(record);
    OnJobStatusRead();
    return result;
}

// An empty queue also returns 1, so a caller draining the queue must stop on DEVICE_NO_MESSAGE in
// the record; 0 means a null record.
int CmdHandler::GetNextMessage(NextMessageRecord* record)
{
    if (!record)
        return 0;
    // The rest of a started message goes before the queue, or another message would land between
    // its pieces.
    if (ContinueMessage(record))
        return 1;
    std::string text;
    {
        // This lock must end before StartMessage, which takes m_lock itself: std::mutex is not
        // recursive.
        std::lock_guard lock(m_lock);
        if (m_messages.empty()) {
            record->status = DEVICE_NO_MESSAGE;
            record->text[0] = '\0';
            return 1;
        }
        text = std::move(m_messages.front());
        m_messages.pop_front();
    }
    StartMessage(record, std::move(text));
    return 1;
}

bool CmdHandler::ContinueMessage(NextMessageRecord* record)
{
    std::lock_guard lock(m_lock);
    if (m_strMessageRest.empty())
        return false;
    TakeMessagePiece(m_strMessageRest, record);
    return true;
}

void CmdHandler::StartMessage(NextMessageRecord* record, std::string text)
{
    std::lock_guard lock(m_lock);
    m_strMessageRest = std::move(text);
    TakeMessagePiece(m_strMessageRest, record);
}

int CmdHandler::GetMediaFootage(MediaRecord* record)
{
    if (!record)
        return 0;
    // Status and text are reset in the kept record as well, while its other fields go out as they
    // stand.
    m_media.status = 0;
    m_media.text[0] = '\0';
    *record = m_media;
    return 1;
}

int CmdHandler::GetImageProgress(ImageProgressRecord*)
{
    return 0;
}

int CmdHandler::GetOnlineStatus(OnlineStatusRecord* record)
{
    if (!record)
        return 0;
    // State 0 counts as on line and anything above it as off line; the caller also gets the raw
    // state.
    record->code = m_nState;
    CopyRecordText(record->text, Text(m_nState > 0 ? IDS_OFF_LINE : IDS_ON_LINE));
    return 1;
}

int CmdHandler::GetJobStatus(JobStatusRecord* record)
{
    if (!record)
        return 0;
    // The order matters: Abort with `cancel` sets both flags, and cancelled must win over aborted.
    // Both win over busy, so a page still being output already reads as ended. A handler that has
    // had no job reads as completed.
    if (m_bCancelRequested) {
        record->code = DEVICE_CANCELLED;
        CopyRecordText(record->text, Text(IDS_JOB_CANCELLED));
    } else if (m_bAbortRequested) {
        record->code = DEVICE_ABORTED;
        CopyRecordText(record->text, Text(IDS_JOB_ABORTED));
    } else if (m_bBusy) {
        record->code = DEVICE_IMAGING;
        CopyRecordText(record->text, Text(IDS_JOB_IMAGING));
    } else {
        record->code = DEVICE_COMPLETED;
        CopyRecordText(record->text, Text(IDS_JOB_COMPLETED));
    }
    return 1;
}

int CmdHandler::GetError(ErrorRecord* record)
{
    if (!record)
        return 0;
    record->code = m_nErrorCode;
    CopyRecordText(record->text, m_strErrorText);
    return 1;
}

// A null record still aborts, it just gets no answer. The flags are set before AbortOutput, so a
// status read meanwhile already shows the abort.
int CmdHandler::Abort(AbortRecord* record)
{
    if (record && record->cancel)
        m_bCancelRequested = 1;
    m_bAbortRequested = 1;
    // A non-zero result passes the last error on through a local record, as the caller's may be
    // null.
    if (AbortOutput()) {
        ErrorRecord error;
        int result = GetError(&error);
        if (record) {
            record->errorCode = error.code;
            CopyRecordText(record->errorText, error.text);
        }
        return result;
    }
    if (record) {
        record->errorCode = 0;
        record->errorText[0] = '\0';
    }
    return 1;
}

int CmdHandler::OnTimer()
{
    return 1;
}

int CmdHandler::ConfigureDevices()
{
    return 1;
}

int CmdHandler::SetJob(const JobStartRecord* record)
{
    // A null record leaves the current job as it is and still returns 1.
    if (record) {
        m_nJobNumber = record->jobNumber;
        m_strJobId = record->jobId;
    }
    return 1;
}

int CmdHandler::DeviceCommand376(void*)
{
    return 1;
}

int CmdHandler::ClearJob(int, const char*)
{
    // The job number stays; only the id is emptied.
    m_strJobId.clear();
    return 1;
}

int CmdHandler::AbortJob(int flag, const char* text)
{
    // Goes through the virtual ClearJob, so an override of that also serves an abort.
    ClearJob(flag, text);
    return 1;
}

int CmdHandler::OnEndJob()
{
    return 1;
}

int CmdHandler::OnError()
{
    return 1;
}

int CmdHandler::SetOutputEnabled(int, void*)
{
    return 1;
}

int CmdHandler::SpareOperation()
{
    return 0;
}

int CmdHandler::GetMenuOptions(void*)
{
    return 0;
}

int CmdHandler::RunMenuCommand(int)
{
    return 0;
}

// State 0 sets the ready text. Any other state replaces only the ready text, so a text a derived
// handler gave through SetStatusText survives until the state is 0 again.
void CmdHandler::UpdateStatusText()
{
    {
        std::lock_guard lock(m_lock);
        if (m_nState == 0)
            m_strStatusText = Text(IDS_STATUS_READY);
        else if (m_strStatusText == Text(IDS_STATUS_READY))
            m_strStatusText = Text(IDS_OFF_LINE);
    }
    m_nDisplayedState = static_cast<int>(m_nState);
    m_statusRefresh = Now() + STATUS_REFRESH;
}

void CmdHandler::SpareHook() {}

void CmdHandler::OnJobStatusRead() {}

void CmdHandler::LoadSettings()
{
    ShellRegGetDWord(m_strName.c_str(), "Debug", m_nDebug, 0);
    GetInterfaceSettings(m_strInterfaceName, m_strInterfaceDescription, m_strPath, m_strMux);
    GetResolutionSettings(m_dMaxWidth, m_dMaxDepth, m_strXResolutions, m_strYResolutions);
}

void CmdHandler::SpareSettingsHook() {}

void CmdHandler::GetInterfaceSettings(std::string& name, std::string& description, std::string& path,
                                      std::string& mux)
{
    const std::string computer = platform::computer_name();
    std::string defaultPath;
    // For a computer named PC1 the default is \\PC1\Pagebuff; without a computer name the default
    // path is empty.
    if (!computer.empty()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "\\\\%s\\Pagebuff", computer.c_str());
        defaultPath = buffer;
    }
    const char* section = m_strName.c_str();
    ShellRegGetString(section, "Name", name, computer.c_str());
    ShellRegGetString(section, "Description", description, "");
    ShellRegGetString(section, "Path", path, defaultPath.c_str());
    ShellRegGetString(section, "MUX String", mux, "");
}

namespace {

// Writes a text value that differs from the kept one; keeps it when written. Whether it
// changed.
bool StoreText(const std::string& section, const char* value, std::string& kept, const std::string& text)
{
    // An unchanged text is not written. After a failed write the kept text stays, so a later call
    // with the same text tries again.
    if (text == kept || !ShellRegSetString(section.c_str(), value, text.c_str()))
        return false;
    kept = text;
    return true;
}

}  // namespace

int CmdHandler::SetInterfaceSettings(const std::string& name, const std::string& description, const std::string& path,
                                     const std::string& mux)
{
    bool changed = StoreText(m_strName, "Name", m_strInterfaceName, name);
    // With |= every value is stored; a short-circuiting || would stop at the first change. The
    // result is 1 if at least one value changed.
    changed |= StoreText(m_strName, "Description", m_strInterfaceDescription, description);
    changed |= StoreText(m_strName, "Path", m_strPath, path);
    changed |= StoreText(m_strName, "MUX String", m_strMux, mux);
    return changed ? 1 : 0;
}

void CmdHandler::GetResolutionSettings(double& maxWidth, double& maxDepth, std::string& xResolutions,
                                       std::string& yResolutions)
{
    const char* section = m_strName.c_str();
    std::string text;
    ShellRegGetString(section, "Max Width", text, "");
    // strtod gives 0 for an empty or non-numeric text, so a missing setting reads as 0.
    maxWidth = std::strtod(text.c_str(), nullptr);
    ShellRegGetString(section, "Max Depth", text, "");
    maxDepth = std::strtod(text.c_str(), nullptr);
    ShellRegGetString(section, "X Resolutions", xResolutions, "");
    ShellRegGetString(section, "Y Resolutions", yResolutions, "");
}

int CmdHandler::SetResolutionSettings(double maxWidth, double maxDepth, const std::string& xResolutions,
                                      const std::string& yResolutions)
{
    const char* section = m_strName.c_str();
    bool changed = false;
    // The number is stored as text with three decimals, 8.5 as "8.500", while the member keeps the
    // full value. As in StoreText, the member follows only a successful write.
    if (maxWidth != m_dMaxWidth && ShellRegSetString(section, "Max Width", FormatDouble(maxWidth).c_str())) {
        m_dMaxWidth = maxWidth;
        changed = true;
    }
    if (maxDepth != m_dMaxDepth && ShellRegSetString(section, "Max Depth", FormatDouble(maxDepth).c_str())) {
        m_dMaxDepth = maxDepth;
        changed = true;
    }
    changed |= StoreText(m_strName, "X Resolutions", m_strXResolutions, xResolutions);
    changed |= StoreText(m_strName, "Y Resolutions", m_strYResolutions, yResolutions);
    return changed ? 1 : 0;
}

int CmdHandler::SetDebug(uint32_t level)
{
    if (!ShellRegSetDWord(m_strName.c_str(), "Debug", level))
        return 0;
    m_nDebug = level;
    return 1;
}

int CmdHandler::Reset()
{
    // Going through SetState renews the status text and tells the owner, unless the state is
    // DEVICE_RESET already.
    SetState(DEVICE_RESET);
    return 1;
}

// Returns a copy made under the lock, since another thread may replace the text right after.
std::string CmdHandler::GetStatusText() const
{
    std::lock_guard lock(m_lock);
    return m_strStatusText;
}

void CmdHandler::SetStatusText(const std::string& text)
{
    std::lock_guard lock(m_lock);
    m_strStatusText = text;
}

size_t CmdHandler::GetQueuedMessageCount() const
{
    std::lock_guard lock(m_lock);
    return m_messages.size();
}

intptr_t CmdHandler::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    // The low half of wparam selects the operation and the high half carries the flag some of them
    // take.
    const uint32_t code = LowHalf(wparam);
    const int high = static_cast<int>(HighHalf(wparam));
    void* record = reinterpret_cast<void*>(lparam);
    switch (message) {
    case platform::WM_TIMER:
        return OnTimer();
    case WM_DEVICE_COMMAND:
        switch (code) {
        case DEVCMD_300: return DeviceCommand300(record);
        case DEVCMD_301: return DeviceCommand301(record);
        case DEVCMD_302: return DeviceCommand302(record);
        case DEVCMD_363: return DeviceCommand363(record);
        case DEVCMD_368: return DeviceCommand368(record);
        }
        return 0;
    case WM_DEVICE_NOTIFY:
        switch (code) {
        case DEVCMD_GET_NEXT_MESSAGE: return GetNextMessage(RecordOf<NextMessageRecord>(lparam));
        // This route calls the OnJobStatusRead hook; REQ_JOB_STATUS below reads the status without
        // it.
        case DEVCMD_GET_JOB_STATUS: return GetJobStatusEx(RecordOf<JobStatusRecord>(lparam));
        case DEVCMD_OUTPUT_PAGE: return OutputPage(RecordOf<OutputPageRecord>(lparam));
        case DEVCMD_CLEAR_JOB: return ClearJob(high, RecordOf<const char>(lparam));
        case NOTIFY_END_PAGE: return EndPage(high);
        case DEVCMD_START_JOB: return SetJob(RecordOf<const JobStartRecord>(lparam));
        case DEVCMD_ABORT_JOB: return AbortJob(high, RecordOf<const char>(lparam));
        case DEVCMD_SET_OUTPUT_ENABLED: return SetOutputEnabled(high, record);
        case MONCMD_376: return DeviceCommand376(record);
        case NOTIFY_END_JOB: return OnEndJob();
        case NOTIFY_ERROR: return OnError();
        case DEVCMD_GET_MENU_OPTIONS: return GetMenuOptions(record);
        // Here lparam is the menu item's number itself, not a pointer.
        case DEVCMD_MENU_COMMAND: return RunMenuCommand(static_cast<int>(lparam));
        case ID_CONFIGURE_DEVICES: return ConfigureDevices();
        }
        return 0;
    case WM_SHELL_REQUEST:
        switch (code) {
        case REQ_JOB_STATUS: return GetJobStatus(RecordOf<JobStatusRecord>(lparam));
        case REQ_MEDIA_FOOTAGE: return GetMediaFootage(RecordOf<MediaRecord>(lparam));
        case REQ_ENGINE_ONLINE: return GetOnlineStatus(RecordOf<OnlineStatusRecord>(lparam));
        case REQ_IMAGE_PROGRESS: return GetImageProgress(RecordOf<ImageProgressRecord>(lparam));
        case REQ_ABORT_IMAGING:
        case ID_SEND_ABORT: return Abort(RecordOf<AbortRecord>(lparam));
        case REQ_ENGINE_ERROR: return GetError(RecordOf<ErrorRecord>(lparam));
        }
        return 0;
    }
    return 0;
}

}  // namespace vq::shell
