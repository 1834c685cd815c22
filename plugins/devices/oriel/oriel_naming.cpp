/*
 * Turns a job name into the path of a page's file and decides whether the page goes on with the
 * previous page's job or begins a new one. BuildOutputFilename drives the work: it splits the
 * name, maps the colour to a separation, compares with the name stored by the page before and
 * probes the folder through the caller's function. Its memory is three registry values, read at
 * the start of a page and rewritten before it returns, so two calls must not overlap. When the key
 * cannot be opened, each page begins a job of its own and a spot colour becomes separation 4.
 */
#include "plugins/devices/oriel/oriel_naming.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/registry.h"
#include "plugins/framework/debug_log.h"

namespace vq::oriel {

namespace {

namespace reg = vq::platform;

// Indexed by separation: 0 to 3 are the process colours and 4 to 11 the spots.
constexpr const char* kExtensions[SEPARATION_COUNT] = {"BLK", "CYN", "MAG", "YEL", "S01", "S02",
                                                       "S03", "S04", "S05", "S06", "S07", "S08"};
constexpr const char* kQuickMasterSpots[4] = {"XXX", "ZZZ", "VVV", "UUU"};
// Ink-key names of spots 4 to 7 for types other than QUICKMASTER. They differ from the file
// extensions: separation 4 is written to an S01 file but named XXX here.
constexpr const char* kInkSpots[4] = {"XXX", "YYY", "ZZZ", "WWW"};
constexpr uint32_t QUICKMASTER = 3;
constexpr size_t PREVIOUS_NAME_SIZE = 128;
constexpr size_t JOB_ROOT_SIZE = 255;

// Ignores case. Each comparison is bounded by the length of `part`, since neither view needs a
// terminator.
bool Contains(std::string_view text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, part.data(), part.size()) == 0)
            return true;
    return false;
}

bool EndsWithTif(std::string_view name)
{
    return name.size() > 4 && strcasecmp(std::string(name.substr(name.size() - 4)).c_str(), ".tif") == 0;
}

// A colour a job name without an extension may end with: any other text after its last
// "_" is the job's own ("Flyer_A", "report_2024"), or two jobs would share one set.
bool SeparationSuffix(std::string_view suffix)
{
    for (const char* colour : {"Cyan", "Magenta", "Yellow", "Black"})
        if (strcasecmp(std::string(suffix).c_str(), colour) == 0)
            return true;
    // A prefix is enough, so "PANTONE 185 C" counts with its number and suffix.
    return suffix.size() >= 7 && strncasecmp(suffix.data(), "pantone", 7) == 0;
}

