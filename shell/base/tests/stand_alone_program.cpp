#include "shell/base/tests/stand_alone_program.h"

#include <set>
#include <string>

#include "shell/base/config_db_session.h"

namespace vq::shell::ui::test {

namespace fs = std::filesystem;

void MirrorPluginFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        // This follows symbolic links, so a link to a folder also becomes a real folder in the
        // copy.
        if (entry.is_directory())
            MirrorPluginFolder(entry.path(), target);
        else if (entry.path().filename() != CConfigDBSession::BACKUP_FILE)
            fs::create_symlink(entry.path(), target);
    }
}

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
        if (name == "plugin") {
            MirrorPluginFolder(entry.path(), target);
            continue;
        }
        if (entry.is_directory()) {
            fs::create_directory_symlink(entry.path(), target);
            continue;
        }
        // With the error code a failed link does not throw but falls through to the copy. The copy
        // does throw if the target already exists, so `folder` must not hold these files
        // beforehand.
        std::error_code error;
        fs::create_hard_link(entry.path(), target, error);
        if (error)
            fs::copy_file(entry.path(), target);
    }
    return folder / program.filename();
}

}  // namespace vq::shell::ui::test
