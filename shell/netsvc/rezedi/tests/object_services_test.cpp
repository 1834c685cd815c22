/*
 * Exercises how object databases are offered: their text forms, the lookup by name and host, the
 * handle tables and the two services that expose them to a client. `TestDatabase` objects are
 * entered in a process-wide list through `Listed`, and since a `TestServer` runs in the same
 * process, it answers from that very list. A request goes from `Objects` through the client to the
 * server and into `TestDatabase::Open`, whose `TestOpen` ends up behind a numbered handle. The
 * databases must outlive the `Listed` that points to them.
 */
#include "shell/netsvc/rezedi/object_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "shell/netsvc/rezedi/tests/test_server.h"
#include "shell/netsvc/rezedi/zqn_client.h"

namespace vq::rezedi {
namespace {

using test::ServerOptions;
using test::TestServer;

const RezediSignature kObjects = MakeSignature(4, 6, 1, 0, 0, 0, 0);

using test::LocalHost;

// Two of these differ only in the first field of their description, so that field alone decides
// whether the handle tables treat them as the same open database.
class TestOpen : public RezediOpenDatabase {
public:
    explicit TestOpen(std::string first) : first_(std::move(first)) {}
    std::vector<std::optional<std::string>> Description() override { return {first_, "b", "c", "same", "e"}; }

private:
    std::string first_;
};

// A database of the test: who it belongs to and what it needs are set per case.
class TestDatabase : public RezediObjectDatabase {
public:
    TestDatabase(std::string name, std::string owner = "", std::string ownerHost = "", std::string restriction = "")
        : name_(std::move(name)), owner_(std::move(owner)), ownerHost_(std::move(ownerHost)),
          restriction_(std::move(restriction))
    {
    }
    std::string Name() override { return name_; }
    std::string Describe() override { return "testdb"; }
    std::string HostRestriction() override { return restriction_; }
    std::unique_ptr<RezediOpenDatabase> Open(const RezediAccess* access) override
    {
        // Recorded before the refusal below, so a refused open leaves its trace too; a null
        // `access` clears what an earlier open left.
        lastAccess = access ? std::optional<RezediAccess>(*access) : std::nullopt;
        if (access && access->user == "refused")
            return nullptr;
        // The user becomes the description's first field, so opens by the same user look alike
        // whatever their password.
        return std::make_unique<TestOpen>(access && access->user ? *access->user : "anyone");
    }
    std::string Owner() override { return owner_; }
    std::string OwnerHost() override { return ownerHost_; }

