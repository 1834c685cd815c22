// The remote object interface of rezedi: object databases a process offers by name,
// opened by clients through the `objects` built-in and addressed by small handles of
// their connection. Nothing in the shell offers a database; the provider interface is
// here for programs that do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::rezedi {

// An object handed out by an open database.
class RezediObject {
public:
    virtual ~RezediObject() = default;
};

class RezediOpenDatabase {
public:
    virtual ~RezediOpenDatabase() = default;
    // Its five description texts; two opens that agree in the first and fourth share a handle.
    virtual std::vector<std::optional<std::string>> Description() = 0;
};

// Who opens: either text may be absent.
struct RezediAccess {
    std::optional<std::string> user;
    std::optional<std::string> password;
};

class RezediObjectDatabase {
public:
    virtual ~RezediObjectDatabase() = default;
    virtual std::string Name() = 0;
    // Its type text.
    virtual std::string Describe() = 0;
    // A service of the local service list it needs, or empty.
    virtual std::string HostRestriction() = 0;
    // Null when it will not open.
    virtual std::unique_ptr<RezediOpenDatabase> Open(const RezediAccess* access) = 0;
    // Empty for a database of this process.
    virtual std::string Owner() = 0;
    virtual std::string OwnerHost() = 0;
};

// The process-wide lists; the databases must outlive their listing.
void RezediAddObjectDatabase(RezediObjectDatabase* database);
void RezediRemoveObjectDatabase(RezediObjectDatabase* database);
void RezediAddLocalService(const std::string& name);
void RezediClearLocalServices();

// The databases of this process as `objects` opcode 1 lists them: name, type, name, type...
std::vector<std::string> LocalObjectDatabases();

class CZQNObjectFactory {
public:
    // A database by "name" or "host:name" (split at the last ":"); null when none, or when
    // the name is not one database's.
    static RezediObjectDatabase* Find(std::string_view name);
};

// One `objects` request's first word.
struct RezediObjectRequest {
    int32_t opcode = 0;
    int32_t database = 0;
    int32_t object = 0;
};
RezediObjectRequest UnpackObjectRequest(int32_t word);

// Fields joined by ":", each ":" and "\" inside one escaped with "\"; a missing field ends
// the text, the first two always written.
std::string JoinFields(const std::vector<std::optional<std::string>>& fields);
// "a|b|c(x,y)": the first list joined by "|", then the second in brackets when given.
std::string FormatLists(const std::vector<std::string>& first, const std::vector<std::string>* second);
// A text beginning with "(" is the second list, split at ","; any other the first, split at "|".
void ParseLists(std::string_view text, std::vector<std::string>& first, std::vector<std::string>& second);

// The handles of one connection: databases (1 to 255, shared by equal opens) and objects.
class RezediObjectTables {
public:
    // The database's handle, or 0 when the table is full.
    int32_t EnterDatabase(std::unique_ptr<RezediOpenDatabase> database);
    RezediOpenDatabase* Database(int32_t handle);
    // Lowers its count, not below 0.
    void ReleaseDatabase(int32_t handle);
    int32_t References(int32_t handle) const;
    int32_t EnterObject(std::unique_ptr<RezediObject> object);
    RezediObject* Object(int32_t handle);
    void ReleaseObject(int32_t handle);

private:
    struct Record {
        std::unique_ptr<RezediOpenDatabase> database;
        int32_t references = 0;
    };
    std::vector<Record> databases_;
    std::vector<std::unique_ptr<RezediObject>> objects_;
};

}  // namespace vq::rezedi
