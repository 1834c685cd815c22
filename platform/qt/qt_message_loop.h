// A MessageLoop backed by the Qt event loop of the thread that creates it (the GUI
// thread in the Qt programs): sends and posts are handled between Qt's own events.
#pragma once

#include "platform/message_target.h"

#include <atomic>
#include <memory>

class QObject;

namespace vq::platform {

class QtMessageLoop : public MessageLoop {
public:
    QtMessageLoop();
    ~QtMessageLoop() override;

private:
    class Pump;
    void wake_locked() override;
    void drain();

    std::unique_ptr<Pump> pump_;
    std::atomic<bool> wake_pending_{false};
};

}  // namespace vq::platform
