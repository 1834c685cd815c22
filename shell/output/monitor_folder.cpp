/*
 * Turns monitor folder records into tab-separated text lines and back. ReadMonitorFolderLines
 * fetches the lines from the configuration, ParseMonitorFolders passes each one to
 * ParseMonitorFolderLine, and FormatMonitorFolderLine writes a record in the same field order.
 * Parsing rejects nothing: an absent field keeps its default, and a number field yields whatever
 * leading digits it has, or 0.
 */
#include "shell/output/monitor_folder.h"

#include <array>
#include <climits>
#include <cstdio>
#include <limits>

#include "platform/debug_output.h"
#include "shell/base/config_settings.h"
#include "shell/base/tokenizer.h"

namespace vq::shell {

namespace {

// Indexed by field number, so the order must match the switch in ParseMonitorFolderLine and the
// output of FormatMonitorFolderLine. The array's size also sets how many tokens are read.
constexpr std::array<const char*, 9> kFieldLabels = {
    "Directory Token",       "Device Token",  "Setup Token",           "Use Queue Device Token",
    "Filename is JobName Token", "Options Token", "Enabled Token", "Stitcher Command Token",
    "Stitcher Dialog Token",
};

// Accumulates in long long and clamps to T at the end: for int32_t, "3000000000" gives 2147483647,
// " -12abc" gives -12 and "abc" gives 0.
template <typename T>
T LeadingNumber(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tested before multiplying, because signed overflow is undefined; the value saturates and
        // the remaining digits are ignored.
        if (value > (std::numeric_limits<long long>::max() - (*p - '0')) / 10) {
            value = std::numeric_limits<long long>::max();
            break;
        }
        value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (value < static_cast<long long>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

}  // namespace

void TraceMonitorField(const char* label, const std::string& value)
{
    platform::debug_output(std::string(label) + ": " + value + "\n");
}

CMonitorFolder ParseMonitorFolderLine(std::string_view line, const MonitorTrace& trace)
{
    CMonitorFolder folder;
    const std::string text(line);
    CTokenizer tokens(text.c_str());
    for (size_t field = 0; field < kFieldLabels.size(); ++field) {
        const char* token = tokens.NextToken("\t");
        if (trace)
            trace(kFieldLabels[field], token ? token : "NULL");
        // The loop goes on after a missing token, so the trace still reports all nine fields.
        if (!token)
            continue;
        switch (field) {
        case 0: folder.Directory = token; break;
        case 1: folder.Device = token; break;
        case 2: folder.Setup = token; break;
        case 3: folder.UseQueueDevice = LeadingNumber<int32_t>(token); break;
        case 4: folder.FilenameIsJobName = LeadingNumber<int32_t>(token); break;
        case 5: folder.Options = LeadingNumber<long>(token); break;
        case 6: folder.Enabled = LeadingNumber<int32_t>(token); break;
        case 7: folder.StitcherCommand = token; break;
        case 8: folder.StitcherDialog = token; break;
        }
    }
    return folder;
}

// Text fields are written as they are, so they must hold no tab, which would split the field on
// reading.
std::string FormatMonitorFolderLine(const CMonitorFolder& folder)
{
    return folder.Directory + '\t' + folder.Device + '\t' + folder.Setup + '\t' +
           std::to_string(folder.UseQueueDevice) + '\t' + std::to_string(folder.FilenameIsJobName) + '\t' +
           std::to_string(folder.Options) + '\t' + std::to_string(folder.Enabled) + '\t' + folder.StitcherCommand +
           '\t' + folder.StitcherDialog;
}

std::vector<CMonitorFolder> ParseMonitorFolders(const std::vector<std::string>& lines, const MonitorTrace& trace)
{
    std::vector<CMonitorFolder> folders;
    for (const std::string& line : lines) {
        if (trace)
            trace("Queue", line);
        folders.push_back(ParseMonitorFolderLine(line, trace));
    }
    // Callers get at least one folder; this one keeps the struct's defaults, so it is enabled and
    // has no device.
    if (folders.empty()) {
        CMonitorFolder standard;
        standard.Directory = ".\\PageBuff\\";
        folders.push_back(standard);
    }
    return folders;
}

std::vector<std::string> ReadMonitorFolderLines(const char* configPath)
{
    std::vector<std::string> lines;
    const std::array<ConfigSetting, 1> setting = {{{CFG_BUFFER_DIRECTORY, &lines}}};
    // The setting carries the address of `lines`, which is how the result comes back; if it stays
    // empty, ParseMonitorFolders supplies its fallback.
    read_config_settings(setting, configPath);
    return lines;
}

}  // namespace vq::shell
