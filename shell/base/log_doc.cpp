/*
 * Cuts incoming text into lines and keeps them in a bounded deque and at the end of a log file.
 * AppendText is the main path: it trims the file, writes each segment to it, trims memory, then
 * tells the views. Until SetPathName has named a file, text stays in memory. totalBytes_ always
 * equals droppedBytes_ plus bytesInMemory_, so GetLogData can serve text by positions that
 * trimming does not shift. Nothing here locks, so calls on one document must not overlap.
 */
#include "shell/base/log_doc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "shell/base/config_settings.h"
#include "shell/base/recent_file_list.h"
#include "shell/base/registry_settings.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

bool is_break(char c)
{
    return c == '\r' || c == '\n';
}

// Loops because write may take only part of the data; a result of 0 counts as failure so that the
// loop cannot spin.
bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::tm local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// Kilobytes of the dialog as a byte count of a 32-bit setting, held to what it can keep.
int32_t kilobytes_to_bytes(uint32_t kilobytes)
{
    // The shift is done in 64 bits, so a large entry cannot wrap before it is capped: 2097152 KB
    // would be 2147483648 bytes and becomes 2147483647.
    return static_cast<int32_t>(std::min<uint64_t>(uint64_t{kilobytes} << 10, INT32_MAX));
}

uint32_t bytes_to_kilobytes(int32_t bytes)
{
    return bytes > 0 ? static_cast<uint32_t>(bytes / 1024) : 0;
}

}  // namespace

CLogDoc::CLogDoc(std::string configPath, DateClock clock, fs::path baseDir)
    : configPath_(std::move(configPath)), clock_(std::move(clock)), baseDir_(std::move(baseDir))
{
    if (!clock_)
        clock_ = local_today;
    const ConfigSetting group[] = {
        {CFG_LOG_MAX_MEM, &maxMemory_},       {CFG_LOG_FILE_MAX_SIZE, &maxFileSize_},
        {CFG_LOG_NAME_MODE, &nameMode_},      {CFG_LOG_DIRECTORY, &directory_},
        {CFG_LOG_FILENAME, &fileName_},       {CFG_LOG_FONT, &fontName_},
        {CFG_LOG_FONT_SIZE, &fontSize_},      {CFG_LOG_FONT_WEIGHT, &fontWeight_},
        {CFG_LOG_FONT_ITALIC, &fontItalic_},
    };
    read_config_settings(group, configPath_.c_str());
}

CLogDoc::~CLogDoc() = default;

fs::path CLogDoc::Native(const std::string& designPath) const
{
    std::error_code ec;
    return platform::resolve_design_path(designPath, baseDir_.empty() ? fs::current_path(ec) : baseDir_);
}

int64_t CLogDoc::TrimToMemoryLimit()
{
    size_t drop = 0;
    // Whole lines go, so the result may fall below the limit: with a limit of 10 and lines of 6, 4
    // and 5 bytes, dropping the 6 leaves 9.
    while (bytesInMemory_ > maxMemory_ && drop < lines_.size()) {
        const size_t n = lines_[drop++].size();
        droppedBytes_ += n;
        bytesInMemory_ -= static_cast<int64_t>(n);
    }
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(drop));
    return bytesInMemory_;
}

void CLogDoc::TrimLogFile()
{
    if (maxFileSize_ < 1 || pathName_.empty())
        return;
    std::error_code ec;
    const uintmax_t size = fs::file_size(pathName_, ec);
    if (ec || size <= static_cast<uintmax_t>(maxFileSize_))
        return;
    // Set inside the block below, whose end releases the mapping before resize_file shortens the
    // file under it.
    size_t rest = 0;
    {
        auto mapping = platform::FileMapping::open(pathName_, platform::MapAccess::ReadWrite);
        if (!mapping)
            return;
        platform::MappedView view = mapping->map_view(0, 0, platform::MapAccess::ReadWrite);
        if (!view)
            return;
        uint8_t* data = view.data();
        const size_t n = view.size();
        // A tenth of the limit, rounded; then past the rest of that line and its break.
        size_t at = static_cast<size_t>((uint64_t{static_cast<uint32_t>(maxFileSize_)} * 10 + 50) / 100);
        // With the default limit of 10485760 the cut starts at 1048576 and moves on to the next
        // line start. Without a break after that point nothing is kept.
        while (at < n && !is_break(static_cast<char>(data[at])))
            ++at;
        while (at < n && is_break(static_cast<char>(data[at])))
            ++at;
        rest = n - std::min(at, n);
        std::memmove(data, data + (n - rest), rest);
        view.flush();
    }
    fs::resize_file(pathName_, rest, ec);
}

