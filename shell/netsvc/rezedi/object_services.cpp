/*
 * Keeps the process-wide lists of object databases and local services, looks databases up by name,
 * and answers two built-in requests from them. To open a database, the request word is unpacked,
 * the name is looked up, the database's Open is called and the result goes into the connection's
 * handle table, whose handle travels back in the reply value. The other built-in gathers database
 * lists from the registered servers, acting as a client towards those that are not this one. One
 * lock guards both process-wide lists, while the handle tables have none of their own.
 */
#include "shell/netsvc/rezedi/object_services.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "shell/netsvc/rezedi/nlString.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

namespace vq::rezedi {

namespace {

inline constexpr int32_t kOpListDatabases = 1;
inline constexpr int32_t kOpOpen = 2;
// Handles travel in 8 and 16 bits.
inline constexpr size_t kMostDatabases = 255;
inline constexpr size_t kMostObjects = 0xFFFF;
inline constexpr size_t kTableStep = 10;

// The lock covers both vectors. The database pointers are borrowed, so a database has to be
// removed here before it is destroyed.
struct ProcessLists {
    std::mutex lock;
    std::vector<RezediObjectDatabase*> databases;
    std::vector<std::string> services;
};

ProcessLists& Lists()
{
    // Built on first use, so that a database registering itself from a static initializer in
    // another source file finds the lists ready.
    static ProcessLists lists;
    return lists;
}

// The host name is asked for once; if that fails, it stays empty for the life of the process.
// Leaving the last byte of the zeroed array out of the call keeps the text terminated.
const std::string& CachedHostName()
{
    static const std::string name = [] {
        char host[200] = {};
        return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
    }();
    return name;
}

bool LocalService(const std::vector<std::string>& services, const std::string& name)
{
    return std::find(services.begin(), services.end(), name) != services.end();
}

std::string Join(const std::vector<std::string>& items, char separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    return text;
}

// Empty items are kept: "a||b" gives "a", "" and "b", and a trailing separator gives an empty last
// item. Only an empty text gives no items at all.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + 1)
        items.emplace_back(text.substr(from, at - from));
    items.emplace_back(text.substr(from));
    return items;
}

// An index past the end reads as a missing field, so short lists need no check by the caller. The
// reference can point into `fields`, which must outlive it.
const std::optional<std::string>& Field(const std::vector<std::optional<std::string>>& fields, size_t i)
{
    static const std::optional<std::string> none;
    return i < fields.size() ? fields[i] : none;
}

}  // namespace

void RezediAddObjectDatabase(RezediObjectDatabase* database)
{
    std::lock_guard guard(Lists().lock);
    Lists().databases.push_back(database);
}

void RezediRemoveObjectDatabase(RezediObjectDatabase* database)
{
    std::lock_guard guard(Lists().lock);
    auto& list = Lists().databases;
    // Adding does not look for duplicates, so removal takes out every entry with this pointer.
    list.erase(std::remove(list.begin(), list.end(), database), list.end());
}

void RezediAddLocalService(const std::string& name)
{
    std::lock_guard guard(Lists().lock);
    Lists().services.push_back(name);
}

void RezediClearLocalServices()
{
    std::lock_guard guard(Lists().lock);
    Lists().services.clear();
}

// The providers' methods are called with the lock held, and the lock is not recursive: a provider
// must not call the list functions from Name, Owner, HostRestriction or Describe.
std::vector<std::string> LocalObjectDatabases()
{
    std::lock_guard guard(Lists().lock);
    std::vector<std::string> out;
    for (RezediObjectDatabase* db : Lists().databases) {
        if (!db->Owner().empty())
            continue;
        std::string restriction = db->HostRestriction();
        if (!restriction.empty() && !LocalService(Lists().services, restriction))
            continue;
        // Name and type go in together, because callers walk the result in steps of two.
        out.push_back(db->Name());
        out.push_back(db->Describe());
    }
    return out;
}

