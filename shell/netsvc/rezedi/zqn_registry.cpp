// The service registry every server keeps: registrations made by `attach`, listed by
// `services` (asking the registry this server is registered with too), checked by
// `verifyservices`, removed by `unregister`; and the register thread that keeps this
// server registered with the registry the "servers" file names.
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/netsvc/rezedi/nlString.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

namespace vq::rezedi {

namespace {

// Between two checks of the registration, and two readings of a "servers" file that named
// no usable registry.
inline constexpr int kRegisterPauseMs = 20000;
// The most a registry or a registered server may take for a whole reply to the server's own
// calls: a live one answers at once.
inline constexpr int kRegistryReplyMs = 5000;

// A client for the server's own calls: a short whole-reply deadline, and cut when the server goes.
void PrepareCall(RezediServer& server, RezediClient& client)
{
    // Call this before the client connects, because the watch is told of a socket as it opens.
    client.SetReplyDeadline(kRegistryReplyMs);
    client.SetSocketWatch(server.callSockets.Watch());
}

// A null filter lets everything through; otherwise the whole value must be equal, case included.
bool Matches(const char* filter, const char* value) { return !filter || std::strcmp(filter, value) == 0; }

// Builds the six fields that BuiltinServices expects when it reads another registry's records, for
// example "hosta:abc:prog:1:2:7000". Text beyond 255 characters is cut.
std::string ServiceLine(const char* host, const char* service, const char* program, const char* version,
                        const char* release, int32_t port)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s:%s:%s:%s:%s:%d", host, service, program, version, release, port);
    return line;
}

// The registrations older than `age` seconds that no connection holds, each connected to:
// kept (time renewed) when it answers, else removed.
void VerifyRegistrations(RezediServer& server, int64_t age)
{
    RezediRegistryTable& table = *server.registry;
    const int64_t now = server.Now();
    // A copy of what the connection attempt needs, so that the table is not locked while the
    // network is waited for.
    struct Candidate {
        size_t index;
        std::string host;
        std::string service;
        int32_t port;
    };
    std::vector<Candidate> candidates;
    {
        std::lock_guard guard(table.lock);
        for (size_t i = 0; i < table.entries.size(); ++i) {
            const auto& e = table.entries[i];
            // An empty service name marks a free slot.
            if (!e.service[0] || e.inUse != 0)
                continue;
            if (std::strcmp(e.host, table.hostName) == 0 && table.serviceName == e.service)
                continue;
            // With now 10000 and age 600, a time of 9400 is recent enough to be skipped and 9399
            // is checked.
            if (static_cast<int64_t>(e.time) >= now - age)
                continue;
            candidates.push_back({i, e.host, e.service, e.port});
        }
    }
    for (const auto& candidate : candidates) {
        // Looked at before each candidate, so a stop does not have to wait for the rest of the
        // list.
        if (table.stop.load() != 0)
            return;
        RezediClient client(table.program.c_str(), table.version.c_str(), kNoReconnect);
        PrepareCall(server, client);
        const bool alive = client.ConnectPort(candidate.host.c_str(), candidate.port) == 0;
        if (!alive) {
            std::string text;
            int socketError = 0;
            client.LastError(&text, &socketError);
            std::printf("lasterror: %s\n", text.c_str());
            if (socketError)
                std::printf("socket error %d\n", socketError);
            std::fflush(stdout);
        }
        client.Close();
        // The slot may have been freed or given to another server during the call, so host and
        // service are compared again before it is changed. The index holds good as long as entries
        // are emptied in place and not erased.
        std::lock_guard guard(table.lock);
        auto& e = table.entries[candidate.index];
        if (candidate.host != e.host || candidate.service != e.service)
            continue;
        if (alive)
            e.time = server.Now();
        else
            e.service[0] = '\0';
    }
}

// Where a registry is found. An empty host means that there is none; with port 0 the service name
// is used to connect.
struct Registry {
    std::string host;
    std::string service;
    int32_t port = 0;
};

// Returns a copy made under the lock, so callers can connect to the registry without holding the
// table.
Registry RegisteredWith(RezediRegistryTable& table)
{
    std::lock_guard guard(table.lock);
    return {table.registryHost, table.registryService, table.registryPort};
}

// An empty host alone means "not registered", so service and port may stay. The register thread
// sees it on its next pass and searches again.
void ForgetRegistry(RezediRegistryTable& table)
{
    std::lock_guard guard(table.lock);
    table.registryHost.clear();
}

// A known port goes with an empty service, which makes the client use the port; with port 0 the
// client looks the service up.
int32_t ConnectTo(RezediClient& client, const Registry& registry)
{
    return client.Connect(registry.host.c_str(), registry.port ? "" : registry.service.c_str(), registry.port);
}

// The names and addresses this host answers to.
struct LocalNames {
    std::set<std::string> names;
    std::set<std::string> addresses;