void CLogDoc::StoreSegment(std::string_view segment, bool first)
{
    // Text may arrive in pieces: after "ab", a call with "cd\n" completes the line as "abcd\r\n".
    // Only the first segment of a call may continue the last line.
    if (first && !lines_.empty() && !lines_.back().ends_with('\n'))
        lines_.back().append(segment);
    else
        lines_.emplace_back(segment);
    totalBytes_ += segment.size();
    bytesInMemory_ += static_cast<int64_t>(segment.size());
}

int CLogDoc::CreateLogFile()
{
    int fd = ::open(pathName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        // A log folder nobody made yet, such as the default one at the first start.
        std::error_code ec;
        // An error here needs no check, because the second open then fails too and sets the errno
        // that AppendText reports.
        fs::create_directories(fs::path(pathName_).parent_path(), ec);
        fd = ::open(pathName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    return fd;
}

int CLogDoc::AppendText(const char* text)
{
    // Said once for each log file, in the log itself: nobody reads the standard error.
    std::string openFailure;
    if (text && *text) {
        // Stays -1 when no file is named or the size limit is below 1; the text then goes to
        // memory only.
        int fd = -1;
        if (!pathName_.empty() && maxFileSize_ >= 1) {
            TrimLogFile();
            fd = ::open(pathName_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                fd = CreateLogFile();
            if (fd < 0) {
                modified_ = true;
                // SetPathName clears this flag; without it each call would add another notice
                // while the open keeps failing.
                if (!openFailureReported_) {
                    openFailureReported_ = true;
                    openFailure = "The log file " + pathName_ + " cannot be written: " + platform::errno_text(errno) +
                                  "\r\n";
                }
            }
        }
        const char* p = text;
        while (*p == '\r')
            ++p;
        bool first = true;
        std::string segment;
        while (*p) {
            const char* end = p + std::strcspn(p, "\r\n");
            bool lineFeed = false;
            const char* next = end;
            // The whole run makes one ending: "a\n\n\nb" gives "a\r\n" and "b", while "a\rb" gives
            // "a" and "b", neither of them ended.
            for (; is_break(*next); ++next)
                lineFeed |= *next == '\n';
            segment.assign(p, end);
            if (lineFeed)
                segment += "\r\n";
            p = next;
            if (segment.empty())
                continue;
            StoreSegment(segment, first);
            first = false;
            if (fd >= 0) {
                if (write_all(fd, segment)) {
                    modified_ = false;
                } else {
                    // The rest still reaches memory and the views; only the file stops here.
                    modified_ = true;
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Stored last and with first false, so the notice gets a line of its own instead of joining
    // unfinished text. It goes to memory only.
    if (!openFailure.empty())
        StoreSegment(openFailure, false);
    TrimToMemoryLimit();
    UpdateAllViews(nullptr, 0);
    return 1;
}

void CLogDoc::AddLine(const char* line)
{
    AddLineText(line ? line : "");
}

// Does not join an unfinished line, write to the log file or tell the views, so Serialize can load
// a log without writing it out again.
void CLogDoc::AddLineText(std::string_view text)
{
    lines_.emplace_back(text);
    totalBytes_ += text.size();
    bytesInMemory_ += static_cast<int64_t>(text.size());
    TrimToMemoryLimit();
}

std::string CLogDoc::GetLine(int index) const
{
    if (index < 0 || index >= GetLineCount())
        return {};
    return lines_[static_cast<size_t>(index)];
}

// A reader goes on from *start + *count. With 100 bytes dropped, lines of 10 and 20 bytes, *start
// 105 and size 64, it gets 5 + 20 = 25 bytes.
uint64_t CLogDoc::GetLogData(char* buffer, uint32_t size, uint64_t* start, uint32_t* count) const
{
    *count = 0;
    if (*start < droppedBytes_)
        *start = droppedBytes_;
    uint64_t p = droppedBytes_;
    for (const std::string& line : lines_) {
        const uint64_t n = line.size();
        // Room is judged by the line's full length, even when only its tail is wanted, so the
        // buffer must be larger than the longest line.
        if (uint64_t{*count} + n + 1 > size)
            break;
        if (p + n >= *start) {
            const uint64_t from = p < *start ? *start - p : 0;
            const size_t copied = static_cast<size_t>(n - from);
            std::memcpy(buffer + *count, line.data() + from, copied);
            // Not counted in *count, so the next line overwrites this zero and the copied text is
            // unbroken.
            buffer[*count + copied] = '\0';
            *count += static_cast<uint32_t>(copied);
        }
        p += n;
    }
    return totalBytes_;
}

bool CLogDoc::GetFont(std::string& name, int& size, int& weight, bool& italic) const
{
    name = fontName_;
    size = fontSize_;
    weight = fontWeight_;
    italic = fontItalic_ != 0;
    return !fontName_.empty() && fontSize_ != 0;
}

std::string CLogDoc::FileSuffix(unsigned k)
{
    if (k < 26)
        return std::string(1, static_cast<char>('a' + k));
    // aa to az need their own branch, because 'a' is the zero digit of the loop below and k = 26
    // would give an empty string.
    if (k < 52)
        return std::string("a") + static_cast<char>('a' + (k - 26));
    std::string digits;
    // k = 52 gives v = 26 and so "ba"; k = 701 gives "zz" and k = 702 "baa".
    for (unsigned v = k - 26; v > 0; v /= 26)
        digits.insert(digits.begin(), static_cast<char>('a' + v % 26));
    return digits;
}

std::string CLogDoc::BuildFileName(const std::string& name) const
{
    std::string requested = name;
    if (requested.empty() && nameMode_ == MODE_FILE_NAME)
        requested = fileName_;
    std::string folder;
    if (requested.empty() || requested.find_first_of("\\:/") == std::string::npos)
        folder = directory_;
    // Without a folder no dated name is made either, and SetPathName keeps the path it had.
    if (folder.empty() && requested.empty())
        return {};
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    if (!requested.empty())
        return folder + requested;

    const std::tm today = clock_();
    char date[16] = {};
    std::strftime(date, sizeof date, "%y%m%d", &today);
    const std::string stem = folder + date;
    std::string candidate = stem + LOG_EXTENSION;
    if (nameMode_ != MODE_DATE_UNIQUE)
        return candidate;
    std::error_code ec;
    // Tries the plain date, then a, b and so on. An error from exists counts as a free name and
    // ends the loop. The name is not reserved: the file appears when AppendText first creates it.
    for (unsigned k = 0; fs::exists(Native(candidate), ec); ++k)
        candidate = stem + FileSuffix(k) + LOG_EXTENSION;
    return candidate;
}

void CLogDoc::SetPathName(const char* path, bool addToRecentList)
{
    const std::string result = BuildFileName(path ? path : "");
    if (result.empty())
        return;
    pathName_ = Native(result).string();
    openFailureReported_ = false;
    if (addToRecentList && recentFiles_)
        recentFiles_->Add(pathName_);
}

// Positions restart at 0; the path, the modified flag and the views are left to the callers.
void CLogDoc::DeleteContents()
{
    lines_.clear();
    totalBytes_ = 0;
    droppedBytes_ = 0;
    bytesInMemory_ = 0;
}

bool CLogDoc::OnNewDocument()
{
    DeleteContents();
    modified_ = false;
    pathName_.clear();
    UpdateAllViews(nullptr, 0);
    return true;
}

bool CLogDoc::OnOpenDocument(const char* path)
{
    // A file that cannot be read leaves the log as it was.
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return false;
    DeleteContents();
    LogArchive archive{fd, false};
    Serialize(archive);
    ::close(fd);
    modified_ = false;
    SetPathName(path, true);
    UpdateAllViews(nullptr, 0);
    return true;
}

bool CLogDoc::OnSaveDocument(const char* path)
{
    const int fd = path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
    if (fd < 0)
        return false;
    bool ok = true;
    for (const std::string& line : lines_)
        ok = ok && write_all(fd, line);
    // close stands first so that it runs even after a failed write; its result counts because a
    // write error may be reported only then.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        modified_ = false;
    return ok;
}

void CLogDoc::Serialize(LogArchive& archive)
{
    if (archive.storing) {
        for (const std::string& line : lines_)
            if (!write_all(archive.fd, line))
                return;
        return;
    }
    std::string data;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(archive.fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(block, static_cast<size_t>(n));
    }
    size_t i = 0;
    std::string line;
    while (i < data.size()) {
        while (i < data.size() && is_break(data[i]))
            ++i;
        const size_t from = i;
        while (i < data.size() && !is_break(data[i]))
            ++i;
        if (i == from)
            continue;
        line.assign(data, from, i - from);
        // Even a last line without a break is ended, so later text starts a new line. Positions
        // count these bytes, not the file's: "a\nb\n" is 4 bytes there and 6 here.
        line += "\r\n";
        AddLineText(line);
    }
}

bool CLogDoc::OnConfigureLog(const std::function<bool(ConfigureLogValues&)>& runDialog)
{
    ConfigureLogValues values;
    values.directory = directory_;
    values.fileName = fileName_;
    values.nameMode = nameMode_;
    values.maxMemoryKB = bytes_to_kilobytes(maxMemory_);
    values.maxFileSizeKB = bytes_to_kilobytes(maxFileSize_);
    GetFont(values.fontName, values.fontHeight, values.fontWeight, values.fontItalic);
    if (!runDialog(values))
        return false;

    // The same choice of store as when the settings were read.
    CConfigFileWriteLock lock(configPath_);
    // Loaded after the dialog has closed, so changes saved to the file while it was open are kept.
    CConfigFile file;
    const bool useFile = file.Load(configPath_.c_str());
    // When the file loads but gives no Shell dictionary, the store helpers return false and no
    // setting is taken; the registry is not tried instead.
    PSValue* shell = useFile ? file.GetContainer("Shell", kPSDictionary) : nullptr;
    bool changed = false;
    // Notes whether any store succeeded; below, a member takes its new value only when its own
    // store did.
    auto stored = [&](bool ok) {
        changed |= ok;
        return ok;
    };
    auto storeInt = [&](ShellConfigKey key, int32_t value) {
        const ConfigKeyInfo& info = config_key_info(key);
        if (useFile)
            return stored(shell && file.SetInt(info.key, value, shell) == 1);
        return stored(ShellRegSetDWord(info.registrySection, info.registryValue, static_cast<uint32_t>(value)) == 1);
    };
    auto storeBool = [&](ShellConfigKey key, bool value) {
        const ConfigKeyInfo& info = config_key_info(key);
        if (useFile)
            return stored(shell && file.SetBool(info.key, value ? 1 : 0, shell) == 1);
        return stored(ShellRegSetDWord(info.registrySection, info.registryValue, value ? 1 : 0) == 1);
    };
    auto storeString = [&](ShellConfigKey key, const std::string& value) {
        const ConfigKeyInfo& info = config_key_info(key);
        if (useFile)
            return stored(shell && file.SetString(info.key, value.c_str(), shell) == 1);
        return stored(ShellRegSetString(info.registrySection, info.registryValue, value.c_str()) == 1);
    };

    // Case is ignored, so a folder or file name that differs only in case starts no new log.
    if (!platform::equal_no_case(values.directory, directory_) ||
        !platform::equal_no_case(values.fileName, fileName_) || values.nameMode != nameMode_) {
        if (storeInt(CFG_LOG_NAME_MODE, values.nameMode))
            nameMode_ = values.nameMode;
        if (storeString(CFG_LOG_DIRECTORY, values.directory))
            directory_ = values.directory;
        if (storeString(CFG_LOG_FILENAME, values.fileName))
            fileName_ = values.fileName;
        // The settings above must be taken first, as SetPathName(nullptr) builds the name from
        // them, and OnNewDocument must precede it because it clears the path.
        OnNewDocument();
        SetPathName(nullptr, true);
    }
    const int32_t maxMemory = kilobytes_to_bytes(values.maxMemoryKB);
    if (maxMemory != maxMemory_ && storeInt(CFG_LOG_MAX_MEM, maxMemory)) {
        const bool smaller = maxMemory < maxMemory_;
        maxMemory_ = maxMemory;
        if (smaller)
            TrimToMemoryLimit();
    }
    const int32_t maxFileSize = kilobytes_to_bytes(values.maxFileSizeKB);
    // Handled after the path may have changed, so a lowered limit trims the file now in use.
    if (maxFileSize != maxFileSize_ && storeInt(CFG_LOG_FILE_MAX_SIZE, maxFileSize)) {
        const bool smaller = maxFileSize < maxFileSize_;
        maxFileSize_ = maxFileSize;
        if (smaller)
            TrimLogFile();
    }
    if (values.fontName != fontName_ && storeString(CFG_LOG_FONT, values.fontName))
        fontName_ = values.fontName;
    if (values.fontHeight != fontSize_ && storeInt(CFG_LOG_FONT_SIZE, values.fontHeight))
        fontSize_ = values.fontHeight;
    if (values.fontWeight != fontWeight_ && storeInt(CFG_LOG_FONT_WEIGHT, values.fontWeight))
        fontWeight_ = values.fontWeight;
    if (values.fontItalic != (fontItalic_ != 0) && storeBool(CFG_LOG_FONT_ITALIC, values.fontItalic))
        fontItalic_ = values.fontItalic ? 1 : 0;
    if (useFile && changed)
        file.Save();
    SendInitialUpdate();
    return true;
}

void CLogDoc::AddView(CLogDocView* view)
{
    // A duplicate is ignored so that a view is told once per change. Views are not owned and must
    // be removed before they are destroyed.
    if (view && std::find(views_.begin(), views_.end(), view) == views_.end())
        views_.push_back(view);
}

void CLogDoc::RemoveView(CLogDocView* view)
{
    std::erase(views_, view);
}

// The list itself is walked, so OnUpdate must not add or remove views. A null sender reaches every
// view.
void CLogDoc::UpdateAllViews(CLogDocView* sender, intptr_t hint)
{
    for (CLogDocView* view : views_)
        if (view != sender)
            view->OnUpdate(sender, hint);
}

void CLogDoc::SendInitialUpdate()
{
    for (CLogDocView* view : views_)
        view->OnInitialUpdate();
}

}  // namespace vq::shell
