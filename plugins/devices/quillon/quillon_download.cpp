#include "plugins/devices/quillon/quillon_download.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/ascii.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_init.h"

namespace vq::quillon {

using namespace vq::plugin;

namespace {

constexpr std::string_view WAIT_PREFIX = "WAIT:";
constexpr uint8_t BACKEND_STATUS[] = {10, 2, 4, 0, 16};
constexpr auto BUSY_POLL = std::chrono::milliseconds(5);

std::string LineError(size_t number, const std::string& why)
{
    return "line " + std::to_string(number) + ": " + why;
}

bool ParseLine(std::string_view line, DownloadLine* out, bool* endOfFile, std::string* why)
{
    if (line.starts_with(WAIT_PREFIX)) {
        std::string_view digits = line.substr(WAIT_PREFIX.size());
        while (!digits.empty() && digits.front() == ' ')
            digits.remove_prefix(1);
        int32_t seconds = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
            *why = "a pause needs a number of seconds";
            return false;
        }
        *endOfFile = seconds < 0;
        out->pauseSeconds = seconds < 2 ? 2 : seconds;
        return true;
    }
    if (line.size() % 2 != 0) {
        *why = "a record has an odd number of hex digits";
        return false;
    }
    if (line.size() / 2 > MAX_RECORD_BYTES) {
        *why = "a record has more than " + std::to_string(MAX_RECORD_BYTES) + " bytes";
        return false;
    }
    out->record.resize(line.size() / 2);
    for (size_t i = 0; i < line.size(); i += 2) {
        const int high = platform::hex_digit_value(line[i]);
        const int low = platform::hex_digit_value(line[i + 1]);
        if (high < 0 || low < 0) {
            *why = "a record has a character that is no hex digit";
            return false;
        }
        out->record[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

bool ParseDownloadFile(std::string_view text, std::vector<DownloadLine>* lines, std::string* error)
{
    std::vector<DownloadLine> out;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // CR LF ends one line, not two.
        if (end != std::string_view::npos && line.data()[end] == '\r' && !text.empty() && text.front() == '\n')
            text.remove_prefix(1);
        ++number;
        if (line.empty())
            continue;
        DownloadLine parsed;
        bool endOfFile = false;
        std::string why;
        if (!ParseLine(line, &parsed, &endOfFile, &why)) {
            *error = LineError(number, why);
            return false;
        }
        if (endOfFile)
            break;
        out.push_back(std::move(parsed));
    }
    *lines = std::move(out);
    return true;
}

std::vector<uint8_t> DownloadRecordCommand(std::span<const uint8_t> record)
{
    std::vector<uint8_t> command = {10, static_cast<uint8_t>(record.size()), 4};
    command.insert(command.end(), record.begin(), record.end());
    return command;
}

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
    if (!ended_)
        return;
    if (thread_.joinable())
        thread_.join();
    ended_ = false;
    run_ = true;
    userAbort_ = false;
    result_ = DownloadResult::None;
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
    return !changed_.wait_for(lock, ms, [&] { return !run_ || userAbort_; });
}

uint8_t Downloader::PollWhileBusy(uint8_t status)
{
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
        const uint8_t status = PollWhileBusy(SendEngineCommand(BACKEND_STATUS));
        if (status == CARD_RESPONSE_WAITING) {
            ReadCardResponse();
            const CardResponse& r = LastCardResponse();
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
    if (!in) {
        DebugPrint(1, "Can't find \"%s\"\nMake sure it's installed next to the plug-in\r\n", DOWNLOAD_FILE_NAME);
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        if (!ParseDownloadFile(text.str(), &lines, &error))
            DebugPrint(0, "DoMenuOption: %s refused, %s; nothing sent\r\n", DOWNLOAD_FILE_NAME, error.c_str());
        else
            result = Send(lines, progress);
    }
    if (result == DownloadResult::Aborted)
        DebugPrint(0, "DoMenuOption: quillon 630 download aborted\r\n");
    else if (result == DownloadResult::Completed)
        DebugPrint(4, "DoMenuOption: Finished 630 Download\r\n");
    else
        DebugPrint(4, "DoMenuOption: quillon 630 download stopped\r\n");
    std::lock_guard lock(mutex_);
    result_ = result;
    ended_ = true;
    changed_.notify_all();
}

Downloader& Download()
{
    static Downloader downloader;
    return downloader;
}

std::filesystem::path DownloadFilePath()
{
    return PluginFile().parent_path() / DOWNLOAD_FILE_NAME;
}

}  // namespace vq::quillon