    // Gathers everything once, so an address the host gains later is not known to this object.
    LocalNames()
    {
        char host[256] = {};
        // One byte less than the zeroed buffer is offered, so a name that is cut still ends in a
        // NUL.
        if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
            names.insert(host);
            addrinfo hints{};
            hints.ai_flags = AI_CANONNAME;
            addrinfo* found = nullptr;
            if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
                if (found->ai_canonname)
                    names.insert(found->ai_canonname);
                ::freeaddrinfo(found);
            }
        }
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* a = list; a; a = a->ifa_next) {
                // An interface can come without an address or with one of another family, such as
                // a link-layer address, which has no numeric host text here.
                if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
                    continue;
                char text[NI_MAXHOST] = {};
                socklen_t size = a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                if (::getnameinfo(a->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                    addresses.insert(text);
            }
            ::freeifaddrs(list);
        }
    }

    // Compares the name as written first, then the numeric text of each address it resolves to. A
    // name that cannot be resolved counts as not local.
    bool Holds(const std::string& host) const
    {
        if (names.count(host))
            return true;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0)
            return false;
        bool local = false;
        for (addrinfo* a = found; a && !local; a = a->ai_next) {
            char text[NI_MAXHOST] = {};
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                local = addresses.count(text) > 0;
        }
        ::freeaddrinfo(found);
        return local;
    }
};

// Keeps one registration alive: Search finds a registry and registers there, StillListed checks it
// after each pause, and a failed check clears the table's registry so that the next pass searches
// again. `prober_` carries the service to register and so registers by connecting; StillListed
// uses a client without it, since a check that registered would always find itself listed.
class RegisterThread {
public:
    RegisterThread(RezediServer& server, bool once)
        : server_(server), table_(*server.registry), once_(once),
          prober_(table_.program.c_str(), table_.version.c_str(), kNoReconnect)
    {
        // Both must be set before the first connect, as the attach request carries them.
        prober_.registerService = table_.serviceName;
        prober_.registerPort = table_.port;
        PrepareCall(server_, prober_);
    }

    void Run()
    {
        Registry current;
        for (;;) {
            // BuiltinServices forgets the registry when it cannot connect to it; dropping the
            // local copy as well makes this pass search.
            if (RegisteredWith(table_).host.empty())
                current = {};
            if (current.host.empty() && !Search(current))
                return;
            if (once_ || Stopped() || server_.registerStop.Wait(kRegisterPauseMs))
                return;
            // `current` is still empty when there was no "servers" file; the check is then skipped
            // and the next pass searches.
            if (!RegisteredWith(table_).host.empty() && !current.host.empty() && !StillListed(current))
                ForgetRegistry(table_);
        }
    }

private:
    bool Stopped() const { return table_.stop.load() != 0; }

    // False when stopped. Without a "servers" file the next pass looks again.
    bool Search(Registry& found)
    {
        auto file = ServersFile::Open();
        if (!file)
            return true;
        // Each round reads the file from the top to the first registry that answers. A round
        // without one ends the search when `once_` is set, else it pauses and rewinds.
        for (;;) {
            ServersLine line;
            while (!Stopped() && file->Next(line)) {
                if (line.host.empty() || line.service.empty())
                    continue;
                // The services database decides; a name it lacks takes the line's port.
                int32_t port = ServicePort(line.service.c_str());
                if (port == 0)
                    port = line.port;
                // The server must not register with itself.
                if (IsSelf(line, port))
                    continue;
                Registry candidate{line.host, line.service, port};
                // Connecting is what registers this server, because the attach sends
                // `registerService`.
                if (ConnectTo(prober_, candidate) != 0)
                    continue;
                // The link is not kept; StillListed later asks whether the registration stands.
                prober_.Close();
                found = candidate;
                // `found` serves this thread, while the table tells the request handlers and
                // UnregisterAtRegistry, hence the lock.
                std::lock_guard guard(table_.lock);
                table_.registryHost = found.host;
                table_.registryService = found.service;
                table_.registryPort = found.port;
                return true;
            }
            if (once_)
                return true;
            if (Stopped() || server_.registerStop.Wait(kRegisterPauseMs))
                return false;
            file->Rewind();
        }
    }

    // Service or port must match before the host is looked at, which spares a name lookup for most
    // lines and lets another server on this same host act as the registry.
    bool IsSelf(const ServersLine& line, int32_t port)
    {
        if (line.service != table_.serviceName && port != table_.port)
            return false;
        return local_.Holds(line.host);
    }

