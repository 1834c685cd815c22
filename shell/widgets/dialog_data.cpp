/*
 * Reads a line edit's text into a number for a dialog: the text is trimmed, parsed and checked
 * against its limits, and the caller's variable is written only after those checks pass.
 */
#include "shell/widgets/dialog_data.h"

#include <QDialog>
#include <QLineEdit>

#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

namespace {

// Always returns false, so a caller can report a bad field and leave in one statement.
bool refuse(QDialog* dialog, QLineEdit* edit, const QString& message)
{
    ShellMessageBox(dialog, message, MB_OK | MB_ICONEXCLAMATION);
    edit->setFocus();
    edit->selectAll();
    return false;
}

}  // namespace

bool ExchangeUInt(QDialog* dialog, QLineEdit* edit, uint32_t& value, uint32_t minimum, uint32_t maximum)
{
    bool ok = false;
    // Parsed in 64 bits, 4294967296 still counts as a number and is caught by the comparison
    // below; the cast alone would turn it into 0.
    const qulonglong parsed = edit->text().trimmed().toULongLong(&ok);
    if (!ok || parsed > UINT32_MAX)
        return refuse(dialog, edit, QStringLiteral("Please enter a positive integer."));
    if (parsed < minimum || parsed > maximum)
        return refuse(dialog, edit, QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum));
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool ExchangeInt(QDialog* dialog, QLineEdit* edit, int& value, int minimum, int maximum)
{
    bool ok = false;
    const int parsed = edit->text().trimmed().toInt(&ok);
    if (!ok)
        return refuse(dialog, edit, QStringLiteral("Please enter an integer."));
    if (parsed < minimum || parsed > maximum)
        return refuse(dialog, edit, QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum));
    value = parsed;
    return true;
}

}  // namespace vq::shell::ui
