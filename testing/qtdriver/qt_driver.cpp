// Preloaded into a Qt program, works its windows once its event loop runs. The steps come
// from VQ_QT_DRIVER_STEPS, separated by ';', done in order, each waited for:
//   trigger TEXT   the enabled command (menu or tool bar entry) whose text is TEXT
//   ok TITLE       the OK button of the shown dialog titled TITLE
//   layout TITLE   the controls of the shown window titled TITLE that cover each other and the
//                  texts that do not fit their control, told as "qtdriver: layout TITLE: N
//                  overlapping, M clipped" and a line "qtdriver:   ..." for each
// Each step done is told on standard error ("qtdriver: done <step>"), so the test can see
// how far it got.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "widget_overlaps.h"

namespace {

QAction* enabled_command(const QString& text)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == text && action->isEnabled())
                return action;
        for (QAction* action : window->actions())
            if (action->text() == text && action->isEnabled())
                return action;
    }
    return nullptr;
}

QAbstractButton* ok_button(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible() || dialog->windowTitle() != title)
            continue;
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            return box->button(QDialogButtonBox::Ok);
    }
    return nullptr;
}

QWidget* shown_window(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == title)
            return window;
    return nullptr;
}

// True when the step could be done now.
bool try_step(const QString& step)
{
    const qsizetype space = step.indexOf(' ');
    const QString verb = step.left(space), what = step.mid(space + 1);
    if (verb == "trigger") {
        QAction* action = enabled_command(what);
        if (action)
            action->trigger();
        return action != nullptr;
    }
    if (verb == "ok") {
        QAbstractButton* button = ok_button(what);
        if (button)
            button->click();
        return button != nullptr;
    }
    if (verb == "layout") {
        QWidget* window = shown_window(what);
        if (!window)
            return false;
        const std::vector<std::string> pairs = vq::widget_test::overlapping_controls(window);
        const std::vector<std::string> clipped = vq::widget_test::clipped_texts(window);
        std::fprintf(stderr, "qtdriver: layout %s: %zu overlapping, %zu clipped\n", qPrintable(what), pairs.size(),
                     clipped.size());
        for (const std::string& pair : pairs)
            std::fprintf(stderr, "qtdriver:   %s\n", pair.c_str());
        for (const std::string& text : clipped)
            std::fprintf(stderr, "qtdriver:   %s\n", text.c_str());
        return true;
    }
    std::fprintf(stderr, "qtdriver: unknown step %s\n", qPrintable(step));
    return true;
}

void start_driver()
{
    const char* steps = std::getenv("VQ_QT_DRIVER_STEPS");
    if (!steps || !*steps)
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* pending = new QStringList(QString::fromUtf8(steps).split(';', Qt::SkipEmptyParts));
    QObject::connect(timer, &QTimer::destroyed, [pending] { delete pending; });
    QObject::connect(timer, &QTimer::timeout, [timer, pending] {
        // A modal dialog's own loop runs the timer too, so the steps go on inside it.
        timer->stop();
        while (!pending->isEmpty() && try_step(pending->front())) {
            std::fprintf(stderr, "qtdriver: done %s\n", qPrintable(pending->front()));
            pending->removeFirst();
        }
        if (!pending->isEmpty())
            timer->start();
    });
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
