/*
 * Locates and reads the shell's text files for an output plug-in. The folder functions turn a base
 * folder into paths, ReadShellFile loads the bytes within a size limit, and the functions ending
 * in "In" parse text without touching the disk. The Read wrappers join the two steps and pass a
 * failed read through unchanged. The page buffer folder comes from the configuration if that
 * parses to a tree, otherwise from the registry, and an empty answer from either falls back to one
 * default. Nothing is cached here between calls.
 */
#include "plugins/framework/shell_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/psvalue/ps_value_tree.h"

namespace vq::plugin {

namespace fs = std::filesystem;

using shell::kPSDictionary;
using shell::kPSString;
using shell::PSValue;

namespace {

// Where the shell keeps the values of its configuration that have no "Shell.cfg".
constexpr const char* kShellRegistryKey = "SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr const char* kBufferQueueValue = "Buffer Queue Directory";
constexpr const char* kBufferQueueKey = "BufferQueueDirectory";
constexpr const char* kDefaultBufferDirectory = ".\\PageBuff\\";
constexpr const char* kShellConfigFile = "Shell.cfg";
constexpr const char* kActiveFolder = "Active";
constexpr const char* kQueueListFile = "Queue.Lst";

// The sizes are compared first because this form of std::equal reads as many characters from `b`
// as `a` holds. The casts keep bytes above 0x7F from reaching tolower as negative values, which is
// undefined.
bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Tries the exact name first, so the folder is scanned only when the case differs. If several
// entries differ only in case, the first one the iterator yields wins, in no set order. With no
// match the plain path comes back, and the caller finds out when it uses it.
fs::path ChildNoCase(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    if (fs::exists(folder / name, ec))
        return folder / name;
    // The increment taking `ec` reports a failure there instead of throwing, and the loop
    // condition then ends the scan.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (SameNoCase(it->path().filename().string(), name))
            return it->path();
    return folder / name;
}

// An absent key, an absent value, a value of another type and an empty one all give an empty
// string, which the caller replaces with the default folder.
std::string RegistryBufferDirectory()
{
    platform::RegKey key;
    if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, kShellRegistryKey, platform::KEY_READ, &key) !=
        platform::ERROR_SUCCESS)
        return {};
    uint32_t type = platform::REG_NONE;
    std::vector<uint8_t> data;
    const bool found = platform::reg_query_value(key, kBufferQueueValue, &type, &data) == platform::ERROR_SUCCESS;
    // Closed before the result is judged, so the early return below does not leak the key.
    platform::reg_close_key(key);
    if (!found || type != platform::REG_SZ || data.empty())
        return {};
    const auto* chars = reinterpret_cast<const char*>(data.data());
    // Registry strings may be stored without a terminator, so the length is bounded by the data
    // size.
    return std::string(chars, strnlen(chars, data.size()));
}

// The lines of a text, each without its CR LF; false when one is longer than the limit.
bool SplitLines(std::string_view text, std::vector<std::string_view>* lines, size_t wanted)
{
    // Stops after `wanted` lines, so an over-long line further down goes unnoticed. A final line
    // feed adds no empty line: "a\n" gives one line. The views point into `text`, which must
    // outlive them.
    while (!text.empty() && lines->size() < wanted) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Measured after the CR is dropped, so a line of exactly 4096 characters still passes with
        // its CR LF.
        if (line.size() > SHELL_FILE_LINE_MAX)
            return false;
        lines->push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return true;
}

// Searches depth first: a dictionary's own key, then its children, then its next sibling. `depth`
// counts the levels searched, so 1 looks at this list alone, because the recursive call gets 0 and
// its loop does not run. Keys are compared exactly, slash included.
const PSValue* FindDictionary(const PSValue* list, std::string_view name, int depth)
{
    for (const PSValue* v = list; v && depth > 0; v = v->next) {
        if (v->kind != kPSDictionary)
            continue;
        if (v->key && name == v->key)
            return v;
        if (const PSValue* found = FindDictionary(v->value.children, name, depth - 1))
            return found;
    }
    return nullptr;
}

// Walks like FindDictionary but drops one leading slash from the stored key, so
// "/VovaVirtualSelection" matches "VovaVirtualSelection". Pass `key` without the slash.
const PSValue* FindString(const PSValue* list, std::string_view key, int depth)
{
    for (const PSValue* v = list; v && depth > 0; v = v->next) {
        if (v->kind == kPSString && v->key) {
            std::string_view k = v->key;
            if (k.starts_with('/'))
                k.remove_prefix(1);
            if (k == key)
                return v;
        }
        if (v->kind == kPSDictionary)
            if (const PSValue* found = FindString(v->value.children, key, depth - 1))
                return found;
    }
    return nullptr;
}

}  // namespace

fs::path ShellProgramFolder(const fs::path& baseFolder)
{
    fs::path base = baseFolder.lexically_normal();
    // A path ending in a slash has no filename, and its first parent_path only removes that slash.
    // Thus "<program>/Plugin/" becomes "<program>/Plugin" here and "<program>" below; without this
    // step the result would be the Plugin folder itself.
    if (!base.has_filename())
        base = base.parent_path();
    return base.parent_path();
}

fs::path PluginDeviceFolder(const fs::path& baseFolder)
{
    return ChildNoCase(baseFolder, "device");
}

