// The shell's one message-box service: every box of the shell (text, caption, buttons and
// icon in, the pressed button out) and every beep go through here, so that tests can
// script the answers and see what was shown.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace vq::shell::ui {

// Buttons and icons, as the message-box type word combines them.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
// The second button is the default (Enter presses it).
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONMASK = 0xF0;

// The pressed button.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
    QString text;
    QString caption;
    unsigned type = MB_OK;
};

// Shows a modal box and gives the button pressed. An empty caption is the application's
// display name.
int ShellMessageBox(QWidget* parent, const QString& text, unsigned type = MB_OK, const QString& caption = {});
// The system beep.
void ShellBeep();

// While it lives, boxes are not shown: each is recorded and answered with the next scripted
// result (without one, the box's first button: IDOK, IDABORT, IDYES or IDRETRY); beeps are
// counted. Scripts nest: the newest one answers.
class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(int result) { answers_.push_back(result); }
    const std::vector<MessageBoxRequest>& Shown() const { return shown_; }
    int Beeps() const { return beeps_; }
    // Runs when a box is shown, before it is answered (to look at the windows then).
    std::function<void(const MessageBoxRequest&)> onShow;

private:
    friend int ShellMessageBox(QWidget*, const QString&, unsigned, const QString&);
    friend void ShellBeep();

    ScriptedMessageBoxes* previous_;
    std::vector<int> answers_;
    std::vector<MessageBoxRequest> shown_;
    int beeps_ = 0;
};

}  // namespace vq::shell::ui
