// The console session on interface card 0 ("Attach Interface Debugger"): a 50 ms timer
// turns what the card's console holds into log lines; the keys typed into the view are
// echoed as the log's last line and written to the console on CR or LF.
#pragma once

#include "tools/cardcheck/sbpci_object.h"
#include "tools/enginedoctor/engine_diag_doc.h"

#include <functional>
#include <memory>
#include <string>

namespace vq::enginedoctor {

inline constexpr int CONSOLE_TIMER_MS = 50;
inline constexpr size_t CONSOLE_READ_MAX = 1023;
inline constexpr size_t CONSOLE_LINE_MAX = 256;

class EngineConsole {
public:
    // `timer(true)` starts the 50 ms timer, `timer(false)` stops it.
    EngineConsole(CEngineDiagDoc& doc, std::function<void(bool)> timer);
    ~EngineConsole();

    // Opens the session on card 0, or closes the open one.
    void toggle();
    void on_timer();
    void on_char(char c);
    bool open() const { return console_ != nullptr; }
    int card() const { return console_ ? 0 : -1; }

private:
    void close();

    CEngineDiagDoc& doc_;
    std::function<void(bool)> timer_;
    std::unique_ptr<cardcheck::CSbpciObject> console_;
    std::string typed_, console_line_;
    char last_end_ = 0;  // the line end that ended the last console line
};

}  // namespace vq::enginedoctor
