/*
 * Carries text both ways between the card's console and the document's log while a session is
 * open. toggle() creates the console object and starts the timer; each tick drains the console
 * into lines, and on_char() gathers keys until CR or LF sends them. An unfinished console line
 * waits in console_line_ for a later tick.
 */
#include "tools/enginedoctor/engine_console.h"

#include "platform/system_error.h"

#include <vector>

namespace vq::enginedoctor {

namespace p = vq::platform;

EngineConsole::EngineConsole(CEngineDiagDoc& doc, std::function<void(bool)> timer)
    : doc_(doc), timer_(std::move(timer))
{
}

EngineConsole::~EngineConsole()
{
    if (open())
        close();
}

void EngineConsole::toggle()
{
    if (open()) {
        close();
        return;
    }
    console_ = std::make_unique<cardcheck::CSbpciObject>(0);
    timer_(true);
}

void EngineConsole::close()
{
    // The timer stops before the console object goes.
    timer_(false);
    console_.reset();
}

void EngineConsole::on_timer()
{
    if (!console_)
        return;
    std::vector<char> buffer(CONSOLE_READ_MAX);
    for (;;) {
        const uint32_t got = console_->ConsoleRead(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (got == 0)
            break;
        for (uint32_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\r' || c == '\n') {
                // CR LF (or LF CR) ends one line, not two.
                const bool pair = last_end_ != 0 && last_end_ != c;
                if (!pair)
                    doc_.AddLine(console_line_);
                console_line_.clear();
                last_end_ = pair ? 0 : c;
                continue;
            }
            last_end_ = 0;
            // Characters past the limit are dropped until the next line end, not moved to a new
            // line.
            if (console_line_.size() < CONSOLE_LINE_MAX)
                console_line_ += c;
        }
    }
}

void EngineConsole::on_char(char c)
{
    if (c == '\r' || c == '\n') {
        if (open()) {
            typed_ += c;
            // A write still pending is not reported as an error.
            if (!console_->ConsoleWrite(typed_.data(), static_cast<uint32_t>(typed_.size())) &&
                console_->last_error() != p::ERROR_IO_PENDING)
                doc_.AddLine(format("On a debug write, got: %d\n", static_cast<int>(console_->last_error())));
        } else if (typed_.empty()) {
            doc_.AddLine("");
        }
        typed_.clear();
        return;
    }
    if (!typed_.empty())
        doc_.RemoveLastLine();
    if (c == '\b') {
        if (!typed_.empty())
            typed_.pop_back();
    } else if (typed_.size() < CONSOLE_LINE_MAX) {
        typed_ += c;
    }
    if (!typed_.empty())
        doc_.AddLine(typed_);
}

}  // namespace vq::enginedoctor
