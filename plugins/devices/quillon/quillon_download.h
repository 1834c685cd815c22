// The download of the quillon 630's software: the worker thread that sends the download
// file to the recorder through the card. The thread drives the card only while the set-up
// machine waits for it (no other command goes to the card then), is stopped cooperatively
// and joined, never killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/devices/quillon/download_file.h"

namespace vq::quillon {

// The engine command asking the recorder's back end for its status.
inline constexpr uint8_t BACKEND_STATUS_COMMAND[] = {10, 2, 4, 0, 16};

enum class DownloadResult { None, Completed, Failed, Aborted };

// What a download's progress window shows; called on the download thread.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    virtual void Opened(size_t steps) = 0;
    virtual void Stepped() = 0;
    virtual void Closed() = 0;
    // Returns once `ended` (which may block a little) answers true; a window called on
    // its GUI thread keeps that thread's events going meanwhile.
    virtual void WaitFor(const std::function<bool()>& ended)
    {
        while (!ended()) {
        }
    }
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
    // Why the last download failed, for the operator ("" when it did not, or said nothing).
    std::string FailureText() const;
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
    std::string failure_;
};

// The download file in the plug-in folder.
std::filesystem::path DownloadFilePath();

}  // namespace vq::quillon
