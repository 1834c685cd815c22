/*
 * Turns the path and description behind a file button into what the open-file dialog needs.
 * make_file_dialog_request writes the filter in its "|" form first and then has name_filters read
 * that same string back, so the two forms in a request agree.
 */
#include "harness/ui/file_filter.h"

namespace vq::harness {

namespace {

constexpr const char* ALL_FILES = "All files (*.*)|*.*||";

}  // namespace

std::string file_extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
    // "/a.b/c.txt" gives "txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

CAFileDialogRequest make_file_dialog_request(const std::string& path, const std::string& description)
{
    CAFileDialogRequest request;
    const std::string extension = file_extension(path);
    if (!path.empty() && !description.empty() && !extension.empty())
        request.filter = description + "(*." + extension + ")|*." + extension + "|";
    request.filter += ALL_FILES;
    request.nameFilters = name_filters(request.filter);
    request.title = QString::fromStdString(description);
    request.startPath = QString::fromStdString(path);
    request.defaultSuffix = QString::fromStdString(extension);
    return request;
}

QStringList name_filters(const std::string& filter)
{
    QStringList filters;
    const QStringList parts = QString::fromStdString(filter).split('|');
    // Parts go in pairs: "Text(*.txt)|*.txt|All files (*.*)|*.*||" gives "Text (*.txt)" and "All
    // files (*)". The closing "||" leaves empty parts, and the empty name ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        if (name.isEmpty())
            break;
        // The description usually shows its patterns already; Qt adds them itself.
        if (name.endsWith(')') && name.contains('('))
            name = name.left(name.lastIndexOf('('));
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern.trimmed() == "*.*")
                pattern = "*";
        filters << name.trimmed() + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

}  // namespace vq::harness
