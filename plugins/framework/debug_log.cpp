/*
 * Formats log lines and routes them to the harness, the log file, both or neither, by testing each
 * line's level word against one process-wide Debug Level. The log path is shared the same way:
 * until it is set, file output and rotation do nothing. A failed write turns file output off by
 * clearing bits in that same level word.
 */
#include "plugins/framework/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

#include "plugins/framework/framework_state.h"
#include "plugins/framework/message_text.h"

namespace vq::plugin {

namespace {

constexpr size_t DEBUG_LINE_MAX = 511;

uint32_t gDebugLevel = 0;
std::string gLogPath;

void WriteFile(const char* line)
{
    if (gLogPath.empty())
        return;
    std::FILE* file = std::fopen(gLogPath.c_str(), "ab");
    bool ok = file != nullptr;
    if (file) {
        ok = std::fputs(line, file) >= 0;
        // The close stands first in the condition so that it runs even after a failed write; its
        // own result counts because buffered text may fail only when flushed.
        ok = std::fclose(file) == 0 && ok;
    }
    // The mask drops bit 0x100 and the category bits but keeps the threshold, so lines still reach
    // the harness.
    if (!ok)
        gDebugLevel &= 0xFF;  // the log cannot be written: stop trying for this process
}

}  // namespace

void SetDebugLevel(uint32_t level)
{
    gDebugLevel = level;
}

uint32_t DebugLevel()
{
    return gDebugLevel;
}

void SetDebugLogPath(const char* folder)
{
    gLogPath = folder ? folder : "";
    if (!gLogPath.empty() && gLogPath.back() != '/')
        gLogPath += '/';
    gLogPath += DEBUG_LOG_NAME;
}

const std::string& DebugLogPath()
{
    return gLogPath;
}

void DebugPrint(uint32_t level, const char* format, ...)
{
    // A longer line is cut to 511 characters, its line end included.
    char line[DEBUG_LINE_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    // A category's line (the selector trace) is the file's alone: handed to the host, it
    // would be fetched with D_LIB_SELECT, whose own trace line would be handed on for ever.
    bool toFile = false;
    if ((level & DEBUG_LEVEL_CATEGORIES) == 0 &&
        (level & DEBUG_LEVEL_THRESHOLD) <= (gDebugLevel & DEBUG_LEVEL_THRESHOLD)) {
        if (MessageText* host = Framework().hostText) {
            AppendLogText(host, "%$");
            AppendLogText(host, line);
        }
        toFile = (gDebugLevel & DEBUG_LEVEL_TO_FILE) != 0;
    }
    if (level & gDebugLevel & DEBUG_LEVEL_CATEGORIES)
        toFile = true;
    if (toFile)
        WriteFile(line);
}

}  // namespace vq::plugin

namespace vq::plugin {

void RotateDebugLog(int32_t limitKb)
{
    if (gLogPath.empty())
        return;
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(gLogPath, error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory)
            DebugPrint(3, "Trouble opening \"%s\", error(0x%08x)\r\n", gLogPath.c_str(),
                       static_cast<unsigned>(error.value()));
        return;
    }
    // The shift rounds down: with a limit of 100, a log of 103423 bytes stays and one of 103424
    // (101 KB) is moved. A negative limit turns rotation off.
    if (limitKb >= 0 && (size >> 10) > static_cast<uintmax_t>(limitKb))
        std::filesystem::rename(gLogPath, gLogPath + ".old", error);
}

}  // namespace vq::plugin
