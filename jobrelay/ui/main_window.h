// The broker's window: the bound names with their host and status, a log, and the Bind
// and Unbind buttons that publish or withdraw the shell's objects by hand.
#pragma once

#include <QMainWindow>
#include <string>

#include "jobrelay/registry.h"
#include "jobrelay/ui/bound_names.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace vq::jobrelay::ui {

inline constexpr char kWindowTitle[] = "Jobrelay";

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(Registry& registry, QWidget* parent = nullptr);

    // Main thread: a name was bound or unbound.
    void on_hint(RegistryHint hint, const std::string& name);
    void log(const std::string& line);
    // Publishes the shell's controller and configuration through the naming service.
    void bind();
    // Withdraws every bound name that holds "!Rip".
    void unbind();
    // Another start asked for this window.
    void bring_to_front();

    QTreeWidget* list() const { return list_; }
    QPlainTextEdit* log_box() const { return log_; }
    QPushButton* bind_button() const { return bind_; }
    QPushButton* unbind_button() const { return unbind_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Registry& registry_;
    BoundNameRows rows_;
    QTreeWidget* list_;
    QPlainTextEdit* log_;
    QPushButton* bind_;
    QPushButton* unbind_;
};

}  // namespace vq::jobrelay::ui
