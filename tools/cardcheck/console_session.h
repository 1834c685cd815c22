// The view's console sessions, apart from the window: one PCI card's console (channel
// n + 1) or one USB interface's (channel -(n + 1)) at a time, polled by a 10 ms timer that
// turns the console's bytes into log lines; the keys typed into the view echoed as a
// partial line and written to the open console on CR, LF or Ctrl+R.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/sbpci_object.h"
#include "tools/cardcheck/usb_object.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vq::cardcheck {

inline constexpr size_t CONSOLE_READ_SIZE = 10239;
inline constexpr size_t CONSOLE_LINE_MAX = 256;
inline constexpr int CONSOLE_TIMER_MS = 10;

// Console bytes into lines: tabs as four blanks, at most 256 characters a line (the rest
// dropped), each run of CR and LF ending the line with it; `emit` gets every line, then
// what is left (a line still open), and `line` is empty afterwards.
void split_console_bytes(std::string* line, const char* bytes, size_t count,
                         const std::function<void(const std::string&)>& emit);

// The process's current USB interface, shared by the console sessions and USB commands.
std::unique_ptr<CUsbObject>& current_usb_object();

class ConsoleSession {
public:
    // `timer(true)` starts the 10 ms timer, `timer(false)` stops it; `refresh` redraws.
    ConsoleSession(CCardDiagDoc& doc, std::function<void(bool)> timer, std::function<void()> refresh);
    ~ConsoleSession();

    void toggle_pci(int card);
    void toggle_usb(int interface_number);
    void close();
    void on_timer();
    void on_char(char c);

    bool open() const { return open_; }
    int channel() const { return channel_; }
    // How long a pending PCI console write is waited for, per step (30 steps).
    void set_pci_wait_step(std::chrono::milliseconds step) { pci_step_ = step; }

private:
    void flush_console_line();

    CCardDiagDoc& doc_;
    std::function<void(bool)> timer_;
    std::function<void()> refresh_;
    bool open_ = false;
    int channel_ = 0;
    std::string typed_, console_line_;
    std::unique_ptr<CSbpciObject> pci_;
    std::chrono::milliseconds pci_step_{1000};
};

}  // namespace vq::cardcheck
