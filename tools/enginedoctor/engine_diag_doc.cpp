/*
 * Keeps the log lines in memory and calls update_views after each change, if it is set. The
 * settings are read at construction and written back by close(), along with the revision and ROM 2
 * version held by then.
 */
#include "tools/enginedoctor/engine_diag_doc.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vq::enginedoctor {

CEngineDiagDoc::CEngineDiagDoc(std::filesystem::path settings_file) : settings_file_(std::move(settings_file))
{
    settings = read_engine_settings(settings_file_);
}

void CEngineDiagDoc::AddLine(std::string_view line)
{
    // Only trailing line ends go; a line made of nothing else is still added, as an empty one.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    lines_.emplace_back(line);
    if (update_views)
        update_views();
}

void CEngineDiagDoc::RemoveLastLine()
{
    if (lines_.empty())
        return;
    lines_.pop_back();
    if (update_views)
        update_views();
}

bool CEngineDiagDoc::has_line(std::string_view text) const
{
    for (const std::string& line : lines_)
        if (line == text)
            return true;
    return false;
}

bool CEngineDiagDoc::save(const std::filesystem::path& path, std::string* error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines_)
        out << line << "\r\n";
    out.flush();
    if (!out) {
        // EIO stands in when errno is 0, which would otherwise describe success.
        if (error)
            *error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool CEngineDiagDoc::close(std::string* error)
{
    return write_engine_settings(settings_file_, settings, revision, rom2, error);
}

}  // namespace vq::enginedoctor
