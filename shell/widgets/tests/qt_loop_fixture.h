// A message loop over the GUI thread's Qt event loop for the windows a test makes, and
// helpers that pump it with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

#include "platform/qt/qt_message_loop.h"

namespace vq::shell::ui::test {

class QtLoopFixture : public ::testing::Test {
protected:
    void SetUp() override { loop = std::make_unique<platform::QtMessageLoop>(); }
    void TearDown() override
    {
        Pump();
        loop.reset();
    }

    // Handles what is queued now, deferred deletes included.
    static void Pump()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Pumps until `done` holds; false after `ms` milliseconds.
    static bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    std::unique_ptr<platform::QtMessageLoop> loop;
};

}  // namespace vq::shell::ui::test