// Holds the registry key open for one BuildOutputFilename call, creating it when absent. After a
// failure the handle is empty, and callers ask Open() before they read or write. Copying is
// deleted because two objects would close the same handle.
class Key {
public:
    Key()
    {
        const uint32_t error =
            reg::reg_create_key(reg::HKEY_LOCAL_MACHINE, REGISTRY_KEY, reg::KEY_ALL_ACCESS, &key_);
        if (error != 0) {
            plugin::DebugPrint(1, "Error Opening/Creating Registry Key(%d): \"SOFTWARE\\\\Dorvane\\\\oriel Plugin\"\r\n",
                               static_cast<int>(error));
            key_ = {};
        }
    }
    ~Key()
    {
        if (key_)
            reg::reg_close_key(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Open() const { return static_cast<bool>(key_); }

    // A missing value or one of another type reads as empty. `limit` counts the terminator, so 128
    // gives at most 127 characters, and SetText cuts in the same way.
    std::string Text(std::string_view name, size_t limit) const
    {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (reg::reg_query_value(key_, name, &type, &data) != 0 || type != reg::REG_SZ)
            return {};
        std::string text(data.begin(), data.end());
        text = text.substr(0, std::min(text.find('\0'), limit - 1));
        return text;
    }
    uint32_t Number(std::string_view name) const
    {
        uint32_t type = 0;
        uint32_t value = 0;
        uint32_t size = sizeof value;
        if (reg::reg_query_value(key_, name, &type, &value, &size) != 0 || type != reg::REG_DWORD)
            return 0;
        return value;
    }
    void SetText(std::string_view name, const std::string& text, size_t limit) const
    {
        const std::string stored = text.substr(0, limit - 1);
        // The size includes the terminating NUL, as REG_SZ data expects; Text cuts it off again.
        if (const uint32_t error = reg::reg_set_value(key_, name, reg::REG_SZ, stored.c_str(),
                                                      static_cast<uint32_t>(stored.size() + 1));
            error != 0)
            plugin::DebugPrint(1, "Error setting registry value(%d)\r\n", static_cast<int>(error));
    }
    void SetNumber(std::string_view name, uint32_t value) const
    {
        if (const uint32_t error = reg::reg_set_value(key_, name, reg::REG_DWORD, &value, sizeof value); error != 0)
            plugin::DebugPrint(1, "Error setting registry value(%d)\r\n", static_cast<int>(error));
    }

private:
    reg::RegKey key_ = {};
};

// Whether `name` is `stem` followed by digits only.
bool NumberedFrom(const std::string& name, const std::string& stem)
{
    // With the stem "Ad_", "Ad_12" passes, while "Ad_" has no digits and "Ad_B_0" has other
    // characters after the stem.
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The end products count too: a number whose pages are gone but whose thumbnail or ink-key file
// remains is still taken.
bool AnyFileOf(const std::filesystem::path& folder, const std::string& base, uint32_t type,
               const std::function<bool(const std::filesystem::path&)>& exists)
{
    for (int i = 0; i < SEPARATION_COUNT; ++i)
        if (exists(folder / (base + "." + Extension(i, type))))
            return true;
    return exists(folder / (base + ".BMP")) || exists(folder / (base + ".ink"));
}

}  // namespace

JobName SplitJobName(std::string_view name)
{
    plugin::DebugPrint(3, "Checking (%.*s)\r\n", static_cast<int>(name.size()), name.data());
    JobName out;
    std::string base(name);
    const bool tif = name.size() > 5 && EndsWithTif(name);
    // Other extensions prevent the split: "Ad_Cyan.pdf" keeps an empty colour and becomes
    // "Ad_Cyan_pdf_". "Ad_Cyan.tif" gives "Ad_" and "Cyan".
    if (tif || name.find('.') == std::string_view::npos) {
        const std::string_view stem = tif ? name.substr(0, name.size() - 4) : name;
        if (const size_t underscore = stem.rfind('_');
            underscore != std::string_view::npos && (tif || SeparationSuffix(stem.substr(underscore + 1)))) {
            out.colour = std::string(stem.substr(underscore + 1));
            base = std::string(stem.substr(0, underscore));
        }
    }
    // strchr also finds the terminating NUL of its list, so the second test keeps a NUL in the
    // name from counting as a listed character.
    for (size_t i = 0; i < base.size(); ++i)
        if (std::strchr("<>:\"\\/|?* .", base[i]) && base[i] != '\0') {
            plugin::DebugPrint(3, "Bad (%s)???\r\n", base.c_str() + i);
            base[i] = '_';
        }
    // The "_" parts the name from the job number added later, as in "Ad_0". An empty base stays
    // empty, and the file name is then the number alone.
    if (!base.empty() && base.back() != '_')
        base += '_';
    plugin::DebugPrint(3, "Left:    (%s)\r\n", base.c_str());
    out.base = base;
    return out;
}

std::string JobOwnName(std::string_view recordName, int pageNumber)
{
    std::string name(recordName);
    if (const std::string prefix = std::to_string(pageNumber) + ". "; name.starts_with(prefix))
        name.erase(0, prefix.size());
    if (!name.empty() && name.back() == ')') {
        int depth = 0;
        // Scans backwards and counts the nesting, so the bracket that matches the last one is
        // found: "3. Flyer (Pantone 185 (C))" on page 3 loses "3. ", then everything from the
        // outer bracket, then the blank, and "Flyer" remains.
        for (size_t i = name.size(); i-- > 0;) {
            if (name[i] == ')')
                ++depth;
            else if (name[i] == '(' && --depth == 0) {
                // A name that is nothing but a bracketed text is kept, since cutting it would
                // leave no name.
                if (i > 0) {
                    name.erase(i);
                    while (!name.empty() && name.back() == ' ')
                        name.pop_back();
                }
                break;
            }
        }
    }
    return name;
}

int ProcessSeparation(std::string_view colour)
{
    // Has to come first: "PANTONE Yellow C" is a spot but would match Yellow below. The other
    // tests run in order and the first match wins; an empty colour matches none and is treated as
    // a spot.
    if (Contains(colour, "pantone"))
        return -1;
    if (Contains(colour, "Cyan") || Contains(colour, "(C)") || Contains(colour, "C."))
        return 1;
    if (Contains(colour, "Magenta") || Contains(colour, "(M)") || Contains(colour, "M."))
        return 2;
    if (Contains(colour, "Yellow") || Contains(colour, "(Y)") || Contains(colour, "Y."))
        return 3;
    if (Contains(colour, "Black") || Contains(colour, "(K)") || Contains(colour, "(B)") || Contains(colour, "B.") ||
        Contains(colour, "K."))
        return 0;
    return -1;
}

const char* Extension(int separation, uint32_t type)
{
    if (separation < 0 || separation >= SEPARATION_COUNT)
        return "";
    // Type 3 renames four spots only: separation 4 is "XXX" there, while 8 is "S05" for both.
    if (type == QUICKMASTER && separation >= 4 && separation <= 7)
        return kQuickMasterSpots[separation - 4];
    return kExtensions[separation];
}

const char* InkKeyName(int separation, uint32_t type)
{
    if (separation < 0 || separation >= INK_SEPARATIONS)
        return "";
    if (separation < 4)
        return kExtensions[separation];
    return type == QUICKMASTER ? kQuickMasterSpots[separation - 4] : kInkSpots[separation - 4];
}

OutputName BuildOutputFilename(const std::filesystem::path& folder, std::string_view jobName, int pageNumber,
                               bool shortNames, uint32_t type,
                               const std::function<bool(const std::filesystem::path&)>& exists)
{
    const JobName split = SplitJobName(jobName);
    const Key key;
    OutputName out;

    static const char* const kProcessNames[] = {"Black", "Cyan", "Magenta", "Yellow"};
    const int process = ProcessSeparation(split.colour);
    if (process >= 0) {
        out.separation = process;
        plugin::DebugPrint(1, "%%$%s: %s found set sep to %d\r\n", "oriel", kProcessNames[process], process);
        // After a process colour the next spot starts again at separation 4.
        if (key.Open())
            key.SetNumber("SpotColorNumber", 0);
    } else {
        uint32_t counter = key.Open() ? key.Number("SpotColorNumber") : 0;
        // Counts 1 to 8 and round again: a stored 0 gives 1 and a stored 8 gives 1, so the spots
        // take separations 4 to 11 in turn.
        counter = counter + 1 >= 9 ? 1 : counter + 1;
        if (key.Open())
            key.SetNumber("SpotColorNumber", counter);
        out.separation = static_cast<int>(counter) + 3;
    }
    plugin::DebugPrint(1, "%%$%s: Page number %d, Start Page Num %d\r\n", "oriel", pageNumber, 1);

    std::string stem = split.base;
    if (shortNames) {
        plugin::DebugPrint(1, "Forcing 8.3 names based on user's selection\r\r\n");
        // Six characters leave room for two digits: "Brochure_" becomes "Brochu", and the names
        // stay within eight characters up to number 99.
        stem = stem.substr(0, 6);
    }
    const std::string previous = key.Open() ? key.Text("Previous File Name", PREVIOUS_NAME_SIZE) : std::string();
    const std::string extension = Extension(out.separation, type);
    // The page goes on with the previous page's job while that job has no file of this
    // separation yet; otherwise the job takes the first number no file carries, so an
    // earlier job of the same name keeps its files.
    std::string name;
    if (NumberedFrom(previous, stem) && !exists(folder / (previous + "." + extension)))
        name = previous;
    // Runs when the page does not go on with the previous job. With Ad_0.CYN and Ad_1.BMP in the
    // folder it settles on "Ad_2".
    for (int number = 0; name.empty(); ++number)
        if (const std::string candidate = stem + std::to_string(number); !AnyFileOf(folder, candidate, type, exists))
            name = candidate;

    if (name != previous) {
        // The counter was advanced for the former job, so the first spot of a new job goes back to
        // 4. No new probe is needed, because AnyFileOf has checked the number for all extensions
        // of the type.
        if (process < 0) {
            out.separation = 4;
            if (key.Open())
                key.SetNumber("SpotColorNumber", 1);
        }
        // Must be read before "Job Root" is overwritten below, as it still names the former job
        // here.
        if (const std::string root = key.Open() ? key.Text("Job Root", JOB_ROOT_SIZE + 1) : std::string();
            !root.empty()) {
            plugin::DebugPrint(5, "Calling BuildOutputFilename.CombineThumbnail(strPrevFile=%s)\r\n", root.c_str());
            out.closesJob = root;
        }
    }
    if (key.Open())
        key.SetText("Previous File Name", name, PREVIOUS_NAME_SIZE);
    // The extension is looked up again since the separation may have changed to 4 above.
    out.file = folder / (name + "." + Extension(out.separation, type));
    out.jobRoot = folder / name;
    if (key.Open())
        key.SetText("Job Root", out.jobRoot.string(), JOB_ROOT_SIZE + 1);
    return out;
}

// Opens the key for reading and does not create it, unlike Key, so asking for the root leaves the
// registry store unchanged.
std::string StoredJobRoot()
{
    reg::RegKey key;
    if (reg::reg_open_key(reg::HKEY_LOCAL_MACHINE, REGISTRY_KEY, reg::KEY_READ, &key) != 0)
        return {};
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string root;
    if (reg::reg_query_value(key, "Job Root", &type, &data) == 0 && type == reg::REG_SZ) {
        root.assign(data.begin(), data.end());
        root = root.substr(0, root.find('\0'));
    }
    reg::reg_close_key(key);
    return root;
}

}  // namespace vq::oriel
