/*
 * Keeps one process-wide folder override behind a mutex and returns a copy of it, falling back to
 * the platform's program folder while the override is empty.
 */
#include "shell/interp/module_folder.h"

#include <mutex>

#include "platform/system_info.h"

namespace vq::shell {
namespace {

std::mutex folderLock;
std::filesystem::path folderOverride;

}  // namespace

std::filesystem::path InterpreterModuleFolder()
{
    {
        std::lock_guard lock(folderLock);
        if (!folderOverride.empty())
            return folderOverride;
    }
    return platform::program_folder();
}

void SetInterpreterModuleFolder(const std::filesystem::path& folder)
{
    std::lock_guard lock(folderLock);
    folderOverride = folder;
}

}  // namespace vq::shell
