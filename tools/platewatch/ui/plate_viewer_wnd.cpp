/*
 * Draws the platesetter's status and turns the operator's clicks and menu choices into commands.
 * Messages from the comms thread and the frame arrive in handle_message, which updates the state
 * and asks for a repaint; paintEvent then draws from that state alone. A resume prompt arms the
 * button and holds back new message text until a click answers it. Without a prompt the same
 * button switches bit 0 of the comms thread's status flags. Settings live in the profile, which is
 * also where the check marks are read from.
 */
#include "tools/platewatch/ui/plate_viewer_wnd.h"

#include "tools/platewatch/comms_thread.h"
#include "tools/platewatch/monitor_profile.h"
#include "tools/platewatch/ui/settings_dialog.h"
#include "tools/platewatch/ui/viewer_bitmaps.h"
#include "tools/platewatch/viewer_messages.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

namespace vq::platewatch::ui {

using namespace vq::platform;

namespace {

const QColor kGrey(0xA5, 0xA5, 0xA5);
constexpr int kFontSizes[3] = {25, 35, 45};

QFont bold_font(int height)
{
    QFont font;
    font.setBold(true);
    // Qt rejects a pixel size of zero or less, so a bad stored height still gives a usable font.
    font.setPixelSize(std::max(1, height));
    return font;
}

}  // namespace

CPlateViewerWnd::CPlateViewerWnd(CCommsThread& comms, MessageLoop& loop, QWidget* parent)
    : QWidget(parent), comms_(comms)
{
    setAutoFillBackground(true);
    setCursor(Qt::ArrowCursor);
    // If the mutex cannot be had the viewer still works, but a settings dialog then opens without
    // holding back the posts.
    monitor_mutex_ = NamedMutex::create(kMonitorMutexName);
    if (!monitor_mutex_)
        show_failure("Failed to get Mutex", "Viewer Window Create");
    font_height_ = profile_font_size();
    flash_timer_.setInterval(50);
    connect(&flash_timer_, &QTimer::timeout, this, [this] { flash_tick(); });
    // Made last, so that the font height, the timer and the mutex are set up before a message can
    // reach the handler.
    target_ = std::make_unique<MessageTarget>(loop, [this](Message& m) { return handle_message(m); });
}

CPlateViewerWnd::~CPlateViewerWnd() = default;

intptr_t CPlateViewerWnd::handle_message(Message& message)
{
    // Null when the message carries no string; the cases that need text then use an empty one.
    const std::string* text = message.record_as<std::string>();
    switch (message.id) {
    case WM_VIEWER_ROUTE_COMMAND:
        return route_command(static_cast<int>(message.wparam)) ? 1 : 0;
    case WM_VIEWER_CLOSE:
        close();
        return 0;
    case WM_VIEWER_MESSAGE:
        show_message(text ? *text : std::string(), message.lparam);
        return 0;
    case WM_VIEWER_STATUS:
        status_text_ = text ? text->substr(0, 255) : std::string();
        status_param_ = message.lparam;
        update();
        return 0;
    case WM_VIEWER_PROGRESS:
        // The cap is applied while the value is still unsigned, so a huge one becomes 100 and
        // cannot turn negative in the cast.
        progress_ = static_cast<int>(std::min<uintptr_t>(message.wparam, 100));
        update(75, 32, 1000 - 75, 83 - 32);
        return 0;
    case WM_VIEWER_ALERT:
        set_alert(message.wparam != 0);
        return 0;
    case WM_VIEWER_RESUME_PROMPT:
        // Job in the low byte, B value in the next: 0x030C gives job 12 and B 3. Higher bits are
        // dropped.
        resume_job_ = static_cast<int>(message.wparam & 0xFF);
        resume_b_ = static_cast<int>((message.wparam >> 8) & 0xFF);
        resume_armed_ = true;
        button_frame_ = 1;
        update(button_x(), 20, kFrameSize, kFrameSize);
        return 0;
    case WM_VIEWER_REDRAW:
        update();
        return 0;
    case WM_VIEWER_FAILURE:
        show_failure(text ? *text : std::string(), kFailureCaption);
        return 0;
    default:
        return 0;
    }
}

void CPlateViewerWnd::show_failure(const std::string& text, const char* caption)
{
    // Shown without stopping anybody: the line and the pipe go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, caption, QString::fromStdString(text),
                                QMessageBox::Ok, this);
    // The box frees itself when closed, and as a child it also goes with the viewer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void CPlateViewerWnd::show_message(const std::string& text, intptr_t icon)
{
    // The text on show belongs to the prompt being answered, so later messages are dropped, not
    // queued, until the button is released on it.
    if (resume_armed_)
        return;
    // The added line break ends the last line too, so the loop needs no special case: "a\nb" gives
    // "a" and " b". Empty text gives one empty line, which clears the area.
    const std::string message = text.substr(0, 1023) + "\n";
    lines_.fill(std::string());
    message_icon_ = static_cast<int>(icon);
    size_t line = 0;
    size_t start = 0;
    while (line < lines_.size()) {
        const size_t end = message.find('\n', start);
        if (end == std::string::npos)
            break;
        // Following lines keep their separator as a leading blank.
        std::string part(line == 0 ? 0 : 1, ' ');
        part.append(message, start, end - start);
        lines_[line++] = part.substr(0, 255);
        start = end + 1;
        if (start >= message.size())
            break;
    }
    update();
}

void CPlateViewerWnd::set_alert(bool on)
{
    if (on) {
        // A repeated alert leaves the running flash alone; restarting it would reset the rhythm
        // and raise the window again.
        if (flash_timer_.isActive())
            return;
        flash_counter_ = 0;
        lamp_frame_ = 0;
        flash_timer_.start();
        if (QWidget* top = window()) {
            top->raise();
            top->activateWindow();
        }
        return;
    }
    flash_timer_.stop();
    lamp_frame_ = 0;
    update(22, 22, 93 - 22, 93 - 22);
}

// Counts 0 to 14 at 50 ms each, a cycle of 750 ms: lit for counts 0 to 9, dark for 10 to 14. The
// lamp is repainted just when its frame changes.
void CPlateViewerWnd::flash_tick()
{
    flash_counter_ = flash_counter_ >= 14 ? 0 : flash_counter_ + 1;
    const int frame = flash_counter_ > 9 ? 0 : 1;
    if (frame != lamp_frame_) {
        lamp_frame_ = frame;
        update(22, 22, 93 - 22, 93 - 22);
    }
}

// Keeps the button 100 pixels from the right edge but never left of 470: a width of 900 gives 800,
// a width of 500 gives 470.
int CPlateViewerWnd::button_x() const
{
    return std::max(width() - 100, 470);
}

bool CPlateViewerWnd::in_button(QPoint point) const
{
    // The hot area follows the window's width even where the button is drawn at 470.
    return point.x() >= width() - 100 && point.x() <= width() - 25 && point.y() >= 20 && point.y() <= 75;
}

void CPlateViewerWnd::mousePressEvent(QMouseEvent* event)
{
    button_pressed_ = in_button(event->position().toPoint());
    if (button_pressed_) {
        // The face flips on the press itself; the release either keeps the flip or undoes it.
        button_frame_ ^= 1;
        update(button_x(), 20, kFrameSize, kFrameSize);
    }
}

void CPlateViewerWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (!button_pressed_)
        return;
    button_pressed_ = false;
    if (!in_button(event->position().toPoint())) {
        button_frame_ ^= 1;
        update(button_x(), 20, kFrameSize, kFrameSize);
        return;
    }
    // Answering a prompt leaves the pause flag untouched. The prompt had set frame 1 and the press
    // made it 0, so the button no longer shows RESUME.
    if (resume_armed_) {
        // Bit 0x80 of the B value marks a device fault, which is answered without a job. Otherwise
        // job 12 with B 3 yields "I12 R B3" and a carriage return.
        if (resume_b_ & 0x80) {
            comms_.send("F R\r");
        } else {
            std::string resume(1, 'I');
            resume += std::to_string(resume_job_);
            resume += " R B";
            resume += std::to_string(resume_b_);
            resume += '\r';
            comms_.send(resume);
        }
        resume_armed_ = false;
        set_alert(false);
        return;
    }
    const int32_t flags = comms_.status_flags();
    // The press has already flipped the frame, so frame 1 now means paused and sets bit 0. The
    // other flag bits are kept.
    comms_.set_status_flags(button_frame_ == 1 ? (flags | 1) : (flags & ~1));
}

