#include "plugins/framework/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "plugins/framework/framework_state.h"
#include "plugins/framework/message_text.h"

namespace vq::plugin {

namespace {

constexpr size_t LINE_MAX = 511;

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
        ok = std::fclose(file) == 0 && ok;
    }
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
    char line[LINE_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    bool toFile = false;
    if ((level & DEBUG_LEVEL_THRESHOLD) <= (gDebugLevel & DEBUG_LEVEL_THRESHOLD)) {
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
