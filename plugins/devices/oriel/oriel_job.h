// The job's end products: the ink-key file from each separation's zone coverage and the
// colour thumbnail combined from the separation files, made when a page opens a new job,
// by the timer thread some time after the job's last page, from the menu or at shutdown.
// The timer thread and the calling thread share the job's state under one mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/devices/oriel/oriel_naming.h"
#include "plugins/devices/oriel/oriel_settings.h"

namespace vq::oriel {

inline constexpr int MAX_ZONES = 24;

// What the end products are made from: the settings of the job's last page.
struct JobOptions {
    bool thumbnails = false;
    bool inkKeys = false;
    int zones = 8;
    std::array<uint32_t, 4> spotColours{};
    std::array<std::string, CURVE_SETTING_COUNT> curves;
    uint32_t type = 0;
};
JobOptions OptionsOf(const OrielSettings& settings, uint32_t type);

// One separation's zone coverage, 0 to 1, from its last page.
struct Coverage {
    std::array<std::array<float, MAX_ZONES>, INK_SEPARATIONS> zones{};
    std::array<int, INK_SEPARATIONS> pages{};
};

// The timer's countdown after a page: the timeout (60 s at least) in ticks of 100 ms.
int CountdownTicks(int timeoutSeconds);

// The ink-key file's bytes.
std::string InkKeyText(const Coverage& coverage, const JobOptions& options);
// Writes job root + ".ink"; false when it cannot be written.
bool WriteInkKeyFile(const std::string& jobRoot, const Coverage& coverage, const JobOptions& options);
// Combines the separation files of a job into job root + ".BMP"; false when none could be
// read or the bitmap not written.
bool CombineThumbnail(const std::string& jobRoot, const JobOptions& options);

class Job {
public:
    static Job& Instance();

    void StartTimer();
    // Stops the timer thread (within one tick, or the combine it is running), joins it and
    // closes the current job.
    void StopTimer();

    // A page of `root` opens: the thumbnail may be made again.
    void PageOpened(const std::string& root, const JobOptions& options);
    // A page of separation `separation` ended with this coverage; the countdown starts
    // (the job closes on the `ticks`th tick from now).
    void PageClosed(int separation, const std::array<float, MAX_ZONES>& zones, int ticks);
    // Makes the thumbnail and ink keys of `root` (the current job when empty) now.
    void Close(const std::string& root);
    void MarkThumbnailMade();
    void ResetCoverage();
    std::string JobRoot();
    int Countdown();

    static constexpr int TICK_MS = 100;

private:
    Job() = default;
    // A plug-in unloaded without its shutdown still stops and joins the thread.
    ~Job();
    void Run();
    void CloseLocked(std::unique_lock<std::mutex>& lock, const std::string& root);

    std::mutex mutex_;
    std::mutex combining_;  // one combine at a time (taken without mutex_ held)
    std::condition_variable wake_;
    std::thread thread_;
    bool running_ = false;
    int countdown_ = 0;
    bool thumbnailMade_ = true;
    std::string root_;
    JobOptions options_;
    Coverage coverage_;
};

}  // namespace vq::oriel
