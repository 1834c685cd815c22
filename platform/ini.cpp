#include "platform/ini.h"

#include "platform/debug_output.h"
#include "platform/folder_flush.h"
#include "platform/named_mutex.h"
#include "platform/staged_file.h"
#include "platform/sync.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::platform {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A line, name or value without the blanks around it (and a line end's carriage return).
std::string_view trim_entry(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The whole file; nothing when it cannot be read, with errno in *error.
std::optional<std::string> read_file(const std::filesystem::path& path, int* error = nullptr)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Writes the whole text to a temporary file beside the target and renames it over the
// target, so that a reader sees the old file or the new one, never a part. On failure the
// target is as it was, no temporary file is left and errno says why.
bool replace_file(const std::filesystem::path& file, const std::string& text)
{
    std::error_code ec;
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, ec)) {
        target = std::filesystem::canonical(file, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A file made read-only stays as it is, though its folder would let it be replaced.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::string leaf(1, '.');
    leaf.append(target.filename().string()).append(".XXXXXX");
    std::string temp = (dir / leaf).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~process_umask());
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok && exists && st.st_uid != 0 && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        debug_printf("ini %s: the owner could not be kept\n", target.c_str());
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = code;
        return false;
    }
    flush_folder(dir.string());
    return true;
}

// Serialises the writers of one file: a lock in this process, and a named mutex derived
// from the file's path for other processes.
class WriterLock {
public:
    explicit WriterLock(const std::filesystem::path& file) : guard_(process_lock())
    {
        std::error_code ec;
        std::string key = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec).string();
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : key)
            hash = (hash ^ c) * 1099511628211ull;
        char name[32];
        std::snprintf(name, sizeof name, "ini-%016llx", static_cast<unsigned long long>(hash));
        uint32_t error = ERROR_SUCCESS;
        mutex_ = NamedMutex::create(name, false, &error);
        if (!mutex_)
            debug_printf("ini %s: writing without the writers' lock (error %u)\n", file.c_str(), error);
        else if (uint32_t r = mutex_->wait(INFINITE); r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
            mutex_.reset();
    }
    ~WriterLock()
    {
        if (mutex_)
            mutex_->release();
    }

private:
    static std::mutex& process_lock()
    {
        static std::mutex lock;
        return lock;
    }
    std::lock_guard<std::mutex> guard_;
    std::unique_ptr<NamedMutex> mutex_;
};

