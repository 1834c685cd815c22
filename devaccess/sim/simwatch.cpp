// simwatch [--device NAME]: the platesetter monitor's pipe "\\.\PIPE\Pwtch" for a
// simulated SCSI recorder, answered from the device's state in the runtime directory (see
// watch_state.h). A test double: started by the tests and scripts/run, ends on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "devaccess/sim/watch_state.h"
#include "platform/pipe.h"
#include "platform/system_error.h"

namespace {

// The handler does no more than set this flag, which is of a type the language lets a signal
// handler write; the loops in main poll it.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace vq;
    std::string device = "DorvaneScsiPrinter0";
    for (int i = 1; i < argc; ++i) {
        // A --device with no name after it falls through to the usage message.
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
            device = argv[++i];
        } else {
            std::fprintf(stderr, "usage: simwatch [--device NAME]\n");
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A client that leaves before its answer must end in a failed write, not in the death of the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    uint32_t error = 0;
    auto server = platform::PipeServer::create(devsim::WATCH_PIPE, platform::PipeMode::Message, &error);
    if (!server) {
        std::fprintf(stderr, "simwatch: cannot serve %s: error %u\n", devsim::WATCH_PIPE, error);
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(devsim::watch_log_file(device).parent_path(), ec);
    std::printf("simwatch: serving %s for %s\n", devsim::WATCH_PIPE, device.c_str());
    // Redirected output is buffered, so without the flush a script waiting for this line might not
    // see it. The pipe already exists by now.
    std::fflush(stdout);

    devsim::WatchAnswers answers(device);
    while (!g_stop) {
        // The limited wait brings the loop back to g_stop even when no client comes.
        auto client = server->accept(200);
        if (!client)
            continue;
        char request[512];
        uint32_t got = 0;
        // One byte is kept free for the terminator. A message longer than 511 bytes is answered
        // from its first part.
        const uint32_t read = client->read(request, sizeof request - 1, &got, 5000);
        if (read != platform::ERROR_SUCCESS && read != platform::ERROR_MORE_DATA)
            continue;
        request[got] = 0;
        // Cuts the text at the first zero byte, in case the client sent a terminator with it.
        const std::string text(request, strnlen(request, got));
        devsim::WatchState state;
        std::string problem;
        // Read anew for each request, so a changed state applies from the next request on. A
        // failed read is reported and the request still goes ahead.
        if (!devsim::read_watch_state(device, &state, &problem))
            std::fprintf(stderr, "simwatch: %s\n", problem.c_str());
        // Logged before the silent check, so requests that get no answer are in the log as well.
        std::ofstream(devsim::watch_log_file(device), std::ios::app) << text << "\n";
        if (state.silent) {
            // Holds the client until it gives up.
            uint32_t more = 0;
            // Ends when the client sends something more, its read fails other than by timing out,
            // or a signal arrives.
            while (!g_stop && client->read(request, sizeof request, &more, 200) == platform::ERROR_TIMEOUT) {
            }
            continue;
        }
        const std::vector<uint8_t> out = answers.answer(state, text);
        client->write(out.data(), static_cast<uint32_t>(out.size()), nullptr, 2000);
    }
    return 0;
}
