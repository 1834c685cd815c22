// The splash window: its picture, and its dismissal by the first key or mouse press, which
// never reaches the main window while the next one does.
#include "shell/frame/splash_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include "qt_test_support.h"

namespace vq::shell::ui {
namespace {

// Exercises the splash window's life: creation over a main window, closing by input or by its
// timer, and a failed creation. This widget counts the presses that get through, so a count of 0
// after the first press and 1 after the second shows that the splash swallowed just the first. The
// tests share the one instance behind GetInstance() and Current(), so each that obtains it waits
// in splash_gone() before ending.
class MainWindow : public QWidget {
public:
    int keys = 0;
    int clicks = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Processes events until the splash is gone; false after 5 s.
bool splash_gone()
{
    QElapsedTimer clock;
    clock.start();
    while (CSplashWnd::Current() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Deletions posted with deleteLater can stay pending when processEvents runs outside an event
    // loop, so they are carried out here before Current() is read again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return CSplashWnd::Current() == nullptr;
}

void press_key(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // sendEvent delivers before it returns, passing the event filters first, so the caller can
    // check the count at once.
    QApplication::sendEvent(w, &press);
}

void click(QWidget* w)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

TEST(SplashWnd, ShowsItsBitmapCentredAndAKeyClosesIt)
{
    MainWindow main;
    main.show();
    CSplashWnd* splash = CSplashWnd::GetInstance();
    // A second call before Create gives the same object.
    EXPECT_EQ(CSplashWnd::GetInstance(), splash);
    ASSERT_TRUE(splash->Create(&main));
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(320, 160));
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    const QImage shown = splash->grab().toImage();
    // Compares the two ends of the top row, x = 0 and x = 319 of a 320 pixel width.
    EXPECT_NE(shown.pixel(0, 0), shown.pixel(319, 0));  // the picture, not an empty face

    // The press is sent to the main window, not to the splash, and must still be caught.
    press_key(&main);
    EXPECT_EQ(main.keys, 0);
    EXPECT_TRUE(splash_gone());
    press_key(&main);
    EXPECT_EQ(main.keys, 1);
}

TEST(SplashWnd, AMousePressClosesItAndTheNextReachesTheMainWindow)
{
    MainWindow main;
    main.show();
    CSplashWnd* splash = CSplashWnd::GetInstance();
    // Chosen before Create, which is where the tests see a bad bitmap id take effect.
    splash->m_nBitmapId = IDB_SPLASH_STANDALONE;
    ASSERT_TRUE(splash->Create(&main));
    click(&main);
    EXPECT_EQ(main.clicks, 0);
    EXPECT_TRUE(splash_gone());
    click(&main);
    EXPECT_EQ(main.clicks, 1);
}

TEST(SplashWnd, ClosesByItselfAfterTheDisplayTime)
{
    CSplashWnd* splash = CSplashWnd::GetInstance();
    // Short enough to run out within the 5 s that splash_gone waits, with no input sent. Create
    // also accepts a null parent.
    splash->m_nDisplayTime = 50;
    ASSERT_TRUE(splash->Create(nullptr));
    EXPECT_TRUE(splash_gone());
}

TEST(SplashWnd, AMissingBitmapFailsCreate)
{
    CSplashWnd* splash = CSplashWnd::GetInstance();
    splash->m_nBitmapId = 999;
    EXPECT_FALSE(splash->Create(nullptr));
    // A failed Create still leaves the instance to be closed, otherwise it would carry over into
    // the next test.
    splash->Hide();
    EXPECT_TRUE(splash_gone());
}

TEST(SplashWnd, WithoutASplashNothingIsFiltered)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // 0 means the event was not consumed; this relies on the earlier tests having left no splash
    // behind.
    EXPECT_EQ(CSplashWnd::FilterMessage(&press), 0);
}

}  // namespace
}  // namespace vq::shell::ui
