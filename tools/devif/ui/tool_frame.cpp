#include "tools/devif/ui/tool_frame.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vq::devif::ui {

ToolFrame::ToolFrame(QString program) : program_(std::move(program))
{
    setWindowTitle(program_);
}

QAction* ToolFrame::add_command(QMenu* menu, int id, const QString& text, std::function<void()> run)
{
    QAction* action = menu->addAction(text);
    action->setData(id);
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
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

void ToolFrame::show_box(const std::string& text)
{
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
    if (path.isEmpty())
        return;
    std::string error;
    if (!save(path.toStdString(), &error))
        show_box("Failed to save " + path.toStdString() + ": " + error);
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
    box->open();
}

}  // namespace vq::devif::ui
