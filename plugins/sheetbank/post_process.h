// The post-process command run after a separation, a page or a job has been stored, and
// the event-log reports of every stored page file. The command mask is split into
// arguments before the name mask fills them, and the program is started without a shell,
// so no job text can change what runs. Every child is reaped: a waited-for one by the
// polls, the others as soon as they end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/event_log.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/create_file.h"
#include "plugins/sheetbank/store_messages.h"

namespace vq::sheetbank {

struct OutputFile;

// The command mask split into arguments: blanks and tabs separate them, double quotes
// group blanks into one argument and are dropped.
std::vector<std::string> SplitCommandMask(const char* mask);

// Builds and starts the command of file->postProcessCommand in the output folder. `page`
// (the saved copy of the page the stored files belong to) stands in for the context's page
// record while the mask is expanded. With file->postProcessWait the child is held in
// file->processHandle for the polls.
void StartPostProcess(const plugin::PluginContext* context, const plugin::PageRecord* page, OutputFile* file,
                      const char* jobName, const char* colorName, const NamingSettings& settings,
                      const StoreLog& log);

// 1 while a held command still runs, else 0. The stop flag lets go of the held command
// without waiting for it (it is still reaped when it ends).
int PollPostProcess(const plugin::PluginContext* context, OutputFile* file, bool stop, const StoreLog& log);

// The event source "KRT VAV3" with the system's message table; null when it cannot be
// registered (reports are then left out).
std::unique_ptr<platform::EventSource> RegisterPageEventSource();

// The strings of one page event, in order; a null string ends them.
struct PageEventStrings {
    const char* sessionId;   // %1 the job number
    const char* externalId;  // %2 `/QZXHostJobID`
    const char* page;        // %3 the page number within the job
    const char* separation;  // %4
    const char* output;      // %5 the plug-in name
    const char* device;      // %6 the page file's full name
    const char* properties;  // %7 the extra text, or null
};

// ReportEvent for a page event: category and type from the identifier. False when the
// entry could not be sent or there is no source.
bool ReportPageEvent(platform::EventSource* source, uint32_t eventId, const PageEventStrings& strings);

}  // namespace vq::sheetbank
