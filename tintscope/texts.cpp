/*
 * Answers text ids from an optional shared library and falls back to the built-in table. The first
 * LoadText looks for the library beside the host program; UseTextLibrary and UseBuiltinTexts make
 * the choice themselves and so cancel that search. Texts are copied into a map, so the library
 * need not stay open.
 */
#include "tintscope/texts.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/system_info.h"

namespace vq::tintscope {

namespace {

// Copied out of the library, which is unloaded again.
struct LoadedTexts {
    std::map<uint32_t, std::string> texts;
};

// Guards started and loaded; the built-in table is constant and is read without it.
std::mutex mutex;
bool started = false;
std::unique_ptr<LoadedTexts> loaded;

// Touches no shared state, so it can run without the lock. The error pointer must not be null.
std::unique_ptr<LoadedTexts> Load(const std::filesystem::path& folder, std::string* error)
{
    const std::filesystem::path file = folder / kTextLibraryFile;
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) {
        *error = file.string() + " not found; the built-in texts are used";
        return nullptr;
    }
    std::string why;
    const auto module = platform::Module::open(file, &why);
    if (!module) {
        *error = file.string() + " does not load (" + why + "); the built-in texts are used";
        return nullptr;
    }
    const auto table = module->function<TextTableFunction>(kTextTableSymbol);
    const TintscopeTextTable* t = table ? table() : nullptr;
    // A table with a count of 0 is accepted even without texts; every id then falls back.
    if (!t || (t->count && !t->texts)) {
        *error = file.string() + " holds no text table; the built-in texts are used";
        return nullptr;
    }
    auto result = std::make_unique<LoadedTexts>();
    // Empty texts are left out so that the built-in ones show through. Of a repeated id the first
    // entry stays.
    for (uint32_t i = 0; i < t->count; ++i)
        if (t->texts[i].text && *t->texts[i].text)
            result->texts.emplace(t->texts[i].id, t->texts[i].text);
    return result;
}

// The module's start: the library beside the host program, once.
void Start()
{
    // Marked before the attempt, so a missing library is looked for and reported only once.
    if (std::exchange(started, true))
        return;
    std::string error;
    loaded = Load(platform::program_folder(), &error);
    if (!loaded)
        platform::debug_output("tintscope: " + error + "\n");
}

}  // namespace

std::string LoadText(uint32_t id)
{
    {
        std::lock_guard lock(mutex);
        Start();
        if (loaded)
            if (auto found = loaded->texts.find(id); found != loaded->texts.end())
                return found->second;
    }
    const TintscopeTextTable& builtin = BuiltinTexts();
    for (uint32_t i = 0; i < builtin.count; ++i)
        if (builtin.texts[i].id == id)
            return builtin.texts[i].text;
    return {};
}

bool UseTextLibrary(const std::filesystem::path& folder, std::string* error)
{
    std::string why;
    auto texts = Load(folder, &why);
    std::lock_guard lock(mutex);
    started = true;
    // A failed load stores null here, which also drops a library taken earlier.
    loaded = std::move(texts);
    if (error)
        *error = why;
    return loaded != nullptr;
}

void UseBuiltinTexts()
{
    std::lock_guard lock(mutex);
    started = true;
    loaded.reset();
}

}  // namespace vq::tintscope
