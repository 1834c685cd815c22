#include "platform/event_log.h"

#include <cerrno>
#include <dlfcn.h>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform {

namespace {

constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
// An entry longer than this is cut: the event log's own limit on one entry's strings.
constexpr size_t kMaxEntry = 32768;
constexpr int kFacilityUser = 1;

struct Registry {
    std::mutex lock;
    std::map<std::string, const EventMessageTable*, std::less<>> tables;
    std::filesystem::path socket = "/dev/log";
};

Registry& registry()
{
    static Registry r;
    return r;
}

const EventMessageTable* table_of(std::string_view source)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    auto it = r.tables.find(source);
    return it == r.tables.end() ? nullptr : it->second;
}

const char* type_name(uint16_t type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return "Success";
    }
}

int syslog_severity(uint16_t type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return 3;  // LOG_ERR
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return 4;  // LOG_WARNING
    case EVENTLOG_AUDIT_SUCCESS: return 5;  // LOG_NOTICE
    default: return 6;  // LOG_INFO
    }
}

// A message table text ends with its own line break; the entry is one line.
std::string without_line_end(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Syslog tags are one word.
std::string syslog_tag(std::string_view source)
{
    std::string tag(source);
    for (char& c : tag)
        if (c == ' ' || c == ':' || c == '[' || c == ']')
            c = '_';
    return tag.empty() ? std::string("-") : tag;
}

// The table a message module exports; modules stay loaded, as their tables are used for good.
const EventMessageTable* module_table(const std::string& path)
{
    static std::mutex lock;
    static std::map<std::string, const EventMessageTable*> loaded;
    std::lock_guard guard(lock);
    if (auto it = loaded.find(path); it != loaded.end())
        return it->second;
    const EventMessageTable* table = nullptr;
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (void* symbol = ::dlsym(module, EVENT_MESSAGE_TABLE_SYMBOL))
            table = reinterpret_cast<EventMessageTableFunction>(symbol)();
    }
    loaded.emplace(path, table);
    return table;
}

const EventMessageTable* registered_table(RegKey key, const char* value)
{
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    if (reg_query_value(key, value, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return nullptr;
    std::string path(data.begin(), data.end());
    if (const size_t nul = path.find('\0'); nul != std::string::npos)
        path.resize(nul);
    return path.empty() ? nullptr : module_table(path);
}

}  // namespace

void register_event_message_table(std::string_view source, const EventMessageTable* table)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    if (table)
        r.tables.insert_or_assign(std::string(source), table);
    else if (auto it = r.tables.find(source); it != r.tables.end())
        r.tables.erase(it);
}

bool render_event_message(const EventMessageTable& table, uint32_t id, std::span<const char* const> strings,
                          std::string* text)
{
    const EventMessage* message = nullptr;
    for (const EventMessage& m : table.messages)
        if (m.id == id) {
            message = &m;
            break;
        }
    if (!message)
        return false;
    std::string out;
    const std::string_view format = message->text;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size() || format[i + 1] < '1' || format[i + 1] > '9') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        unsigned n = 0;
        while (j < format.size() && j < i + 3 && format[j] >= '0' && format[j] <= '9')
            n = n * 10 + static_cast<unsigned>(format[j++] - '0');
        if (n >= 1 && n <= strings.size()) {
            out += strings[n - 1] ? strings[n - 1] : "";
        } else {
            out.append(format.substr(i, j - i));
        }
        i = j - 1;
    }
    *text = without_line_end(std::move(out));
    return true;
}

void set_event_log_socket(const std::filesystem::path& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.socket = path;
}

std::filesystem::path event_log_socket()
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.socket;
}

std::unique_ptr<EventSource> EventSource::register_source(std::string_view server, std::string_view source,
                                                          uint32_t* error)
{
    if (!server.empty()) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string_view name = server;
        while (name.starts_with('\\'))
            name.remove_prefix(1);
        if (name != host && name != "localhost" && name != ".") {
            if (error)
                *error = RPC_S_SERVER_UNAVAILABLE;
            return nullptr;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = win32_error_from_errno(errno);
        return nullptr;
    }
    std::unique_ptr<EventSource> result(new EventSource(std::string(source)));
    result->fd_ = fd;
    if (error)
        *error = ERROR_SUCCESS;
    return result;
}

EventSource::EventSource(std::string source) : source_(std::move(source)) {}

EventSource::~EventSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void EventSource::load_message_files() const
{
    if (filesLoaded_)
        return;
    filesLoaded_ = true;
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, std::string(EVENT_SOURCES_KEY) + "\\" + source_, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    messageFile_ = registered_table(key, "EventMessageFile");
    categoryFile_ = registered_table(key, "CategoryMessageFile");
    reg_close_key(key);
}

std::string EventSource::format_entry(uint16_t type, uint16_t category, uint32_t event_id,
                                      std::span<const char* const> strings, std::span<const uint8_t> raw) const
{
    char head[96];
    std::snprintf(head, sizeof head, "%s, event 0x%08X, category %u", type_name(type), event_id, category);
    std::string line = head;
    const EventMessageTable* table = table_of(source_);
    const EventMessageTable* categories = table;
    if (!table) {
        load_message_files();
        table = messageFile_;
        categories = categoryFile_;
    }
    std::string text;
    if (categories && category != 0 && render_event_message(*categories, category, {}, &text))
        line += " (" + text + ")";
    line += ": ";
    if (table && render_event_message(*table, event_id, strings, &text)) {
        line += text;
    } else {
        // As the event viewer shows an entry whose message file is missing.
        line += "The description for this event cannot be found.";
        for (size_t i = 0; i < strings.size(); ++i) {
            line += i == 0 ? " Strings: " : ", ";
            line += strings[i] ? strings[i] : "";
        }
    }
    if (!raw.empty()) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        line += " Data: ";
        for (uint8_t b : raw) {
            line += kHex[b >> 4];
            line += kHex[b & 15];
        }
    }
    if (line.size() > kMaxEntry)
        line.resize(kMaxEntry);
    return line;
}

bool EventSource::report(uint16_t type, uint16_t category, uint32_t event_id, const void* /*user*/,
                         std::span<const char* const> strings, std::span<const uint8_t> raw, uint32_t* error)
{
    const std::string body = format_entry(type, category, event_id, strings, raw);
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    char head[64];
    std::snprintf(head, sizeof head, "<%d>%s ", kFacilityUser * 8 + syslog_severity(type), stamp);
    std::string datagram = head;
    datagram += syslog_tag(source_);
    datagram += '[';
    datagram += std::to_string(::getpid());
    datagram += "]: ";
    datagram += body;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = event_log_socket().string();
    if (path.size() >= sizeof address.sun_path) {
        if (error)
            *error = ERROR_BAD_PATHNAME;
        return false;
    }
    path.copy(address.sun_path, path.size());
    const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        if (error)
            *error = win32_error_from_errno(errno);
        return false;
    }
    if (error)
        *error = ERROR_SUCCESS;
    return true;
}

}  // namespace vq::platform
