#include "shell/app/ui/tests/stand_alone_program.h"

#include <set>
#include <string>

namespace vq::shell::ui::test {

namespace fs = std::filesystem;

fs::path MakeStandAloneProgramFolder(const fs::path& program, const fs::path& folder)
{
    // The interpreter library, its engine and the engine's resources.
    static const std::set<std::string> interpreter = {"cpsi3011.so", "psengine", "sys"};
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (interpreter.count(name))
            continue;
        const fs::path target = folder / name;
        if (entry.is_directory()) {
            fs::create_directory_symlink(entry.path(), target);
            continue;
        }
        std::error_code error;
        fs::create_hard_link(entry.path(), target, error);
        if (error)
            fs::copy_file(entry.path(), target);
    }
    return folder / program.filename();
}

}  // namespace vq::shell::ui::test
