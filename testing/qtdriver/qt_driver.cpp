// Preloaded into a Qt program, works its windows once its event loop runs. The steps come
// from VQ_QT_DRIVER_STEPS, separated by ';', done in order, each waited for:
//   trigger TEXT   the enabled command (menu or tool bar entry) whose text is TEXT (a
//                  shortcut after a tab left aside)
//   ok TITLE       the OK button of the shown dialog titled TITLE
//   layout TITLE   the controls of the shown window titled TITLE that cover each other and the
//                  texts that do not fit their control, told as "qtdriver: layout TITLE: N
//                  overlapping, M clipped" and a line "qtdriver:   ..." for each
//   rows           from here on, every text a row of a list shows (in any window, shown or
//                  not), told once as "qtdriver: row TEXT" when it first appears
//   await PATH     until the file PATH is there (the test's word that the program is where
//                  it wants it)
//   info PREFIX    the first row whose text begins with PREFIX chosen and opened as a
//                  double click opens it
//   texts TITLE    the texts of the labels of the shown window titled TITLE, told as
//                  "qtdriver: text TITLE: TEXT", then the window closed (Escape)
// Each step done is told on standard error ("qtdriver: done <step>"), so the test can see
// how far it got.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "widget_overlaps.h"

namespace {

bool names(const QAction* action, const QString& text)
{
    return action->text() == text || action->text().section(QLatin1Char('\t'), 0, 0) == text;
}

QAction* enabled_command(const QString& text)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QAction* action : window->findChildren<QAction*>())
            if (names(action, text) && action->isEnabled())
                return action;
        for (QAction* action : window->actions())
            if (names(action, text) && action->isEnabled())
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

std::vector<QListWidget*> lists()
{
    std::vector<QListWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QListWidget* list : window->findChildren<QListWidget*>())
            found.push_back(list);
    return found;
}

// Tells the row texts not told before.
void tell_rows(QSet<QString>& told)
{
    for (QListWidget* list : lists())
        for (int i = 0; i < list->count(); ++i) {
            const QString text = list->item(i)->text();
            if (!told.contains(text)) {
                told.insert(text);
                std::fprintf(stderr, "qtdriver: row %s\n", qPrintable(text));
            }
        }
}

void watch_rows()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* told = new QSet<QString>;
    QObject::connect(timer, &QTimer::destroyed, [told] { delete told; });
    QObject::connect(timer, &QTimer::timeout, [told] { tell_rows(*told); });
    timer->start(20);
}

bool open_row(const QString& prefix)
{
    for (QListWidget* list : lists())
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            if (!item->text().startsWith(prefix))
                continue;
            list->clearSelection();
            list->setCurrentItem(item);
            item->setSelected(true);
            // Opened after this step: the window it opens runs a loop of its own.
            QTimer::singleShot(0, list, [list, item] { Q_EMIT list->itemDoubleClicked(item); });
            return true;
        }
    return false;
}

bool tell_texts(const QString& title)
{
    QWidget* window = shown_window(title);
    if (!window)
        return false;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            std::fprintf(stderr, "qtdriver: text %s: %s\n", qPrintable(title),
                         qPrintable(label->text().replace('\n', " | ")));
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
    else
        window->close();
    return true;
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
    if (verb == "rows") {
        watch_rows();
        return true;
    }
    if (verb == "await")
        return QFileInfo::exists(what);
    if (verb == "info")
        return open_row(what);
    if (verb == "texts")
        return tell_texts(what);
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
