#include "platform/qt/qt_message_loop.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vq::platform;

namespace {

struct Counted {
    explicit Counted(std::atomic<int>& deaths) : deaths(&deaths) {}
    Counted(Counted&& o) noexcept : deaths(std::exchange(o.deaths, nullptr)) {}
    ~Counted()
    {
        if (deaths)
            ++*deaths;
    }
    std::atomic<int>* deaths;
};

}  // namespace

TEST(QtMessageLoop, ServesSendsAndPostsFromTheEventLoop)
{
    int argc = 1;
    char name[] = "qt_message_loop_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::atomic<int> deaths{0};
    int posts_seen = 0;
    std::optional<intptr_t> sent;
    {
        QtMessageLoop loop;
        const auto gui_thread = std::this_thread::get_id();
        MessageTarget target(loop, [&](Message& m) -> intptr_t {
            EXPECT_EQ(std::this_thread::get_id(), gui_thread);
            if (m.id == WM_USER + 1) {
                ++posts_seen;
                return 0;
            }
            return m.lparam * 2;
        });

        std::thread worker([&] {
            sent = target.send(WM_USER, 0, 21);
            for (int i = 0; i < 100; ++i)
                target.post(WM_USER + 1, 0, 0, make_record<Counted>(deaths));
        });
        QTimer::singleShot(10000, &app, [&] { app.exit(1); });  // a hang fails, never blocks CI
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (posts_seen == 100)
                app.quit();
        });
        poll.start(5);
        EXPECT_EQ(app.exec(), 0);
        worker.join();
        EXPECT_TRUE(loop.ended()) << "the loop ends with the application's event loop";
        EXPECT_FALSE(target.send(WM_USER).has_value());
    }
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(posts_seen, 100);
    EXPECT_EQ(deaths.load(), 100);
}
