#include "platform/qt/qt_message_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace vq::platform {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

class QtMessageLoop::Pump : public QObject {
public:
    explicit Pump(QtMessageLoop& loop) : loop_(loop) {}

    bool event(QEvent* e) override
    {
        if (e->type() != kWakeEvent)
            return QObject::event(e);
        loop_.drain();
        return true;
    }

private:
    QtMessageLoop& loop_;
};

QtMessageLoop::QtMessageLoop() : pump_(std::make_unique<Pump>(*this))
{
    // The loop ends with the event loop of its thread, so senders never wait on a
    // thread that will not dispatch again.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
        QObject::connect(app, &QCoreApplication::aboutToQuit, pump_.get(), [this] { end(); });
    else
        QObject::connect(QThread::currentThread(), &QThread::finished, pump_.get(), [this] { end(); });
}

QtMessageLoop::~QtMessageLoop()
{
    end();
}

void QtMessageLoop::wake_locked()
{
    if (!wake_pending_.exchange(true))
        QCoreApplication::postEvent(pump_.get(), new QEvent(kWakeEvent));
}

void QtMessageLoop::drain()
{
    wake_pending_ = false;
    // Posted messages queued later get a wake of their own; handling a bounded batch
    // keeps Qt's own events (paint, timers) flowing under a flood of posts.
    dispatch(64);
    wake_if_pending();
}

}  // namespace vq::platform