    std::optional<RezediAccess> lastAccess;

private:
    std::string name_, owner_, ownerHost_, restriction_;
};

// Adds databases for one test and takes them away after.
class Listed {
public:
    explicit Listed(std::vector<TestDatabase*> databases) : databases_(std::move(databases))
    {
        for (auto* db : databases_)
            RezediAddObjectDatabase(db);
    }
    ~Listed()
    {
        for (auto* db : databases_)
            RezediRemoveObjectDatabase(db);
        // The local services are process-wide as well: without this, "stockservice" from the
        // lookup test would still be declared in later tests.
        RezediClearLocalServices();
    }

private:
    std::vector<TestDatabase*> databases_;
};

TEST(RezediObjects, FieldsAndListsTexts)
{
    EXPECT_EQ(JoinFields({"a", "b", "c"}), "a:b:c");
    // The separator after the first field is written even when nothing follows it: no fields give
    // ":", and a lone "x" gives "x:".
    EXPECT_EQ(JoinFields({std::nullopt, std::nullopt, std::nullopt}), ":");
    EXPECT_EQ(JoinFields({"x"}), "x:");
    // Colons and backslashes inside a field get a backslash in front, and the first missing field
    // ends the text, so "never" is dropped.
    EXPECT_EQ(JoinFields({"a:b", "c\\d", std::nullopt, "never"}), "a\\:b:c\\\\d");
    EXPECT_EQ(FormatLists({"a", "b"}, nullptr), "a|b");
    std::vector<std::string> second = {"x", "y"};
    EXPECT_EQ(FormatLists({"a"}, &second), "a(x,y)");
    std::vector<std::string> first, other;
    ParseLists("a|b|c", first, other);
    EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(other.empty());
    first.clear();
    ParseLists("(x,y)", first, other);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(other, (std::vector<std::string>{"x", "y"}));

    // The word holds the opcode in its low byte, the database handle in the next and the object
    // handle in the upper half. The object comes out as 0xBEEF, without sign extension, although
    // the word is negative.
    auto r = UnpackObjectRequest(int32_t(0xBEEF0316u));
    EXPECT_EQ(r.opcode, 0x16);
    EXPECT_EQ(r.database, 3);
    EXPECT_EQ(r.object, 0xBEEF);
}

TEST(RezediObjects, LookupByNameAndHost)
{
    TestDatabase mine("orders");
    TestDatabase restricted("stock", "", "", "stockservice");
    TestDatabase localOwned("prices", "someone", LocalHost());
    TestDatabase farOwned("prices", "someone", "far");
    TestDatabase farA("plans", "a", "hostA");
    TestDatabase farB("plans", "b", "hostB");
    Listed listed({&mine, &restricted, &localOwned, &farOwned, &farA, &farB});

    EXPECT_EQ(CZQNObjectFactory::Find("orders"), &mine);
    EXPECT_EQ(CZQNObjectFactory::Find("anyhost:orders"), &mine);  // a database of this process answers
    EXPECT_EQ(CZQNObjectFactory::Find("stock"), nullptr);          // its service is not here
    EXPECT_EQ(CZQNObjectFactory::Find("prices"), &localOwned);     // the one local candidate
    EXPECT_EQ(CZQNObjectFactory::Find("far:prices"), &farOwned);
    EXPECT_EQ(CZQNObjectFactory::Find("plans"), nullptr);  // two candidates, none local
    EXPECT_EQ(CZQNObjectFactory::Find("hostB:plans"), &farB);
    EXPECT_EQ(CZQNObjectFactory::Find("a:b:plans"), nullptr);
    EXPECT_EQ(CZQNObjectFactory::Find("nosuch"), nullptr);
    // Names and types alternate in one flat list. Databases with an owner are absent, even
    // `localOwned`, which `Find` does return.
    EXPECT_EQ(LocalObjectDatabases(), (std::vector<std::string>{"orders", "testdb"}));

    // The restriction names a service; once that service is declared local, the database is both
    // found and listed.
    RezediAddLocalService("stockservice");
    EXPECT_EQ(CZQNObjectFactory::Find("stock"), &restricted);
    EXPECT_EQ(LocalObjectDatabases(), (std::vector<std::string>{"orders", "testdb", "stock", "testdb"}));
}

TEST(RezediObjects, HandleTables)
{
    RezediObjectTables tables;
    EXPECT_EQ(tables.EnterDatabase(std::make_unique<TestOpen>("one")), 1);
    EXPECT_EQ(tables.EnterDatabase(std::make_unique<TestOpen>("two")), 2);
    EXPECT_EQ(tables.EnterDatabase(std::make_unique<TestOpen>("one")), 1);  // the same database: shared
    EXPECT_EQ(tables.References(1), 2);
    // One release more than there are references: the count stops at 0 and does not go negative.
    for (int i = 0; i < 3; ++i)
        tables.ReleaseDatabase(1);
    EXPECT_EQ(tables.References(1), 0);
    EXPECT_EQ(tables.Database(3), nullptr);
    // Handles start at 1, so 0 never names a database.
    EXPECT_EQ(tables.Database(0), nullptr);

    EXPECT_EQ(tables.EnterObject(std::make_unique<RezediObject>()), 1);
    EXPECT_EQ(tables.EnterObject(std::make_unique<RezediObject>()), 2);
    tables.ReleaseObject(1);
    EXPECT_EQ(tables.Object(1), nullptr);
    EXPECT_EQ(tables.EnterObject(std::make_unique<RezediObject>()), 1);  // the freed slot first
}

struct ObjectsCall {
    int32_t status;
    int32_t value;
    std::vector<std::string> lines;
};

ObjectsCall Objects(RezediClient& client, int32_t word, const char* s0 = nullptr, const char* s1 = nullptr,
                    const char* s2 = nullptr)
{
    // All three strings are set on every call, nulls included, so each request carries only what
    // its caller passed.
    client.args[0] = word;
    client.strings[0] = s0;
    client.strings[1] = s1;
    client.strings[2] = s2;
    int32_t status = client.Execute(kFnObjects, kObjects);
    return {status, client.ReplyValue, client.ReplyLines()};
}

TEST(RezediObjects, ObjectsAndObjDbListsOverTheWire)
{
    TestServer server;
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", server.port), 0);

    // Nothing offered, as in the shell.
    auto list = Objects(client, 1);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(client.replyLength, 0);
    EXPECT_EQ(Objects(client, 2, "orders").status, 1);
    EXPECT_EQ(Objects(client, 2).status, 1);
    EXPECT_EQ(Objects(client, 0x16, "a", "b").status, 1);
    // These words name database handle 1 and, below, object handle 1 before anything was opened,
    // and each is answered with status 1.
    EXPECT_EQ(Objects(client, 0x16 | (1 << 8), "a", "b").status, 1);
    EXPECT_EQ(Objects(client, 0x41 | (1 << 16)).status, 1);
    EXPECT_EQ(client.Execute(kFnObjDbLists, MakeSignature(0, 0, 0, 0, 0, 0, 0)), 1);

    TestDatabase orders("orders");
    Listed listed({&orders});
    list = Objects(client, 1);
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.lines, (std::vector<std::string>{"orders", "testdb"}));
    auto open = Objects(client, 2, "orders", "clerk", "secret");
    EXPECT_EQ(open.status, 0);
    // The new handle comes back already shifted to its place in the request word: handle 1 is 256,
    // ready to be combined with an opcode.
    EXPECT_EQ(open.value, 1 << 8);
    ASSERT_TRUE(orders.lastAccess);
    EXPECT_EQ(orders.lastAccess->user, "clerk");
    EXPECT_EQ(orders.lastAccess->password, "secret");
    // Without a user the open is described as "anyone", which differs from "clerk", so it gets
    // handle 2, or 512.
    EXPECT_EQ(Objects(client, 2, "orders").value, 2 << 8);
    EXPECT_FALSE(orders.lastAccess);
    EXPECT_EQ(Objects(client, 2, "orders", "clerk").value, 1 << 8);  // the same open database again
    EXPECT_EQ(Objects(client, 2, "orders", "refused").status, 1);
    // Database 1 is open by now, yet the call still ends in 1 on a `TestOpen`, which overrides
    // nothing but `Description`.
    EXPECT_EQ(Objects(client, 0x16 | (1 << 8), "a", "b").status, 1);

