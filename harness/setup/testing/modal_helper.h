// Drives a modal dialog that the test is about to open: once a dialog of type T is the
// active modal widget, `act` gets it (and must close it). Polled on the event loop that
// the modal dialog runs; after `timeoutMs` whatever modal widget is open is closed.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace vq::harness::testing {

template <class T>
void when_modal(std::function<void(T*)> act, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act), clock, timeoutMs] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (clock.elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start();
}

}  // namespace vq::harness::testing
