// The rezedi server's own state, shared by its parts (the server, the registry and its
// register thread, the file and object built-ins). Not for the server's users.
#pragma once

#include <atomic>
#include <condition_variable>
#include <sys/socket.h>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/connection_cap.h"
#include "platform/net/listener_gate.h"
#include "platform/net/socket.h"
#include "platform/net/tls.h"
#include "shell/netsvc/rezedi/nlsubs.h"
#include "shell/netsvc/rezedi/object_services.h"
#include "shell/netsvc/rezedi/rezedi_file.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server.h"

namespace vq::rezedi {

struct RezediServiceEntry {
    RezediHandler handler = nullptr;
    RezediReadRoutine read = nullptr;
    RezediWriteRoutine write = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    const char* help = nullptr;
    RezediSignature signature = 0;
    const char* inputFileName = nullptr;
};

// One row of the connection and registration table.
struct RezediRegistryEntry {
    char host[30] = {};
    char user[20] = {};
    char program[30] = {};
    char release[30] = {};
    char version[30] = {};
    int32_t inUse = 0;
    char service[20] = {};
    int32_t port = 0;
    uint32_t time = 0;
};

inline constexpr int32_t kEntryInUse = 99999;
// The most registration rows one peer address may hold.
inline constexpr size_t kMaxRegistrationsPerPeer = 8;
// How long a request that has begun may take to come in whole, and a reply to be taken.
inline constexpr int kFrameDeadlineMs = 30000;

// Connection and register threads both write it: every access holds the lock.
struct RezediRegistryTable {
    std::mutex lock;
    char hostName[30] = {};
    std::string program;
    std::string version;
    int32_t ageLimit = 25;
    std::atomic<int16_t> stop{0};
    std::string serviceName;
    int32_t port = 0;
    // The registry this server is registered with: empty host when none.
    std::string registryHost;
    std::string registryService;
    int32_t registryPort = 0;
    std::vector<RezediRegistryEntry> entries;

    // Index of a claimed free entry, or -1 when the table is full.
    int Claim()
    {
        std::lock_guard guard(lock);
        for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i].inUse == 0 && entries[i].service[0] == '\0') {
                entries[i] = RezediRegistryEntry{};
                entries[i].inUse = kEntryInUse;
                return static_cast<int>(i);
            }
        return -1;
    }
    void Release(int index)
    {
        std::lock_guard guard(lock);
        entries[static_cast<size_t>(index)].inUse = 0;
    }
};

// Ends the register thread's waits at once.
struct RezediStopEvent {
    std::mutex lock;
    std::condition_variable signal;
    bool set = false;

    // True when signalled within ms.
    bool Wait(int ms)
    {
        std::unique_lock guard(lock);
        return signal.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set; });
    }
    void Set()
    {
        {
            std::lock_guard guard(lock);
            set = true;
        }
        signal.notify_all();
    }
};

// The sockets of the server's own calls to other servers (registering, checking
// registrations): its destruction cuts them instead of waiting for a peer that trickles.
struct RezediCallSockets {
    std::mutex lock;
    std::set<int> open;
    bool cut = false;

    RezediClient::SocketWatch Watch()
    {
        return [this](int fd, bool opened) {
            std::lock_guard guard(lock);
            if (!opened)
                open.erase(fd);
            else if (cut)
                ::shutdown(fd, SHUT_RDWR);
            else
                open.insert(fd);
        };
    }
    void CutAll()
    {
        std::lock_guard guard(lock);
        cut = true;
        for (int fd : open)
            ::shutdown(fd, SHUT_RDWR);
    }
};

// Registrations are checked on a thread of their own when `services` or `verifyservices`
// asks: a silent or trickling peer never holds up a client's request.
struct RezediVerifier {
    std::mutex lock;
    std::condition_variable wake;
    std::optional<int64_t> age;  // the least age asked for since the last check
    bool stop = false;
    std::thread thread;
};