bool CPlateViewerWnd::route_command(int id)
{
    if (id >= ID_PORT_COM1 && id <= ID_PORT_COM1 + 3) {
        const std::string port = "COM" + std::to_string(id - ID_PORT_COM1 + 1);
        if (profile_comm_port() != port) {
            // Written before reopen(), which is given no port name. Choosing the port already
            // stored skips both, so the line is not interrupted.
            write_profile_string("CommPort", port);
            comms_.reopen();
        }
        return true;
    }
    if (id == ID_UNITS_ENGLISH || id == ID_UNITS_METRIC) {
        const std::string units = id == ID_UNITS_ENGLISH ? "English" : "Metric";
        if (profile_units() != units) {
            write_profile_string("Units", units);
            comms_.set_english_units(id == ID_UNITS_ENGLISH);
        }
        return true;
    }
    if (id >= ID_FONT_SMALL && id <= ID_FONT_SMALL + 2) {
        const int size = kFontSizes[id - ID_FONT_SMALL];
        if (profile_font_size() != size) {
            write_profile_int("FontSize", size);
            font_height_ = size;
            update();
        }
        return true;
    }
    if (id == ID_SELECT_PORT_DIALOG || id == ID_SELECT_UNITS_DIALOG) {
        settings_dialog(id == ID_SELECT_PORT_DIALOG);
        return true;
    }
    return false;
}

