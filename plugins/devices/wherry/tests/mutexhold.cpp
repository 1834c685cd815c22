// Takes the named mutex given as its argument, says so on one line, and holds it until it
// is ended (the mutex is then abandoned, as when a status tool dies holding it).
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/named_mutex.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    auto mutex = vq::platform::NamedMutex::create(argv[1], false);
    if (!mutex || mutex->wait(0) != 0)
        return 1;
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    mutex->release();
    return 0;
}
