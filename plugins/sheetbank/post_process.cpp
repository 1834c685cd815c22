/*
 * Launches the post-process command of a stored file, follows it without blocking, and writes page
 * events to the event log. StartPostProcess expands the command mask into an argument vector and
 * spawns it; the child's pid then either stays in the OutputFile, where PollPostProcess collects
 * it, or goes to a process-wide list. That list has no thread of its own: it is swept at the start
 * of StartPostProcess and PollPostProcess, so an ended child on it stays uncollected until the
 * next call of either.
 */
#include "plugins/sheetbank/post_process.h"

#include "eventtext/event_messages.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/error_names.h"
#include "plugins/sheetbank/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace vq::sheetbank {

using namespace vq::platform;

namespace {

// Children nobody waits for any more: reaped as soon as they end.
std::mutex g_unwaited_lock;
std::vector<pid_t> g_unwaited;

void reap_unwaited()
{
    std::lock_guard guard(g_unwaited_lock);
    std::erase_if(g_unwaited, [](pid_t pid) {
        // WNOHANG gives 0 while the child runs, which keeps the entry. ECHILD means there is no
        // such child left to collect, so that entry is dropped too instead of being tried on every
        // sweep.
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// Hands the duty to reap over to the list. The caller must forget its own copy of the pid, since
// the system may reuse the number once a sweep has collected the child.
void let_go(pid_t pid)
{
    std::lock_guard guard(g_unwaited_lock);
    g_unwaited.push_back(pid);
}

std::string page_job_name(const plugin::PageRecord* page)
{
    // The length is bounded because a name that fills the array has no terminator.
    return page ? std::string(page->JobName, strnlen(page->JobName, sizeof page->JobName)) : std::string();
}

// Expects a Win32 code; errno values are converted by the caller.
void startup_error(const StoreLog& log, uint32_t code)
{
    if (log)
        log(format_message("%s: Post-Process Startup error (%d:%s)\n", PLUGIN_NAME, static_cast<int>(code),
                           Win32ErrorName(code)));
}

}  // namespace

// Quotes toggle grouping and may start or end inside an argument: `copy "a b"c ""` gives three
// arguments, copy, a bc and an empty one. An unclosed quote runs to the end of the mask. A null
// mask gives an empty list.
std::vector<std::string> SplitCommandMask(const char* mask)
{
    std::vector<std::string> arguments;
    if (!mask)
        return arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char* p = mask; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (*p == ' ' || *p == '\t')) {
            if (inArgument)
                arguments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // argument is gathered.
            current.clear();
            inArgument = false;
        } else {
            current += *p;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

void StartPostProcess(const plugin::PluginContext* context, const plugin::PageRecord* page, OutputFile* file,
                      const char* jobName, const char* colorName, const NamingSettings& settings,
                      const StoreLog& log)
{
    reap_unwaited();
    if (log)
        log(format_message("%s: Post-Process Started (%s)\n", PLUGIN_NAME,
                           page_job_name(context ? context->pageRecord : nullptr).c_str()));

    plugin::PluginContext expansion{};
    if (context)
        expansion = *context;
    // Only the local copy of the context gets the other page record; the host's own context keeps
    // its pointer. The cast is needed because the field is not const.
    expansion.pageRecord = const_cast<plugin::PageRecord*>(page);

    std::vector<std::string> arguments;
    for (const std::string& mask : SplitCommandMask(file->postProcessCommand)) {
        std::string argument(COMMAND_ROOM, '\0');
        const size_t n = ExpandNameMask(argument.data(), COMMAND_ROOM, mask.c_str(), &expansion, jobName, colorName,
                                        file, settings.hostJobId, settings.deviceTexts);
        argument.resize(n);
        arguments.push_back(std::move(argument));
    }
    // Without a program name there is nothing to spawn, so an empty mask or an empty first
    // argument is logged as a missing file.
    if (arguments.empty() || arguments.front().empty()) {
        startup_error(log, ERROR_FILE_NOT_FOUND);
        return;
    }
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child, so the working directory of the host process is
    // not touched.
    if (file->folder[0])
        posix_spawn_file_actions_addchdir_np(&actions, file->folder);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the child inherits no handles
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The host's blocked and ignored signals are not the command's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. A program name without a slash is
    // looked up along PATH.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        startup_error(log, error == ENOENT ? ERROR_FILE_NOT_FOUND : win32_error_from_errno(error));
        return;
    }

    // A command still held from an earlier launch is waited for as well, or reaped later.
    if (file->processHandle != -1) {
        // The flag's present value decides for the older child as well as for the new one.
        if (file->postProcessWait)
            file->earlierProcesses.push_back(file->processHandle);
        else
            let_go(file->processHandle);
        file->processHandle = -1;
    }
    if (file->postProcessWait)
        file->processHandle = pid;
    else
        let_go(pid);
}

int PollPostProcess(const plugin::PluginContext* context, OutputFile* file, bool stop, const StoreLog& log)
{
    reap_unwaited();
    if (stop) {
        for (pid_t pid : file->earlierProcesses)
            let_go(pid);
        file->earlierProcesses.clear();
        if (file->processHandle != -1)
            let_go(file->processHandle);
        file->processHandle = -1;
        return 0;
    }
    // Earlier commands leave the list silently; only the one in processHandle gets a log line when
    // it ends.
    std::erase_if(file->earlierProcesses, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r != 0;  // ended, or not ours to wait for
    });
    // Worked out before the current command is looked at, so the result stays 1 while an earlier
    // one runs, even if the current one has just ended.
    int running = file->earlierProcesses.empty() ? 0 : 1;
    if (file->processHandle == -1)
        return running;

    const std::string jobName = page_job_name(context ? context->pageRecord : nullptr);
    int status = 0;
    const pid_t r = ::waitpid(file->processHandle, &status, WNOHANG);
    if (r == 0)
        return 1;
    // Cleared on success and on failure alike: the pid is used up, and a failed wait is logged
    // once instead of at every poll.
    file->processHandle = -1;
    if (r < 0) {
        const uint32_t code = win32_error_from_errno(errno);
        if (log)
            log(format_message("%s: Post-Process WAIT Error (%d:%s)\n", PLUGIN_NAME, static_cast<int>(code),
                               Win32ErrorName(code)));
        return running;
    }
    if (log)
        log(format_message("%s: Post-Process Completed (%s)\n", PLUGIN_NAME, jobName.c_str()));
    return running;
}

std::unique_ptr<EventSource> RegisterPageEventSource()
{
    eventtext::register_message_file();
    return EventSource::register_source("", eventtext::EVENT_SOURCE);
}

bool ReportPageEvent(EventSource* source, uint32_t eventId, const PageEventStrings& strings)
{
    if (!source)
        return false;
    const char* all[] = {strings.sessionId, strings.externalId, strings.page, strings.separation,
                         strings.output, strings.device, strings.properties};
    // Strings after the first null are dropped even if set: with a null device the count is 5 and
    // properties is not sent.
    size_t count = 0;
    while (count < std::size(all) && all[count])
        ++count;
    const unsigned severity = eventtext::message_severity(eventId);
    // Severities 0 and 1 both become information entries.
    const uint16_t type = severity == 3   ? EVENTLOG_ERROR_TYPE
                          : severity == 2 ? EVENTLOG_WARNING_TYPE
                                          : EVENTLOG_INFORMATION_TYPE;
    return source->report(type, eventtext::message_facility(eventId), eventId, nullptr,
                          std::span<const char* const>(all, count), {});
}

}  // namespace vq::sheetbank