    // A registry that cannot be reached or gives no list counts as not listing us, which makes Run
    // forget it.
    bool StillListed(const Registry& registry)
    {
        RezediClient check(table_.program.c_str(), table_.version.c_str(), kNoReconnect);
        PrepareCall(server_, check);
        if (ConnectTo(check, registry) != 0)
            return false;
        // The registry knows us by the address we speak from.
        const std::string address = check.LocalAddress();
        std::vector<RezediRecord> records;
        bool found = false;
        if (check.Services(&records, nullptr, nullptr, 0) == 0) {
            for (const auto& record : records) {
                // The size is tested first, since a short record has no second field to look at.
                if (record.size() < 2 || record[0].empty() || record[1].empty()) {
                    std::fputs("null host/service??\n", stdout);
                    continue;
                }
                // The registry may hold us under the address it saw or under a host name, so
                // either one will do.
                if ((record[0] == address || local_.names.count(record[0])) && record[1] == table_.serviceName)
                    found = true;
            }
        }
        check.Close();
        return found;
    }

    RezediServer& server_;
    // Has to stay above `prober_`, whose initializer reads the program and version from it.
    RezediRegistryTable& table_;
    bool once_;
    RezediClient prober_;
    LocalNames local_;
};

}  // namespace

// Works on the calling thread until the server stops. With `once` it makes a single pass and
// returns whether or not a registry was found.
void RunRegisterThread(RezediServer& server, bool once)
{
    RegisterThread thread(server, once);
    thread.Run();
}

// Sleeps until an age is asked for or a stop is set; when both are there, the stop wins. The
// checks run outside the verifier's lock, so RequestVerification does not wait for them.
void RunVerifier(RezediServer& server)
{
    RezediVerifier& verifier = server.verifier;
    for (;;) {
        int64_t age;
        {
            std::unique_lock guard(verifier.lock);
            verifier.wake.wait(guard, [&] { return verifier.stop || verifier.age; });
            if (verifier.stop)
                return;
            age = *verifier.age;
            // Cleared before the run, so a request that comes in during it starts another round
            // and is not lost.
            verifier.age.reset();
        }
        VerifyRegistrations(server, age);
    }
}

// Requests waiting together become one with the smaller age, which covers the others: with 600
// waiting and 60 asked for, 60 is kept, since whatever is older than 600 is older than 60 too.
void RequestVerification(RezediServer& server, int64_t age)
{
    RezediVerifier& verifier = server.verifier;
    {
        std::lock_guard guard(verifier.lock);
        verifier.age = verifier.age ? std::min(*verifier.age, age) : age;
    }
    verifier.wake.notify_all();
}

// Takes this server off its registry, and does nothing when it has none. Unlike PrepareCall it
// sets no socket watch, so cutting the server's other calls does not cut this one; the deadline
// still limits each reply.
void UnregisterAtRegistry(RezediServer& server)
{
    RezediRegistryTable& table = *server.registry;
    const Registry registry = RegisteredWith(table);
    if (registry.host.empty() || table.serviceName.empty())
        return;
    RezediClient client(table.program.c_str(), table.version.c_str(), kNoReconnect);
    client.SetReplyDeadline(kRegistryReplyMs);
    if (ConnectTo(client, registry) != 0)
        return;
    // Read while the link is open, as it is empty once closed. It is also the address
    // BuiltinUnregister compares with the peer's when the control right is missing.
    const std::string address = client.LocalAddress();
    client.Unregister(table.serviceName.c_str(), address.c_str());
    client.Close();
}

// Lists the entries a connection holds, filtered by host (strings[0]) and program (strings[1]).
// Service and port are this server's own, and the header line is sent even when nothing matches.
int32_t BuiltinConnections(RezediRequestContext* ctx)
{
    RezediServer& server = *ctx->connection->server;
    if (!server.registry)
        return -1;
    RezediRegistryTable& table = *server.registry;
    StringList list;
    list.Add("#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM:PID");
    {
        std::lock_guard guard(table.lock);
        for (const auto& e : table.entries) {
            if (e.inUse == 0 || !Matches(ctx->strings[0], e.host) || !Matches(ctx->strings[1], e.program))
                continue;
            char line[256];
            std::snprintf(line, sizeof line, "%s:%s:%s:%s:%s:%d:%d", e.host, table.serviceName.c_str(), e.program,
                          e.version, e.release, table.port, e.inUse);
            list.Add(line);
        }
    }
    return ReplyList(ctx, list.Data());
}

