// comtestd: the test server of the cross-process calls. "--regserver" and
// "--unregserver" write and remove its registry rows; "--embedding" serves "VQ.ComTest"
// until its last object is gone; with "--tls-port PORT" it serves peers of other hosts there
// too (0: a free port, printed as "listening PORT") until it is stopped.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/registration.h"
#include "platform/registry.h"
#include "platform/com/rpc/com_rpc.h"
#include "testing/comtestd/com_test.h"

using namespace vq::platform;
using namespace vq::testing;

namespace {

RegistrationScript registration()
{
    std::string clsid = "CLSID\\" + guid_to_string(CLSID_ComTest);
    return RegistrationScript({
        {clsid, "", "VQ ComTest", REG_SZ, true},
        {clsid + "\\LocalServer32", "", "%MODULE%", REG_SZ, true},
        {clsid + "\\ProgID", "", kComTestProgId, REG_SZ, true},
        {kComTestProgId, "", "VQ ComTest", REG_SZ, true},
        {std::string(kComTestProgId) + "\\CLSID", "", guid_to_string(CLSID_ComTest), REG_SZ, true},
    });
}

int serve(int tls_port)
{
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(0, 0);
    register_com_test_interface();
    TypeLibraryRegistration library(kComTestLibrary);
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
    set_module_zero_hook([&] {
        std::lock_guard guard(lock);
        done = true;
        done_changed.notify_all();
    });
    uint32_t cookie = 0;
    HRESULT hr = co_register_class_object(CLSID_ComTest, make_com<ClassFactory<ComTest>>().get(),
                                          CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (failed(hr)) {
        std::fprintf(stderr, "comtestd: cannot serve the class: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    if (tls_port >= 0) {
        // Peers of other hosts cannot start us: serve them until we are stopped.
        uint16_t bound = 0;
        hr = rpc::start_remote_listening("127.0.0.1", static_cast<uint16_t>(tls_port), &bound);
        if (failed(hr)) {
            std::fprintf(stderr, "comtestd: cannot serve remote peers: %s\n", hresult_text(hr).c_str());
            return 1;
        }
        std::printf("listening %u\n", bound);
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    {
        // A server nobody comes to (its client died while it started) ends after a while.
        std::unique_lock hold(lock);
        while (!done_changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; }))
            if (module_lock_count() == 0)
                break;
    }
    co_revoke_class_object(cookie);
    rpc::shutdown();
    // Readers of closed connections may still be winding down: end without static destructors.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--regserver" || mode == "--unregserver") {
        auto script = registration();
        HRESULT hr = mode == "--regserver"
                         ? script.register_rows(std::filesystem::canonical("/proc/self/exe"))
                         : script.unregister_rows();
        if (failed(hr)) {
            std::fprintf(stderr, "comtestd: %s\n", hresult_text(hr).c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "--embedding" && argc == 2)
        return serve(-1);
    if (mode == "--embedding" && argc == 4 && std::strcmp(argv[2], "--tls-port") == 0)
        return serve(std::atoi(argv[3]));
    std::fprintf(stderr, "usage: comtestd --regserver | --unregserver | --embedding [--tls-port PORT]\n");
    return 2;
}
