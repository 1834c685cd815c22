// The window the log tools share: menu commands kept by their command ids (each run
// followed by the frame's enabling rules), message boxes that never block and are noted,
// the log saved under a name the user picks, the four most recent files in the File menu,
// and About.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace vq::devif::ui {

class ToolFrame : public QMainWindow {
public:
    explicit ToolFrame(QString program);

    QAction* command(int id) const;
    const std::vector<std::string>& boxes() const { return boxes_; }
    // The File menu's recent files, newest first.
    const std::vector<std::string>& recent_files() const { return recent_; }
    // Brings the menu entries up to date, as opening a menu does.
    virtual void update_commands() = 0;

protected:
    QAction* add_command(QMenu* menu, int id, const QString& text, std::function<void()> run);
    // An id without a menu entry (a tool bar button).
    void keep_command(int id, QAction* action) { commands_[id] = action; }
    void show_box(const std::string& text);
    // The file dialog "Save" offering `suggested`; `save` writes the log (false with why).
    void save_log(const QString& suggested, const std::function<bool(const std::string&, std::string*)>& save);
    // "About <program>" with one text, its label named `label_id`.
    void show_about(const QString& text, const char* label_id = nullptr);
    // The recent files' entries (ids 57616-57619, "&1 <path>"...) and a separator, added to
    // `menu` here; the list is kept under HKCU "Software\Dorvane, Inc.\<program>\Recent
    // File List" ("File1"-"File4"). A saved log goes to its top. Choosing one opens it as
    // the document does, which reads nothing back: the window takes its name; a file that is
    // gone is said so and leaves the list.
    void add_recent_files(QMenu* menu);

private:
    void note_recent_file(const std::string& path);
    void open_recent_file(size_t index);
    // `keep`: the list is written back to the registry store too.
    void show_recent_files(bool keep);

    QString program_;
    std::vector<std::string> recent_;
    std::vector<QAction*> recent_actions_;
    std::map<int, QAction*> commands_;
    std::vector<std::string> boxes_;
};

}  // namespace vq::devif::ui