// Joins this server's registrations with those of the registry it is registered with. Each hop
// adds 1 to the depth and depth 2 asks no further, so a request at depth 0 passes through at most
// two more registries, even if they point at each other.
int32_t BuiltinServices(RezediRequestContext* ctx)
{
    RezediServer& server = *ctx->connection->server;
    if (!server.registry)
        return -1;
    RezediRegistryTable& table = *server.registry;
    const int32_t depth = ctx->args[0];
    const char* serviceFilter = ctx->strings[0];
    const char* programFilter = ctx->strings[1];
    // Checked behind the reply: a registration found dead is gone from the next one.
    RequestVerification(server, table.ageLimit);
    const char* header = "#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM";
    StringList list;
    bool listed = false;
    std::set<std::pair<std::string, std::string>> known;
    {
        std::lock_guard guard(table.lock);
        for (const auto& e : table.entries) {
            if (!e.service[0])
                continue;
            // Noted before the filters, so that a service held here but filtered out by program
            // does not come back in through the registry's answer.
            known.emplace(e.host, e.service);
            if (!Matches(serviceFilter, e.service) || !Matches(programFilter, e.program))
                continue;
            // The header is for the first caller alone and waits for a first match; without one
            // the list stays empty.
            if (depth == 0 && !listed)
                list.Add(header);
            list.Add(ServiceLine(e.host, e.service, e.program, e.version, e.release, e.port));
            listed = true;
        }
    }
    // The table's lock is already released here, because the call that follows may take seconds.
    const Registry registry = RegisteredWith(table);
    if (!registry.host.empty() && depth < 2) {
        RezediClient client(table.program.c_str(), table.version.c_str(), kNoReconnect);
        PrepareCall(server, client);
        if (ConnectTo(client, registry) != 0) {
            // Makes the register thread look for a registry again on its next pass.
            ForgetRegistry(table);
        } else {
            std::vector<RezediRecord> records;
            if (client.Services(&records, serviceFilter, programFilter, depth + 1) == 0) {
                for (const auto& r : records) {
                    // Six fields are read below, so shorter records are dropped; for a host and
                    // service known here, this table's own line stands.
                    if (r.size() < 6 || known.count({r[0], r[1]}))
                        continue;
                    if (depth == 0 && !listed)
                        list.Add(header);
                    listed = true;
                    list.Add(ServiceLine(r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(),
                                         static_cast<int32_t>(std::strtol(r[5].c_str(), nullptr, 10))));
                }
            }
            client.Close();
        }
    }
    return ReplyList(ctx, list.Data());
}

// Only queues the check for registrations older than args[0] seconds. Status 0 means that it was
// accepted, not that it has finished.
int32_t BuiltinVerifyServices(RezediRequestContext* ctx)
{
    RezediServer& server = *ctx->connection->server;
    if (!server.registry)
        return -1;
    RequestVerification(server, ctx->args[0]);
    return 0;
}

// Replies with the host and service of the registry in use and the value 1. Without one the status
// is also 0, but no list is sent.
int32_t BuiltinRegistry(RezediRequestContext* ctx)
{
    RezediServer& server = *ctx->connection->server;
    if (!server.registry)
        return 0;
    const Registry registry = RegisteredWith(*server.registry);
    if (registry.host.empty())
        return 0;
    StringList list;
    list.Add(registry.host);
    list.Add(registry.service);
    ctx->ReplyValue = 1;
    return ReplyList(ctx, list.Data(), true);
}

// Without the control right a peer removes only the registrations of its own address.
int32_t BuiltinUnregister(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    if (!c.server->registry)
        return 1;
    RezediRegistryTable& table = *c.server->registry;
    const bool control = (ctx->access & kAccessControl) != 0;
    bool removed = false;
    std::lock_guard guard(table.lock);
    // Starts at 1, so entry 0 cannot be removed by this call.
    for (size_t i = 1; i < table.entries.size(); ++i) {
        auto& e = table.entries[i];
        if (!e.service[0])
            continue;
        // Compares no more characters than the entry can hold, so a longer name still matches its
        // cut form. A null name or host matches every entry.
        if (ctx->strings[0] && std::strncmp(e.service, ctx->strings[0], sizeof e.service - 1) != 0)
            continue;
        if (ctx->strings[1] && std::strcmp(e.host, ctx->strings[1]) != 0)
            continue;
        if (!control && c.peerAddress != e.host)
            continue;
        // Emptying the name frees the slot in place, which keeps the indexes that
        // VerifyRegistrations holds pointing at the same slots.
        e.service[0] = '\0';
        removed = true;
    }
    return removed ? 0 : 1;
}

}  // namespace vq::rezedi
