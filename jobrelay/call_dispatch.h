// Runs the gateway's calls on the main thread: the bound object is found by name and
// called through its IDispatch; a call that expects a reply becomes its own reply.
#pragma once

#include <string>

#include "jobrelay/registry.h"
#include "jobrelay/transport.h"
#include "platform/com/rpc/wire/remote_value.h"

namespace vq::jobrelay {

inline constexpr char kNotBoundException[] = "NotBoundException";
inline constexpr char kRemoteException[] = "RemoteException";

// How the objects the gateway calls know one of its clients: by its connection, whose id
// the broker never gives twice. Many clients share one principal.
std::string GatewayClientName(int32_t connection_id);

class CallDispatcher {
public:
    CallDispatcher(Transport& transport, Registry& registry, platform::rpc::WireObjects& objects)
        : transport_(transport), registry_(registry), objects_(objects)
    {
    }

    // Runs the oldest queued call; false when none was queued.
    bool run_one();
    // Runs one received message and answers it when it expects a reply.
    void dispatch(MessagePtr message);

private:
    void invoke(RemoteCallMessage& message);
    void fail(RemoteCallMessage& message, HRESULT error, const std::string& description);

    Transport& transport_;
    Registry& registry_;
    platform::rpc::WireObjects& objects_;
};

}  // namespace vq::jobrelay
