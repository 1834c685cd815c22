// Local servers: the class table in <runtime dir>/com/classes/ and starting a server
// program for a class from its LocalServer32 entry.
#pragma once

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

// Creates an object of `clsid` in its local server, starting "<LocalServer32> --embedding"
// when no process serves it. REGDB_E_CLASSNOTREG without a LocalServer32 entry,
// CO_E_SERVER_EXEC_FAILURE when the program cannot start or does not register in time.
HRESULT create_in_local_server(const CLSID& clsid, const IID& iid, void** object);

}  // namespace vq::platform::rpc
