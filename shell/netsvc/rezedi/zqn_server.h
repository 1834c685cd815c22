// The rezedi server: declared services on one TCP port, an accept thread and one thread
// per connection; every request is checked against its service's signature, handed to
// the handler with a request context and answered with one reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "shell/netsvc/rezedi/nlsubs.h"

namespace vq::rezedi {

struct RezediServer;
struct RezediConnection;
struct RezediRequestContext;

using RezediHandler = int32_t (*)(RezediRequestContext* context);
using RezediReadRoutine = int32_t (*)(char* buffer, int32_t count);
using RezediWriteRoutine = int32_t (*)(const char* data, int32_t count);
using RezediConnectionCallback = int32_t (*)(RezediRequestContext* context, int32_t attached);
using RezediUserBufferInit = void (*)(void* buffer);

// What a peer may do beyond asking: move, delete, abort, switch output.
inline constexpr int32_t kAccessControl = 1;

// The access list of peers from other hosts (platform/net/peer_rights.h): the call right
// lets a peer in, the control right gives it kAccessControl. Such peers come in only over
// TLS, and only when the server listens on an address other than the loopback.
inline constexpr const char* kRezediAccessList = "rezedi";

inline constexpr size_t kHostTextSize = 100;
inline constexpr size_t kShortTextSize = 30;

struct RezediRequestContext {
    char clientHost[kHostTextSize] = {};
    char clientProgram[kShortTextSize] = {};
    char clientProgramVersion[kShortTextSize] = {};
    char userName[kHostTextSize] = {};
    char clientRelease[kShortTextSize] = {};
    char registeredService[kShortTextSize] = {};
    void* userBuffer = nullptr;
    char* replyBuffer = nullptr;
    void* userData = nullptr;
    int32_t args[kMaxIntArgs] = {};
    const char* strings[kMaxStringArgs] = {};
    const unsigned char* bstring = nullptr;
    int32_t bstringLength = 0;
    void* inputFile = nullptr;
    RezediConnection* connection = nullptr;
    const char* ReplyString = nullptr;
    int32_t replyLength = 0;
    int32_t ReplyValue = 0;
    int16_t closeAfterReply = 0;
    void* freeAfterReply = nullptr;
    void* replyFile = nullptr;
    RezediConnectionCallback connectionCallback = nullptr;
    // kAccessControl when the peer may change state; decided when it connected.
    int32_t access = 0;
    // Bytes of replyBuffer.
    int32_t replyBufferSize = 0;
};

// Whether a client may name this path for `read`, `write` or a service's input file.
using RezediPathCheck = bool (*)(const char* path);
// Seconds since the epoch: the times of registrations.
using RezediClock = std::function<uint32_t()>;

// Function numbers of the first declared service and of the built-ins.
inline constexpr int kFirstUserFunction = 20;
inline constexpr int kBuiltinCount = 12;

// RezediRunServer results.
enum RezediRunResult : int32_t {
    REZEDI_RUNNING = 0,
    REZEDI_NO_PORT = -2,
    REZEDI_NO_PROTOCOL = -3,
    REZEDI_NO_SOCKET = -4,
    REZEDI_BIND_FAILED = -5,
    REZEDI_LISTEN_FAILED = -6,
    REZEDI_NO_MEMORY = -7,
};

// Flags of RezediRunServer. Registration needs a "servers" file naming a registry
// (zqn_client.h); without one the server runs unregistered.
inline constexpr int32_t kServeInline = 1;
inline constexpr int32_t kNoRegistration = 2;
inline constexpr int32_t kRegisterOnce = 4;

RezediServer* RezediCreateServer();
RezediSignature RezediDeclareArgs(RezediServer* server, int32_t ints, int32_t strings, int32_t bstrings, int32_t file,
                                  int32_t asciiFile, int32_t fileReturned, int32_t asciiFileReturned);
// Texts are referenced and must outlive the server.
int32_t RezediDeclareService(RezediServer* server, RezediHandler handler, const char* name, const char* description,
                             RezediSignature signature, const char* help, const char* inputFileName,
                             RezediReadRoutine read, RezediWriteRoutine write);
int32_t RezediRunServer(RezediServer* server, const char* program, const char* version, const char* serviceName,
                        int32_t port, int32_t flags, const char* title, int32_t tableSize, int32_t userBufferSize,
                        int32_t replyBufferSize, RezediConnectionCallback callback, RezediUserBufferInit init,
                        void* userData);
void RezediDestroyServer(RezediServer* server);

// The address the server listens on: the loopback address unless set before running.
// Another address needs the host's TLS configuration, else the run fails (REZEDI_BIND_FAILED).
void RezediSetListenAddress(RezediServer* server, const char* address);
// Before running: the most connections at once, TLS handshakes included (the one past it
// is refused and logged), and the milliseconds a request that has begun has to come in
// whole and a reply to be taken. 0 keeps the default: 128 connections, 30 s.
void RezediSetLimits(RezediServer* server, int32_t maxConnections, int32_t frameDeadlineMs);
// Before running: the paths clients may name. Without one no client path is taken.
void RezediSetPathCheck(RezediServer* server, RezediPathCheck check);
// Before running: where registration times come from (the system clock by default).
void RezediSetClock(RezediServer* server, RezediClock clock);
// Before running: the service name to register when the run is given a port instead of
// one (a server with no name registers nowhere).
void RezediSetServiceName(RezediServer* server, const char* name);
// The port a running server listens on.
int32_t RezediServerPort(const RezediServer* server);
// Function numbers declared so far (built-ins and fillers included).
int32_t RezediServiceCount(const RezediServer* server);

}  // namespace vq::rezedi
