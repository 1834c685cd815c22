/*
 * Sends the recorder's download file record by record from a worker thread, so the caller's own
 * steps can go on while the card is busy. Start launches Run, which reads and parses the file and
 * passes the lines to Send; Send pauses or issues engine commands and polls the card while it is
 * busy. Stop clears run_ and Abort sets userAbort_, and the worker notices either flag between
 * lines and inside its waits. The flags, the result and the failure text share mutex_, and
 * changed_ wakes both the worker and those waiting for its end.
 */
#include "plugins/devices/quillon/quillon_download.h"

#include <fstream>
#include <sstream>

#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_init.h"

namespace vq::quillon {

using namespace vq::plugin;

namespace {

constexpr auto BUSY_POLL = std::chrono::milliseconds(5);

}  // namespace

Downloader::~Downloader()
{
    {
        std::lock_guard lock(mutex_);
        run_ = false;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void Downloader::Start(const std::filesystem::path& file, bool fromMenu, DownloadProgress* progress)
{
    std::lock_guard lock(mutex_);
    // ended_, not thread_, tells whether a download runs, since a finished thread stays joinable
    // until someone joins it.
    if (!ended_)
        return;
    // The worker takes mutex_ for the last time when it sets ended_, so joining the old thread
    // with the lock held cannot deadlock.
    if (thread_.joinable())
        thread_.join();
    ended_ = false;
    run_ = true;
    userAbort_ = false;
    result_ = DownloadResult::None;
    failure_.clear();
    thread_ = std::thread(&Downloader::Run, this, file, fromMenu, progress);
}

void Downloader::Stop()
{
    std::unique_lock lock(mutex_);
    run_ = false;
    changed_.notify_all();
    if (!thread_.joinable()) {
        DebugPrint(0, "quillon 630 download thread died an obedient death\r\n");
        return;
    }
    // The worker needs mutex_ to finish, so the thread is moved out and the lock released before
    // the join.
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
}

void Downloader::Abort()
{
    std::lock_guard lock(mutex_);
    userAbort_ = true;
    changed_.notify_all();
}

bool Downloader::Running() const
{
    std::lock_guard lock(mutex_);
    return !ended_;
}

DownloadResult Downloader::Result() const
{
    std::lock_guard lock(mutex_);
    return result_;
}

bool Downloader::WaitEnded(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
}

bool Downloader::Pause(std::chrono::milliseconds ms)
{
    std::unique_lock lock(mutex_);
    // wait_for answers true when a flag is set, so the negation gives true for a pause that ran
    // its full time.
    return !changed_.wait_for(lock, ms, [&] { return !run_ || userAbort_; });
}

uint8_t Downloader::PollWhileBusy(uint8_t status)
{
    // The loop leaves with CARD_BUSY just when Pause was cut short, which is how Send tells a stop
    // from a card error.
    while (status == CARD_BUSY && Pause(BUSY_POLL))
        status = PollStatus();
    return status;
}

DownloadResult Downloader::Send(const std::vector<DownloadLine>& lines, DownloadProgress* progress)
{
    if (progress)
        progress->Opened(lines.size());
    DownloadResult result = DownloadResult::Completed;
    for (const DownloadLine& line : lines) {
        {
            std::lock_guard lock(mutex_);
            // The user's abort is tested before run_, so a download both aborted and stopped
            // counts as Aborted.
            if (userAbort_) {
                result = DownloadResult::Aborted;
                break;
            }
            if (!run_) {
                result = DownloadResult::Failed;
                break;
            }
        }
        if (line.record.empty()) {
            DebugPrint(4, "%d second delay\r\n", line.pauseSeconds);
            if (!Pause(std::chrono::seconds(line.pauseSeconds)))
                continue;  // the flags say why at the next line
        } else {
            const std::vector<uint8_t> command = DownloadRecordCommand(line.record);
            const uint8_t status = PollWhileBusy(SendEngineCommand(command.data()));
            if (status == CARD_RESPONSE_WAITING) {
                ReadCardResponse();
            } else if (status != CARD_DONE) {
                if (status == CARD_BUSY)
                    continue;  // stopped while the recorder was busy
                DebugPrint(4, "DoMenuOption: quillon 630 Download failed - NXRet = %d\r\n",
                           static_cast<int>(GetDeviceError()));
                result = DownloadResult::Failed;
                break;
            }
        }
        if (progress)
            progress->Stepped();
    }
    // After a stop during the last line there is no further line to test the flags, so they are
    // read once more before Completed stands.
    if (result == DownloadResult::Completed) {
        std::lock_guard lock(mutex_);
        if (userAbort_)
            result = DownloadResult::Aborted;
        else if (!run_)
            result = DownloadResult::Failed;
    }
    if (progress)
        progress->Closed();
    return result;
}

void Downloader::Run(std::filesystem::path file, bool fromMenu, DownloadProgress* progress)
{
    DownloadResult result = DownloadResult::Failed;
    if (!fromMenu) {
        const uint8_t status = PollWhileBusy(SendEngineCommand(BACKEND_STATUS_COMMAND));
        if (status == CARD_RESPONSE_WAITING) {
            ReadCardResponse();
            const CardResponse& r = LastCardResponse();
            // Zeroed so that a reply shorter than eight bytes prints 00 for the rest.
            uint8_t b[8] = {};
            for (size_t i = 0; i < 8 && i < r.count; ++i)
                b[i] = r.data[i];
            DebugPrint(3, "630 B-end Stat 0x %02x %02x %02x %02x %02x %02x %02x %02x\r\n", b[0], b[1], b[2], b[3],
                       b[4], b[5], b[6], b[7]);
        }
    }
    DebugPrint(4, "szDldPath=%s\r\n", file.c_str());
    std::ifstream in(file, std::ios::binary);
    std::vector<DownloadLine> lines;
    std::string error;
    std::string failure;
    if (!in) {
        failure = "Can't find \"" + file.string() + "\"";
        DebugPrint(0, "%s\nMake sure it's installed in the plug-in folder\r\n", failure.c_str());
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        // The whole file is parsed before anything is sent, so a bad line near its end cannot
        // leave the recorder with half a download.
        if (!ParseDownloadFile(text.str(), &lines, &error)) {
            failure = std::string(DOWNLOAD_FILE_NAME) + " refused, " + error;
            DebugPrint(0, "DoMenuOption: %s refused, %s; nothing sent\r\n", DOWNLOAD_FILE_NAME, error.c_str());
        } else {
            result = Send(lines, progress);
        }
    }
    if (result == DownloadResult::Aborted)
        DebugPrint(0, "DoMenuOption: quillon 630 download aborted\r\n");
    else if (result == DownloadResult::Completed)
        DebugPrint(4, "DoMenuOption: Finished 630 Download\r\n");
    else
        DebugPrint(4, "DoMenuOption: quillon 630 download stopped\r\n");
    // Result, failure text and ended_ change under one lock, so whoever sees Running() answer
    // false also reads the final result. The text stays empty when a record fails on the card,
    // since Send gives no reason.
    std::lock_guard lock(mutex_);
    result_ = result;
    failure_ = result == DownloadResult::Failed ? failure : "";
    ended_ = true;
    changed_.notify_all();
}

std::string Downloader::FailureText() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::filesystem::path DownloadFilePath()
{
    return PluginFolder() / DOWNLOAD_FILE_NAME;
}

}  // namespace vq::quillon
