/*
 * One table, indexed by ShellConfigKey, describes the keys, and four small helpers move one
 * setting between the caller's variable and either the file or the registry by switching on the
 * key's kind. read_config_settings and write_config_settings load the file first, and that single
 * result chooses the store for the whole group, so one call never mixes file and registry values.
 * Reading depends on the defaults being set before either store is asked, because a helper leaves
 * the variable as it is when it finds no value.
 */
#include "shell/base/config_settings.h"

#include <cassert>

#include "shell/base/config_file.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace {

using S = ConfigSection;
using K = ConfigKind;

// The rows must stand in the order of ShellConfigKey, because config_key_info uses the enumerator
// as the index: a key inserted in one place only shifts the meaning of those after it. A surplus
// row does not compile, but a missing one leaves an empty last row. A null registryValue keeps a
// key out of the registry in both directions, while an empty section with a value name does not.
// The string lists make this table initialised at run time, so initialisers of globals in other
// source files must not rely on it.
const ConfigKeyInfo kKeys[CFG_KEY_COUNT] = {
    {"LogDirectory", S::kShell, K::kString, 0, ".\\Log\\", {}, "Log", "Log Directory", false},
    {"LogFilename", S::kShell, K::kString, 0, "", {}, "Log", "Log File Name", false},
    {"LogNameMode", S::kShell, K::kInteger, 1, nullptr, {}, "Log", "Default File Name Mode", false},
    {"LogFileMaxSize", S::kShell, K::kInteger, 10485760, nullptr, {}, "Log", "Log File Max", false},
    {"LogMaxMem", S::kShell, K::kInteger, 1048576, nullptr, {}, "Log", "Log Max", false},
    {"LogFont", S::kShell, K::kString, 0, "", {}, "Log", "Font Name", false},
    {"LogFontSize", S::kShell, K::kInteger, 0, nullptr, {}, "Log", "Font Size", false},
    {"LogFontWeight", S::kShell, K::kInteger, 400, nullptr, {}, "Log", "Font Weight", false},
    {"LogFontItalic", S::kShell, K::kBoolean, 0, nullptr, {}, "Log", "Font Italic", false},
    {"LogStandardOut", S::kShell, K::kBoolean, 0, nullptr, {}, nullptr, nullptr, false},
    {"ConfigurationServer", S::kShell, K::kString, 0, "", {}, "", "Configuration Server", false},
    {"StatMgrHostName", S::kShell, K::kString, 0, "", {}, "", "StatMgr Host Name", false},
    {"Rop", S::kShell, K::kBoolean, 0, nullptr, {}, nullptr, nullptr, false},
    {"OutputEnabled", S::kShell, K::kBoolean, 1, nullptr, {}, "", "Disable", true},
    {"BufferPurgePolicy", S::kShell, K::kInteger, 0, nullptr, {}, "", "Delete Mode", false},
    {"BufferReserveDisk", S::kShell, K::kInteger, 52428800, nullptr, {}, "", "Reserved Disk Space", false},
    {"BufferMaxHeldFiles", S::kShell, K::kInteger, 0, nullptr, {}, "", "Max Held Pages", false},
    {"BufferMaxActiveFiles", S::kShell, K::kInteger, 1000, nullptr, {}, "", "Max ActivePages", false},
    {"ExcludeFiles", S::kShell, K::kStringList, 0, nullptr, {".tmp", ".map"}, "", "Exclude Files", false},
    {"BufferDirectory", S::kShell, K::kStringList, 0, nullptr, {}, "", "Buffer Directory", false},
    {"BufferQueueDirectory", S::kShell, K::kString, 0, "", {}, "", "Buffer Queue Directory", false},
    {"ReservedMemory", S::kCPSI, K::kInteger, 33554432, nullptr, {}, nullptr, nullptr, false},
    {"IOMemorySize", S::kCPSI, K::kInteger, 1048576, nullptr, {}, nullptr, nullptr, false},
    {"IOBufferSize", S::kCPSI, K::kInteger, 4096, nullptr, {}, nullptr, nullptr, false},
    {"IOTimeout", S::kCPSI, K::kInteger, 120000, nullptr, {}, nullptr, nullptr, false},
    {"NumRenderers", S::kCPSI, K::kInteger, 1, nullptr, {}, nullptr, nullptr, false},
    {"CaptureDirectory", S::kCPSI, K::kString, 0, shell_string(IDS_CAPTURE_DIRECTORY), {}, nullptr, nullptr, false},
    {"BufferedMode", S::kCPSI, K::kBoolean, 0, nullptr, {}, nullptr, nullptr, false},
    {"BufferDevice", S::kCPSI, K::kString, 0, "", {}, nullptr, nullptr, false},
    {"ProcessPriority", S::kCPSI, K::kInteger, 1, nullptr, {}, nullptr, nullptr, false},
};

