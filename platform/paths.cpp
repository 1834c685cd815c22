#include "platform/paths.h"

#include <cctype>
#include <cstdlib>

namespace vq::platform {

namespace {

std::filesystem::path env_path(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value) ? std::filesystem::path(value) : std::filesystem::path();
}

bool has_drive_letter(std::string_view p)
{
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

}  // namespace

std::filesystem::path data_root()
{
    if (auto root = env_path("VQ_DATA_ROOT"); !root.empty())
        return root;
    if (auto xdg = env_path("XDG_DATA_HOME"); !xdg.empty())
        return xdg / "veltrane-quenbry";
    if (auto home = env_path("HOME"); !home.empty())
        return home / ".local" / "share" / "veltrane-quenbry";
    return std::filesystem::path("/tmp") / "veltrane-quenbry";
}

std::string to_slashes(std::string_view design_path)
{
    std::string out(design_path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::filesystem::path resolve_design_path(std::string_view design_path, const std::filesystem::path& base)
{
    std::string_view rest = design_path;
    bool drive_rooted = false;
    if (has_drive_letter(rest)) {
        rest.remove_prefix(2);
        drive_rooted = true;
    }
    if (!rest.empty() && rest.front() == '\\')
        drive_rooted = true;

    std::string relative = to_slashes(rest);
    if (drive_rooted) {
        while (!relative.empty() && relative.front() == '/')
            relative.erase(0, 1);
        return (data_root() / relative).lexically_normal();
    }
    std::filesystem::path p(relative);
    if (p.is_absolute())
        return p.lexically_normal();
    return (base / p).lexically_normal();
}

}  // namespace vq::platform
