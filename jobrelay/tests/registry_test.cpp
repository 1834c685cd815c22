/*
 * Drives one Registry in this process, with no COM activation, through binding, lookup, naming and
 * unbinding. The fixture supplies its three callbacks: one makes the registry's own entry, one
 * records each hint as text, one counts quit requests. Tests bind small published objects and then
 * compare return codes, the order of list(), the recorded hints and the quit count. The last test
 * needs no registry and checks only how names are spelled.
 */
#include <gtest/gtest.h>

#include <regex>

#include "jobrelay/moniker_names.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/ns_access.h"
#include "jobrelay/registry.h"
#include "published_object.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using test::kControllerClass;
using test::PublishedObject;

using test::kControllerName;
const char kConfig[] = "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@press-7!RipConfig";

// Every object made here reports kControllerClass, whatever class name it is given. The cast
// through IRemoteObject picks one of the object's IUnknown bases.
ComPtr<IUnknown> published(const char* class_name = "CRipControllerShell")
{
    return ComPtr<IUnknown>(static_cast<IRemoteObject*>(new PublishedObject(class_name, kControllerClass)));
}

// A registry as the broker runs it: its own entry made on demand, hints and the quit
// request recorded.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entry refers back to registry_ and is handed out with a reference already counted
        // for the receiver, as COM expects of an out parameter.
        registry_.set_entry_factory([this](IUnknown** object) {
            *object = static_cast<INamingRegistry*>(new CNamingRegistry(registry_));
            (*object)->AddRef();
            return S_OK;
        });
        registry_.set_observer([this](RegistryHint hint, const std::string& name) {
            hints_.push_back((hint == RegistryHint::Bound ? "bound " : "unbound ") + name);
        });
        registry_.set_quit_hook([this] { ++quits_; });
    }
    // registry_ is declared first and so destroyed last, after hints_, which the observer writes
    // to. Unbinding here lets go of the objects while the whole fixture still exists.
    void TearDown() override { registry_.unbind_all(); }

    const std::string& entry() { return naming_registry_entry_name(); }

    Registry registry_;
    std::vector<std::string> hints_;
    int quits_ = 0;
};

TEST_F(RegistryTest, FirstBindingBringsTheRegistrysOwnEntry)
{
    EXPECT_EQ(entry(), "clsid:D4078B05-2470-11D1-8AD7-00C04FD7C077:!NamingRegistry");
    ASSERT_EQ(registry_.rebind(kControllerName, published().get()), S_OK);
    // One rebind yields two bindings: the registry's own entry goes in first, then the requested
    // name, and the hints follow the same order.
    EXPECT_EQ(registry_.list(), (std::vector<std::string>{entry(), kControllerName}));
    EXPECT_EQ(hints_, (std::vector<std::string>{"bound " + entry(), std::string("bound ") + kControllerName}));
}

TEST_F(RegistryTest, RebindKeepsThePositionAndSendsNoHint)
{
    auto first = published();
    auto second = published();
    registry_.rebind(kControllerName, first.get());
    registry_.rebind(kConfig, published("CRipConfig").get());
    // Drops the hints of the setup bindings, so that the empty list below speaks for the replacing
    // rebind alone.
    hints_.clear();
    ASSERT_EQ(registry_.rebind(kControllerName, second.get()), S_OK);
    EXPECT_EQ(registry_.list(), (std::vector<std::string>{entry(), kControllerName, kConfig}));
    EXPECT_TRUE(hints_.empty());
    ComPtr<IUnknown> found;
    ASSERT_EQ(registry_.lookup(kControllerName, IID_IUnknown, found.put_void()), S_OK);
    ComPtr<IUnknown> expected;
    // COM guarantees one pointer per object only for IUnknown obtained by QueryInterface, so both
    // sides of the comparison are fetched that way.
    second->QueryInterface(IID_IUnknown, expected.put_void());
    EXPECT_EQ(found, expected);
    // The replaced object was let go: only our reference is left.
    EXPECT_EQ(first->AddRef(), 2u);
    // Undoes the AddRef that was made only to read the count.
    first->Release();
}

