// jobrelay: the object broker. Hosts the naming registry as a local COM server for the
// shell and the TCP gateway through which other clients call the published objects;
// started by COM with "--embedding" when the shell first asks for the naming service, and
// ended by the registry once the last published name is withdrawn.
#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "jobrelay/app/settings.h"
#include "jobrelay/app/single_instance.h"
#include "jobrelay/class_objects.h"
#include "jobrelay/gateway.h"
#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/moniker_names.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/registration_rows.h"
#include "jobrelay/ui/main_window.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/net/frame_buffer.h"
#include "platform/qt/qt_message_loop.h"

using namespace vq::jobrelay;
using namespace vq::platform;

namespace {

constexpr uint32_t kAuthenticationNone = 1;
constexpr uint32_t kImpersonate = 3;

std::string upper_command_line(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
    return line;
}

// The registration switches: -1 when none was given, else the exit code.
int handle_registration(const std::string& line)
{
    auto has = [&](const char* word) {
        return line.find(std::string("/") + word) != std::string::npos ||
               line.find(std::string("-") + word) != std::string::npos;
    };
    HRESULT hr;
    if (has("UNREGSERVER"))
        hr = broker_registration().unregister_rows();
    else if (has("REGSERVER"))
        hr = broker_registration().register_rows(std::filesystem::canonical("/proc/self/exe"));
    else
        return -1;
    if (failed(hr))
        std::fprintf(stderr, "jobrelay: %s\n", hresult_text(hr).c_str());
    return failed(hr) ? 1 : 0;
}

void register_remote_interfaces()
{
    rpc::register_remote_interface(interface_info<IObjectStateSink>());
    rpc::register_remote_interface(interface_info<IRemoteStub>());
    rpc::register_remote_interface(interface_info<INamingRegistry>());
    rpc::register_remote_interface(interface_info<INsAccess>());
    rpc::register_remote_interface(interface_info<IObjectState>());
}

int serve(int argc, char** argv, SingleInstance& instance)
{
    co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED);
    rpc::co_initialize_security(kAuthenticationNone, kImpersonate);
    TypeLibraryRegistration library(JOBRELAYLib);
    register_remote_interfaces();

    QApplication app(argc, argv);
    QtMessageLoop loop;
    rpc::SingleThreadedApartment apartment(loop);

    Registry& registry = Registry::instance();
    ui::MainWindow window(registry);
    window.showMinimized();
    instance.listen([&window] { window.bring_to_front(); });

    // Hints may come from the accept thread (a connection's names going): the window
    // takes them on its own thread.
    registry.set_observer([&window](RegistryHint hint, const std::string& name) {
        QMetaObject::invokeMethod(&window, [&window, hint, name] { window.on_hint(hint, name); }, Qt::QueuedConnection);
    });
    registry.set_quit_hook([&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });

    ClassObjects classes;
    if (HRESULT hr = classes.register_all(); failed(hr))
        window.log("Unable to serve the broker's classes: " + hresult_text(hr));
    registry.rebind(naming_registry_entry_name(), static_cast<INamingRegistry*>(make_com<CNamingRegistry>().get()));

    net::map_large_blocks_apart();
    std::string refused;
    Gateway gateway(registry, StubList::instance(), read_gateway_settings(&refused));
    // Calls run one per turn of the event loop, so the window and COM calls get their
    // turn between two of them. A call coming right after the last one is caught by a
    // short watch instead of a wake-up.
    std::atomic<bool> scheduled{false};
    std::function<void()> schedule;
    auto run = [&] {
        scheduled.store(false);
        gateway.run_one();
        if (gateway.transport().incoming_count() > 0 || gateway.wait_for_call())
            schedule();
    };
    schedule = [&] {
        if (!scheduled.exchange(true))
            QMetaObject::invokeMethod(&window, run, Qt::QueuedConnection);
    };
    gateway.set_wake_hook([&] { schedule(); });
    std::string error = refused;
    if (!refused.empty() || failed(gateway.start(&error))) {
        std::fprintf(stderr, "jobrelay: the gateway is not started: %s\n", error.c_str());
        window.log("The gateway is not started: " + error);
    }

    int code = app.exec();

    registry.set_observer(nullptr);
    registry.unbind_all();
    StubList::instance().release_all();
    set_active_transport(nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    SingleInstance instance;
    if (!instance.acquire()) {
        QCoreApplication app(argc, argv);
        instance.ask_first_to_raise();
        return 0;
    }
    int code = handle_registration(upper_command_line(argc, argv));
    if (code >= 0)
        return code;
    code = serve(argc, argv, instance);
    rpc::free_message_pool();
    rpc::shutdown();
    co_uninitialize();
    // Readers of closed connections may still be winding down: end without static destructors.
    std::fflush(nullptr);
    _exit(code);
}
