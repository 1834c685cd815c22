// Local servers: the class table in <runtime dir>/com/classes/ and starting a server
// program for a class from its LocalServer32 entry.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/types.h>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vq::platform::rpc {

// How long a started server has to register its class.
inline constexpr int kServerStartMs = 30000;

// The entry of a class: a file named after the CLSID holding the serving pid, locked
// (flock) by that process while it serves.
std::filesystem::path class_entry_path(const CLSID& clsid);
// The pid serving `clsid`; an entry nobody holds is stale and removed.
std::optional<pid_t> live_class_server(const CLSID& clsid);

// Held while the class's server is being started, across processes: by an activation
// that starts one, and by a server started by hand until it serves, so that a client
// arriving meanwhile waits for that server and then takes it instead of starting another.
// Given up at `deadline`: a starter that hangs does not hold the others for ever.
class ServerStartLock {
public:
    ServerStartLock(const CLSID& clsid, std::chrono::steady_clock::time_point deadline);
    ~ServerStartLock();
    ServerStartLock(const ServerStartLock&) = delete;
    ServerStartLock& operator=(const ServerStartLock&) = delete;

private:
    int fd_ = -1;
};

// Held by a server program started by hand from its first moment until it serves `clsid`.
// A copy of the program that an activation started meanwhile, off the mark later, finds it
// held, leaves the class to that one and ends with kServerStartedElsewhere; its activation
// then waits for the class to be served instead of failing.
class ServerStartMark {
public:
    explicit ServerStartMark(const CLSID& clsid);
    ~ServerStartMark();
    ServerStartMark(const ServerStartMark&) = delete;
    ServerStartMark& operator=(const ServerStartMark&) = delete;

    static bool held(const CLSID& clsid);

private:
    int fd_ = -1;
};
inline constexpr int kServerStartedElsewhere = 75;

// Creates an object of `clsid` in its local server, starting "<LocalServer32> --embedding"
// when no process serves it. REGDB_E_CLASSNOTREG without a LocalServer32 entry,
// CO_E_SERVER_EXEC_FAILURE when the program cannot start or does not register in time.
HRESULT create_in_local_server(const CLSID& clsid, const IID& iid, void** object);

}  // namespace vq::platform::rpc
