/*
 * Keeps the owned list of engines and the registry values it is built from. BuildEngineList joins
 * the two: it reads engine 1, fills the array through AddNew, and then applies the RIP mode rule
 * to whatever the array holds.
 */
#include "shell/base/engine_list.h"

#include <new>

#include "shell/base/registry_settings.h"

namespace vq::shell {

namespace {

std::string ValueName(int number)
{
    return "Engine " + std::to_string(number);
}

}  // namespace

int CEngineArray::AddNew(const std::string& type, const std::string& path)
{
    CEngine* engine = nullptr;
    try {
        engine = new CEngine(type, path);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return Add(engine);
}

int CEngineArray::Add(CEngine* engine)
{
    // Ownership is taken before the vector may have to grow, so a failed allocation cannot leak
    // the engine.
    std::unique_ptr<CEngine> owned(engine);
    try {
        m_engines.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return -1;  // `owned` still holds the engine and deletes it
    }
    return static_cast<int>(m_engines.size()) - 1;
}

void CEngineArray::RemoveAll()
{
    m_engines.clear();
}

// Gives null for an index out of range, which includes the -1 of a failed add. The array keeps
// ownership, so the pointer is good only until RemoveAll.
CEngine* CEngineArray::GetAt(int index) const
{
    if (index < 0 || index >= GetSize())
        return nullptr;
    return m_engines[static_cast<size_t>(index)].get();
}

std::vector<std::string> ReadEngineValue(int number)
{
    std::vector<std::string> list;
    ShellRegGetStringList(nullptr, ValueName(number).c_str(), list);
    return list;
}

int WriteEngineValue(const std::string& type, const std::string& path, int number)
{
    return ShellRegSetStringList(nullptr, ValueName(number).c_str(), {type, path});
}

int ClearEngineValue(int number)
{
    return ShellRegSetStringList(nullptr, ValueName(number).c_str(), {});
}

// Fewer than two strings count as no configuration: an empty array then gets the default, while a
// filled one stays as it is. Strings after the second are ignored.
void BuildEngineList(CEngineArray& engines, bool ripMode)
{
    const std::vector<std::string> value = ReadEngineValue();
    // A rebuild after the value changed must image with the new engine: the list is
    // replaced, never appended to (the first engine is the one that makes the handler).
    if (value.size() >= 2) {
        engines.RemoveAll();
        engines.AddNew(value[0], value[1]);
    }
    else if (engines.GetSize() == 0)
        engines.AddNew(ENGINE_TYPE_PLUGIN, ENGINE_TYPE_PLUGIN);
    if (ripMode) {
        for (int i = 0; i < engines.GetSize(); ++i)
            if (engines.GetAt(i)->GetType() != ENGINE_TYPE_PLUGIN) {
                // This destroys the engines being looped over, so the loop must end once the
                // default has been added.
                engines.RemoveAll();
                engines.AddNew(ENGINE_TYPE_PLUGIN, ENGINE_TYPE_PLUGIN);
                break;
            }
    }
}

}  // namespace vq::shell
