/*
 * Shows the start picture and takes it down again. GetInstance makes the one splash; Create loads
 * its bitmap, centres the window, starts the display timer and installs an application-wide event
 * filter. The timer, a press seen by the filter and a close request all lead to Hide, which undoes
 * this and schedules the deletion.
 */
#include "shell/frame/splash_wnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include <cstdlib>

namespace vq::shell::ui {

namespace {

CSplashWnd* gSplash = nullptr;
bool gPalettePrepared = false;

}  // namespace

CSplashWnd::CSplashWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
}

CSplashWnd::~CSplashWnd()
{
    if (gSplash == this)
        gSplash = nullptr;
}

CSplashWnd* CSplashWnd::GetInstance()
{
    if (!gSplash)
        gSplash = new CSplashWnd;
    return gSplash;
}

CSplashWnd* CSplashWnd::Current() { return gSplash; }

bool CSplashWnd::Create(QWidget* parent)
{
    if (!m_dib.LoadResource(std::to_string(m_nBitmapId).c_str()) || !CreateDibPalette(m_palette, m_dib))
        return false;
    m_pMainWindow = parent;
    // setParent without flags would turn the splash into a child widget inside the parent; passing
    // them keeps it a window of its own.
    if (parent)
        setParent(parent, windowFlags());
    setCursor(Qt::ArrowCursor);
    // A bitmap stored top-down has a negative height.
    setFixedSize(m_dib.GetWidth(), std::abs(m_dib.GetHeight()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    if (m_nDisplayTime != -1)
        m_timer.start(m_nDisplayTime, this);
    qApp->installEventFilter(this);
    show();
    // Paints at once, without waiting for the event loop to run.
    repaint();
    return true;
}

int CSplashWnd::FilterMessage(QEvent* event)
{
    if (!gSplash || gSplash->m_bHidden)
        return 0;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
        gSplash->Hide();
        return 1;
    default:
        return 0;
    }
}

bool CSplashWnd::eventFilter(QObject*, QEvent* event) { return FilterMessage(event) != 0; }

void CSplashWnd::Hide()
{
    if (m_bHidden)
        return;
    // Gone at once for what follows: the next press reaches the main window.
    m_bHidden = true;
    m_timer.stop();
    qApp->removeEventFilter(this);
    if (gSplash == this)
        gSplash = nullptr;
    hide();
    if (m_pMainWindow)
        m_pMainWindow->update();
    // Hide can run inside one of this widget's own event handlers, so the deletion waits for the
    // event loop.
    deleteLater();
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!gPalettePrepared) {
        MakeIdentityPalette(painter, m_palette);
        gPalettePrepared = true;
    }
    m_dib.Draw(painter, 0, 0);
}

void CSplashWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        Hide();
    else
        QWidget::timerEvent(event);
}

void CSplashWnd::closeEvent(QCloseEvent* event)
{
    // Hide does the closing, so Qt's own handling is refused.
    event->ignore();
    Hide();
}

}  // namespace vq::shell::ui