// When `shellConfig` is given, `registryValue` is ignored even if the configuration lacks the key;
// the default applies then.
fs::path PageBufferFolderFrom(const std::string* shellConfig, const std::string& registryValue,
                              const fs::path& programFolder)
{
    std::string design;
    if (shellConfig) {
        shell::CPSValueTree tree(shellConfig->c_str());
        if (PSValue* shellSection = tree.FindPath("Shell")) {
            const char* found = nullptr;
            if (tree.GetString(kBufferQueueKey, found, shellSection) && found)
                design = found;
        }
    } else {
        design = registryValue;
    }
    if (design.empty())
        design = kDefaultBufferDirectory;
    std::string slashed = platform::to_slashes(design);
    // Trailing slashes go so that spellings with and without them compare equal below; a lone "/"
    // is kept.
    while (slashed.size() > 1 && slashed.back() == '/')
        slashed.pop_back();
    // The default folder belongs under the data root and not under the program folder, so it is
    // caught before the general resolution.
    if (slashed == "./PageBuff" || slashed == "PageBuff")
        return (platform::data_root() / "PageBuff").lexically_normal();
    return platform::resolve_design_path(design, programFolder).lexically_normal();
}

fs::path ShellPageBufferFolder(const fs::path& programFolder)
{
    std::string text;
    // The shell takes the file when it holds a tree; an empty or unreadable one is none.
    const bool loaded = ReadShellFile(programFolder / kShellConfigFile, &text) == ShellFileRead::Ok &&
                        shell::CPSValueTree(text.c_str()).GetRoot() != nullptr;
    // The registry is queried only when the configuration did not load.
    return PageBufferFolderFrom(loaded ? &text : nullptr, loaded ? std::string() : RegistryBufferDirectory(),
                                programFolder);
}

fs::path ActiveQueueListFile(const fs::path& pageBufferFolder)
{
    return pageBufferFolder / kActiveFolder / kQueueListFile;
}

// An empty file is Ok with empty text. On Missing `text` is untouched; on Malformed it holds the
// part read so far.
ShellFileRead ReadShellFile(const fs::path& file, std::string* text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return ShellFileRead::Missing;
    text->clear();
    char chunk[65536];
    // The last, shorter chunk makes read() fail although it delivered bytes; the gcount test keeps
    // that tail.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (text->size() + static_cast<size_t>(in.gcount()) > SHELL_FILE_BYTES_MAX)
            return ShellFileRead::Malformed;
        text->append(chunk, static_cast<size_t>(in.gcount()));
    }
    return ShellFileRead::Ok;
}

ShellFileRead NextPageDeviceIn(std::string_view listText, QueueListDevices* devices)
{
    std::vector<std::string_view> lines;
    if (!SplitLines(listText, &lines, 2))
        return ShellFileRead::Malformed;
    // A blank second line counts as no next page, which is Empty and not Malformed.
    if (lines.size() < 2 || lines[1].empty())
        return ShellFileRead::Empty;
    std::string* targets[] = {&devices->current, &devices->next};
    for (size_t i = 0; i < 2; ++i) {
        std::string_view rest = lines[i];
        // Skips three tabs to reach the fourth field: "a\tb\tc\tDev\tx" leaves "Dev\tx", and the
        // cut at the next tab gives "Dev". `devices->current` may already be written when the
        // second line proves malformed.
        for (int field = 0; field < 3; ++field) {
            const size_t tab = rest.find('\t');
            if (tab == std::string_view::npos)
                return ShellFileRead::Malformed;
            rest.remove_prefix(tab + 1);
        }
        *targets[i] = std::string(rest.substr(0, rest.find('\t')));
        if (targets[i]->empty())
            return ShellFileRead::Malformed;
    }
    return ShellFileRead::Ok;
}

ShellFileRead ReadNextPageDevice(const fs::path& listFile, QueueListDevices* devices)
{
    std::string text;
    const ShellFileRead read = ReadShellFile(listFile, &text);
    return read == ShellFileRead::Ok ? NextPageDeviceIn(text, devices) : read;
}

ShellFileRead DeviceSettingIn(std::string_view backupText, std::string_view device, std::string_view key,
                              std::string* value)
{
    // The tree is read from a NUL-terminated copy; the nesting the backup has is shallow.
    constexpr int kDepth = 8;
    const std::string text(backupText);
    shell::CPSValueTree tree(text.c_str());
    if (!tree.GetRoot())
        return ShellFileRead::Malformed;
    const PSValue* devices = FindDictionary(tree.GetRoot(), "Devices", kDepth);
    // Depth 1 accepts only a direct child of "Devices", so a dictionary of the same name nested
    // inside another device is not taken for it.
    const PSValue* entry = devices ? FindDictionary(devices->value.children, device, 1) : nullptr;
    if (!entry)
        return ShellFileRead::NotFound;
    // The setting may lie in a nested dictionary of the device. A string node without text still
    // answers Ok, with an empty value.
    const PSValue* found = FindString(entry->value.children, key, kDepth);
    if (!found)
        return ShellFileRead::NotFound;
    *value = found->value.string ? found->value.string : "";
    return ShellFileRead::Ok;
}

ShellFileRead ReadDeviceSetting(const fs::path& backupFile, std::string_view device, std::string_view key,
                                std::string* value)
{
    std::string text;
    const ShellFileRead read = ReadShellFile(backupFile, &text);
    return read == ShellFileRead::Ok ? DeviceSettingIn(text, device, key, value) : read;
}

}  // namespace vq::plugin
