// The file dialog of a plug-in dialog's file button: its filter, written as the plug-in
// world writes filters ("Text(*.txt)|*.txt|All files (*.*)|*.*||"), and the same filter
// as Qt name filters.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace vq::harness {

struct CAFileDialogRequest {
    std::string filter;   // pairs of description and pattern, each ended by "|", then "|"
    QStringList nameFilters;
    QString title;        // empty: the dialog's own
    QString startPath;
    QString defaultSuffix;
};

// The extension of a path: the text after the last "." of its file name; empty when
// the file name has none.
std::string file_extension(const std::string& path);

// The request for a path and a file-type description: with both given and an
// extension, the description's own entry "description(*.ext)|*.ext|" first; "All files
// (*.*)|*.*||" always; the extension as default suffix; the description as title.
CAFileDialogRequest make_file_dialog_request(const std::string& path, const std::string& description);

// Qt name filters ("name (patterns)") of a filter. "*.*" matches every file there, so
// it becomes "*" here, where a file name need not have a dot.
QStringList name_filters(const std::string& filter);

}  // namespace vq::harness
