// The shell's window messages, their codes and the records the codes carry: one
// vocabulary for the main frame, the output monitor, the engine handlers, the devices,
// the status and progress windows.
//
// Requests (WM_SHELL_REQUEST, WM_OUTPUT_MONITOR_COMMAND) are sent and answered 0 when a
// receiver took them, -1 when none did; the record lives with the sender, who waits.
// Notifications are posted: a record travels by value inside the message, which owns
// it, because the device that posts may be gone before the frame handles the notice
// (an engine change, a device per job). Where a notice names its sender, lParam is the
// sender's HandlerId, which is never given out twice, so a stale notice names nobody.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/message_target.h"

namespace vq::shell {

using platform::WM_USER;

// Messages; WM_USER+102 to +105 serve the progress dialog and the RIP status window.
inline constexpr uint32_t WM_DEVICE_COMMAND = WM_USER + 5;
inline constexpr uint32_t WM_DEVICE_NOTIFY = WM_USER + 6;
inline constexpr uint32_t WM_QUEUE_CHANGED = WM_USER + 7;
inline constexpr uint32_t WM_SHELL_REQUEST = WM_USER + 8;
inline constexpr uint32_t WM_OUTPUT_MONITOR_COMMAND = WM_USER + 9;
inline constexpr uint32_t WM_DRAGLIST_BEGIN = WM_USER + 10;
inline constexpr uint32_t WM_DRAGLIST_DROP = WM_USER + 11;
inline constexpr uint32_t WM_DRAGLIST_MOVE = WM_USER + 12;
inline constexpr uint32_t WM_RIP_DEVICE_NOTIFY = WM_USER + 14;
inline constexpr uint32_t WM_LOG_TEXT = WM_USER + 15;
// WM_LOG_TEXT sent with this wparam: the lparam is a std::string line, in the log file once
// the send returns.
inline constexpr uintptr_t LOG_TEXT_WRITTEN = 1;
inline constexpr uint32_t WM_STATUS_TEXT = WM_USER + 16;
inline constexpr uint32_t WM_CONFIG_CHANGED = WM_USER + 17;
inline constexpr uint32_t WM_CONFIG_SERVER_STATE = WM_USER + 18;
// "shellmessage": the record holds the popup's text; empty closes it.
inline constexpr uint32_t WM_SHELL_INFO_MESSAGE = WM_USER + 19;
inline constexpr uint32_t WM_CONNECT_PROGRESS_TEXT = WM_USER + 100;
inline constexpr uint32_t WM_PROGRESS_CANCEL = WM_USER + 101;
inline constexpr uint32_t WM_PROGRESS_SETPOS = WM_USER + 102;
inline constexpr uint32_t WM_PROGRESS_SETTEXT = WM_USER + 103;
inline constexpr uint32_t WM_PROGRESS_SETTITLE = WM_USER + 104;
inline constexpr uint32_t WM_PROGRESS_SHOWCANCEL = WM_USER + 105;
inline constexpr uint32_t WM_RIPSTATUS_RESET = WM_USER + 102;
inline constexpr uint32_t WM_RIPSTATUS_ENABLE_TRAPPING = WM_USER + 103;
inline constexpr uint32_t WM_RIPSTATUS_TRAPPING = WM_USER + 104;
inline constexpr uint32_t WM_RIPSTATUS_INPUT_NAME = WM_USER + 105;
inline constexpr uint32_t WM_RIPSTATUS_INPUT_BEGIN = WM_USER + 106;
inline constexpr uint32_t WM_RIPSTATUS_INPUT_PROGRESS = WM_USER + 107;
inline constexpr uint32_t WM_RIPSTATUS_INPUT_PERCENT = WM_USER + 108;
inline constexpr uint32_t WM_RIPSTATUS_INPUT_END = WM_USER + 109;
inline constexpr uint32_t WM_RIPSTATUS_RENDER_BEGIN = WM_USER + 110;
inline constexpr uint32_t WM_RIPSTATUS_RENDER_PROGRESS = WM_USER + 111;
inline constexpr uint32_t WM_RIPSTATUS_RENDER_END = WM_USER + 112;
inline constexpr uint32_t WM_RIPSTATUS_OUTPUT_BEGIN = WM_USER + 113;
inline constexpr uint32_t WM_RIPSTATUS_OUTPUT_PROGRESS = WM_USER + 114;
inline constexpr uint32_t WM_RIPSTATUS_OUTPUT_END = WM_USER + 115;
inline constexpr uint32_t WM_RIPSTATUS_TOGGLE = WM_USER + 116;
inline constexpr uint32_t WM_RIPSTATUS_UPDATE_CMD = WM_USER + 117;
inline constexpr uint32_t WM_RIPSTATUS_ENABLE_RENDERING = WM_USER + 118;
inline constexpr uint32_t WM_RIPSTATUS_JOB_END = WM_USER + 119;
inline constexpr uint32_t WM_RIPSTATUS_OUTPUT_DISABLED = WM_USER + 120;  // wParam: disabled
inline constexpr uint32_t WM_RIPSTATUS_STOPPING = WM_USER + 121;  // the stored stopping state changed

// The event mask WM_CONFIG_CHANGED carries to the output monitor.
inline constexpr uintptr_t CONFIG_CHANGED_OUTPUT_MONITOR = 0xC0;

// Codes in the low half of wParam.
enum ShellCode : uint32_t {
    DEVCMD_300 = 300,
    DEVCMD_301 = 301,
    DEVCMD_302 = 302,
    REQ_JOB_STATUS = 305,
    REQ_MEDIA_FOOTAGE = 306,
    DEVCMD_GET_NEXT_MESSAGE = 309,
    REQ_ENGINE_ONLINE = 310,
    REQ_IMAGE_PROGRESS = 311,
    DEVCMD_GET_JOB_STATUS = 313,
    DEVCMD_OUTPUT_PAGE = 314,
    NOTIFY_OUTPUT_DONE = 316,
    NOTIFY_TEXT_QUEUED = 318,
    NOTIFY_PROGRESS = 319,
    NOTIFY_PAGE_STARTED = 320,
    NOTIFY_STATE = 321,
    REQ_PAGE_STATUS = 322,
    REQ_BLOCK_MAP = 323,
    REQ_STATUS_SERVER = 324,
    REQ_PAGE_INFO = 325,
    REQ_PAGE_LIST = 326,
    REQ_QUEUE_IDENT = 331,
    REQ_FREE_DISK_SPACE = 332,
    REQ_PAGE_NAME = 333,
    REQ_QUEUE_PAGE_LIST = 334,
    REQ_GET_QUEUE_ITEMS = 335,
    REQ_ABORT_IMAGING = 338,
    REQ_ENGINE_ERROR = 339,
    REQ_SET_DISABLE_OUTPUT = 340,
    REQ_GET_DISABLE_OUTPUT = 341,
    REQ_GET_DELETE_MODE = 342,
    NOTIFY_OUTPUT_STATE = 344,
    REQ_SET_DELETE_MODE = 345,
    NOTIFY_MONITOR = 352,
    REQ_MOVE_PAGE = 354,
    REQ_DELETE_PAGE = 355,
    QUEUE_CONTENTS_CHANGED = 357,
    REQ_LOG_DATA = 358,
    REQ_ADD_MONITOR_FOLDERS = 361,
    REQ_SITE_NAME = 362,
    DEVCMD_363 = 363,
    DEVCMD_CLEAR_JOB = 364,
    REQ_QUEUE_PAGES = 365,
    REQ_IMAGING_STATUS = 366,
    NOTIFY_LOG_STRING = 367,
    DEVCMD_368 = 368,
    NOTIFY_END_PAGE = 369,
    DEVCMD_START_JOB = 370,
    DEVCMD_ABORT_JOB = 371,
    DEVCMD_SET_OUTPUT_ENABLED = 372,
    MONCMD_373 = 373,
    REQ_REDIRECT_PAGE = 375,
    MONCMD_376 = 376,
    QUEUE_ITEMS_CHANGED = 377,
    NOTIFY_END_JOB = 380,
    NOTIFY_ERROR = 381,
    MONCMD_RECOMPUTE_STATUS = 382,
    DEVCMD_GET_MENU_OPTIONS = 385,
    DEVCMD_MENU_COMMAND = 386,
    NOTIFY_MEDIA_EVENT = 508,
    NOTIFY_PLUGIN_MESSAGE = 509,
    // An engine's abort that went on after the request answered has ended (lParam the
    // engine's HandlerId).
    NOTIFY_ABORT_ENDED = 510,
    ID_SEND_ABORT = 32769,
    ID_CONFIGURE_DEVICES = 32773,
};

// Device status codes the handlers and the frame report.
enum DeviceStatus : uint32_t {
    DEVICE_READY = 0,
    DEVICE_RESET = 0x20001,
    DEVICE_STATUS_20002 = 0x20002,
    DEVICE_STATUS_20003 = 0x20003,
    DEVICE_PAGE_REFUSED = 0x20004,
    DEVICE_STATUS_20005 = 0x20005,
    DEVICE_STATUS_20006 = 0x20006,
    DEVICE_STATUS_20007 = 0x20007,
    DEVICE_NO_MESSAGE = 0x20009,
    DEVICE_IMAGING = 0x2000A,
    DEVICE_CANCELLED = 0x2000B,
    DEVICE_ABORTED = 0x2000C,
    DEVICE_COMPLETED = 0x2000D,
    DEVICE_STATUS_2000E = 0x2000E,
    DEVICE_INVALID_DELETE_MODE = 0x2000F,
    DEVICE_ABORTING = 0x20010,
    DEVICE_MESSAGE_CONTINUES = 0x20011,
};

// The frame's output state that NOTIFY_OUTPUT_STATE carries.
enum OutputState : int {
    OUTPUT_OFF_LINE = 0,
    OUTPUT_READY = 1,
    OUTPUT_IMAGING = 2,
    OUTPUT_ABORTING = 3,
    OUTPUT_DISABLED = 4,
};

constexpr uint32_t LowHalf(uintptr_t wparam) { return static_cast<uint32_t>(wparam & 0xFFFF); }
constexpr uint32_t HighHalf(uintptr_t wparam) { return static_cast<uint32_t>((wparam >> 16) & 0xFFFF); }
constexpr uintptr_t MakeWParam(uint32_t low, uint32_t high) { return (uintptr_t(high & 0xFFFF) << 16) | (low & 0xFFFF); }

// Texts inside records: terminated, at most the field's size less one.
inline constexpr size_t RECORD_TEXT_SIZE = 128;
inline constexpr size_t RECORD_PATH_SIZE = 260;
// Copies at most size-1 characters and terminates.
void CopyRecordText(char* field, size_t size, const std::string& text);
template <size_t N>
void CopyRecordText(char (&field)[N], const std::string& text)
{
    CopyRecordText(field, N, text);
}

// NOTIFY_PROGRESS (319): lines done, lines in all, one value passed on.
struct ProgressRecord {
    int32_t done = 0;
    int32_t total = 0;
    int32_t value = 0;
};
static_assert(sizeof(ProgressRecord) == 12);

// DEVCMD_GET_NEXT_MESSAGE (309): DEVICE_NO_MESSAGE when the queue is empty. A message
// longer than the text field goes out in pieces: each but its last has the status
// DEVICE_MESSAGE_CONTINUES, and the reader joins them.
struct NextMessageRecord {
    uint32_t status = 0;
    char text[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(NextMessageRecord, text) == 4 && sizeof(NextMessageRecord) == 132);
// Moves the next piece of `rest` into the record, with the status that says whether more
// of it follows.
void TakeMessagePiece(std::string& rest, NextMessageRecord* record);

// REQ_JOB_STATUS (305), DEVCMD_GET_JOB_STATUS (313), REQ_ENGINE_ERROR (339),
// REQ_ENGINE_ONLINE (310): a code (or state) and its text.
struct JobStatusRecord {
    uint32_t code = 0;
    char text[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(JobStatusRecord, text) == 4 && sizeof(JobStatusRecord) == 132);
using ErrorRecord = JobStatusRecord;
using OnlineStatusRecord = JobStatusRecord;

// DEVCMD_START_JOB (370).
struct JobStartRecord {
    std::string jobText;
    uint32_t jobNumber = 0;  // 0 for a page of a remote job
    std::string jobId;       // the remote job's identifier
    std::string deviceName;
    std::string setupName;
};

class Page;

// DEVCMD_OUTPUT_PAGE (314): the page file and the page (the sender's); the handler
// answers in status and text.
struct OutputPageRecord {
    char path[RECORD_PATH_SIZE] = {};
    Page* page = nullptr;
    uint32_t status = 0;
    char text[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(OutputPageRecord, page) == 264 && offsetof(OutputPageRecord, status) == 272 &&
              offsetof(OutputPageRecord, text) == 276 && sizeof(OutputPageRecord) == 408);

// REQ_MEDIA_FOOTAGE (306) and NOTIFY_MONITOR (352): the 160-byte media record.
struct MediaRecord {
    double supply = 0;  // feet
    double exposed = 0;
    double takeUp = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t status = 0;
    char text[120] = {};
};
static_assert(offsetof(MediaRecord, value1) == 24 && offsetof(MediaRecord, status) == 36 &&
              offsetof(MediaRecord, text) == 40 && sizeof(MediaRecord) == 160);

// REQ_IMAGE_PROGRESS (311): what an engine reports of the page it images.
struct ImageProgressRecord {
    int32_t done = 0;
    int32_t total = 0;
    uint32_t status = 0;
};
static_assert(sizeof(ImageProgressRecord) == 12);

// REQ_IMAGING_STATUS (366).
struct ImagingStatusRecord {
    uint32_t pageId = 0;  // 0 when no page is being imaged
    uint32_t deviceStatus = 0;
    ImageProgressRecord progress;
};
static_assert(offsetof(ImagingStatusRecord, progress) == 8 && sizeof(ImagingStatusRecord) == 20);

// REQ_QUEUE_IDENT (331). For an index past the queues: identity 5, kind 0, no name and
// the text "Queue does not exist".
struct QueueIdentRecord {
    int32_t index = 0;     // in
    int32_t identity = 0;  // out: the queue's configured index
    int32_t kind = 0;      // out: 1 Active, 2 Held, 3 Imaging, 4 Completed, 5 Archive; 0 ends the list
    char name[RECORD_TEXT_SIZE] = {};
    uint32_t status = 0;
    char text[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(QueueIdentRecord, name) == 12 && offsetof(QueueIdentRecord, status) == 140 &&
              offsetof(QueueIdentRecord, text) == 144 && sizeof(QueueIdentRecord) == 272);

// REQ_SET_DISABLE_OUTPUT (340), REQ_GET_DISABLE_OUTPUT (341), REQ_GET_DELETE_MODE (342),
// REQ_SET_DELETE_MODE (345): a value in or out, then status and text out.
struct FlagRecord {
    int32_t value = 0;
    uint32_t status = 0;
    char text[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(FlagRecord, text) == 8 && sizeof(FlagRecord) == 136);

// REQ_ABORT_IMAGING (338) and ID_SEND_ABORT: the page, whether it is a cancel, and the
// engine's error out.
struct AbortRecord {
    uint32_t pageId = 0;
    int32_t cancel = 0;
    uint32_t errorCode = 0;
    char errorText[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(AbortRecord, errorText) == 12 && sizeof(AbortRecord) == 140);

// Who posted a notice. Every engine handler and output device draws one at construction;
// none is drawn twice in a process, so a notice from a sender since deleted names no
// living object.
using HandlerId = uint64_t;
HandlerId NewHandlerId();

// A receiver of a sent request: true when it took the request.
using RequestReceiver = std::function<bool(uint32_t message, uintptr_t wparam, intptr_t lparam)>;

// Offers a sent request to the receivers in order (the frame, the output monitor, the
// engine handler; an empty one is skipped) until one takes it: 0 when one did, -1 when
// none did.
intptr_t OfferRequest(uint32_t message, uintptr_t wparam, intptr_t lparam, std::span<const RequestReceiver> receivers);

}  // namespace vq::shell
