// Drives a modal dialog that the test is about to open: once a dialog of type T is the
// active modal widget, `act` gets it (and must close it). Polled on the event loop that
// the modal dialog runs; after `timeoutMs` whatever modal widget is open is closed.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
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

// Chooses `path` in one of Qt's own file dialogs as an operator does: its folder, then its
// name typed into the file box. (QFileDialog::selectFile leaves the box as it is while the
// box has the focus, its window active, and the dialog then has nothing to accept.)
inline void choose_file(QFileDialog& dialog, const QString& path)
{
    const QFileInfo info(path);
    dialog.setDirectory(info.absolutePath());
    if (auto* box = dialog.findChild<QLineEdit*>("fileNameEdit"))
        box->setText(info.fileName());
    else
        dialog.selectFile(path);
}

}  // namespace vq::harness::testing
