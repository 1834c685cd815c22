// statmgrd: the status manager double as a program. Serves its class to peers of other
// hosts over TLS on --tls-port (0: a free port, printed as "listening PORT") until it is
// stopped; one JSON line per call goes to --log. Faults on command:
//   --refuse-create HRESULT   every creation fails with it
//   --fail-call N HRESULT     the N-th call fails with it
//   --hang-call N             the N-th call never returns
//   --drop-call N             the N-th call drops the connection (the program ends)
// Control lines on stdin, each answered on stdout ("ok" or "unknown"):
//   hung                      answers once the call named by --hang-call waits
//   release                   lets a hung call go on (and fail when --fail-call names it)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "testing/doubles/statmgr/status_manager.h"

using namespace vq::platform;
using namespace vq::doubles;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: statmgrd --tls-port PORT [--log FILE] [--refuse-create HRESULT] [--fail-call N HRESULT]"
                 " [--hang-call N] [--drop-call N]\n");
    return 2;
}

bool number(const char* text, long long* value)
{
    char* end = nullptr;
    *value = std::strtoll(text, &end, 0);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    long long port = -1;
    StatusManagerFaults faults;
    auto& state = StatusManagerState::instance();
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&](long long* out) { return i + 1 < argc && number(argv[++i], out); };
        long long a = 0, b = 0;
        if (option == "--tls-port" && value(&port) && port >= 0 && port <= 65535) {
        } else if (option == "--log" && i + 1 < argc) {
            state.set_log_file(argv[++i]);
        } else if (option == "--refuse-create" && value(&a)) {
            faults.refuse_create = static_cast<HRESULT>(a);
        } else if (option == "--fail-call" && value(&a) && value(&b)) {
            faults.fail_call = static_cast<uint32_t>(a);
            faults.fail_with = static_cast<HRESULT>(b);
        } else if (option == "--hang-call" && value(&a)) {
            faults.hang_call = static_cast<uint32_t>(a);
        } else if (option == "--drop-call" && value(&a)) {
            faults.drop_call = static_cast<uint32_t>(a);
        } else {
            return usage();
        }
    }
    if (port < 0)
        return usage();
    state.set_faults(faults);
    state.set_drop([] { _exit(3); });

    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(rpc::kAuthnLevelPacket, 0);
    vq::harness::register_gauge_interfaces();
    TypeLibraryRegistration library(vq::harness::kGaugeLibrary);
    uint32_t cookie = 0;
    HRESULT hr = co_register_class_object(vq::harness::CLSID_StatusManager, make_com<StatusManagerFactory>().get(),
                                          CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    uint16_t bound = 0;
    if (succeeded(hr))
        hr = rpc::start_remote_listening("127.0.0.1", static_cast<uint16_t>(port), &bound);
    if (failed(hr)) {
        std::fprintf(stderr, "statmgrd: cannot serve: %s\n", hresult_text(hr).c_str());
        return 1;
    }
    std::printf("listening %u\n", bound);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "hung") {
            state.wait_hung();
            std::puts("ok");
        } else if (line == "release") {
            state.release_hang();
            std::puts("ok");
        } else {
            std::puts("unknown");
        }
        std::fflush(stdout);
    }
    for (;;)
        ::pause();
}
