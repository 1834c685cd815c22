// The status viewer: device status, progress, the operator's messages, the flashing alert
// lamp and the autoloader button that answers a device alert or pauses the autoloader.
// It takes the comms thread's posts through its message target on the GUI thread.
#pragma once

#include "platform/message_target.h"
#include "platform/named_mutex.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

namespace vq::platewatch {
class CCommsThread;
}

namespace vq::platewatch::ui {

// Commands the viewer handles.
inline constexpr int ID_SELECT_PORT_DIALOG = 32782;
inline constexpr int ID_SELECT_UNITS_DIALOG = 32783;
inline constexpr int ID_PORT_COM1 = 32792;  // ... 32795 COM4
inline constexpr int ID_UNITS_ENGLISH = 32796;
inline constexpr int ID_UNITS_METRIC = 32797;
inline constexpr int ID_FONT_SMALL = 32798;  // 32799 medium, 32800 large

class CPlateViewerWnd : public QWidget {
public:
    CPlateViewerWnd(CCommsThread& comms, platform::MessageLoop& loop, QWidget* parent = nullptr);
    ~CPlateViewerWnd() override;

    // Where the comms thread posts.
    platform::MessageTarget& target() { return *target_; }
    // The viewer's commands; false for an id it does not handle.
    bool route_command(int id);
    // Whether the command's entry carries a check mark now.
    bool command_checked(int id) const;

    // What the viewer shows, for its tests.
    int progress() const { return progress_; }
    const std::string& status_text() const { return status_text_; }
    const std::array<std::string, 10>& message_lines() const { return lines_; }
    int message_icon() const { return message_icon_; }
    bool lamp_lit() const { return lamp_frame_ == 1; }
    bool flashing() const { return flash_timer_.isActive(); }
    bool button_shows_resume() const { return button_frame_ == 1; }
    bool resume_armed() const { return resume_armed_; }
    int font_height() const { return font_height_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    intptr_t handle_message(platform::Message& message);
    void show_message(const std::string& text, intptr_t icon);
    void set_alert(bool on);
    void flash_tick();
    bool in_button(QPoint point) const;
    int button_x() const;
    void settings_dialog(bool port);
    void show_failure(const std::string& text, const char* caption);

    CCommsThread& comms_;
    int resume_job_ = 0;
    int resume_b_ = 0;
    bool resume_armed_ = false;
    int lamp_frame_ = 0;
    int button_frame_ = 0;
    int font_height_ = 45;
    int progress_ = 0;
    std::string status_text_;
    int message_icon_ = 0;
    intptr_t status_param_ = 0;
    QTimer flash_timer_;
    int flash_counter_ = 0;
    bool button_pressed_ = false;
    std::array<std::string, 10> lines_;
    std::unique_ptr<platform::NamedMutex> monitor_mutex_;
    std::unique_ptr<platform::MessageTarget> target_;
};

}  // namespace vq::platewatch::ui