// The variable of the kind the key has; a mismatch is the caller's bug.
template <typename T>
T* target(const ConfigSetting& setting)
{
    // get_if gives null when the variant holds another pointer type. Where assertions are compiled
    // out, a mismatch or a null variable therefore comes back as null, and the callers skip that
    // setting.
    T* const* p = std::get_if<T*>(&setting.target);
    assert(p && *p && "a setting bound to a variable of another kind");
    return p ? *p : nullptr;
}

// Gives the variable its table default. Booleans share the integer case because both are bound to
// an int32_t and keep their default in `number`.
void set_default(const ConfigSetting& s, const ConfigKeyInfo& info)
{
    switch (info.kind) {
    case K::kBoolean:
    case K::kInteger:
        if (auto* v = target<int32_t>(s))
            *v = info.number;
        break;
    case K::kString:
        // A std::string must not be assigned a null pointer, so a row without a default text gives
        // an empty string.
        if (auto* v = target<std::string>(s))
            *v = info.text ? info.text : "";
        break;
    case K::kStringList:
        if (auto* v = target<std::vector<std::string>>(s))
            *v = info.list;
        break;
    }
}

// Expects set_default to have run on the same setting: a key that the dictionary lacks adds
// nothing here, and the default stays. The dictionary must not be null, which read_config_settings
// checks.
void read_from_file(CConfigFile& file, PSValue* dictionary, const ConfigSetting& s, const ConfigKeyInfo& info)
{
    switch (info.kind) {
    case K::kBoolean: {
        // The value goes through a local, so the caller's variable changes only when GetBool
        // reports success.
        int flag = 0;
        if (auto* v = target<int32_t>(s); v && file.GetBool(info.key, flag, dictionary))
            *v = flag;
        break;
    }
    case K::kInteger:
        if (auto* v = target<int32_t>(s))
            file.GetInt(info.key, *v, dictionary);
        break;
    case K::kString:
        if (auto* v = target<std::string>(s))
            file.GetString(info.key, *v, dictionary);
        break;
    case K::kStringList:
        // An array in the file replaces the default whole, an empty one included.
        if (auto* v = target<std::vector<std::string>>(s); v && file.FindPath(info.key, dictionary)) {
            // The new list starts empty and replaces the old one. With ".bak" alone in the file,
            // ExcludeFiles ends as that one entry, without the default ".tmp" and ".map".
            std::vector<std::string> list;
            file.GetStringList(info.key, list, dictionary);
            *v = std::move(list);
        }
        break;
    }
}

// Call it only for a key with a registryValue. Each kind is read into a local and copied on
// success, so a value that cannot be read leaves the default set before.
void read_from_registry(const ConfigSetting& s, const ConfigKeyInfo& info)
{
    const char* section = info.registrySection;
    const char* value = info.registryValue;
    switch (info.kind) {
    case K::kBoolean:
        if (auto* v = target<int32_t>(s)) {
            // Only a value that was really read is inverted, since the default already has the
            // key's own sense. For OutputEnabled, a stored "Disable" of 1 gives 0, and a missing
            // one leaves the default 1.
            int flag = 0;
            if (ShellRegGetBool(section, value, flag, 0))
                *v = info.registryInverted ? !flag : flag;
        }
        break;
    case K::kInteger:
        if (auto* v = target<int32_t>(s)) {
            // The registry word is unsigned; the cast keeps its bits, so 0xFFFFFFFF is read as -1,
            // matching the cast in write_to_registry.
            uint32_t word = 0;
            if (ShellRegGetDWord(section, value, word, 0))
                *v = static_cast<int32_t>(word);
        }
        break;
    case K::kString:
        if (auto* v = target<std::string>(s)) {
            std::string text;
            if (ShellRegGetString(section, value, text))
                *v = std::move(text);
        }
        break;
    case K::kStringList:
        if (auto* v = target<std::vector<std::string>>(s)) {
            std::vector<std::string> list;
            if (ShellRegGetStringList(section, value, list))
                *v = std::move(list);
        }
        break;
    }
}