    std::vector<std::string> names, types;
    EXPECT_EQ(client.ObjectDatabases(&names, &types), 0);
    EXPECT_EQ(names, std::vector<std::string>{"orders"});
    EXPECT_EQ(types, std::vector<std::string>{"testdb"});
}

// objdblists: one record per registration whose server offers databases, its own included.
TEST(RezediObjects, ObjDbListsOverRegistrations)
{
    ServerOptions named;
    named.name = "rzobj";
    named.program = "tests:objhost";
    TestServer registry(named);
    // Both servers share this process's database list, so "orders" is reported once for each of
    // them.
    TestServer other;
    TestDatabase orders("orders");
    Listed listed({&orders});
    {
        // This client registers the second server while it attaches; the block then ends its
        // connection, and the registration must survive that to show up below.
        RezediClient registering("peer", "1.0");
        registering.registerService = "rzother";
        registering.registerPort = other.port;
        ASSERT_EQ(registering.ConnectPort("127.0.0.1", registry.port), 0);
    }
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry.port), 0);
    ASSERT_EQ(client.Execute(kFnObjDbLists, MakeSignature(0, 0, 0, 0, 0, 0, 0)), 0);
    // Each record reads host, service, port, program, then database and type. The program is the
    // part after the colon of "tests:objhost", and for the second server it is the registering
    // client's own "peer".
    EXPECT_EQ(client.ReplyLines(),
              (std::vector<std::string>{
                  LocalHost() + ":rzobj:" + std::to_string(registry.port) + ":objhost:orders:testdb:",
                  "127.0.0.1:rzother:" + std::to_string(other.port) + ":peer:orders:testdb:"}));
}

}  // namespace
}  // namespace vq::rezedi
