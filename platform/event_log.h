// The system's event log (RegisterEventSource / ReportEvent) over syslog. An entry's text is
// rendered from the message table registered for its source in this process, else from the
// message module its registration names (EVENT_SOURCES_KEY), with the insertion strings
// put in as data; its type, category and identifier are kept in the line so the log can be
// searched by them. Without a message table the identifier and the strings still go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vq::platform {

// Event types, as the event log numbers them.
inline constexpr uint16_t EVENTLOG_SUCCESS = 0;
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 4;
inline constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 8;
inline constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 16;

// One message of a message table: its identifier and its text with %1, %2 ... inserts.
struct EventMessage {
    uint32_t id;
    const char* text;
};

// The message file of an event source: its messages and its category names, which are
// themselves messages (category n has the identifier n).
struct EventMessageTable {
    std::span<const EventMessage> messages;
};

// Where event sources are registered: HKLM\<this>\<source>, values "EventMessageFile" and
// "CategoryMessageFile" naming a message module, a shared library that exports
// EVENT_MESSAGE_TABLE_SYMBOL (C linkage, a function returning `const EventMessageTable*`).
inline constexpr const char* EVENT_SOURCES_KEY = "system\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr const char* EVENT_MESSAGE_TABLE_SYMBOL = "vq_event_message_table";
using EventMessageTableFunction = const EventMessageTable* (*)();

// Makes `table` the message file of `source` for this process (a later call replaces it;
// null removes it). The table must outlive every entry written under the source.
void register_event_message_table(std::string_view source, const EventMessageTable* table);

// The text of `id` in a table with %1 .. %99 replaced by the strings (an insert without a
// string stays as it stands); the strings are data, never read as formats. Nothing when
// the table has no such message.
bool render_event_message(const EventMessageTable& table, uint32_t id, std::span<const char* const> strings,
                          std::string* text);

// The syslog socket entries are sent to: "/dev/log" unless replaced (tests).
void set_event_log_socket(const std::filesystem::path& path);
std::filesystem::path event_log_socket();

// A registered event source (the handle of RegisterEventSource).
class EventSource {
public:
    // An empty server (or this computer's name) is this computer; another computer's log
    // is not reachable here: null with RPC_S_SERVER_UNAVAILABLE (1722) as *error.
    static std::unique_ptr<EventSource> register_source(std::string_view server, std::string_view source,
                                                        uint32_t* error = nullptr);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // ReportEvent: one entry. `user` is accepted and not shown (no account ids here).
    // `raw` is added in hexadecimal. False with *error when the entry could not be sent.
    bool report(uint16_t type, uint16_t category, uint32_t event_id, const void* user,
                std::span<const char* const> strings, std::span<const uint8_t> raw, uint32_t* error = nullptr);

    const std::string& source() const { return source_; }

private:
    explicit EventSource(std::string source);
    // The entry as it goes out after the syslog header.
    std::string format_entry(uint16_t type, uint16_t category, uint32_t event_id,
                             std::span<const char* const> strings, std::span<const uint8_t> raw) const;

    // The tables of the source's registered message modules, looked up on first use.
    void load_message_files() const;

    std::string source_;
    int fd_ = -1;
    mutable bool filesLoaded_ = false;
    mutable const EventMessageTable* messageFile_ = nullptr;
    mutable const EventMessageTable* categoryFile_ = nullptr;
};

}  // namespace vq::platform
