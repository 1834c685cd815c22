// configserverd: the configuration server double as a program. Serves its three classes to
// peers of other hosts over TLS on --tls-port (0: a free port, printed as "listening PORT")
// with the types and entities of --fixture, until it is stopped. Control commands come one
// a line on stdin, each answered "ok" or "error" on stdout:
//   reachable 0|1, ping-hangs 0|1, ping-held (ok while a ping waits in the server),
//   fire MASK CLSID, release-sinks,
//   duplicate NAME, remove NAME, page-limit NAME N, state NAME N,
//   text NAME TEXT-NAME FILE (the entities' text, as the fixture's text lines),
//   add NAME TYPE-KEY IDENTIFIER, none-found empty|array (how a search matching nothing
//   answers)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "testing/doubles/configserver/config_server.h"

using namespace vq::platform;
using namespace vq::doubles;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: configserverd --tls-port PORT --fixture FILE\n");
    return 2;
}

bool run(const std::string& line)
{
    auto& state = ConfigServerState::instance();
    std::istringstream words(line);
    std::string command, name;
    long long a = 0;
    if (!(words >> command))
        return false;
    if (command == "reachable" && words >> a) {
        state.set_reachable(a != 0);
    } else if (command == "ping-hangs" && words >> a) {
        state.set_ping_hangs(a != 0);
    } else if (command == "ping-held") {
        return state.pings_held() > 0;
    } else if (command == "fire" && words >> name) {
        std::string clsid;
        if (!(words >> clsid))
            return false;
        state.fire(static_cast<int32_t>(std::strtoll(name.c_str(), nullptr, 0)), clsid);
    } else if (command == "release-sinks") {
        state.release_sinks();
    } else if (command == "duplicate" && words >> name) {
        return state.duplicate(name);
    } else if (command == "remove" && words >> name) {
        return state.remove(name);
    } else if (command == "page-limit" && words >> name >> a) {
        return state.set_page_limit(name, static_cast<int32_t>(a));
    } else if (command == "state" && words >> name >> a) {
        return state.set_state(name, static_cast<int32_t>(a));
    } else if (command == "add" && words >> name) {
        std::string type, identifier;
        return words >> type >> identifier && state.add(name, type, identifier);
    } else if (command == "none-found" && words >> name && (name == "empty" || name == "array")) {
        state.set_empty_array_when_none(name == "array");
    } else if (command == "text" && words >> name) {
        std::string key, file;
        if (!(words >> key >> file))
            return false;
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return in && state.set_text(name, key, bytes);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    long port = -1;
    std::string fixture;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--tls-port")
            port = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--fixture")
            fixture = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 == 0 || port < 0 || port > 65535 || fixture.empty())
        return usage();
    std::string error;
    if (!ConfigServerState::instance().load(fixture, &error)) {
        std::fprintf(stderr, "configserverd: %s\n", error.c_str());
        return 1;
    }
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(rpc::kAuthnLevelPacket, 0);
    vq::shell::register_bench_interfaces();
    TypeLibraryRegistration library(vq::shell::kBenchLibrary);
    std::vector<uint32_t> cookies;
    register_config_server_classes(&cookies);
    uint16_t bound = 0;
    HRESULT hr = rpc::start_remote_listening("127.0.0.1", static_cast<uint16_t>(port), &bound);
    if (failed(hr)) {
        std::fprintf(stderr, "configserverd: cannot serve: %s\n", hresult_text(hr).c_str());
        return 1;
    }
    std::printf("listening %u\n", bound);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        std::printf("%s\n", run(line) ? "ok" : "error");
        std::fflush(stdout);
    }
    // stdin closed: serve on until stopped.
    for (;;)
        ::pause();
}
