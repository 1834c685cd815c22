// CSplashWnd: the picture shown over the desktop while the shell starts. It closes after
// its display time or at the first key or mouse press, which it consumes.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include "shell/base/adib.h"

namespace vq::shell::ui {

inline constexpr int IDB_SPLASH_RIP = 176;
inline constexpr int IDB_SPLASH_STANDALONE = 166;
inline constexpr int SPLASH_TIMER = 42;

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    // The splash, made on first use.
    static CSplashWnd* GetInstance();
    // The splash while one exists, else null.
    static CSplashWnd* Current();

    // Loads the bitmap and shows the window, topmost and centred; false when the bitmap or
    // its palette cannot be made.
    bool Create(QWidget* parent);
    // A key or mouse press while a splash exists closes it: 1, and the event is dropped.
    static int FilterMessage(QEvent* event);
    // Destroys the window and brings the main window up to date.
    void Hide();

    int m_nBitmapId = IDB_SPLASH_RIP;
    // Milliseconds; -1 shows the splash until a key or mouse press.
    int m_nDisplayTime = 7000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CSplashWnd();
    ~CSplashWnd() override;

    CADib m_dib;
    CPalette m_palette;
    QBasicTimer m_timer;
    QWidget* m_pMainWindow = nullptr;
    bool m_bHidden = false;
};

}  // namespace vq::shell::ui
