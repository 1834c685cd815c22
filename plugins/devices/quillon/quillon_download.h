// The download of the quillon 630's software: the download file "QUILLON630.DLD" (pauses
// and records of hex digit pairs), read and checked whole before anything is sent, and
// the worker thread that sends it to the recorder through the card. The thread drives the
// card only while the set-up machine waits for it (no other command goes to the card
// then), is stopped cooperatively and joined, never killed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vq::quillon {

inline constexpr const char* DOWNLOAD_FILE_NAME = "QUILLON630.DLD";
// The card takes at most 252 bytes in one engine command.
inline constexpr size_t MAX_RECORD_BYTES = 252;

// A pause of whole seconds, or a record of bytes.
struct DownloadLine {
    int32_t pauseSeconds = 0;
    std::vector<uint8_t> record;
};

// Reads a download file whole. A "WAIT:" line pauses (0 and 1 count as 2 seconds; a
// negative number ends the file); any other line is a record of hex digit pairs of either
// case. False with "line N: ..." when a line is not a number after "WAIT:", or a record has
// a character that is no hex digit, an odd number of digits or more than 252 bytes: a file
// the recorder would get only in part is not sent at all.
bool ParseDownloadFile(std::string_view text, std::vector<DownloadLine>* lines, std::string* error);

// The engine command that sends a record: 10, its byte count, 4, its bytes.
std::vector<uint8_t> DownloadRecordCommand(std::span<const uint8_t> record);

enum class DownloadResult { None, Completed, Failed, Aborted };

// What a download's progress window shows; called on the download thread.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    virtual void Opened(size_t steps) = 0;
    virtual void Stepped() = 0;
    virtual void Closed() = 0;
};

class Downloader {
public:
    ~Downloader();

    // Starts the thread on `file`; `fromMenu`: the recorder's back-end status is not asked
    // first. A download already running is left alone.
    void Start(const std::filesystem::path& file, bool fromMenu, DownloadProgress* progress = nullptr);
    // Clears the run flag and joins the thread ("died an obedient death" when none runs).
    void Stop();
    // The user's abort, from the progress window.
    void Abort();
    bool Running() const;
    DownloadResult Result() const;
    // Waits until the thread has ended; true when it has.
    bool WaitEnded(std::chrono::milliseconds limit);

private:
    void Run(std::filesystem::path file, bool fromMenu, DownloadProgress* progress);
    DownloadResult Send(const std::vector<DownloadLine>& lines, DownloadProgress* progress);
    // Waits `ms` unless stopped first; false when stopped.
    bool Pause(std::chrono::milliseconds ms);
    // Polls the card while it answers busy and the download runs; the last status.
    uint8_t PollWhileBusy(uint8_t status);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool run_ = false;
    bool ended_ = true;
    bool userAbort_ = false;
    DownloadResult result_ = DownloadResult::None;
};

// The plug-in's one download.
Downloader& Download();
// The download file next to the plug-in.
std::filesystem::path DownloadFilePath();

}  // namespace vq::quillon