std::string strip_quotes(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::string> lookup(const char* section, const char* key, const std::filesystem::path& file)
{
    auto text = read_file(file);
    if (!text)
        return std::nullopt;
    auto value = IniDocument::parse(*text).value(section, key);
    if (!value)
        return std::nullopt;
    return strip_quotes(*value);
}

uint32_t copy_string(std::string_view s, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = std::min<size_t>(s.size(), size - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

uint32_t copy_list(const std::vector<std::string>& items, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    std::string all;
    for (const auto& item : items) {
        all += item;
        all += '\0';
    }
    if (all.size() + 1 <= size) {
        std::memcpy(buffer, all.data(), all.size());
        buffer[all.size()] = '\0';
        if (all.empty())
            buffer[1] = '\0';
        return static_cast<uint32_t>(all.size());
    }
    std::memcpy(buffer, all.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

}  // namespace

IniDocument::Line IniDocument::classify(std::string text, std::string end)
{
    Line line;
    line.text = std::move(text);
    line.end = std::move(end);
    std::string_view t = trim_entry(line.text);
    if (t.empty()) {
        line.kind = Kind::Blank;
    } else if (t.front() == ';') {
        line.kind = Kind::Comment;
    } else if (t.front() == '[') {
        size_t close = t.find(']');
        if (close == std::string_view::npos) {
            line.kind = Kind::Malformed;
        } else {
            line.kind = Kind::Section;
            line.name = std::string(trim_entry(t.substr(1, close - 1)));
        }
    } else if (size_t eq = line.text.find('=');
               eq != std::string::npos && !trim_entry(std::string_view(line.text).substr(0, eq)).empty()) {
        line.kind = Kind::Entry;
        line.name = std::string(trim_entry(std::string_view(line.text).substr(0, eq)));
        size_t pos = eq + 1;
        while (pos < line.text.size() && is_blank(line.text[pos]))
            ++pos;
        line.value_pos = pos;
    } else {
        line.kind = Kind::Malformed;
    }
    return line;
}

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.bom_ = std::string(text.substr(0, 3));
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view body = nl == std::string_view::npos ? text : text.substr(0, nl);
        std::string_view end;
        if (nl != std::string_view::npos) {
            end = "\n";
            if (!body.empty() && body.back() == '\r') {
                body.remove_suffix(1);
                end = "\r\n";
            }
            text.remove_prefix(nl + 1);
        } else {
            text = {};
        }
        doc.lines_.push_back(classify(std::string(body), std::string(end)));
    }
    return doc;
}

std::string IniDocument::text() const
{
    std::string out = bom_;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.end;
    }
    return out;
}

std::string IniDocument::line_end() const
{
    for (const Line& line : lines_)
        if (!line.end.empty())
            return line.end;
    return "\r\n";  // what the profile functions write on the system's first platform
}

std::optional<std::pair<size_t, size_t>> IniDocument::find_section(std::string_view section) const
{
    section = trim_entry(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !same_name(lines_[i].name, section))
            continue;
        size_t end = i + 1;
        while (end < lines_.size() && lines_[end].kind != Kind::Section)
            ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::optional<size_t> IniDocument::find_key(std::pair<size_t, size_t> range, std::string_view key) const
{
    key = trim_entry(key);
    for (size_t i = range.first; i < range.second; ++i)
        if (lines_[i].kind == Kind::Entry && same_name(lines_[i].name, key))
            return i;
    return std::nullopt;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    auto range = find_section(section);
    if (!range)
        return std::nullopt;
    auto at = find_key(*range, key);
    if (!at)
        return std::nullopt;
    const Line& line = lines_[*at];
    return std::string(trim_entry(std::string_view(line.text).substr(line.value_pos)));
}

bool IniDocument::has_section(std::string_view section) const
{
    return find_section(section).has_value();
}

std::vector<std::string> IniDocument::section_names() const
{
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Kind::Section)
            continue;
        bool seen = false;
        for (const auto& n : names)
            seen = seen || same_name(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniDocument::key_names(std::string_view section) const
{
    std::vector<std::string> names;
    auto range = find_section(section);
    if (!range)
        return names;
    for (size_t i = range->first; i < range->second; ++i) {
        if (lines_[i].kind != Kind::Entry)
            continue;
        bool seen = false;
        for (const auto& n : names)
            seen = seen || same_name(n, lines_[i].name);
        if (!seen)
            names.push_back(lines_[i].name);
    }
    return names;
}

std::vector<std::string> IniDocument::section_lines(std::string_view section) const
{
    std::vector<std::string> out;
    for (const auto& key : key_names(section))
        out.push_back(key + "=" + *value(section, key));
    return out;
}

bool IniDocument::set_value(std::string_view section, std::string_view key, std::string_view value)
{
    section = trim_entry(section);
    key = trim_entry(key);
    if (section.empty() || key.empty() || has_line_break(section) || has_line_break(key) || has_line_break(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '[')
        return false;

    const std::string end = line_end();
    auto range = find_section(section);
    if (!range) {
        if (!lines_.empty()) {
            if (lines_.back().end.empty())
                lines_.back().end = end;
            if (lines_.back().kind != Kind::Blank)
                lines_.push_back(classify("", end));
        }
        // Appended piece by piece: "literal" + string trips a false warning of GCC 12.
        std::string header(1, '[');
        header.append(section).append(1, ']');
        lines_.push_back(classify(std::move(header), end));
        lines_.push_back(classify(std::string(key) + "=" + std::string(value), end));
        return true;
    }
    if (auto at = find_key(*range, key)) {
        Line& line = lines_[*at];
        line = classify(line.text.substr(0, line.value_pos) + std::string(value), line.end);
        return true;
    }
    // After the section's last line that is neither blank nor a comment: blank lines and
    // comments before the next header stay with that header.
    size_t insert = range->first;
    for (size_t i = range->first; i < range->second; ++i)
        if (lines_[i].kind != Kind::Blank && lines_[i].kind != Kind::Comment)
            insert = i + 1;
    if (insert > 0 && lines_[insert - 1].end.empty())
        lines_[insert - 1].end = end;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                  classify(std::string(key) + "=" + std::string(value), end));
    return true;
}

bool IniDocument::remove_key(std::string_view section, std::string_view key)
{
    auto range = find_section(section);
    if (!range)
        return false;
    auto at = find_key(*range, key);
    if (!at)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
}

bool IniDocument::remove_section(std::string_view section)
{
    auto range = find_section(section);
    if (!range)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->first - 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(range->second));
    return true;
}

uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size, const std::filesystem::path& file)
{
    if (!section || !key) {
        auto text = read_file(file);
        IniDocument doc = IniDocument::parse(text ? *text : std::string());
        return copy_list(section ? doc.key_names(section) : doc.section_names(), buffer, size);
    }
    if (auto value = lookup(section, key, file))
        return copy_string(*value, buffer, size);
    // The default loses its trailing blanks, as Win32 documents.
    std::string_view fallback = default_value ? default_value : "";
    while (!fallback.empty() && is_blank(fallback.back()))
        fallback.remove_suffix(1);
    return copy_string(fallback, buffer, size);
}

uint32_t get_private_profile_int(const char* section, const char* key, int32_t default_value,
                                 const std::filesystem::path& file)
{
    if (!section || !key)
        return static_cast<uint32_t>(default_value);
    auto value = lookup(section, key, file);
    if (!value || value->empty())
        return static_cast<uint32_t>(default_value);
    std::string_view s = *value;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint32_t base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint32_t result = 0;
    for (char c : s) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && fold(c) >= 'A' && fold(c) <= 'F')
            digit = static_cast<uint32_t>(fold(c) - 'A' + 10);
        else
            break;
        result = result * base + digit;  // wraps as a 32-bit number does
    }
    return negative ? 0u - result : result;
}

