/*
 * Runs a TCP server that answers numbered function calls from a table of built-in and declared
 * services. RezediRunServer opens the listener, builds the registry table and starts the threads.
 * AcceptLoop normally gives each connection its own thread, where Admit checks the peer and
 * ServeConnection alternates ReadRequest and Dispatch until one fails. Dispatch unpacks arguments
 * into the connection's context, the handler leaves its answer there, and DefaultReply sends it.
 * Services and limits must be set before the server runs, because the threads read them without a
 * lock. RezediDestroyServer joins the threads before freeing what they share.
 */
#include "shell/netsvc/rezedi/zqn_server.h"

#include "shell/netsvc/rezedi/zqn_server_internal.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/connection_cap.h"
#include "platform/net/listener_gate.h"
#include "platform/net/socket.h"
#include "shell/netsvc/rezedi/nlString.h"
#include "shell/netsvc/rezedi/zqn_client.h"

namespace vq::rezedi {

namespace net = vq::platform::net;

namespace {

// Used when the caller passes a table size of zero or less. Row 0 goes to the server itself, which
// leaves 99 rows.
inline constexpr int kDefaultTableEntries = 100;
inline constexpr int kServiceTableStep = 20;
// How long a peer from another host has for its TLS handshake.
inline constexpr int kHandshakeMs = 10000;

int32_t BuiltinAttach(RezediRequestContext* context);
int32_t BuiltinFind(RezediRequestContext* context);

// One row of the built-in table. RezediCreateServer packs the three counts into the signature that
// Dispatch compares with the one a client sends.
struct Builtin {
    const char* name;
    int ints, strings, bstrings;
    const char* description;
    const char* help;
    RezediHandler handler;
};

// A row's position is the function number clients send, so rows must not be reordered. `attach`
// has to stay at 0, the one function Dispatch accepts while an attach is pending. The counts 0, 1,
// 0 of `find` mean no integers, one string and no binary string.
const Builtin kBuiltins[kBuiltinCount] = {
    {"attach", 0, 6, 0, "sign on to server", "reserved for rezedi use", BuiltinAttach},
    {"find", 0, 1, 0, "return index to function", "string[0] = function name", BuiltinFind},
    {"handle", 2, 1, 0, "return file handle string for service routine",
     "arg[0] = index to function\narg[1] = 0 for read handle, 1 for write handle", BuiltinHandle},
    {"read", 4, 1, 0, "read bytes from file or server routine",
     "arg[0] = seek position, arg[1] = whence,\narg[2] = byte count, string[0] = filename/serverhandle\n",
     BuiltinRead},
    {"write", 3, 1, 1, "write bytes to file or server routine",
     "arg[0] = seek position, arg[1] = whence,\nstring[0] = filename/serverhandle,\nbstring[0] = binary string, "
     "bstrlen[0] = string length\n",
     BuiltinWrite},
    {"connections", 0, 2, 0, "return list of connections", "string[0] = hostname, string[1] = progname",
     BuiltinConnections},
    {"services", 1, 2, 0, "return list of registered servers", "string[0] = servicename, string[1] = progname",
     BuiltinServices},
    {"verifyservices", 1, 0, 0, "verify registered servers",
     "arg[0] = seconds ago to verify\narg[1] = number of seconds ago to cutoff", BuiltinVerifyServices},
    {"registry", 0, 0, 0, "return server registry status",
     "no arguments - returns host & sericename of server registered to", BuiltinRegistry},
    {"objects", 4, 6, 1, "object interface", "accessed via built-in client routines", BuiltinObjects},
    {"objdblists", 0, 0, 0, "list of object dbs", nullptr, BuiltinObjDbLists},
    {"unregister", 0, 2, 0, "remove service from registry", "string[0] = servicename\nstring[1] = hostname\n",
     BuiltinUnregister},
};

// Program name: what follows the last ':' of the argument, "(unknown)" for none.
std::string ProgramName(const char* program)
{
    // "a:b:srv" gives "srv", while "srv:" leaves nothing after the colon and ends as "(unknown)".
    std::string name = program ? program : "";
    auto colon = name.rfind(':');
    if (colon != std::string::npos)
        name = name.substr(colon + 1);
    return name.empty() ? "(unknown)" : name;
}

std::string HostNameOrUnknown()
{
    // The buffer is zeroed and its last byte withheld, because gethostname need not terminate a
    // name it had to cut.
    char host[100] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "UNKNOWN";
    return host;
}

// A peer that takes no reply within the frame deadline is let go.
bool SendAll(RezediConnection& c, const void* data, size_t size)
{
    const int ms = c.server->frameDeadlineMs;
    return c.tls ? c.tls->send_all(data, size, ms) : net::send_all(c.socket, data, size, ms);
}

// Once Admit has set up TLS, c.socket has been moved into the stream, so the stream must be tried
// first.
ssize_t RecvSome(RezediConnection& c, void* buffer, size_t size, int timeout_ms)
{
    return c.tls ? c.tls->recv_some(buffer, size, timeout_ms) : net::recv_some(c.socket, buffer, size, timeout_ms);
}

// Sends a header and, when length is not zero, the data; data may be null only for length zero.
// The header words are swapped for a client of the other byte order, but the data goes out byte
// for byte.
bool SendReply(RezediConnection& c, int32_t status, int32_t value, const void* data, size_t length)
{
    unsigned char header[kReplyHeaderSize];
    WriteReplyHeader(MakeReplyHeader(status, value, length), header);
    if (c.swapped)
        SwapWords(header, kReplyHeaderWords);
    bool sent;
    if (length == 0) {
        sent = SendAll(c, header, sizeof header);
    } else if (sizeof header + length <= kSendBufferSize) {
        // Header and data are joined so that a short reply leaves in one send. NewConnection sized
        // c.send to kSendBufferSize, the bound just tested; a longer reply takes two sends and no
        // copy.
        std::memcpy(c.send.data(), header, sizeof header);
        std::memcpy(c.send.data() + sizeof header, data, length);
        sent = SendAll(c, c.send.data(), sizeof header + length);
    } else {
        sent = SendAll(c, header, sizeof header) && SendAll(c, data, length);
    }
    if (!sent)
        std::fputs("cannot reply\n", stdout);
    return sent;
}

void SendError(RezediConnection& c, int32_t status, int32_t value, const std::string& text)
{
    SendReply(c, status, value, text.data(), text.size());
}

// Reads one request into c.request; false when the connection ends. A peer may be silent
// between requests as long as it likes, but a request it has begun must come in whole
// within the frame deadline: a peer trickling a byte now and then holds no thread for ever.
bool ReadRequestWhole(RezediConnection& c)
{
    RequestInput& input = c.request;
    input.clear();
    // Empty until the first bytes arrive, which lets RecvSome wait for ever between requests.
    // After that each read gets only the time left, so the limit covers the whole request and not
    // each read.
    std::optional<net::Deadline> deadline;
    for (;;) {
        std::span<unsigned char> room;
        try {
            room = input.room();
        } catch (const std::bad_alloc&) {
            std::fputs("realloc failed\n", stdout);
            return false;
        }
        // A deadline that has run out counts as a timed-out read without touching the socket, so a
        // peer with bytes always ready cannot stretch its time.
        ssize_t n = deadline && deadline->passed() ? net::kTimedOut
                                                   : RecvSome(c, room.data(), room.size(),
                                                              deadline ? deadline->left() : net::kWaitForever);
        if (n == net::kTimedOut) {
            std::fprintf(stderr, "rezedi: request from %s not whole within %d ms: connection closed\n",
                         c.context.clientHost[0] ? c.context.clientHost : "a peer", c.server->frameDeadlineMs);
            return false;
        }
        // End of stream before any byte of a request is an ordinary close and stays quiet; after
        // some bytes it means the request was cut off.
        if (n == 0 && input.total() > 0)
            std::fputs("eof in packet\n", stdout);
        if (n <= 0)
            return false;
        // The first bytes start the clock and mark the slot busy. For a TLS peer this is the first
        // such mark, since ReadRequest polls only plain sockets.
        if (!deadline) {
            deadline.emplace(c.server->frameDeadlineMs);
            c.slot.busy();
        }
        switch (input.received(static_cast<size_t>(n))) {
        case RequestInput::State::More:
            break;
        case RequestInput::State::Invalid:
            std::fputs("inv packet 1\n", stdout);
            std::fputs("inv packet 2\n", stdout);
            return false;
        case RequestInput::State::Done:
            // Once a request has shown swapped order the flag stays set for the connection, and
            // SendReply swaps its headers to match.
            c.swapped = c.swapped || input.swapped();
            return true;
        }
    }
}

// Between requests the connection may be closed for a newcomer at the cap; never once a
// request has begun, nor after this returns, when its socket may close.
bool ReadRequest(RezediConnection& c)
{
    c.slot.idle();
    if (!c.tls) {
        // At work from the moment a request knocks, before a byte of it is taken.
        pollfd ready{c.socket.fd(), POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        c.slot.busy();
    }
    const bool whole = ReadRequestWhole(c);
    // Repeated because the read can fail before a byte has come; a TLS connection would then still
    // count as idle while its socket closes.
    c.slot.busy();
    return whole;
}

// Told before anything is read: a client reads it as the reply to its `attach`.
void RefuseConnection(const net::Socket& socket)
{
    const std::string text = net::kTooManyConnections;
    unsigned char header[kReplyHeaderSize];
    // The header goes out unswapped, since no request has been read that could show the peer's
    // byte order.
    WriteReplyHeader(MakeReplyHeader(1, -1, text.size()), header);
    std::string reply(reinterpret_cast<const char*>(header), sizeof header);
    reply += text;
    // Runs on the accept thread, so the send is limited to 1000 ms and does not use the configured
    // frame deadline.
    net::send_all(socket, reply.data(), reply.size(), 1000);
    ::shutdown(socket.fd(), SHUT_WR);
}

// Asked before each connection callback, so callbacks fall silent once the registry is told to
// stop, and on a server without a table.
bool TableAlive(const RezediServer& server)
{
    return server.registry && server.registry->stop.load() == 0;
}

// Sends the reply a handler left in the context; the level decides the status word.
void DefaultReply(RezediConnection& c, const RezediServiceEntry& entry, int32_t result)
{
    RezediRequestContext& ctx = c.context;
    // Handlers report failure as a negative number, but the client sees 1: the -1 of BuiltinFind
    // for an unknown name reaches a level 3 client as status 1.
    if (result < 0)
        result = 1;
    // A string with length zero is measured here, so a handler replying with binary data must set
    // the length itself or be cut at the first zero byte. A negative length means that no reply is
    // sent.
    if (ctx.ReplyString && ctx.replyLength == 0)
        ctx.replyLength = static_cast<int32_t>(std::strlen(ctx.ReplyString));
    // Takes ownership at once, so the file object is deleted on each way out unless ReplyFileName
    // reports it handed over.
    std::unique_ptr<RezediFile> replyFile(static_cast<RezediFile*>(ctx.replyFile));
    ctx.replyFile = nullptr;
    // A failed attach gets no answer: Dispatch sees closeAfterReply and ends the connection.
    if (c.attachPending && result != 0) {
        ctx.closeAfterReply = 1;
        return;
    }
    std::string replyName;
    if (replyFile) {
        bool handedOver = false;
        if (auto name = ReplyFileName(c, entry, replyFile.get(), handedOver)) {
            replyName = std::move(*name);
            ctx.ReplyString = replyName.c_str();
            ctx.replyLength = static_cast<int32_t>(replyName.size());
        }
        if (handedOver)
            (void)replyFile.release();
    }
    // Level 3 clients get the handler's result and ReplyValue separately; lower levels get the
    // value in both words. A handler returning 0 with value 7 sends 0 and 7 at level 3, but 7 and
    // 7 below it.
    int32_t status = c.level >= 3 ? result : ctx.ReplyValue;
    if (ctx.replyLength >= 0)
        SendReply(c, status, ctx.ReplyValue, ctx.ReplyString, ctx.ReplyString ? static_cast<size_t>(ctx.replyLength) : 0);
    // Freed only after the send, because ReplyString may point into it. The block must come from
    // malloc, as in BuiltinFind and ReplyList; the null set by Dispatch is harmless to free.
    std::free(ctx.freeAfterReply);
    ctx.freeAfterReply = nullptr;
    c.attachPending = false;
}

// One request; false ends the connection.
bool Dispatch(RezediConnection& c)
{
    RezediRequestContext& ctx = c.context;
    // The context lives as long as the connection, so what the last handler left is cleared first;
    // a stale pointer or length would otherwise go out with this reply.
    ctx.ReplyString = nullptr;
    ctx.replyLength = 0;
    ctx.ReplyValue = 0;
    ctx.closeAfterReply = 0;
    ctx.freeAfterReply = nullptr;
    ctx.replyFile = nullptr;
    ctx.inputFile = nullptr;
    auto header = ReadRequestHeader(c.request.packet());
    // Taken from the raw header because `attach` declares no integer arguments. BuiltinAttach
    // falls back on it when a service name has no known port.
    if (header.function() == kFnAttach)
        c.attachPort = header.args[0];
    const auto& services = c.server->services;
    // Read as a signed 16-bit number, so 0xFFFF becomes -1 and is rejected below, as are numbers
    // past the table and filler entries, which have no handler.
    const int32_t function = static_cast<int16_t>(header.function());
    c.function = header.function();
    if (function < 0 || function >= static_cast<int32_t>(services.size()) || !services[size_t(function)].handler) {
        SendError(c, 1, 1, "function number out of range");
        return false;
    }
    if (c.attachPending && function != 0) {
        std::printf("user %s on host %s: attach not recieved\n", ctx.userName, ctx.clientHost);
        SendError(c, -2, 2, "no attach recieved");
        return false;
    }
    const RezediServiceEntry& entry = services[size_t(function)];
    // A request with signature 0 skips this check. A mismatch is answered with an error but keeps
    // the connection, unlike a bad function number or a missing attach, which end it.
    if (header.signature() != 0 && header.signature() != entry.signature) {
        std::fprintf(stderr, "user %s on %s: ", ctx.userName, ctx.clientHost);
        char message[512];
        std::snprintf(message, sizeof message, "\"%s\": argument mismatch: %s should be %s\n", entry.name,
                      SignatureText(header.signature()).c_str(), SignatureText(entry.signature).c_str());
        std::fputs(message, stderr);
        SendError(c, 1, 3, message);
        return true;
    }
    UnpackedArgs unpacked;
    // Seeded with the present arguments, so an integer that UnpackRequest does not write keeps its
    // value from the earlier request.
    std::memcpy(unpacked.args, ctx.args, sizeof ctx.args);
    UnpackRequest(c.request.packet(), c.request.total(), header, entry.signature, unpacked);
    std::memcpy(ctx.args, unpacked.args, sizeof ctx.args);
    std::memcpy(ctx.strings, unpacked.strings, sizeof ctx.strings);
    ctx.bstring = unpacked.bstring;
    ctx.bstringLength = unpacked.bstringLength;
    // An input file: the one `handle` named, when the path check lets it, else the service's own.
    std::unique_ptr<RezediFile> input;
    // Bits 0x200 and 0x400 both ask for an input file, and 0x400 also opens it as text. Without a
    // usable path the handler still runs, with ctx.inputFile null.
    if (entry.signature & 0x600) {
        std::optional<std::string> path;
        if (c.inputOverride && c.server->PathAllowed(c.inputOverride->c_str()))
            path = c.inputOverride;
        else if (entry.inputFileName && ::access(entry.inputFileName, F_OK) == 0)
            path = entry.inputFileName;
        if (path) {
            input = std::make_unique<RezediFile>(path->c_str(), nullptr, path->c_str(),
                                                 (entry.signature & 0x400) ? kFileText : 0);
            ctx.inputFile = input.get();
        }
    }
    const int32_t result = entry.handler(&ctx);
    // The input file is spent before the client hears the answer: a client that got its
    // reply finds the file gone, and its next request cannot read the old one.
    input.reset();
    ctx.inputFile = nullptr;
    if (entry.inputFileName)
        std::remove(entry.inputFileName);
    DefaultReply(c, entry, result);
    return ctx.closeAfterReply == 0;
}

// Serves one request after another. The stop flag is read before each one, but a thread already
// waiting on its peer notices only when its socket is shut down, as RezediDestroyServer does.
void ServeConnection(RezediConnection* c)
{
    RezediServer& server = *c->server;
    while (!server.stopping.load() && ReadRequest(*c) && Dispatch(*c)) {
    }
    if (c->registryEntry >= 0 && server.registry)
        server.registry->Release(c->registryEntry);
    // Called with 0 at the end of a connection and with 1 from BuiltinAttach, so an admitted peer
    // that leaves without attaching produces the 0 alone.
    if (c->context.connectionCallback && TableAlive(server))
        c->context.connectionCallback(&c->context, 0);
}

std::unique_ptr<RezediConnection> NewConnection(RezediServer& server, net::ConnectionCap::Slot slot, net::Socket socket)
{
    auto c = std::make_unique<RezediConnection>();
    c->server = &server;
    c->slot = std::move(slot);
    c->socket = std::move(socket);
    // One byte more than the size told to handlers, which also keeps the buffer non-empty when
    // that size is 0.
    c->reply.assign(static_cast<size_t>(server.replyBufferSize > 0 ? server.replyBufferSize : 0) + 1, 0);
    c->send.assign(kSendBufferSize, 0);
    RezediRequestContext& ctx = c->context;
    CopyText(ctx.clientProgram, kShortTextSize - 1, "(unknown)");
    CopyText(ctx.clientProgramVersion, kShortTextSize - 1, "(unknown)");
    // The same buffer is given to each connection, so handlers that write to it must do their own
    // locking.
    ctx.userBuffer = server.userBuffer.empty() ? nullptr : server.userBuffer.data();
    ctx.replyBuffer = c->reply.data();
    ctx.replyBufferSize = server.replyBufferSize;
    ctx.userData = server.userData;
    ctx.connection = c.get();
    ctx.connectionCallback = server.callback;
    return c;
}

// Lets the peer in, or not: one on the loopback when it is our own user, one from another
// host after its TLS handshake by the rights its certificate holds on our access list.
// Runs on the connection's thread, so a slow handshake holds up no other peer.
bool Admit(RezediConnection& c)
{
    uint32_t rights = 0;
    // Recorded before the socket may move into the TLS stream; the registration steps of
    // BuiltinAttach rely on it later.
    c.peerAddress = net::peer_endpoint(c.socket).address;
    if (!net::ListenerGate::needs_tls(c.socket)) {
        rights = net::ListenerGate::local_rights(c.socket);
        if (!rights) {
            auto peer = net::peer_endpoint(c.socket);
            std::fprintf(stderr, "connection from %s refused: not a local peer of this user\n", peer.address.c_str());
            return false;
        }
    } else {
        // From here the socket belongs to the TLS stream, so later code must look there first, as
        // SendAll and RegistrationRefusal do. Zero rights refuse the peer.
        c.tls = c.server->gate.attach(std::move(c.socket));
        if (!c.tls || !(rights = c.server->gate.admit(*c.tls, kHandshakeMs)))
            return false;
    }
    c.context.access = rights & net::kRightControl ? kAccessControl : 0;
    // Claimed only once the peer is let in, so refused peers take no rows. A negative index means
    // there is no row, and BuiltinAttach then registers nothing.
    if (c.server->registry)
        c.registryEntry = c.server->registry->Claim();
    return true;
}

// Joins the connection threads that have ended.
void ReapConnections(RezediServer& server)
{
    // Joining under the lock is brief: `done` is set under the same lock, so a thread seen as done
    // has left that section and has only to return.
    std::lock_guard guard(server.liveLock);
    for (auto it = server.live.begin(); it != server.live.end();) {
        if (it->done) {
            it->thread.join();
            it = server.live.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes connections until the server or the registry is told to stop. With inlineServe it handles
// the first connection that gets a place on the caller's thread and returns, whether or not Admit
// lets the peer in.
void AcceptLoop(RezediServer& server, bool inlineServe)
{
    while (!server.stopping.load() && !(server.registry && server.registry->stop.load())) {
        // The wait is limited so that stop flags are checked and ended threads joined even when
        // nobody connects.
        net::Socket accepted = net::tcp_accept(server.listener, 200);
        ReapConnections(server);
        if (!accepted)
            continue;
        // The callback lets the cap end an idle connection for a newcomer. It only shuts the
        // descriptor down, which wakes the waiting thread; closing is left to the connection that
        // owns it.
        net::ConnectionCap::Slot place =
            server.cap.enter(accepted, [fd = accepted.fd()] { ::shutdown(fd, SHUT_RDWR); });
        if (!place) {
            // A peer of another host has no TLS yet to hear it in: it is closed unheard.
            if (!net::ListenerGate::needs_tls(accepted))
                RefuseConnection(accepted);
            continue;
        }
        std::unique_ptr<RezediConnection> c;
        try {
            c = NewConnection(server, std::move(place), std::move(accepted));
        } catch (const std::bad_alloc&) {
            std::fputs("can't get memory to service connection!\n", stdout);
            continue;
        }
        if (inlineServe) {
            if (Admit(*c))
                ServeConnection(c.get());
            return;
        }
        std::lock_guard guard(server.liveLock);
        // A std::list keeps its nodes in place, so the pointer to `done` stays valid while other
        // slots come and go, and when RezediDestroyServer splices the list.
        auto& slot = server.live.emplace_back();
        slot.fd = c->socket.fd();
        auto* done = &slot.done;
        slot.thread = std::thread([&server, done, conn = std::move(c)]() mutable {
            if (Admit(*conn))
                ServeConnection(conn.get());
            // The socket closes under the lock, so a shutdown from RezediDestroyServer
            // never meets a descriptor number already reused.
            std::lock_guard guard(server.liveLock);
            *done = true;
            conn.reset();
        });
    }
}

// Why a new registration of this peer is not kept, or null. Caller holds the table's lock.
// Rows outlive their connections: one peer may not fill the table, nor have the registry
// check on itself.
const char* RegistrationRefusal(const RezediConnection& c, const RezediRegistryTable& table, int32_t port)
{
    const net::Socket& socket = c.tls ? c.tls->socket() : c.socket;
    const std::string local = net::local_endpoint(socket).address;
    if (port == table.port && c.peerAddress == local)
        return "it names this server's own port";
    size_t rows = 0;
    // Row 0 is this server's own entry and is skipped. Kept registrations hold the peer's address
    // as host, so they can be matched on it; rows without a service are plain connections and do
    // not count.
    for (size_t i = 1; i < table.entries.size(); ++i)
        if (table.entries[i].service[0] && c.peerAddress == table.entries[i].host)
            ++rows;
    if (rows >= kMaxRegistrationsPerPeer)
        return "too many registrations from that address";
    return nullptr;
}

// Strings 0 and 1 give host and user, string 2 the protocol mark followed by the release, and
// strings 3 to 5 program, version and a service to register. The result is 0 even when the
// registration is refused, so the attach still succeeds.
int32_t BuiltinAttach(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    RezediServer& server = *c.server;
    CopyText(ctx->clientHost, kHostTextSize - 1, ctx->strings[0]);
    CopyText(ctx->userName, kHostTextSize - 1, ctx->strings[1]);
    const size_t identLength = std::strlen(kProtocolIdent);
    const char* registerService = nullptr;
    // The level follows from what was sent: the mark gives 2, and a program name besides gives 3.
    // Version and service are looked at only when a program name came with them.
    if (ctx->strings[2] && std::strncmp(ctx->strings[2], kProtocolIdent, identLength) == 0) {
        CopyText(ctx->clientRelease, kShortTextSize - 1, ctx->strings[2] + identLength);
        c.level = 2;
        if (ctx->strings[3]) {
            CopyText(ctx->clientProgram, kShortTextSize - 1, ctx->strings[3]);
            if (ctx->strings[4])
                CopyText(ctx->clientProgramVersion, kShortTextSize - 1, ctx->strings[4]);
            registerService = ctx->strings[5];
            c.level = 3;
        }
    }
    if (c.registryEntry >= 0 && server.registry) {
        RezediRegistryTable& table = *server.registry;
        // Held over both the search and the write, so two peers cannot pass the registration limit
        // at the same moment. It is released before the callback below runs.
        std::lock_guard guard(table.lock);
        RezediRegistryEntry& own = table.entries[size_t(c.registryEntry)];
        CopyText(own.host, sizeof own.host - 1, ctx->clientHost);
        CopyText(own.user, sizeof own.user - 1, ctx->userName);
        CopyText(own.program, sizeof own.program - 1, ctx->clientProgram);
        CopyText(own.release, sizeof own.release - 1, ctx->clientRelease);
        CopyText(own.version, sizeof own.version - 1, ctx->clientProgramVersion);
        if (registerService && *registerService) {
            // A registration is of the address the peer speaks from, never of the host it
            // names: the registry connects there later.
            const char* host = c.peerAddress.c_str();
            CopyText(ctx->registeredService, kShortTextSize - 1, registerService);
            bool found = false;
            for (size_t i = 1; i < table.entries.size(); ++i) {
                auto& e = table.entries[i];
                // Compared only over the length a row can hold, because stored names are cut to
                // it. A match at the same address just gets a new time, and this connection's row
                // stays without a service, so attaching again adds no duplicate.
                if (std::strncmp(e.service, registerService, sizeof e.service - 1) == 0 &&
                    std::strcmp(e.host, host) == 0 && e.service[0]) {
                    e.time = server.Now();
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A name the services database lacks: the port the peer states.
                int32_t port = ServicePort(registerService);
                if (port == 0 && c.attachPort > 0 && c.attachPort <= 0xFFFF)
                    port = c.attachPort;
                if (const char* refusal = RegistrationRefusal(c, table, port)) {
                    std::fprintf(stderr, "rezedi: registration of %s from %s refused: %s\n", registerService, host,
                                 refusal);
                } else {
                    // Replaces the host name copied above with the address, so that later searches
                    // and the count per peer can match this row.
                    CopyText(own.host, sizeof own.host - 1, host);
                    CopyText(own.service, sizeof own.service - 1, registerService);
                    own.time = server.Now();
                    own.port = port;
                }
            }
        }
    }
    if (ctx->connectionCallback && TableAlive(server))
        ctx->connectionCallback(ctx, 1);
    if (c.level >= 2)
        ctx->ReplyString = server.program.c_str();
    return 0;
}

std::string ServiceLine(const RezediServiceEntry& entry)
{
    return std::string(entry.name) + "\t" + SignatureText(entry.signature) + "\t  " +
           TrimLineEnds(entry.description ? entry.description : "");
}

// Without a name, lists one line for each service that has a handler. With a name, returns that
// line, its help text if there is one, and the number to call; an unknown name returns -1.
int32_t BuiltinFind(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    StringList list;
    int32_t value = 0;
    bool found = false;
    const auto& services = c.server->services;
    for (size_t i = 0; i < services.size(); ++i) {
        const auto& entry = services[i];
        if (!entry.handler)
            continue;
        if (!ctx->strings[0]) {
            list.Add(ServiceLine(entry));
            continue;
        }
        if (std::strcmp(entry.name, ctx->strings[0]) == 0) {
            list.Add(ServiceLine(entry));
            if (entry.help)
                list.Add(TrimLineEnds(entry.help));
            // Signature in the upper 16 bits, index in the lower: signature 0x0010 at index 12
            // gives 0x0010000C. The index is the function number Dispatch expects.
            value = static_cast<int32_t>((uint32_t(entry.signature) << 16) | uint32_t(i));
            found = true;
            break;
        }
    }
    if (ctx->strings[0] && !found)
        return -1;
    // The list can outgrow the reply buffer: it lives until the reply is sent.
    std::string data = list.Data();
    char* copy = static_cast<char*>(std::malloc(data.size()));
    if (!copy)
        return -1;
    std::memcpy(copy, data.data(), data.size());
    ctx->freeAfterReply = copy;
    ctx->ReplyString = copy;
    ctx->replyLength = static_cast<int32_t>(data.size());
    ctx->ReplyValue = value;
    return 0;
}

}  // namespace

// Returns a server with the built-ins in place, or null when memory runs out. The caller ends it
// with RezediDestroyServer.
RezediServer* RezediCreateServer()
{
    auto* server = new (std::nothrow) RezediServer;
    if (!server)
        return nullptr;
    try {
        server->services.reserve(kServiceTableStep);
        for (const auto& b : kBuiltins) {
            RezediServiceEntry entry;
            entry.handler = b.handler;
            entry.name = b.name;
            entry.description = b.description;
            entry.help = b.help;
            entry.signature = MakeSignature(b.ints, b.strings, b.bstrings, 0, 0, 0, 0);
            server->services.push_back(entry);
        }
        // Padding lets the numbers of declared services start at kFirstUserFunction. The fillers
        // get no handler, so Dispatch refuses them and BuiltinFind leaves them out.
        while (server->services.size() < kFirstUserFunction) {
            RezediServiceEntry filler;
            filler.name = "filler";
            server->services.push_back(filler);
        }
    } catch (const std::bad_alloc&) {
        delete server;
        return nullptr;
    }
    return server;
}

RezediSignature RezediDeclareArgs(RezediServer*, int32_t ints, int32_t strings, int32_t bstrings, int32_t file,
                                  int32_t asciiFile, int32_t fileReturned, int32_t asciiFileReturned)
{
    return MakeSignature(ints, strings, bstrings, file, asciiFile, fileReturned, asciiFileReturned);
}

// The new service's function number is its position in the table, so the order of declarations is
// part of what clients see. Refused with -1 while the server runs, because connection threads read
// the table unlocked and growth would move it. The strings are kept as pointers and must outlive
// the server.
int32_t RezediDeclareService(RezediServer* server, RezediHandler handler, const char* name, const char* description,
                             RezediSignature signature, const char* help, const char* inputFileName,
                             RezediReadRoutine read, RezediWriteRoutine write)
{
    if (!server || server->running.load())
        return -1;
    try {
        if (server->services.size() == server->services.capacity())
            server->services.reserve(server->services.size() + kServiceTableStep);
        server->services.push_back({handler, read, write, name, description, help, signature, inputFileName});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// Read when RezediRunServer binds, so it has to be set earlier; null keeps the present address.
void RezediSetListenAddress(RezediServer* server, const char* address)
{
    if (server && address)
        server->listenAddress = address;
}

// Ignored while the server runs. Values of zero or less fall back: -5 and 0 pass 0 to the cap and
// restore kFrameDeadlineMs.
void RezediSetLimits(RezediServer* server, int32_t maxConnections, int32_t frameDeadlineMs)
{
    if (!server || server->running.load())
        return;
    server->cap.set_most(maxConnections > 0 ? static_cast<size_t>(maxConnections) : 0);
    server->frameDeadlineMs = frameDeadlineMs > 0 ? frameDeadlineMs : kFrameDeadlineMs;
}

int32_t RezediServerPort(const RezediServer* server) { return server ? server->port : 0; }

void RezediSetPathCheck(RezediServer* server, RezediPathCheck check)
{
    if (server && !server->running.load())
        server->pathCheck = check;
}

void RezediSetClock(RezediServer* server, RezediClock clock)
{
    if (server && !server->running.load())
        server->clock = std::move(clock);
}

// Used when RezediRunServer is given no service name. If both are empty, no register thread
// starts.
void RezediSetServiceName(RezediServer* server, const char* name)
{
    if (server && !server->running.load())
        server->registerName = name ? name : "";
}

uint32_t RezediServer::Now() const
{
    return clock ? clock() : static_cast<uint32_t>(std::time(nullptr));
}

// Null for a null or unknown name. The pointer goes into the service table, so a later
// RezediDeclareService can invalidate it.
const RezediServiceEntry* RezediServer::Service(const char* name) const
{
    for (const auto& entry : services)
        if (entry.handler && name && std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Hands over a malloc copy, which DefaultReply frees after the send. withoutFinal shortens only
// the length: a 12-byte list is sent as 11 bytes.
int32_t ReplyList(RezediRequestContext* ctx, const std::string& list, bool withoutFinal)
{
    char* copy = static_cast<char*>(std::malloc(list.size()));
    if (!copy)
        return -1;
    std::memcpy(copy, list.data(), list.size());
    ctx->freeAfterReply = copy;
    ctx->ReplyString = copy;
    ctx->replyLength = static_cast<int32_t>(list.size() - (withoutFinal && !list.empty() ? 1 : 0));
    return 0;
}

// Counts built-ins and fillers too, so before a declaration this is the number the next service
// will get.
int32_t RezediServiceCount(const RezediServer* server)
{
    return server ? static_cast<int32_t>(server->services.size()) : 0;
}

// Returns once the threads are started or, inline, after one connection has been handled. A
// service name wins over the port argument, and the error codes are returned before any thread
// starts.
int32_t RezediRunServer(RezediServer* server, const char* program, const char* version, const char* serviceName,
                        int32_t port, int32_t flags, const char* /*title*/, int32_t tableSize, int32_t userBufferSize,
                        int32_t replyBufferSize, RezediConnectionCallback callback, RezediUserBufferInit init,
                        void* userData)
{
    if (!server || server->running.load())
        return REZEDI_NO_SOCKET;
    server->program = ProgramName(program);
    server->version = version ? version : "";
    if (serviceName && *serviceName) {
        servent* entry = ::getservbyname(serviceName, "tcp");
        if (!entry)
            return REZEDI_NO_PORT;
        // The services database holds the port in network byte order: on a little-endian machine
        // port 80 reads as 0x5000 until ntohs makes it 0x0050.
        port = ntohs(static_cast<uint16_t>(entry->s_port));
    } else if (port <= 0 || port > 0xFFFF) {
        return REZEDI_NO_PORT;
    }
    if (!::getprotobyname("tcp"))
        return REZEDI_NO_PROTOCOL;
    std::string why;
    // Done before the port is opened, so no peer can connect while the gate is unprepared.
    if (!server->gate.prepare(server->listenAddress, &why)) {
        std::fprintf(stderr, "rezedi: %s\n", why.c_str());
        return REZEDI_BIND_FAILED;
    }
    server->listener = net::tcp_listen(server->listenAddress, static_cast<uint16_t>(port), net::kListenBacklog, &why);
    if (!server->listener) {
        std::fprintf(stderr, "rezedi: port %d: %s\n", port, why.c_str());
        // rfind with position 0 tests the start of the text, so the first word of the message
        // picks the code; any other wording ends as REZEDI_BIND_FAILED.
        return why.rfind("listen", 0) == 0 ? REZEDI_LISTEN_FAILED
               : why.rfind("socket", 0) == 0 ? REZEDI_NO_SOCKET
                                              : REZEDI_BIND_FAILED;
    }
    server->port = port;
    try {
        server->localHost = HostNameOrUnknown();
        server->replyBufferSize = replyBufferSize > 0 ? replyBufferSize : 0;
        server->userData = userData;
        server->callback = callback;
        if (userBufferSize > 0) {
            server->userBuffer.assign(static_cast<size_t>(userBufferSize), 0);
            if (init)
                init(server->userBuffer.data());
        }
    } catch (const std::bad_alloc&) {
        server->listener.close();
        return REZEDI_NO_MEMORY;
    }
    const bool inlineServe = flags & kServeInline;
    // Failing to allocate the table is not fatal: the server runs on without a connection list,
    // verification, registration or connection callbacks.
    if (!inlineServe && !server->registry) {
        try {
            auto table = std::make_unique<RezediRegistryTable>();
            table->entries.resize(static_cast<size_t>(tableSize > 0 ? tableSize : kDefaultTableEntries));
            CopyText(table->hostName, sizeof table->hostName - 1, server->localHost.c_str());
            table->program = server->program;
            table->version = server->version;
            table->serviceName = serviceName && *serviceName ? serviceName : server->registerName;
            table->port = port;
            auto& self = table->entries[0];
            CopyText(self.host, sizeof self.host - 1, table->hostName);
            CopyText(self.program, sizeof self.program - 1, server->program.c_str());
            CopyText(self.release, sizeof self.release - 1, kRelease);
            CopyText(self.version, sizeof self.version - 1, server->version.c_str());
            CopyText(self.service, sizeof self.service - 1, table->serviceName.c_str());
            self.port = port;
            self.inUse = kEntryInUse;
            server->registry = std::move(table);
        } catch (const std::bad_alloc&) {
            std::fputs("can't get global mem for connect list\n", stderr);
        }
    }
    if (inlineServe) {
        server->running = true;
        AcceptLoop(*server, true);
        return REZEDI_RUNNING;
    }
    // Set before the threads start, so later changes to services and limits are refused. The
    // threads hold a plain pointer to the server, which is why they must be joined before it is
    // deleted.
    server->running = true;
    server->acceptThread = std::thread([server] { AcceptLoop(*server, false); });
    if (server->registry && !server->verifier.thread.joinable())
        server->verifier.thread = std::thread([server] { RunVerifier(*server); });
    // Nothing to register without a name.
    if (!(flags & kNoRegistration) && server->registry && !server->registry->serviceName.empty()) {
        const bool once = flags & kRegisterOnce;
        server->registerThread = std::thread([server, once] { RunRegisterThread(*server, once); });
    }
    return REZEDI_RUNNING;
}

// Null is ignored. A handler on a connection thread must not call this, because the join below
// would make that thread wait for itself.
void RezediDestroyServer(RezediServer* server)
{
    if (!server)
        return;
    // The register thread first, while this server still answers a registry that checks
    // on it during the thread's last call; a call that waits on a silent or trickling peer
    // is cut, not waited for.
    server->registerStop.Set();
    {
        // Set under the lock so that the change cannot fall between a check of `stop` and the wait
        // made under the same lock, which would lose the wake-up.
        std::lock_guard guard(server->verifier.lock);
        server->verifier.stop = true;
    }
    server->verifier.wake.notify_all();
    server->callSockets.CutAll();
    if (server->registerThread.joinable())
        server->registerThread.join();
    if (server->verifier.thread.joinable())
        server->verifier.thread.join();
    server->stopping = true;
    if (server->registry)
        server->registry->stop = 1;
    if (server->acceptThread.joinable())
        server->acceptThread.join();
    // Connection threads use the service table and the registry table: end them first.
    std::list<RezediServer::Live> live;
    {
        std::lock_guard guard(server->liveLock);
        // Ended threads are passed over, because their descriptor numbers may already be in use
        // elsewhere. The others are woken by the shutdown and close their own sockets.
        for (auto& slot : server->live)
            if (!slot.done)
                ::shutdown(slot.fd, SHUT_RDWR);
        live.splice(live.end(), server->live);
    }
    // Joined without liveLock, which each connection thread takes on its way out; holding it here
    // would block both sides for ever.
    for (auto& slot : live)
        slot.thread.join();
    server->listener.close();
    if (server->registry) {
        UnregisterAtRegistry(*server);
        // The guard's scope ends before the delete, since the lock lives in the table that goes
        // with the server.
        std::lock_guard guard(server->registry->lock);
        for (auto& entry : server->registry->entries)
            entry.inUse = 0;
    }
    delete server;
}

}  // namespace vq::rezedi
