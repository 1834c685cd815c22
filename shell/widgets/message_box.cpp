/*
 * Shows message boxes through QMessageBox or, while a ScriptedMessageBoxes lives, records them and
 * answers from its list. gScript points to the newest script; each one remembers its predecessor
 * and puts it back when destroyed, so scripts must end in the reverse order of their creation. The
 * type word is split by masks: the low four bits choose the buttons, the next four the icon.
 */
#include "shell/widgets/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace vq::shell::ui {

namespace {

ScriptedMessageBoxes* gScript = nullptr;

// Has to agree with the first entry buttons_of gives for the same type.
int first_button(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int result;
};

// The order counts: MB_DEFBUTTON2 refers to the second entry. For example, 0x34 masks to 0x4 and
// gives Yes, then No.
std::vector<ButtonSpec> buttons_of(unsigned type)
{
    using B = QMessageBox;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
    case MB_YESNO: return {{B::Yes, IDYES}, {B::No, IDNO}};
    case MB_RETRYCANCEL: return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
    default: return {{B::Ok, IDOK}};
    }
}

QMessageBox::Icon icon_of(unsigned type)
{
    // The icon is a number, not a set of flags: 0x30 contains the bits of both 0x10 and 0x20, so
    // the whole field is compared.
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

ScriptedMessageBoxes::ScriptedMessageBoxes() : previous_(gScript)
{
    gScript = this;
}

ScriptedMessageBoxes::~ScriptedMessageBoxes()
{
    gScript = previous_;
}

int ShellMessageBox(QWidget* parent, const QString& text, unsigned type, const QString& caption)
{
    MessageBoxRequest request{text, caption.isEmpty() ? QApplication::applicationDisplayName() : caption, type};
    if (ScriptedMessageBoxes* script = gScript) {
        // Recorded before onShow runs, so the callback finds the box in Shown(). The answers are
        // looked at afterwards, so it can still supply one with Answer().
        script->shown_.push_back(request);
        if (script->onShow)
            script->onShow(request);
        if (script->answers_.empty())
            return first_button(type);
        const int result = script->answers_.front();
        script->answers_.erase(script->answers_.begin());
        return result;
    }
    QMessageBox box(icon_of(type), request.caption, request.text, QMessageBox::NoButton, parent);
    const std::vector<ButtonSpec> specs = buttons_of(type);
    for (size_t i = 0; i < specs.size(); ++i) {
        QAbstractButton* added = box.addButton(specs[i].button);
        if (i == 1 && (type & MB_DEFBUTTON2))
            box.setDefaultButton(static_cast<QPushButton*>(added));
    }
    box.exec();
    // Without a clicked button this is NoButton, which matches no entry.
    const auto pressed = box.standardButton(box.clickedButton());
    for (const ButtonSpec& spec : specs)
        if (spec.button == pressed)
            return spec.result;
    // Closed without a button: Cancel where there is one, else the only button.
    for (const ButtonSpec& spec : specs)
        if (spec.result == IDCANCEL)
            return IDCANCEL;
    // MB_YESNO and MB_ABORTRETRYIGNORE can thus give IDCANCEL, which none of their buttons stands
    // for.
    return specs.size() == 1 ? specs.front().result : IDCANCEL;
}

void ShellBeep()
{
    if (gScript) {
        ++gScript->beeps_;
        return;
    }
    QApplication::beep();
}

}  // namespace vq::shell::ui