TEST_F(RegistryTest, NamesAreComparedExactly)
{
    registry_.rebind("Name", published().get());
    ComPtr<IUnknown> found;
    EXPECT_EQ(registry_.lookup("name", IID_IUnknown, found.put_void()), STG_E_FILENOTFOUND);
    EXPECT_EQ(registry_.lookup("Name ", IID_IUnknown, found.put_void()), STG_E_FILENOTFOUND);
    EXPECT_EQ(registry_.lookup("Name", IID_IUnknown, found.put_void()), S_OK);
    // bind_new refuses a name that is already taken, where rebind would replace it. "name" passes
    // because it differs from "Name" in case.
    EXPECT_EQ(registry_.bind_new("name", published().get()), S_OK);
    EXPECT_EQ(registry_.bind_new("Name", published().get()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(registry_.unbind("NAME"), STG_E_FILENOTFOUND);
}

TEST_F(RegistryTest, UnbindingTheLastPublishedNameEndsTheBroker)
{
    registry_.rebind(kControllerName, published().get());
    registry_.rebind(kConfig, published("CRipConfig").get());
    ASSERT_EQ(registry_.unbind(kConfig), S_OK);
    EXPECT_EQ(quits_, 0);
    // The two left are the registry's own entry and the controller, so a published name still
    // holds the broker.
    EXPECT_EQ(registry_.list().size(), 2u);
    hints_.clear();
    ASSERT_EQ(registry_.unbind(kControllerName), S_OK);
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(registry_.list().empty());
    // Teardown runs opposite to binding: the published name goes first, then the registry's own
    // entry, which nobody unbound explicitly.
    EXPECT_EQ(hints_, (std::vector<std::string>{std::string("unbound ") + kControllerName, "unbound " + entry()}));
}

TEST_F(RegistryTest, GeneratedNamesNeitherKeepTheBrokerAliveNorOutliveTheirConnections)
{
    auto controller = published();
    auto passed_out = published("CQueue");
    registry_.rebind(kControllerName, controller.get());

    std::string class_name, name;
    bool generated = false;
    // The object has no binding yet, so a name is made from its class id and a fresh GUID in
    // braces. The class id is the controller's because published() gives it to every object.
    ASSERT_EQ(registry_.remote_name(passed_out.get(), &class_name, &name, &generated), S_OK);
    EXPECT_TRUE(generated);
    EXPECT_EQ(class_name, "CQueue");
    EXPECT_TRUE(std::regex_match(name, std::regex("clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!\\{[0-9A-F]{8}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
        << name;
    ASSERT_EQ(registry_.bind_generated(name, passed_out.get(), 1), S_OK);
    // A second connection binding the same name and object is no conflict; it becomes another
    // holder, and the binding lasts until both have released it.
    ASSERT_EQ(registry_.bind_generated(name, passed_out.get(), 2), S_OK);
    // Now bound: the same name comes back.
    std::string again;
    ASSERT_EQ(registry_.remote_name(passed_out.get(), &class_name, &again, &generated), S_OK);
    EXPECT_FALSE(generated);
    EXPECT_EQ(again, name);

    registry_.release_connection(1);
    // Own entry, controller and the generated name, still held by connection 2.
    EXPECT_EQ(registry_.list().size(), 3u);
    registry_.release_connection(2);
    EXPECT_EQ(registry_.list(), (std::vector<std::string>{entry(), kControllerName}));

    // With a generated binding left over, unbinding the last published name still ends.
    registry_.bind_generated(name, passed_out.get(), 3);
    // Connection 3 still holds the generated name, yet only published names count, so this unbind
    // requests the quit and empties the list.
    ASSERT_EQ(registry_.unbind(kControllerName), S_OK);
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(registry_.list().empty());
}

TEST_F(RegistryTest, PublishedNamesAreNotTakenByConnections)
{
    auto controller = published();
    registry_.rebind(kControllerName, controller.get());
    std::string class_name, name;
    // Starts as true so that the check below proves remote_name wrote false.
    bool generated = true;
    ASSERT_EQ(registry_.remote_name(controller.get(), &class_name, &name, &generated), S_OK);
    EXPECT_FALSE(generated);
    EXPECT_EQ(name, kControllerName);
    // Binding a published name for a connection must not tie it to that connection: after the
    // release, the own entry and the controller both remain.
    registry_.bind_generated(name, controller.get(), 4);
    registry_.release_connection(4);
    EXPECT_EQ(registry_.list().size(), 2u);
}

TEST_F(RegistryTest, RemoteNameIsTheLastBindingOfTheSameObject)
{
    auto controller = published();
    registry_.rebind("first", controller.get());
    registry_.rebind("second", controller.get());
    std::string class_name, name;
    ASSERT_EQ(registry_.remote_name(controller.get(), &class_name, &name), S_OK);
    EXPECT_EQ(name, "second");
    EXPECT_EQ(registry_.remote_name(nullptr, &class_name, &name), E_POINTER);

    // Implements nothing beyond IUnknown, so it cannot be asked for its class and gets no name.
    class Plain final : public ObjectBase<Plain, IUnknown> {};
    ComPtr<IUnknown> plain(new Plain);
    EXPECT_EQ(registry_.remote_name(plain.get(), &class_name, &name), E_NOINTERFACE);
    // A class id that names no class: the parse's failure.
    ComPtr<IUnknown> odd(static_cast<IRemoteObject*>(new PublishedObject("X", kControllerClass, "no class")));
    EXPECT_EQ(registry_.remote_name(odd.get(), &class_name, &name), CO_E_CLASSSTRING);
}

TEST_F(RegistryTest, RemoteClassName)
{
    registry_.rebind(kConfig, published("CRipConfig").get());
    std::string class_name;
    EXPECT_EQ(registry_.remote_class_name(kConfig, &class_name), S_OK);
    // The answer comes from the object, not from the name, whose last part is "RipConfig" without
    // the C.
    EXPECT_EQ(class_name, "CRipConfig");
    EXPECT_EQ(registry_.remote_class_name("nothing", &class_name), STG_E_FILENOTFOUND);
    // The registry's own entry names itself.
    EXPECT_EQ(registry_.remote_class_name(entry(), &class_name), S_OK);
    EXPECT_EQ(class_name, "CNamingRegistry");
}

TEST_F(RegistryTest, WithoutItsOwnEntryTheBindingStillHappens)
{
    // Replaces the factory from SetUp before the first binding, which is when the entry would be
    // made. Its failure does not reach the caller of rebind.
    registry_.set_entry_factory([](IUnknown**) { return REGDB_E_CLASSNOTREG; });
    ASSERT_EQ(registry_.rebind(kControllerName, published().get()), S_OK);
    EXPECT_EQ(registry_.list(), (std::vector<std::string>{kControllerName}));
}

TEST(MonikerNames, AsTheyAreSpelled)
{
    std::string name;
    ASSERT_EQ(moniker_name("press-7", kControllerClass, "RipControllerShell", &name), S_OK);
    EXPECT_EQ(name, "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell");
    // With an empty first argument the whole "@press-7!" part disappears, not just its text.
    ASSERT_EQ(moniker_name({}, kControllerClass, "RipControllerShell", &name), S_OK);
    EXPECT_EQ(name, "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!RipControllerShell");
    // Braces and lower case are accepted on input, but the name carries the class id bare and in
    // upper case.
    ASSERT_EQ(moniker_name_from_text({}, "{d4078b0f-2470-11d1-8ad7-00c04fd7c077}", "x", &name), S_OK);
    EXPECT_EQ(name, "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!x");
    EXPECT_EQ(moniker_name_from_text({}, "not a class", "item", &name), CO_E_CLASSSTRING);
    // Even on failure the output is filled: the item alone serves as the name, without a "clsid:"
    // prefix.
    EXPECT_EQ(name, "item");
    // With neither a valid class nor an item, the call still fails but leaves a GUID as the name.
    EXPECT_EQ(moniker_name_from_text({}, "not a class", {}, &name), CO_E_CLASSSTRING);
    EXPECT_TRUE(guid_from_string(name).has_value()) << name;
    EXPECT_EQ(moniker_name_from_text({}, nullptr, "item", &name), E_POINTER);
}

}  // namespace
}  // namespace vq::jobrelay
