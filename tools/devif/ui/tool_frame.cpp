/*
 * Keeps the commands, message boxes and recent file list of a log tool's window. Commands are
 * stored by id, and running one is followed by update_commands. The recent list is read from the
 * registry at construction, shown once add_recent_files has made its menu entries, and written
 * back whenever a file is noted or found gone. A successful save_log leads into that same path
 * through note_recent_file.
 */
#include "tools/devif/ui/tool_frame.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::devif::ui {

namespace {

namespace p = vq::platform;

constexpr size_t kRecentFiles = 4;
constexpr int kRecentFirstId = 57616;

std::string recent_key(const QString& program)
{
    return "Software\\Dorvane, Inc.\\" + program.toStdString() + "\\Recent File List";
}

}  // namespace

ToolFrame::ToolFrame(QString program) : program_(std::move(program))
{
    setWindowTitle(program_);
    p::RegKey key;
    // On a first run there may be no key yet; the list then simply starts empty.
    if (p::reg_open_key(p::HKEY_CURRENT_USER, recent_key(program_), p::KEY_READ, &key) != p::ERROR_SUCCESS)
        return;
    // A missing or non-string value is skipped and the rest move up: without File2, the path in
    // File3 becomes the second entry.
    for (size_t i = 1; i <= kRecentFiles; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (p::reg_query_value(key, "File" + std::to_string(i), &type, &data) != p::ERROR_SUCCESS || type != p::REG_SZ)
            continue;
        std::string path(data.begin(), data.end());
        // The stored data includes the terminating null, which would otherwise become part of the
        // path.
        path = path.substr(0, path.find('\0'));
        if (!path.empty())
            recent_.push_back(path);
    }
    p::reg_close_key(key);
}

void ToolFrame::add_recent_files(QMenu* menu)
{
    // The entries are made once, without text, and later filled or hidden. Each captures its
    // position and not a path, so it opens whatever file stands there when chosen.
    for (size_t i = 0; i < kRecentFiles; ++i) {
        QAction* action = add_command(menu, kRecentFirstId + static_cast<int>(i), QString(),
                                      [this, i] { open_recent_file(i); });
        recent_actions_.push_back(action);
    }
    recent_actions_.push_back(menu->addSeparator());
    show_recent_files(false);
}

void ToolFrame::show_recent_files(bool keep)
{
    // The second bound covers a window that never called add_recent_files and so has no entries to
    // update.
    for (size_t i = 0; i < kRecentFiles && i < recent_actions_.size(); ++i) {
        QAction* action = recent_actions_[i];
        action->setVisible(i < recent_.size());
        if (i < recent_.size())
            action->setText(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(recent_[i])));
    }
    // The separator is the last action, after the four entries, and is hidden with an empty list.
    if (recent_actions_.size() > kRecentFiles)
        recent_actions_.back()->setVisible(!recent_.empty());
    if (!keep)
        return;
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_CURRENT_USER, recent_key(program_), p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return;
    // Values beyond the end of the list are deleted, or a file dropped from the list would return
    // at the next start.
    for (size_t i = 0; i < kRecentFiles; ++i) {
        const std::string name = "File" + std::to_string(i + 1);
        if (i < recent_.size())
            p::reg_set_value(key, name, p::REG_SZ, recent_[i].c_str(), static_cast<uint32_t>(recent_[i].size() + 1));
        else
            p::reg_delete_value(key, name);
    }
    p::reg_close_key(key);
}

void ToolFrame::note_recent_file(const std::string& path)
{
    std::error_code ec;
    const std::string whole = std::filesystem::absolute(path, ec).string();
    // Removing the path before inserting it prevents duplicates: noting c in a, b, c gives c, a,
    // b. The comparison is on absolute paths, so a relative name matches its earlier entry.
    recent_.erase(std::remove(recent_.begin(), recent_.end(), whole), recent_.end());
    recent_.insert(recent_.begin(), whole);
    if (recent_.size() > kRecentFiles)
        recent_.resize(kRecentFiles);
    show_recent_files(true);
    // The document now goes by that file's name.
    setWindowTitle(QString::fromStdString(std::filesystem::path(whole).filename().string()) + " - " + program_);
}

void ToolFrame::open_recent_file(size_t index)
{
    if (index >= recent_.size())
        return;
    // A copy is needed, because the entry is erased below while the message still names the path,
    // and note_recent_file reorders the list.
    const std::string path = recent_[index];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(index));
        show_recent_files(true);
        show_box("Failed to open document " + path + ": it is no longer there");
        return;
    }
    note_recent_file(path);
}

QAction* ToolFrame::add_command(QMenu* menu, int id, const QString& text, std::function<void()> run)
{
    QAction* action = menu->addAction(text);
    action->setData(id);
    // With an empty function the action is still stored under its id, but triggering it does
    // nothing here and does not call update_commands.
    if (run)
        connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
            run();
            update_commands();
        });
    addAction(action);  // its shortcut works while the menu is closed
    commands_[id] = action;
    return action;
}

QAction* ToolFrame::command(int id) const
{
    // find is used so that asking for an unknown id does not add a null entry to the map.
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

void ToolFrame::show_box(const std::string& text)
{
    // Noted before it is shown, so boxes() keeps the text after the box has been closed and
    // deleted.
    boxes_.push_back(text);
    auto* box = new QMessageBox(QMessageBox::Information, program_, QString::fromStdString(text), QMessageBox::Ok,
                                isVisible() ? this : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("messageBox");
    box->show();
}

void ToolFrame::save_log(const QString& suggested,
                         const std::function<bool(const std::string&, std::string*)>& save)
{
    const QString path = QFileDialog::getSaveFileName(this, "Save", suggested);
    // An empty path means the dialog was cancelled: nothing is saved and the recent list stays as
    // it was.
    if (path.isEmpty())
        return;
    std::string error;
    if (!save(path.toStdString(), &error)) {
        show_box("Failed to save " + path.toStdString() + ": " + error);
        return;
    }
    note_recent_file(path.toStdString());
}

void ToolFrame::show_about(const QString& text, const char* label_id)
{
    auto* box = new QDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("About " + program_);
    auto* label = new QLabel(text, box);
    if (label_id)
        label->setObjectName(label_id);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    connect(ok, &QDialogButtonBox::accepted, box, &QDialog::accept);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label);
    layout->addWidget(ok);
    // open returns at once, so the box must live on the heap; closing it deletes it together with
    // its label and button.
    box->open();
}

}  // namespace vq::devif::ui
