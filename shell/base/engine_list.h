// The configured output engines: a type, which chooses the kind of command handler the
// main frame makes, and a path, which that handler takes as its device's name. The first
// engine images pages. The registry keeps engine 1 as the multi-string value "Engine 1"
// (type, then path) under the shell's key.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vq::shell {

// The only engine type the shell knows; also the default engine's path.
inline constexpr const char* ENGINE_TYPE_PLUGIN = "Plugin";

class CEngine {
public:
    CEngine(const std::string& type, const std::string& path) : m_strPath(path), m_strType(type) {}
    virtual ~CEngine() = default;
    virtual const char* GetRuntimeClassName() const { return "CEngine"; }

    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetType() const { return m_strType; }

private:
    std::string m_strPath;
    std::string m_strType;
};

// The engines in order; the array owns them.
class CEngineArray {
public:
    CEngineArray() = default;
    CEngineArray(const CEngineArray&) = delete;
    CEngineArray& operator=(const CEngineArray&) = delete;
    ~CEngineArray() { RemoveAll(); }

    // The new engine's index; -1 and nothing added when memory runs out.
    int AddNew(const std::string& type, const std::string& path);
    // Takes the engine; its index, or -1 when memory runs out (the engine is then deleted).
    int Add(CEngine* engine);
    void RemoveAll();

    int GetSize() const { return static_cast<int>(m_engines.size()); }
    CEngine* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CEngine>> m_engines;
};

// The strings of "Engine <number>"; empty when the value is missing or of another type.
std::vector<std::string> ReadEngineValue(int number = 1);
// Writes the type and path as "Engine <number>"; 1 when written.
int WriteEngineValue(const std::string& type, const std::string& path, int number = 1);
// Replaces "Engine <number>" by an empty list, so that the next start takes the default.
int ClearEngineValue(int number = 1);

// The engine list as the main frame builds it at start-up and after reconfiguration
// (a rebuild replaces the list):
// the engine of "Engine 1" when the value holds a type and a path; otherwise the default
// "Plugin" engine when the list is still empty; in RIP mode an engine of another type
// gives way to the default alone.
void BuildEngineList(CEngineArray& engines, bool ripMode);

}  // namespace vq::shell