// Compares with the stored profile, so a choice made in a dialog shows up as well. A stored COM5
// to COM8 matches none of the four port ids and leaves them all unchecked.
bool CPlateViewerWnd::command_checked(int id) const
{
    if (id >= ID_PORT_COM1 && id <= ID_PORT_COM1 + 3)
        return profile_comm_port() == "COM" + std::to_string(id - ID_PORT_COM1 + 1);
    if (id == ID_UNITS_ENGLISH || id == ID_UNITS_METRIC)
        return profile_units() == (id == ID_UNITS_ENGLISH ? "English" : "Metric");
    if (id >= ID_FONT_SMALL && id <= ID_FONT_SMALL + 2)
        return profile_font_size() == kFontSizes[id - ID_FONT_SMALL];
    return false;
}

void CPlateViewerWnd::settings_dialog(bool port)
{
    // The comms thread's posts wait while the dialog is open.
    if (monitor_mutex_)
        monitor_mutex_->wait(INFINITE);
    const char* value = port ? "CommPort" : "Units";
    const QString stored = QString::fromStdString(port ? profile_comm_port() : profile_units());
    QStringList choices;
    if (port)
        for (int n = 1; n <= 8; ++n)
            choices << QString("COM%1").arg(n);
    else
        choices << "English" << "Metric";
    SettingsDialog dialog(port ? "Select Communications Port" : "Select Units of Measure", port ? 1000 : 1001,
                          choices, stored, this);
    if (dialog.exec() == QDialog::Accepted) {
        // Only stored: unlike route_command, this neither reopens the port nor switches the units
        // of the running comms thread, hence the notice about a restart.
        write_profile_string(value, dialog.chosen().toStdString());
        if (dialog.chosen() != stored)
            QMessageBox::information(this, "Configure Serial Port",
                                     "This change will not take effect until platewatch is shutdown and restarted");
    }
    if (monitor_mutex_)
        monitor_mutex_->release();
}

void CPlateViewerWnd::paintEvent(QPaintEvent*)
{
    if (window()->isMinimized())
        return;
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.fillRect(0, 0, w, 110, kGrey);
    p.fillRect(0, 106, w, 5, Qt::black);

    p.setPen(Qt::black);
    p.drawText(QRect(43, 4, 200, 16), Qt::AlignLeft | Qt::AlignTop, "Alert");
    const QPixmap& lamp = viewer_bitmap(kLampBitmap);
    // Both frames lie side by side in one bitmap; the source x picks the lamp's dark or lit half.
    p.drawPixmap(20, 20, lamp, lamp_frame_ * kSecondFrameX, 0, kFrameSize, kFrameSize);

    const int x = button_x();
    p.drawText(QRect(x, 4, 200, 16), Qt::AlignLeft | Qt::AlignTop, "Autoloader");
    const QPixmap& button = viewer_bitmap(kButtonBitmap);
    p.drawPixmap(x, 20, button, button_frame_ * kSecondFrameX, 0, kFrameSize, kFrameSize);

    // The strip's inner width: 650 for a window 900 wide, never below 320. At 57 % the bar below
    // is then 370 pixels wide.
    const int a = std::max(w - 250, 320);
    p.fillRect(QRect(QPoint(120, 35), QPoint(a + 122, 77)), Qt::white);
    p.drawPixmap(QRect(121, 36, static_cast<int>(progress_ * 0.01 * a), 40), viewer_bitmap(kProgressBitmap));

    // Confines the strip's clip, font and opaque white background to the status text; without the
    // restore they would carry over to the message area.
    p.save();
    p.setClipRect(QRect(QPoint(121, 36), QPoint(a + 119, 75)));
    p.setFont(bold_font(23));
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.drawText(QRect(a / 2 + 35, 44, a, 40), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(status_text_));
    p.restore();

    // Keeps long or large message lines from painting over the header above y 110.
    p.setClipRect(QRect(QPoint(1, 110), QPoint(w - 1, h - 1)));
    p.setFont(bold_font(font_height_));
    const QPixmap& icon = viewer_bitmap(message_icon_);
    if (message_icon_ != 0 && !icon.isNull())
        p.drawPixmap(10, 130, icon);
    p.drawText(QRect(55, 130, w, font_height_ + 10), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(lines_[0]));
    for (int i = 1; i <= 9; ++i)
        p.drawText(QRect(5, 150 + i * (font_height_ + 5), w, font_height_ + 10), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(lines_[static_cast<size_t>(i)]));
}

}  // namespace vq::platewatch::ui