RezediObjectDatabase* CZQNObjectFactory::Find(std::string_view name)
{
    std::optional<std::string> host;
    // The last colon splits, so "a:b:db" is the name "db" on host "a:b".
    auto colon = name.rfind(':');
    if (colon != std::string_view::npos) {
        host = std::string(name.substr(0, colon));
        name = name.substr(colon + 1);
    }
    std::lock_guard guard(Lists().lock);
    std::vector<RezediObjectDatabase*> candidates;
    std::vector<RezediObjectDatabase*> local;
    for (RezediObjectDatabase* db : Lists().databases) {
        if (db->Name() != name)
            continue;
        // A database of this process is returned at once, whatever host was given. One whose
        // required service is not listed is passed over and does not make the name ambiguous.
        if (db->Owner().empty()) {
            std::string restriction = db->HostRestriction();
            if (restriction.empty() || LocalService(Lists().services, restriction))
                return db;
            continue;
        }
        const std::string ownerHost = db->OwnerHost();
        // Without a host, every foreign database of that name is a candidate, and those on this
        // machine are noted separately as well.
        if (!host) {
            candidates.push_back(db);
            if (ownerHost == CachedHostName())
                local.push_back(db);
        } else if (!ownerHost.empty() && ownerHost == *host) {
            candidates.push_back(db);
        }
    }
    // A single match on this machine wins over matches elsewhere. Otherwise the name must be
    // unique: two candidates on other hosts give null rather than an arbitrary one.
    if (local.size() == 1)
        return local[0];
    return candidates.size() == 1 ? candidates[0] : nullptr;
}

RezediObjectRequest UnpackObjectRequest(int32_t word)
{
    // Going through unsigned keeps the shift from spreading a sign bit, so the object handle is 0
    // to 65535. The word 0x00050102 gives opcode 2, database 1 and object 5.
    const auto bits = static_cast<uint32_t>(word);
    return {static_cast<int32_t>(bits & 0xFF), static_cast<int32_t>((bits >> 8) & 0xFF),
            static_cast<int32_t>(bits >> 16)};
}

std::string JoinFields(const std::vector<std::optional<std::string>>& fields)
{
    std::string text;
    // At least two fields are written even if the list is shorter: the single field "a" becomes
    // "a:". From the third on, the first missing field ends the text, even when later ones are
    // present.
    for (size_t i = 0; i < std::max<size_t>(fields.size(), 2); ++i) {
        const auto& field = Field(fields, i);
        if (!field && i >= 2)
            break;
        if (i)
            text += ':';
        for (char ch : field.value_or("")) {
            if (ch == ':' || ch == '\\')
                text += '\\';
            text += ch;
        }
    }
    return text;
}

std::string FormatLists(const std::vector<std::string>& first, const std::vector<std::string>* second)
{
    std::string text = Join(first, '|');
    if (second) {
        text += '(';
        text += Join(*second, ',');
        text += ')';
    }
    return text;
}

// Just one of the lists is assigned; the other keeps what the caller passed in. The closing
// bracket may be absent, and "()" gives an empty second list.
void ParseLists(std::string_view text, std::vector<std::string>& first, std::vector<std::string>& second)
{
    if (!text.empty() && text[0] == '(') {
        text.remove_prefix(1);
        if (!text.empty() && text.back() == ')')
            text.remove_suffix(1);
        second = Split(text, ',');
    } else {
        first = Split(text, '|');
    }
}

int32_t RezediObjectTables::EnterDatabase(std::unique_ptr<RezediOpenDatabase> database)
{
    if (!database)
        return 0;
    const auto description = database->Description();
    for (size_t i = 0; i < databases_.size(); ++i) {
        auto& record = databases_[i];
        if (!record.database)
            continue;
        const auto other = record.database->Description();
        // Two missing fields count as equal. On a match the new database is destroyed on return
        // and the handle leads to the one opened earlier, which may have had a count of 0.
        if (Field(description, 0) == Field(other, 0) && Field(description, 3) == Field(other, 3)) {
            ++record.references;
            return static_cast<int32_t>(i + 1);
        }
    }
    for (size_t i = 0; i < databases_.size(); ++i)
        if (!databases_[i].database) {
            databases_[i] = {std::move(database), 1};
            return static_cast<int32_t>(i + 1);
        }
    // A handle has to fit the 8-bit database field of the request word, and 0 is kept to mean
    // none.
    if (databases_.size() >= kMostDatabases)
        return 0;
    if (databases_.size() == databases_.capacity())
        databases_.reserve(databases_.size() + kTableStep);
    databases_.push_back({std::move(database), 1});
    return static_cast<int32_t>(databases_.size());
}

RezediOpenDatabase* RezediObjectTables::Database(int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > databases_.size())
        return nullptr;
    return databases_[static_cast<size_t>(handle) - 1].database.get();
}

// A count of 0 does not close the database: the record and its handle stay, and the next equal
// open counts up from there.
void RezediObjectTables::ReleaseDatabase(int32_t handle)
{
    if (Database(handle)) {
        auto& references = databases_[static_cast<size_t>(handle) - 1].references;
        references = std::max(0, references - 1);
    }
}

int32_t RezediObjectTables::References(int32_t handle) const
{
    if (handle < 1 || static_cast<size_t>(handle) > databases_.size())
        return 0;
    return databases_[static_cast<size_t>(handle) - 1].references;
}

