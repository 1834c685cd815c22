// Test host of the network command service: the shell's command services over a fake
// shell, for clients written apart from this code. Not shipped.
//   netcmdd [--port N] [--pages FILE]
// Without --port the service is found as the shell finds it: the registry's port, else the
// service name's, else port 3200. Prints "listening on <port>" and serves until SIGINT/SIGTERM
// or until standard input closes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "shell/netsvc/net_command_server.h"
#include "testing/netcmdd/fake_shell.h"

int main(int argc, char** argv)
{
    int port = 0;
    std::string pages = VQ_NETCMDD_PAGES;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
            pages = argv[++i];
        } else {
            std::fprintf(stderr, "usage: netcmdd [--port N] [--pages FILE]\n");
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "netcmdd: port %d out of range\n", port);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vq::testing::FakeShell shell;
    if (!shell.LoadPages(pages)) {
        std::fprintf(stderr, "netcmdd: cannot read the pages of \"%s\"\n", pages.c_str());
        return 1;
    }
    shell.log = "12:00:01 Output started\n12:00:05 Page 1a imaged\n";
    vq::testing::FakeShellWindow window(shell);
    vq::shell::CNetCommandServer server("netcmdd", "1.0.8", &window.target());
    if (port)
        server.UsePort(port);
    if (const char* error = server.Start()) {
        std::fprintf(stderr, "netcmdd: Unable to initialize server for remote operation. %s\n", error);
        return 1;
    }
    std::printf("listening on %d\n", server.ListeningPort());
    std::fflush(stdout);

    // Standard input closing is the other way to stop, for a parent without signals.
    for (;;) {
        timespec tick{0, 100 * 1000 * 1000};
        siginfo_t info;
        if (sigtimedwait(&stop, &info, &tick) > 0)
            break;
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
            char byte;
            if (::read(0, &byte, 1) <= 0)
                break;
        }
    }
    server.Stop(nullptr);
    return 0;
}