struct RezediServer {
    std::vector<RezediServiceEntry> services;
    platform::net::Socket listener;
    std::string listenAddress = platform::net::kDefaultListenAddress;
    platform::net::ListenerGate gate{kRezediAccessList};
    platform::net::ConnectionCap cap{"rezedi"};
    int frameDeadlineMs = kFrameDeadlineMs;
    int32_t port = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::unique_ptr<RezediRegistryTable> registry;
    RezediPathCheck pathCheck = nullptr;
    RezediClock clock;
    // Registered when the run is given a port instead of a service name.
    std::string registerName;

    // Run settings, shared by every connection.
    std::string program;
    std::string version;
    std::string localHost;
    int32_t replyBufferSize = 0;
    std::vector<unsigned char> userBuffer;
    void* userData = nullptr;
    RezediConnectionCallback callback = nullptr;

    std::thread acceptThread;
    std::thread registerThread;
    RezediStopEvent registerStop;
    RezediCallSockets callSockets;
    RezediVerifier verifier;
    struct Live {
        std::thread thread;
        int fd = -1;
        bool done = false;
    };
    std::mutex liveLock;
    std::list<Live> live;

    uint32_t Now() const;
    // Whether a client may name this path.
    bool PathAllowed(const char* path) const { return path && *path && pathCheck && pathCheck(path); }
    // The declared service of that name, or null.
    const RezediServiceEntry* Service(const char* name) const;
};

struct RezediConnection {
    RezediServer* server = nullptr;
    platform::net::ConnectionCap::Slot slot;
    platform::net::Socket socket;
    // A peer from another host speaks through this instead (it owns the socket then).
    std::unique_ptr<platform::net::TlsChannel> tls;
    // The peer's address as the socket gives it.
    std::string peerAddress;
    bool attachPending = true;
    bool swapped = false;
    int16_t level = 1;
    int registryEntry = -1;
    uint16_t function = 0;
    // The first integer word of the last `attach`: the port of a service to register.
    int32_t attachPort = 0;
    RequestInput request;
    std::vector<char> reply;
    std::vector<unsigned char> send;
    RezediRequestContext context;
    // Set by `handle`: the path a service's input file is taken from instead of its own.
    std::optional<std::string> inputOverride;
    // Files the client reads by handle: returned files reached through a client.
    std::vector<std::pair<std::string, std::unique_ptr<RezediFile>>> handles;
    int32_t handleCounter = 0;
    RezediObjectTables objects;
};

// The built-ins of the other parts.
int32_t BuiltinHandle(RezediRequestContext* ctx);
int32_t BuiltinRead(RezediRequestContext* ctx);
int32_t BuiltinWrite(RezediRequestContext* ctx);
int32_t BuiltinConnections(RezediRequestContext* ctx);
int32_t BuiltinServices(RezediRequestContext* ctx);
int32_t BuiltinVerifyServices(RezediRequestContext* ctx);
int32_t BuiltinRegistry(RezediRequestContext* ctx);
int32_t BuiltinObjects(RezediRequestContext* ctx);
int32_t BuiltinObjDbLists(RezediRequestContext* ctx);
int32_t BuiltinUnregister(RezediRequestContext* ctx);

// The reply file of a service, after its handler: the text the client is sent, or nothing.
std::optional<std::string> ReplyFileName(RezediConnection& c, const RezediServiceEntry& entry, RezediFile* file,
                                         bool& handedOver);

// Hands a string list to the reply; counted with its final NUL unless `withoutFinal`.
int32_t ReplyList(RezediRequestContext* ctx, const std::string& list, bool withoutFinal = false);

// The register thread, and the unregistration at the end.
void RunRegisterThread(RezediServer& server, bool once);
// The thread that checks registrations, and a check asked of it.
void RunVerifier(RezediServer& server);
void RequestVerification(RezediServer& server, int64_t age);
void UnregisterAtRegistry(RezediServer& server);

}  // namespace vq::rezedi
