/*
 * Runs one console session at a time and carries text both ways between the card and the log.
 * Opening a session starts the timer; each tick drains the console through split_console_bytes
 * into the document, while on_char gathers typed keys and writes them out as a line. The USB
 * object is process-wide state rather than a member, so code outside the session can use or
 * replace it, and close() releases it.
 */
#include "tools/cardcheck/console_session.h"

#include "platform/system_error.h"

#include <vector>

namespace vq::cardcheck {

namespace p = vq::platform;

// Returned by reference so that callers can create, replace or reset the one shared object.
std::unique_ptr<CUsbObject>& current_usb_object()
{
    static std::unique_ptr<CUsbObject> usb;
    return usb;
}

ConsoleSession::ConsoleSession(CCardDiagDoc& doc, std::function<void(bool)> timer, std::function<void()> refresh)
    : doc_(doc), timer_(std::move(timer)), refresh_(std::move(refresh))
{
}

// close() calls the document and both callbacks, so all of them must still be usable when the
// session is destroyed.
ConsoleSession::~ConsoleSession()
{
    if (open_)
        close();
}

// An open session of either kind is only closed here; opening a card after that takes a second
// call.
void ConsoleSession::toggle_pci(int card)
{
    if (open_) {
        close();
        return;
    }
    pci_ = std::make_unique<CSbpciObject>(card, pci_step_);
    open_ = true;
    channel_ = card + 1;
    doc_.LogLine("Opening device session\r\n");
    timer_(true);
}

void ConsoleSession::toggle_usb(int n)
{
    if (open_) {
        const int closed = channel_;
        close();
        // The same number on either bus means "close only": with n = 2, a closed channel of 3 or
        // -3 ends here. Another number goes on to open interface n.
        if (closed == n + 1 || closed == -(n + 1))
            return;
    }
    auto& usb = current_usb_object();
    if (!usb) {
        usb = std::make_unique<CUsbObject>(n, true);
        if (!usb->attached()) {
            doc_.LogOnChannel(LOG_ERROR, usb->error_text());
            usb.reset();
        }
    }
    if (usb) {
        open_ = true;
        channel_ = -(n + 1);
        doc_.LogLine("Opening device session for " + usb->GetSessionName() + "\r\n");
    }
    timer_(true);
    if (usb)
        usb->UsbConsoleWrite("\r", 1);
}

void ConsoleSession::close()
{
    // The pending text and the session name are logged first, while the channel and the USB object
    // they depend on are still in place.
    flush_console_line();
    auto& usb = current_usb_object();
    if (channel_ < 0 && usb)
        doc_.LogLine("Closing device session for " + usb->GetSessionName() + "\r\n");
    else
        doc_.LogLine("Closing device session\r\n");
    refresh_();
    timer_(false);
    open_ = false;
    channel_ = 0;
    pci_.reset();
    usb.reset();
}

void ConsoleSession::flush_console_line()
{
    if (console_line_.empty())
        return;
    doc_.LogLine(console_line_);
    console_line_.clear();
}

void split_console_bytes(std::string* line, const char* bytes, size_t count,
                         const std::function<void(const std::string&)>& emit)
{
    const auto flush = [&] {
        if (!line->empty())
            emit(*line);
        line->clear();
    };
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // The whole run of breaks joins the line, even past the length limit. The loop stops
            // one byte beyond the run, so `i` steps back to meet the for loop's own increment.
            // "ab\r\n\r\n>" thus emits "ab\r\n\r\n" and then ">".
            while (i < count && (bytes[i] == '\r' || bytes[i] == '\n'))
                *line += bytes[i++];
            --i;
            flush();
        } else if (c == '\t') {
            // The limit is tested for each blank: a tab arriving at 254 characters adds two.
            for (int k = 0; k < 4 && line->size() < CONSOLE_LINE_MAX; ++k)
                *line += ' ';
        } else if (line->size() < CONSOLE_LINE_MAX) {
            *line += c;
        }
    }
    // What is left stays a partial entry until its line ends.
    flush();
}

void ConsoleSession::on_timer()
{
    std::vector<char> buffer(CONSOLE_READ_SIZE);
    // Reads until the console has nothing more, so one tick can take several buffers.
    for (;;) {
        uint32_t got = 0;
        if (pci_)
            got = pci_->ConsoleRead(buffer.data(), CONSOLE_READ_SIZE);
        else if (auto& usb = current_usb_object())
            got = usb->UsbConsoleRead(buffer.data(), CONSOLE_READ_SIZE);
        if (got == 0)
            break;
        split_console_bytes(&console_line_, buffer.data(), got,
                            [&](const std::string& text) { doc_.LogConsoleText(text); });
    }
}

// Typing d, i, r and CR echoes "d", "di" and "dir", each replacing the one before, and then writes
// "dir\r". Without an open session the finished line goes to the log instead.
void ConsoleSession::on_char(char c)
{
    if (c == '\r' || c == '\n' || c == 0x12) {
        typed_ += c;
        doc_.LogOnChannel(LOG_PLAIN, "\r\n");
        auto& usb = current_usb_object();
        if (open_ && pci_) {
            // ERROR_IO_PENDING means the write is still under way, so it is not reported as a
            // failure.
            if (!pci_->ConsoleWrite(typed_.data(), static_cast<uint32_t>(typed_.size())) &&
                pci_->last_error() != p::ERROR_IO_PENDING)
                doc_.LogLine(format("On a debug write, got: %d\n", static_cast<int>(pci_->last_error())));
        } else if (open_ && usb) {
            usb->UsbConsoleWrite(typed_.data(), static_cast<uint32_t>(typed_.size()));
            if (usb->error() != 0 && usb->error() != p::ERROR_IO_PENDING)
                doc_.LogLine(format("On a debug write, got: 0x%lx\n", static_cast<unsigned long>(usb->error())));
        } else {
            doc_.LogOnChannel(LOG_PLAIN, typed_);
        }
        typed_.clear();
        return;
    }
    // The previous echo goes; console lines may have come after it.
    if (!typed_.empty())
        doc_.remove_partial(LOG_PLAIN);
    if (c == '\b') {
        if (!typed_.empty())
            typed_.pop_back();
    } else if (typed_.size() < CONSOLE_LINE_MAX) {
        typed_ += c;
    }
    if (!typed_.empty())
        doc_.LogOnChannel(LOG_PLAIN, typed_);
    else
        refresh_();
}

}  // namespace vq::cardcheck
