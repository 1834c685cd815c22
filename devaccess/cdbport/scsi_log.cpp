/*
 * Holds the one shared ScsiState of the port code and writes its two kinds of log. Messages with a
 * level pass through scsi_log() to the callback kept in that state, while trace() and dump() are
 * selected by bit mask and go through append() to the trace file. append() reports its own
 * failures through scsi_log(), not trace(), so a file that can't be opened does not make it call
 * itself.
 */
#include "devaccess/cdbport/scsi_state.h"

#include "platform/system_error.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vq::cdbport {

ScsiState& state()
{
    // Built on the first call, so other files can use it without depending on initialisation
    // order.
    static ScsiState s;
    return s;
}

void set_busy_deadline_ms(uint32_t ms)
{
    state().busyDeadlineMs = ms;
}

// Monotonic, so setting the wall clock can't stretch or cut short a busy deadline.
uint64_t tick_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

void scsi_log(int level, const char* format, ...)
{
    const ScsiState& s = state();
    // With a threshold of 3, levels 0 to 3 pass.
    if (!s.log || level < 0 || uint32_t(level) > s.threshold)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s.log(line);
}

namespace {

void append(const std::string& text)
{
    // Opened and closed for each message; O_APPEND puts the text at the file's current end.
    const int fd = ::open(state().tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        scsi_log(1, "Couldn't open \"scsi.log\": Error(%d)\n", errno);
        return;
    }
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        scsi_log(1, "WriteFile failed: Error(%d)\n", errno);
    ::close(fd);
}

}  // namespace

void trace(uint32_t mask, const char* format, ...)
{
    if (!(mask & state().traceMask))
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    append(line);
}

void dump(uint32_t mask, const void* data, size_t size)
{
    if (!(mask & state().traceMask))
        return;
    std::string out = "\r\nAddress      00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F"
                      "\r\n========     == == == == == == == ==   == == == == == == == ==";
    const auto* b = static_cast<const uint8_t*>(data);
    char cell[16];
    for (size_t i = 0; i < size; ++i) {
        // Offset 16 starts a new row labelled 00000010.
        if (i % 16 == 0) {
            std::snprintf(cell, sizeof cell, "\r\n%08X    ", unsigned(i));
            out += cell;
        } else if (i % 16 == 8) {
            out += "  ";
        }
        std::snprintf(cell, sizeof cell, " %02X", b[i]);
        out += cell;
    }
    out += "\r\n";
    append(out);
}

void log_system_text(int level, uint32_t error)
{
    if (auto text = platform::system_message(error))
        scsi_log(level, "[ERROR]: %s", text->c_str());
    else
        scsi_log(level, "On Error(0x%08x), FormatMessage() failed with code 0x%08x\n", error,
                 platform::ERROR_INVALID_PARAMETER);
}

}  // namespace vq::cdbport
