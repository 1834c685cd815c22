// Watching an input folder for finished page files. Nothing asks writers for a lock, so a
// file counts as finished when the folder's change events say so: it was moved in whole,
// or it was closed after its last creation or write while watched. A file that has had no
// event since the watch began (there at start, after lost events, or on a file system
// that sends none) is finished once its size and modification time held over two looks
// at least two seconds apart. A later write makes any file unfinished again.
//
// CFolderMonitor is the thread of one folder: it keeps a CFinishedFiles up to date from
// inotify and calls its scan on every change, every ten seconds and after lost events,
// until it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/sync.h"

namespace vq::shell {

class CFinishedFiles {
public:
    using Clock = std::chrono::steady_clock;

    explicit CFinishedFiles(std::chrono::milliseconds settle = std::chrono::milliseconds(2000)) : m_settle(settle) {}

    // One inotify event for a file of the folder (its mask).
    void OnEvent(const std::string& name, uint32_t mask);
    // Events were lost or a new watch began: every file is judged by its size and time again.
    void ForgetEvents();
    // Whether the file is finished, given what it looks like now.
    bool IsFinished(const std::string& name, uint64_t size, int64_t modified, Clock::time_point now = Clock::now());
    // The file left the folder (taken or gone).
    void Forget(const std::string& name);
    // Some file waits for its size and time to hold: the caller should look again soon.
    bool HasSettling();
    std::chrono::milliseconds GetSettle() const { return m_settle; }

private:
    enum class State { Quiet, Writing, Finished };
    struct File {
        State state = State::Quiet;
        bool seen = false;  // size and time below are a look's
        uint64_t size = 0;
        int64_t modified = 0;
        Clock::time_point since{};
    };

    const std::chrono::milliseconds m_settle;
    std::mutex m_lock;
    std::unordered_map<std::string, File> m_files;
};

struct FolderMonitorTimes {
    std::chrono::milliseconds rescan{10000};
    std::chrono::milliseconds stopWait{30000};
};

class CFolderMonitor {
public:
    // `scan` runs on the monitor's thread; `priority` is a system thread priority level.
    CFolderMonitor(std::string directory, std::shared_ptr<CFinishedFiles> files, std::function<void()> scan,
                   int priority, FolderMonitorTimes times = {});
    ~CFolderMonitor();
    CFolderMonitor(const CFolderMonitor&) = delete;
    CFolderMonitor& operator=(const CFolderMonitor&) = delete;

    // Starts the thread; false when it could not be made.
    bool Start();
    // Signals the stop and waits for the thread; true when it ended within the stop wait
    // (it is waited for further otherwise, never abandoned while it runs).
    bool Stop();
    // The thread's result once it ended: 0, or the system error of a folder it could not watch.
    int GetExitCode() const { return m_exitCode.load(); }
    // Scans done so far (for waiting in tests and diagnostics).
    uint64_t GetScanCount() const { return m_scans.load(); }
    // Times the system dropped events (its queue overflowed) or the watch was lost.
    uint64_t GetLostEventCount() const { return m_lostEvents.load(); }
    const std::string& GetDirectory() const { return m_directory; }

private:
    void Run();
    bool AddWatch(int inotifyFd);
    // Reads the pending events; false when the watch was lost.
    bool ReadEvents(int inotifyFd, bool& lostEvents);
    void Scan();

    const std::string m_directory;
    std::shared_ptr<CFinishedFiles> m_files;
    std::function<void()> m_scan;
    const int m_priority;
    const FolderMonitorTimes m_times;
    int m_stopFd = -1;
    int m_watch = -1;
    platform::Thread m_thread;
    std::atomic<int> m_exitCode{0};
    std::atomic<uint64_t> m_scans{0};
    std::atomic<uint64_t> m_lostEvents{0};
};

}  // namespace vq::shell
