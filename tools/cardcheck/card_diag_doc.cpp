/*
 * Keeps a log as a list of entries by channel and copies its finished lines to a file. The Log
 * methods pick a channel and hand over to AddLogText, which joins the text to that channel's
 * unfinished line and cuts it at line ends. Finished lines go through add_entry to the file and
 * the list, while the remainder waits in the list as a partial entry. With the file closed or not
 * opened, logging goes on in memory alone.
 */
#include "tools/cardcheck/card_diag_doc.h"

#include "devaccess/cardport/usb_transport.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace vq::cardcheck {

namespace {

constexpr const char* BLANKS = " \t";

std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

}  // namespace

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // The measuring pass uses up its argument list, so the second pass needs one of its own.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

uint32_t channel_colour(int channel)
{
    if (channel == LOG_ERROR)
        return 0x0000FF;
    if (channel == LOG_WARNING)
        return 0x00A5FF;
    // The sign is dropped, so channel -3 has the colour of 3; the two special channels are tested
    // above, before that happens.
    switch (channel < 0 ? -channel : channel) {
    case 1: return 0xFF0000;
    case 2: return 0xFF0080;
    case 3: return 0xFF8000;
    case 4: return 0x00FF00;
    case 5: return 0xFFFFFF;
    default: return 0x000000;
    }
}

// The text is printed by length because a string_view need not end in a zero. Process 1234 appears
// as 0x04d2.
std::string log_file_line(int hours, int minutes, int seconds, int millis, unsigned process, unsigned thread,
                          std::string_view text, std::string_view source, int line)
{
    return "[!**!]" +
           format("%02d:%02d:%02d.%03d 0x%04x(0x%04x) 0 %.*s", hours, minutes, seconds, millis, process, thread,
                  static_cast<int>(text.size()), text.data()) +
           "[!&&!] " + std::string(source) + "(" + std::to_string(line) + ")\r\n";
}

CCardDiagDoc::CCardDiagDoc(const std::filesystem::path& folder, std::function<void(const std::string&)> box)
    : message_box(std::move(box)), file_path_(folder / LOG_FILE_NAME)
{
    // This mode empties the log left by an earlier run, whereas reopen_log_file appends.
    file_ = std::fopen(file_path_.c_str(), "w+b");
    if (!file_ && message_box)
        message_box(format("Failed to open log file: %s", std::strerror(errno)));
}

CCardDiagDoc::~CCardDiagDoc()
{
    cardport::Dv_Uninitialize();
    close_log_file();
}

void CCardDiagDoc::close_log_file()
{
    if (file_ && std::fclose(file_) != 0 && message_box)
        message_box(format("Failed to close log file: %s", std::strerror(errno)));
    // Cleared even when closing failed, since the stream may not be used after fclose; the null
    // also lets reopen_log_file work.
    file_ = nullptr;
}

void CCardDiagDoc::reopen_log_file()
{
    if (file_)
        return;
    file_ = std::fopen(file_path_.c_str(), "a+b");
    if (!file_ && message_box)
        message_box(format("Failed to open log file: %s", std::strerror(errno)));
}

void CCardDiagDoc::LogLine(std::string_view text)
{
    AddLogText(session_channel ? session_channel() : 0, text, LOG_SOURCE, 121);
}

void CCardDiagDoc::LogConsoleText(std::string_view text)
{
    AddLogText(session_channel ? session_channel() : 0, text, LOG_SOURCE, 121, true);
}

void CCardDiagDoc::LogText(const std::string& text)
{
    AddLogText(session_channel ? session_channel() : 0, text, LOG_SOURCE, 120);
}

void CCardDiagDoc::LogOnChannel(int channel, std::string_view text)
{
    AddLogText(channel, text, LOG_SOURCE, 119);
}

void CCardDiagDoc::add_entry(int channel, std::string text, std::string_view source, int line)
{
    LogEntry entry{channel, std::move(text), std::string(source), source.empty() ? 0 : line, 0};
    if (file_) {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const time_t t = system_clock::to_time_t(now);
        std::tm utc{};
        gmtime_r(&t, &utc);
        const int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
        const std::string row =
            log_file_line(utc.tm_hour, utc.tm_min, utc.tm_sec, millis, static_cast<unsigned>(::getpid()),
                          static_cast<unsigned>(::syscall(SYS_gettid)), entry.text, entry.source, entry.line);
        std::fwrite(row.data(), 1, row.size(), file_);
        // Flushing each row hands it to the system, so it outlives a crash of the program.
        std::fflush(file_);
    }
    entries_.push_back(std::move(entry));
}

// "abc" followed by "def\r\ngh" gives the finished entry "abcdef" and the partial "gh". Console
// text and other text on the same channel have separate partials, so they do not run together.
void CCardDiagDoc::AddLogText(int channel, std::string_view text, std::string_view source, int line, bool console)
{
    std::string whole;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->channel == channel && it->partial && it->console == console) {
            whole = it->text;
            // base() of a reverse iterator points one element further on, hence the std::next.
            // Erasing spoils the iterators, so the loop must end here.
            entries_.erase(std::next(it).base());
            break;
        }
    }
    whole.append(text);
    size_t start = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '\r' && whole[i] != '\n')
            continue;
        const std::string_view piece = trim(std::string_view(whole).substr(start, i - start));
        if (!piece.empty())
            add_entry(channel, std::string(piece), source, line);
        // Takes "\r\n" as one line end. If a call ends between the two, the lone "\n" later yields
        // an empty piece, which is dropped.
        if (whole[i] == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    const std::string_view rest = trim(std::string_view(whole).substr(start));
    // A partial stays out of the file until its line end arrives.
    if (!rest.empty())
        entries_.push_back(LogEntry{channel, std::string(rest), {}, 0, 1, console});
    if (update_views)
        update_views(UPDATE_HINT_LOG);
}

// Drops the channel's newest partial, whether or not it came from a console.
void CCardDiagDoc::remove_partial(int channel)
{
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->channel == channel && it->partial) {
            entries_.erase(std::next(it).base());
            return;
        }
    }
}

void CCardDiagDoc::clear()
{
    // Empties the list alone; rows already in the log file stay.
    entries_.clear();
    if (update_views)
        update_views(0);
}

bool CCardDiagDoc::save(const std::filesystem::path& path, std::string* error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const LogEntry& e : entries_)
        out << e.text << "\r\n";
    // A write error may show only when the buffer is flushed, so this comes before the test.
    out.flush();
    if (!out) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vq::cardcheck
