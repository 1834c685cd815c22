// CCardDiagDoc: cardcheck's document. Its colour-coded log (channels -99 error, -98
// warning, 0 plain, 1..4 PCI console on card 0..3, -1..-4 USB console on interface 0..3),
// each complete line also written to "NX5DebugOut.log" with its time, process and thread;
// the settings block; what the start-up report found.
#pragma once

#include "tools/cardcheck/card_settings.h"
#include "tools/cardcheck/report_state.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::cardcheck {

enum LogChannel : int { LOG_ERROR = -99, LOG_WARNING = -98, LOG_PLAIN = 0 };

// The channel's colour as a COLORREF (0x00BBGGRR).
uint32_t channel_colour(int channel);

struct LogEntry {
    int channel = 0;
    std::string text;     // one line, without its line break
    std::string source;   // may be empty
    int line = 0;         // 0 without a source
    int partial = 0;      // 1: the line waits for its end
    bool console = false; // the card's console's own text, which the tool's lines never join
};

inline constexpr const char* LOG_FILE_NAME = "NX5DebugOut.log";
inline constexpr const char* LOG_SOURCE = "nx5didoc";
inline constexpr int UPDATE_HINT_LOG = 69;

// printf into a string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// One log file line: "[!**!]" + stamp + "[!&&!]" + " " + source + "(" + line + ")" + CR LF.
std::string log_file_line(int hours, int minutes, int seconds, int millis, unsigned process, unsigned thread,
                          std::string_view text, std::string_view source, int line);

class CCardDiagDoc {
public:
    // Creates the log file empty in `folder`; when it cannot, `message_box` is told
    // "Failed to open log file: %s" and the log goes on without it.
    explicit CCardDiagDoc(const std::filesystem::path& folder = ".",
                          std::function<void(const std::string&)> message_box = {});
    ~CCardDiagDoc();
    CCardDiagDoc(const CCardDiagDoc&) = delete;
    CCardDiagDoc& operator=(const CCardDiagDoc&) = delete;

    void LogLine(std::string_view text);
    void LogText(const std::string& text);
    void LogOnChannel(int channel, std::string_view text);
    void AddLogText(int channel, std::string_view text, std::string_view source, int line, bool console = false);
    // Text the open console sent: a line it leaves open (its prompt) is continued only by
    // the console, never by the tool's own lines.
    void LogConsoleText(std::string_view text);

    const std::deque<LogEntry>& entries() const { return entries_; }
    int count() const { return static_cast<int>(entries_.size()); }
    // Takes away the newest partial entry of a channel (the typed line's echo).
    void remove_partial(int channel);
    // "Clear Debug Window": every entry goes.
    void clear();
    // Save: every entry's text followed by "\r\n". False with the system's reason.
    bool save(const std::filesystem::path& path, std::string* error) const;
    bool log_file_open() const { return file_ != nullptr; }
    const std::filesystem::path& log_file_path() const { return file_path_; }
    // Around the support archive: the log file closed, then reopened for appending.
    void close_log_file();
    void reopen_log_file();

    // The active view's session channel (0 without a view).
    std::function<int()> session_channel;
    // Told after every change of the log (update hint 69).
    std::function<void(int hint)> update_views;
    std::function<void(const std::string&)> message_box;

    CardSettings settings;
    ReportState report;
    int usb_count = 0;  // USB interfaces labelled in the menu

private:
    void add_entry(int channel, std::string text, std::string_view source, int line);
    std::deque<LogEntry> entries_;
    std::filesystem::path file_path_;
    FILE* file_ = nullptr;
};

}  // namespace vq::cardcheck