// Objects are not compared or shared; each gets a handle of its own. The lowest free slot is taken
// first, so after ReleaseObject(2) the next object can become handle 2, and an old copy of that
// number would then reach it.
int32_t RezediObjectTables::EnterObject(std::unique_ptr<RezediObject> object)
{
    if (!object)
        return 0;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (!objects_[i]) {
            objects_[i] = std::move(object);
            return static_cast<int32_t>(i + 1);
        }
    if (objects_.size() >= kMostObjects)
        return 0;
    if (objects_.size() == objects_.capacity())
        objects_.reserve(objects_.size() + kTableStep);
    objects_.push_back(std::move(object));
    return static_cast<int32_t>(objects_.size());
}

RezediObject* RezediObjectTables::Object(int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > objects_.size())
        return nullptr;
    return objects_[static_cast<size_t>(handle) - 1].get();
}

void RezediObjectTables::ReleaseObject(int32_t handle)
{
    if (Object(handle))
        objects_[static_cast<size_t>(handle) - 1].reset();
}

// Lists and opens; the operations on an open database or an object have no provider in
// this system, so every other request is answered with result 1.
int32_t BuiltinObjects(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    const RezediObjectRequest request = UnpackObjectRequest(ctx->args[0]);
    switch (request.opcode) {
    case kOpListDatabases: {
        const auto databases = LocalObjectDatabases();
        // Having nothing to list is a success with no list sent.
        if (databases.empty())
            return 0;
        StringList list;
        for (const auto& text : databases)
            list.Add(text);
        return ReplyList(ctx, list.Data());
    }
    case kOpOpen: {
        if (!ctx->strings[0])
            return 1;
        RezediObjectDatabase* database = CZQNObjectFactory::Find(ctx->strings[0]);
        if (!database)
            return 1;
        std::unique_ptr<RezediOpenDatabase> open;
        // Without a user text the password is ignored and the provider gets null. The access
        // record lives only for the call, so a provider must copy what it wants to keep.
        if (ctx->strings[1]) {
            RezediAccess access{ctx->strings[1], ctx->strings[2] ? std::optional<std::string>(ctx->strings[2])
                                                                  : std::nullopt};
            open = database->Open(&access);
        } else {
            open = database->Open(nullptr);
        }
        const int32_t handle = c.objects.EnterDatabase(std::move(open));
        // A provider that refused to open gives a null database, which also enters as 0, so
        // refusal and a full table are answered alike.
        if (handle == 0)
            return 1;
        // The handle is placed where UnpackObjectRequest looks for the database: handle 3 is sent
        // as 0x300, and a client has only to add the opcode in the low byte.
        ctx->ReplyValue = handle << 8;
        return 0;
    }
    default:
        return 1;
    }
}

int32_t BuiltinObjDbLists(RezediRequestContext* ctx)
{
    RezediServer& server = *ctx->connection->server;
    if (!server.registry)
        return 1;
    RezediRegistryTable& table = *server.registry;
    struct Registration {
        std::string host;
        std::string service;
        int32_t port;
        std::string program;
        bool own;
    };
    std::vector<Registration> registrations;
    {
        // The entries are copied so that the lock is free again before any connection is made; a
        // slow server would otherwise block everyone who needs the table.
        std::lock_guard guard(table.lock);
        for (const auto& e : table.entries)
            if (e.service[0])
                registrations.push_back({e.host, e.service, e.port, e.program,
                                         std::strcmp(e.host, table.hostName) == 0 && table.serviceName == e.service});
    }
    StringList list;
    for (const auto& r : registrations) {
        std::vector<std::string> names, types;
        if (r.own) {
            // This server's own databases are taken straight from the process lists, without
            // connecting to itself.
            const auto local = LocalObjectDatabases();
            for (size_t i = 0; i + 1 < local.size(); i += 2) {
                names.push_back(local[i]);
                types.push_back(local[i + 1]);
            }
        } else {
            RezediClient client(table.program.c_str(), table.version.c_str(), kNoReconnect);
            // A server that cannot be reached is left out, and the others are still listed.
            if (client.ConnectPort(r.host.c_str(), r.port) != 0)
                continue;
            client.ObjectDatabases(&names, &types);
            client.Close();
        }
        if (names.empty())
            continue;
        std::string line = r.host + ":" + r.service + ":" + std::to_string(r.port) + ":" + r.program + ":";
        // Types are read by the index of the names, so both lists must be equally long. A line
        // looks like "host:service:7000:program:db:type:", with a colon at its end too.
        for (size_t i = 0; i < names.size(); ++i)
            line += names[i] + ":" + types[i] + ":";
        list.Add(line);
    }
    if (list.Empty())
        return 1;
    return ReplyList(ctx, list.Data());
}

}  // namespace vq::rezedi