uint32_t get_private_profile_section(const char* section, char* buffer, uint32_t size,
                                     const std::filesystem::path& file)
{
    auto text = read_file(file);
    if (!section || !text)
        return copy_list({}, buffer, size);
    return copy_list(IniDocument::parse(*text).section_lines(section), buffer, size);
}

namespace {

bool write_profile_locked(const char* section, const char* key, const char* value, const std::filesystem::path& file)
{
    int error = 0;
    auto text = read_file(file, &error);
    if (!text && error != ENOENT) {
        errno = error;
        return false;
    }
    IniDocument doc = IniDocument::parse(text ? *text : std::string());
    if (!key) {
        if (!doc.remove_section(section))
            return true;
    } else if (!value) {
        if (!doc.remove_key(section, key))
            return true;
    } else if (!doc.set_value(section, key, value)) {
        errno = EINVAL;
        return false;
    }
    return replace_file(file, doc.text());
}

}  // namespace

bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const std::filesystem::path& file)
{
    if (!section)
        return !key && !value;  // the call that flushes a cache; there is none
    bool written = false;
    int error = 0;
    {
        WriterLock lock(file);
        written = write_profile_locked(section, key, value, file);
        error = errno;
    }
    // The lock's release must not take the reason away.
    if (!written)
        errno = error;
    return written;
}

std::string profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                           const std::filesystem::path& file)
{
    auto text = read_file(file);
    if (!text)
        return std::string(default_value);
    auto value = IniDocument::parse(*text).value(section, key);
    return value ? strip_quotes(*value) : std::string(default_value);
}

}  // namespace vq::platform
