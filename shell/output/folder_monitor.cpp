/*
 * Turns one folder's change events into a verdict per file name, finished or not, and runs a
 * caller's scan on its own thread whenever something may have changed. The thread waits on two
 * descriptors, the stop signal and inotify; events go into the file table first and the scan runs
 * after them, so a question asked of the table during the scan meets their result. Whenever events
 * may have been missed the table is emptied, and files are judged by size and time instead. The
 * table's mutex lets other threads ask it too; the watch number is used by the monitor's thread
 * alone.
 */
#include "shell/output/folder_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/com/com_module.h"
#include "platform/debug_output.h"

namespace vq::shell {

namespace {

// IN_ONLYDIR makes the watch fail on a path that is not a folder. The two SELF events tell that
// the folder itself was deleted or renamed.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

void CFinishedFiles::OnEvent(const std::string& name, uint32_t mask)
{
    std::lock_guard guard(m_lock);
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        // The entry goes altogether, so that a later file of the same name does not inherit this
        // one's Finished.
        m_files.erase(name);
        return;
    }
    File& file = m_files[name];
    if (mask & (IN_CREATE | IN_MODIFY))
        file.state = State::Writing;
    // A close after the last write, or a file that arrived whole.
    if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
        file.state = State::Finished;
    file.seen = false;
}

void CFinishedFiles::ForgetEvents()
{
    std::lock_guard guard(m_lock);
    m_files.clear();
}

bool CFinishedFiles::IsFinished(const std::string& name, uint64_t size, int64_t modified, Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    File& file = m_files[name];
    if (file.state == State::Finished)
        return true;
    if (file.state == State::Writing)
        return false;
    // The first look, or one that differs from the last, starts the wait anew. With a settle of
    // 2000 ms, a file first seen at 0 and unchanged is still refused at 1500 and accepted at 2100;
    // had it grown at 1500, it would be refused until 3500.
    if (!file.seen || file.size != size || file.modified != modified) {
        file.seen = true;
        file.size = size;
        file.modified = modified;
        file.since = now;
        return false;
    }
    return now - file.since >= m_settle;
}

void CFinishedFiles::Forget(const std::string& name)
{
    std::lock_guard guard(m_lock);
    m_files.erase(name);
}

bool CFinishedFiles::HasSettling()
{
    std::lock_guard guard(m_lock);
    // Files being written are left out: their close sends an event, which wakes the monitor
    // without a shorter wait.
    return std::any_of(m_files.begin(), m_files.end(),
                       [](const auto& entry) { return entry.second.state == State::Quiet && entry.second.seen; });
}

CFolderMonitor::CFolderMonitor(std::string directory, std::shared_ptr<CFinishedFiles> files,
                               std::function<void()> scan, int priority, FolderMonitorTimes times)
    : m_directory(std::move(directory)), m_files(std::move(files)), m_scan(std::move(scan)), m_priority(priority),
      m_times(times)
{
}

CFolderMonitor::~CFolderMonitor()
{
    // The thread polls the stop descriptor, so it must have ended before that is closed.
    Stop();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

bool CFolderMonitor::Start()
{
    if (m_thread.joinable())
        return true;
    // Made once and kept for later starts. It is non-blocking so that the draining read in Stop
    // cannot hang.
    if (m_stopFd < 0)
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        return false;
    try {
        m_thread.start([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CFolderMonitor::Stop()
{
    if (!m_thread.joinable())
        return true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    const auto wait = static_cast<uint32_t>(m_times.stopWait.count());
    const bool inTime = platform::wait_for_single_object(m_thread, wait) == platform::WAIT_OBJECT_0;
    if (!inTime)
        platform::debug_output("Folder monitor of " + m_directory + " did not stop in time; still waiting\n");
    // The thread uses this object's members, so the join has no time limit; the stop wait above
    // only decides the message and the answer.
    m_thread.join();
    uint64_t value = 0;
    // Run only polls the counter and never reads it. Left at one, it would end the next started
    // thread at its first poll.
    [[maybe_unused]] const ssize_t drained = ::read(m_stopFd, &value, sizeof value);
    return inTime;
}

bool CFolderMonitor::AddWatch(int inotifyFd)
{
    m_watch = ::inotify_add_watch(inotifyFd, m_directory.c_str(), kWatchMask);
    // A new watch has not seen what happened before it: every file is judged afresh.
    m_files->ForgetEvents();
    return m_watch >= 0;
}

bool CFolderMonitor::ReadEvents(int inotifyFd, bool& lostEvents)
{
    // The records are read in place, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[16 * 1024];
    bool watched = true;
    for (;;) {
        const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Moved on before any of the skips below, which would otherwise loop on the same
            // record. The length counts the name's padding too: 16 bytes of record and a name
            // padded to 16 put the next one 32 further.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                lostEvents = true;
                continue;
            }
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Removing an old watch sends a late IN_IGNORED with the old number, which must
                // not count as the loss of the new watch.
                if (event->wd == m_watch)
                    watched = false;
                continue;
            }
            if (event->wd != m_watch || event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            m_files->OnEvent(event->name, event->mask);
        }
    }
    return watched;
}

void CFolderMonitor::Scan()
{
    ++m_scans;
    if (m_scan)
        m_scan();
}

void CFolderMonitor::Run()
{
    // Every way out of this method from here on has to pair this with co_uninitialize.
    platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
    platform::set_current_thread_priority(m_priority);
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        m_exitCode = errno;
        platform::co_uninitialize();
        return;
    }
    // The watch comes before the first scan, so that no file slips between the two.
    if (!AddWatch(inotifyFd)) {
        m_exitCode = errno;
        ::close(inotifyFd);
        platform::co_uninitialize();
        return;
    }
    Scan();
    bool watched = true;
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        std::chrono::milliseconds timeout = m_times.rescan;
        // With the default times the wait drops from 10000 to 2000 ms while a file settles or the
        // folder has no watch.
        if (m_files->HasSettling() || !watched)
            timeout = std::min(timeout, m_files->GetSettle());
        const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[0].revents & POLLIN))
            break;
        if (fds[1].revents & POLLIN) {
            bool lostEvents = false;
            // ReadEvents stands first so that the queue is drained even when the watch is already
            // lost.
            watched = ReadEvents(inotifyFd, lostEvents) && watched;
            if (lostEvents) {
                ++m_lostEvents;
                m_files->ForgetEvents();
            }
        }
        if (!watched) {
            // The folder went away (and may be made again): a new watch once it is there.
            ++m_lostEvents;
            // A watch follows a renamed folder to its new place, so the old one is removed before
            // the path is watched again.
            if (m_watch >= 0)
                ::inotify_rm_watch(inotifyFd, m_watch);
            watched = AddWatch(inotifyFd);
        }
        Scan();
    }
    ::close(inotifyFd);
    platform::co_uninitialize();
}

}  // namespace vq::shell
