// The tools' windows driven as a user drives them: a menu entry clicked through the menu
// bar (and a submenu), and the file dialog the command opens answered with a path.
#pragma once

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vq::tools::test {

inline bool wait_for(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 60000);
}

// Clicks `title`, then `sub` when it is not empty, then `entry`, which must be enabled.
inline void click_menu(QMainWindow& window, const QString& title, const QString& sub, const QString& entry)
{
    QMenuBar* bar = window.menuBar();
    QAction* top = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == title)
            top = a;
    ASSERT_NE(top, nullptr) << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    ASSERT_TRUE(wait_for([&] { return menu->isVisible(); }));
    if (!sub.isEmpty()) {
        QMenu* inner = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == sub)
                inner = a->menu();
        ASSERT_NE(inner, nullptr) << sub.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(inner->menuAction()).center());
        ASSERT_TRUE(wait_for([&] { return inner->isVisible(); }));
        menu = inner;
    }
    QAction* target = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == entry)
            target = a;
    ASSERT_NE(target, nullptr) << entry.toStdString();
    ASSERT_TRUE(target->isEnabled()) << entry.toStdString();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
    ASSERT_TRUE(wait_for([&] { return !menu->isVisible(); }));
}

// Answers the next file dialog: types `path` (empty: cancels) and notes its title.
class FileDialogAnswerer {
public:
    explicit FileDialogAnswerer(std::string path) : path_(std::move(path))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answered_)
                return;
            answered_ = true;
            title = dialog->windowTitle().toStdString();
            if (path_.empty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(path_));
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its own accept protected
        });
        timer_.start();
    }
    bool answered() const { return answered_; }

    std::string title;

private:
    std::string path_;
    bool answered_ = false;
    QTimer timer_;
};

}  // namespace vq::tools::test
