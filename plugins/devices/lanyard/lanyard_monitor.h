// lanyard's link to the platesetter monitor: one bounded transaction per request on the
// pipe "\\.\PIPE\Pwtch", the decoders of its STATUS, GETRES and GETMEDIA answers (outside
// data: every read is bounded by the answer's length) and the start of the monitor
// program when the pipe does not answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vq::lanyard {

inline constexpr const char* MONITOR_PIPE = "\\\\.\\PIPE\\Pwtch";
inline constexpr size_t MONITOR_ANSWER_MAX = 512;
// A transaction that has not been answered in this time fails (the monitor is silent).
inline constexpr uint32_t MONITOR_TIMEOUT_MS = 3000;
// Every failed transaction counts as this error.
inline constexpr int32_t MONITOR_FAILED = 255;

// Platesetter states of the STATUS answer; MONITOR_STATE_FAILED when it could not be had.
enum MonitorState : int32_t {
    MONITOR_STATE_FAILED = -1,
    MONITOR_READY = 0,
    MONITOR_INITIALISING = 1,
    MONITOR_NOT_READY = 2,
    MONITOR_IMAGING = 3,
    MONITOR_ERROR = 4,
    // The monitor's own states: the platesetter does not answer it, it reads the
    // platesetter's catalogue, and no report of the platesetter yet (its -1, cut to the 28
    // bits of the answer).
    MONITOR_NOT_RESPONDING = 5,
    MONITOR_QUERYING = 6,
    MONITOR_STATE_UNKNOWN = 0x0FFFFFFF,
};
inline constexpr uint32_t MONITOR_FLAG_PAUSE = 1;

struct MonitorStatus {
    int32_t state = MONITOR_STATE_FAILED;
    uint32_t flags = 0;
    std::string text;
};

inline constexpr size_t RESOLUTION_LIST_MAX = 20;
inline constexpr size_t MEDIA_LIST_MAX = 25;
inline constexpr size_t MEDIA_NAME_MAX = 35;

struct MediaEntry {
    std::string name;
    uint32_t value = 0;
};

// STATUS: false for an answer shorter than 4 bytes.
bool DecodeStatus(const uint8_t* answer, size_t size, MonitorStatus* status);
// GETRES: 16-bit resolutions up to a 0, at most RESOLUTION_LIST_MAX.
std::vector<int32_t> DecodeResolutions(const uint8_t* answer, size_t size);
// GETMEDIA: a NUL-terminated name and a 32-bit value each, until an empty name, the end of
// the answer or MEDIA_LIST_MAX entries; a name is cut to MEDIA_NAME_MAX characters and an
// entry cut short by the end of the answer is dropped.
std::vector<MediaEntry> DecodeMedia(const uint8_t* answer, size_t size);

// Whether a controller reply begins with `prefix` (the reply's own words are kept).
bool ReplyBegins(std::string_view reply, std::string_view prefix);
// The reply text of a controller answer: up to the first NUL, at most `limit` bytes, the
// line ends cut.
std::string ReplyText(const uint8_t* answer, size_t size, size_t limit);

// One request (its NUL included) and its answer, at most MONITOR_ANSWER_MAX bytes: 0, or
// MONITOR_FAILED after "Transaction with PWTCH returns %d" is logged.
int32_t MonitorTransact(std::string_view request, std::vector<uint8_t>* answer,
                        uint32_t timeoutMs = MONITOR_TIMEOUT_MS);

// Controller command (without its carriage return): logged, sent with "PASS", the reply
// (at most `replyLimit` bytes) into *reply. 0 or MONITOR_FAILED.
int32_t SendControllerCommand(std::string_view command, std::string* reply, size_t replyLimit = 128);
// STATUS: state MONITOR_STATE_FAILED when the transaction failed or the answer was short.
MonitorStatus AskStatus();

// The monitor program installed for a plug-in whose base folder is `baseFolder`:
// "<program folder>/Utilities/platewatch", absolute.
std::filesystem::path MonitorProgram(const std::filesystem::path& baseFolder);
// Starts the monitor: a session of its own, its folder as working folder, normal
// priority, no descriptor of ours. False with the reason in *error; its process id in
// *pid when given.
bool StartMonitor(const std::filesystem::path& program, std::string* error, int32_t* pid = nullptr);
// Whether the monitor started as `pid` still runs (one that ended is reaped).
bool MonitorRunning(int32_t pid);
// Whether no monitor serves the pipe (none listens on its name).
bool MonitorGone();

}  // namespace vq::lanyard
