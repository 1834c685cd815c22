// The broker's gateway put together: the transport on the TCP port, the registry's naming
// of objects on the wire with the client stubs, and the dispatcher of the main thread.
#pragma once

#include <memory>
#include <string>

#include "jobrelay/call_dispatch.h"
#include "jobrelay/registry.h"
#include "jobrelay/stub_list.h"
#include "jobrelay/transport.h"
#include "jobrelay/wire_objects.h"

namespace vq::jobrelay {

class Gateway {
public:
    Gateway(Registry& registry, StubList& stubs, GatewayOptions options = {});
    // Closes every connection; waits at most 15 s per thread.
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Any thread, once per queued call: the owner arranges for run_one on the main thread.
    void set_wake_hook(Transport::WakeHook hook) { transport_.set_wake_hook(std::move(hook)); }
    void set_peer_check(Transport::PeerCheck check) { transport_.set_peer_check(std::move(check)); }

    HRESULT start(std::string* error = nullptr);
    // Main thread: runs the oldest queued call; false when none waits.
    bool run_one() { return dispatcher_.run_one(); }
    // Main thread, its calls run: true when another call came within a short watch. When
    // false, the next call raises the wake hook.
    bool wait_for_call() { return transport_.wait_incoming(); }

    Transport& transport() { return transport_; }

private:
    Registry& registry_;
    StubList& stubs_;
    RegistryWireObjects objects_;
    Transport transport_;
    CallDispatcher dispatcher_;
};

}  // namespace vq::jobrelay
