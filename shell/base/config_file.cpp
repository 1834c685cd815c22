/*
 * Loads and saves a value tree as a text file and serialises those who write it. Load replaces the
 * tree and remembers the path, the list methods convert between arrays in the tree and string
 * vectors, and Save writes everything back under a CConfigFileWriteLock. That lock has two layers,
 * a recursive mutex for this process's threads and a named mutex for other processes, with a
 * per-thread depth count so that only the outermost holder touches the named one.
 */
#include "shell/base/config_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>

#include "platform/debug_output.h"
#include "platform/named_mutex.h"
#include "platform/sync.h"
#include "shell/base/atomic_file.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

// How long a writer waits for another process's writer.
constexpr uint32_t kProcessLockWaitMs = 5000;

std::recursive_mutex& writers_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

thread_local int t_write_depth = 0;

// A mutex name for the file: the same for every process that names the file by any path.
std::string mutex_name(const std::string& path)
{
    // weakly_canonical also accepts a path whose last parts do not exist yet, so a file has a name
    // before its first save.
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        absolute = fs::absolute(path, ec).lexically_normal();
    // Hashing gives a name of fixed length without the path's backslashes, which Windows reserves
    // in mutex names: 15 characters, 16 hex digits and the terminator fit in 40. Two paths with
    // the same hash would merely wait for each other.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : absolute.string()) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "ShellCfgWriter-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

bool CConfigFile::Load(const char* path)
{
    // Stored even if reading fails, so a later Save without a path still knows its target.
    path_ = path ? path : "";
    Clear();
    try {
        std::string text;
        if (!path_.empty() && read_whole_file(path_, MAX_FILE_BYTES, text) == ReadResult::kRead)
            SetText(text.c_str());
    } catch (const std::bad_alloc&) {
        Clear();
    }
    return GetRoot() != nullptr;
}

int CConfigFile::Save(const char* path)
{
    if (path && *path)
        path_ = path;
    if (path_.empty() || !GetRoot())
        return 0;
    int code = 0;
    try {
        // The caller may already hold this lock from before Load; taking it again only raises the
        // depth.
        CConfigFileWriteLock lock(path_);
        std::string text = shell_string(IDS_CONFIG_FILE_HEADER);
        text += ToString();
        std::string error;
        if (replace_file(path_, text, &error))
            return 1;
        // Taken before debug_printf, which may change errno.
        code = errno;
        platform::debug_printf("%s\n", error.c_str());
    } catch (const std::bad_alloc&) {
        code = ENOMEM;
    }
    // The lock's release must not take the reason away.
    errno = code;
    return 0;
}

int CConfigFile::GetString(const char* key, std::string& text, PSValue* parent, int index)
{
    const char* found = nullptr;
    if (!CPSValueTree::GetString(key, found, parent, index))
        return 0;
    text = found ? found : "";
    return 1;
}

bool CConfigFile::GetStringList(const char* key, std::vector<std::string>& list, PSValue* parent)
{
    PSValue* array = FindPath(key, parent);
    if (array) {
        for (const PSValue* v = array->value.children; v && v->kind == kPSString; v = v->next)
            list.emplace_back(v->value.string ? v->value.string : "");
    }
    return !list.empty();
}

int CConfigFile::SetStringList(const char* key, const std::vector<std::string>& list, PSValue* parent)
{
    if (PSValue* found = FindPath(key, parent); found && found->kind == kPSDictionary)
        return 0;
    PSValue* array = GetContainer(key, kPSArray, parent);
    if (!array)
        return 0;
    // Removes the first element until none is left, so an empty list leaves an empty array, not a
    // missing key.
    while (Remove(nullptr, array, 0))
        ;
    for (size_t i = 0; i < list.size(); ++i)
        SetString(nullptr, list[i].c_str(), array, static_cast<int>(i));
    return 1;
}

CConfigFileWriteLock::CConfigFileWriteLock(const std::string& path)
{
    writers_lock().lock();
    // A nested lock takes no named mutex, so its destructor has none to release.
    if (t_write_depth++ > 0)
        return;
    uint32_t error = 0;
    mutex_ = platform::NamedMutex::create(mutex_name(path), false, &error);
    if (!mutex_) {
        platform::debug_printf("Shell.cfg writers: no process lock (error %u)\n", error);
        return;
    }
    const uint32_t r = mutex_->wait(kProcessLockWaitMs);
    // An abandoned mutex is owned by this caller all the same: its previous holder ended without
    // releasing it.
    if (r != platform::WAIT_OBJECT_0 && r != platform::WAIT_ABANDONED) {
        platform::debug_printf("Shell.cfg writers: process lock not taken (%u)\n", r);
        // Dropped so that the destructor does not release a mutex this thread never got.
        mutex_.reset();
    }
}

CConfigFileWriteLock::~CConfigFileWriteLock()
{
    // Undone in reverse order: the thread lock goes last, so no other thread here starts on the
    // named mutex before it is released.
    if (mutex_)
        mutex_->release();
    mutex_.reset();
    --t_write_depth;
    writers_lock().unlock();
}

}  // namespace vq::shell