// Sets one key in the loaded file's memory only; nothing reaches the disk until
// write_config_settings saves.
void write_to_file(CConfigFile& file, PSValue* dictionary, const ConfigSetting& s, const ConfigKeyInfo& info)
{
    switch (info.kind) {
    case K::kBoolean:
        if (auto* v = target<int32_t>(s))
            file.SetBool(info.key, *v, dictionary);
        break;
    case K::kInteger:
        if (auto* v = target<int32_t>(s))
            file.SetInt(info.key, *v, dictionary);
        break;
    case K::kString:
        if (auto* v = target<std::string>(s))
            file.SetString(info.key, v->c_str(), dictionary);
        break;
    case K::kStringList:
        if (auto* v = target<std::vector<std::string>>(s))
            file.SetStringList(info.key, *v, dictionary);
        break;
    }
}

// The reverse of read_from_registry, with the same need for a registryValue. The kinds and the
// inversion must stay in step in both, or a value written here would read back changed.
void write_to_registry(const ConfigSetting& s, const ConfigKeyInfo& info)
{
    const char* section = info.registrySection;
    const char* value = info.registryValue;
    switch (info.kind) {
    case K::kBoolean:
        if (auto* v = target<int32_t>(s)) {
            // Reduced to true or false before the inversion, so any nonzero variable counts as
            // set: OutputEnabled 1 stores "Disable" 0, and 0 stores 1.
            const bool flag = *v != 0;
            ShellRegSetDWord(section, value, (info.registryInverted ? !flag : flag) ? 1 : 0);
        }
        break;
    case K::kInteger:
        // A negative number is stored as its unsigned bit pattern, -1 as 0xFFFFFFFF, and the
        // reader's cast restores it.
        if (auto* v = target<int32_t>(s))
            ShellRegSetDWord(section, value, static_cast<uint32_t>(*v));
        break;
    case K::kString:
        if (auto* v = target<std::string>(s))
            ShellRegSetString(section, value, v->c_str());
        break;
    case K::kStringList:
        if (auto* v = target<std::vector<std::string>>(s))
            ShellRegSetStringList(section, value, *v);
        break;
    }
}

}  // namespace

const ConfigKeyInfo& config_key_info(ShellConfigKey key)
{
    // CFG_KEY_COUNT is the number of rows and not a key itself; passing it would index one past
    // the end.
    assert(key >= 0 && key < CFG_KEY_COUNT);
    return kKeys[key];
}

bool read_config_settings(std::span<const ConfigSetting> group, const char* path)
{
    // Done for the whole group before the load, so every path below can skip a setting and still
    // leave it with a defined value.
    for (const ConfigSetting& s : group)
        set_default(s, config_key_info(s.key));
    CConfigFile file;
    if (!file.Load(path)) {
        for (const ConfigSetting& s : group)
            if (config_key_info(s.key).registryValue)
                read_from_registry(s, config_key_info(s.key));
        // False does not mean that the variables are unusable: they hold registry values or
        // defaults.
        return false;
    }
    PSValue* shell = file.FindPath("Shell");
    // "CPSI" is looked up inside "Shell", so without "Shell" there is nowhere to search and both
    // stay null.
    PSValue* cpsi = shell ? file.FindPath("CPSI", shell) : nullptr;
    for (const ConfigSetting& s : group) {
        const ConfigKeyInfo& info = config_key_info(s.key);
        // With its dictionary missing, a setting keeps its default. The registry is not asked
        // here, even for a key that has a fallback, because the file did load.
        if (PSValue* dictionary = info.section == S::kShell ? shell : cpsi)
            read_from_file(file, dictionary, s, info);
    }
    return true;
}

bool write_config_settings(std::span<const ConfigSetting> group, const char* path)
{
    // Declared before the file object and held until return, so the load, the changes and the save
    // all happen under one lock. An empty name stands in for a null path here only; Load gets the
    // path as passed.
    CConfigFileWriteLock lock(path ? path : "");
    CConfigFile file;
    if (!file.Load(path)) {
        for (const ConfigSetting& s : group)
            if (config_key_info(s.key).registryValue)
                write_to_registry(s, config_key_info(s.key));
        // False says that the file was not written, and tells nothing about how the registry
        // writes went.
        return false;
    }
    PSValue* shell = file.GetContainer("Shell", kPSDictionary);
    PSValue* cpsi = nullptr;
    for (const ConfigSetting& s : group) {
        const ConfigKeyInfo& info = config_key_info(s.key);
        PSValue* dictionary = shell;
        if (info.section == S::kCPSI) {
            // Fetched at the first CPSI key and reused afterwards, so a group of Shell keys alone
            // does not add a "CPSI" dictionary to the file.
            if (!cpsi)
                cpsi = file.GetContainer("CPSI", kPSDictionary, shell);
            dictionary = cpsi;
        }
        write_to_file(file, dictionary, s, info);
    }
    // Only a result of exactly 1 from Save counts as written.
    return file.Save() == 1;
}

}  // namespace vq::shell
