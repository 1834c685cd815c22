// The frame the service utilities share: a dialog with an About item in its menu bar, its
// results in message boxes, and a close (Cancel or the window's close) that asks "Are you
// sure you want to quit" first.
#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class QMenuBar;

namespace vq::devif::ui {

class ServiceDialog : public QDialog {
    Q_OBJECT
public:
    ServiceDialog(const QString& program, QWidget* parent = nullptr);

    // One result, in a box of its own; `information` picks the information icon.
    void tell(const QString& text, bool information = false);
    // Closes after "Are you sure you want to quit" was answered Yes; true when it did.
    bool confirm_quit();

public Q_SLOTS:
    void reject() override;
    void about();

protected:
    // For the derived window's layout (QLayout::setMenuBar).
    QMenuBar* menu_bar() const { return bar_; }
    void closeEvent(QCloseEvent* event) override;
    // Called once Yes was answered, before the window closes.
    virtual void on_quit() {}

private:
    QString program_;
    QMenuBar* bar_;
    bool quitting_ = false;
};

}  // namespace vq::devif::ui
