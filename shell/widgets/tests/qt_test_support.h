// The application object of the GUI tests (offscreen), and a way to act on a modal dialog
// once it is open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "widget_overlaps.h"

namespace vq::shell::ui::test {

// Handles events until `done` holds; false when it still does not after `ms` milliseconds.
inline bool pump_until(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs `action` on the first modal dialog of type T to open within `ms` milliseconds
// (polled from the event loop, so it also reaches dialogs opened inside other modal loops).
// A dialog that never opens fails the test that waits for it.
void when_modal(const std::function<bool(QWidget*)>& matches, const std::function<void(QWidget*)>& action,
                int ms = 5000);

template <typename T>
void when_modal(const std::function<void(T*)>& action, int ms = 5000)
{
    when_modal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
               [action](QWidget* w) { action(qobject_cast<T*>(w)); }, ms);
}

// Whether every scheduled action ran.
int pending_modal_actions();

using vq::widget_test::clipped_texts;
using vq::widget_test::overlapping_controls;

// The texts of the window's labels whose mnemonic ("&Device:") would show its "&" as it
// stands: labels without a buddy.
std::vector<std::string> labels_showing_ampersands(const QWidget* window);

}  // namespace vq::shell::ui::test
