// Publication in the object broker with the broker's naming service in this process: the
// names bound, in order, once; the class objects; the withdrawal in reverse; a shell
// started by COM binding nothing.
#include "shell/remote/rip_publication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobrelay/ns_access.h"
#include "jobrelay/registry.h"
#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/system_info.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_config.h"
#include "shell/remote/rip_controller.h"
#include "shell/remote/tests/recording_frame.h"

namespace vq::shell {
namespace {

namespace p = vq::platform;

// Serves CNsAccess over a registry of the test's own.
class NsAccessFactory final : public p::ObjectBase<NsAccessFactory, p::IClassFactory> {
public:
    // Keeps a reference and not a copy, so the registry has to live longer than the factory. In
    // the fixture it is declared first and therefore destroyed later.
    explicit NsAccessFactory(jobrelay::Registry& registry) : registry_(registry) {}
    HRESULT CreateInstance(p::IUnknown*, const IID& iid, void** object) override
    {
        // Counted before the object is made, so failed requests count as well. Each call makes a
        // new access object, but all of them share one registry, which is how names bound through
        // one are seen by the test. The temporary pointer lets go at once, leaving only the
        // reference the caller received.
        ++created;
        return p::make_com<jobrelay::CNsAccess>(registry_)->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t) override { return p::S_OK; }
    int created = 0;

private:
    jobrelay::Registry& registry_;
};

class Publication : public testing::Test {
protected:
    // The factory is registered under the broker's class id before anything is published, so that
    // a request to COM for the naming service ends at the test's registry.
    void SetUp() override
    {
        factory = p::make_com<NsAccessFactory>(registry);
        ASSERT_EQ(p::co_register_class_object(jobrelay::CLSID_CNsAccess, static_cast<p::IClassFactory*>(factory.get()),
                                              p::CLSCTX_LOCAL_SERVER, p::REGCLS_MULTIPLEUSE, &cookie),
                  p::S_OK);
    }
    // Publication is state of the whole process and would leak into the next test, so it is
    // withdrawn here even when a test has stopped early. Tests that have already revoked come
    // through here again, so a second revoke must do no harm. The broker's class object goes last,
    // after the names.
    void TearDown() override
    {
        publication::RevokeRipConfig();
        publication::RevokeRipControllerShell();
        p::co_revoke_class_object(cookie);
    }

    // The names bound, without the registry's own.
    std::vector<std::string> Bound() const
    {
        std::vector<std::string> names;
        // The registry lists itself as well; leaving that entry out lets the tests compare exact
        // lists and counts.
        for (const std::string& name : registry.list())
            if (name.find("NamingRegistry") == std::string::npos)
                names.push_back(name);
        return names;
    }

    static bool ClassRunning(const CLSID& clsid)
    {
        p::ComPtr<p::IClassFactory> running;
        // Looks only for a class object already registered and starts no server, so a failure
        // means that the class is not being served.
        return p::succeeded(
            p::get_running_class_object(clsid, p::CLSCTX_LOCAL_SERVER, p::IClassFactory::iid, running.put_void()));
    }

    test::RecordingFrame frame;
    jobrelay::Registry registry;
    p::ComPtr<NsAccessFactory> factory;
    uint32_t cookie = 0;
};

TEST_F(Publication, SixNamesInOrderOnceAndNoneAfterTheRevoke)
{
    const std::string computer = p::computer_name();
    ASSERT_LE(computer.size(), p::MAX_COMPUTERNAME_LENGTH);
    ASSERT_TRUE(publication::RegisterRipControllerShell(nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(publication::RegisterRipConfig(nullptr, nullptr, nullptr, nullptr));
    // The controller comes first, followed by the objects it holds, and the configuration last
    // because it was registered second. The numbers at the end count the objects of a class from 0
    // and are not queue identifiers.
    const std::vector<std::string> wanted = {
        "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@" + computer + "!RipControllerShell",
        "clsid:D4078B14-2470-11D1-8AD7-00C04FD7C077:!@" + computer + "!RipInterpreterShell!0",
        "clsid:D4078B19-2470-11D1-8AD7-00C04FD7C077:!@" + computer + "!RipMarkerShell!0",
        "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@" + computer + "!RipQueue!0",
        "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@" + computer + "!RipQueue!1",
        "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@" + computer + "!RipConfig"};
    EXPECT_EQ(Bound(), wanted);

    // A second registration creates and binds nothing.
    CRipConfig* config = publication::PublishedRipConfig();
    // The same object, the same count of broker requests and the same names together show that the
    // repeated call returned true without doing any work.
    const int created = factory->created;
    ASSERT_TRUE(publication::RegisterRipConfig(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(publication::PublishedRipConfig(), config);
    EXPECT_EQ(factory->created, created);
    EXPECT_EQ(Bound(), wanted);

    // Each singleton answers its class for every client.
    EXPECT_TRUE(ClassRunning(CLSID_CRipControllerShell));
    EXPECT_TRUE(ClassRunning(CLSID_RipCfgIface));
    p::ComPtr<IRipConfig> made;
    ASSERT_EQ(p::co_create_instance(CLSID_RipCfgIface, nullptr, p::CLSCTX_LOCAL_SERVER, IRipConfig::iid,
                                    made.put_void()),
              p::S_OK);
    // Creating an instance through COM gives the published object itself, so every client shares
    // its state.
    EXPECT_EQ(static_cast<IRipConfig*>(made.get()), static_cast<IRipConfig*>(config));

    publication::RevokeRipConfig();
    EXPECT_EQ(Bound().size(), 5u);
    publication::RevokeRipControllerShell();
    EXPECT_TRUE(Bound().empty());
    EXPECT_FALSE(publication::IsRipConfigRegistered() || publication::IsRipControllerRegistered());
    EXPECT_FALSE(ClassRunning(CLSID_CRipControllerShell));
    EXPECT_FALSE(ClassRunning(CLSID_RipCfgIface));

    // A registration after the revoke publishes a new object again.
    ASSERT_TRUE(publication::RegisterRipControllerShell(nullptr, nullptr, nullptr, nullptr));
    // Five names: the controller, one interpreter, one marker and two queues.
    EXPECT_EQ(Bound().size(), 5u);
}

TEST_F(Publication, AHostNamingThisComputerInAnyCaseIsLocal)
{
    std::string host = p::computer_name();
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(publication::RegisterRipConfig(host.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(Bound().size(), 1u);
}

TEST_F(Publication, StartedByComOrWithoutABrokerTheClassesStillServe)
{
    struct Case {
        const char* what;
        bool embedded;
        bool broker;
    };
    // The order matters: the second case revokes the broker's class object and nothing registers
    // it again, so a case that needs the broker cannot follow it.
    for (const Case& c : {Case{"started by COM", true, true}, Case{"no broker", false, false}}) {
        SCOPED_TRACE(c.what);
        frame.embedded = c.embedded;
        if (!c.broker)
            p::co_revoke_class_object(cookie);
        ASSERT_TRUE(publication::RegisterRipControllerShell(nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(publication::RegisterRipConfig(nullptr, nullptr, nullptr, nullptr));
        // Registration returned true although no name was bound. Publishing the names is optional;
        // serving the classes is not.
        EXPECT_TRUE(Bound().empty());
        EXPECT_TRUE(publication::IsRipConfigRegistered() && publication::IsRipControllerRegistered());
        EXPECT_TRUE(ClassRunning(CLSID_CRipControllerShell));
        EXPECT_TRUE(ClassRunning(CLSID_RipCfgIface));
        // Without this the next pass would find both objects still registered, and its own
        // registration would do nothing.
        publication::RevokeRipConfig();
        publication::RevokeRipControllerShell();
    }
}

TEST_F(Publication, TheConfigurationObjectWithoutAChannel)
{
    ASSERT_TRUE(publication::RegisterRipConfig(nullptr, nullptr, nullptr, nullptr));
    CRipConfig& config = *publication::PublishedRipConfig();
    int32_t session = 0;
    // A client cannot tell from the result code that there is no channel: the call succeeds, and
    // only the session number -1 says that none was started.
    EXPECT_EQ(config.StartSession(nullptr, &session), p::S_OK);
    EXPECT_EQ(session, -1);
    EXPECT_EQ(config.StartSessionEx(nullptr, &session), p::S_OK);
    EXPECT_EQ(session, -1);
    EXPECT_EQ(config.StartSession(nullptr, nullptr), p::E_POINTER);
    // Starts at a value that is neither true nor false, so that the 0 read below must have been
    // written by the call. The status further down starts at 7 for the same reason.
    VARIANT_BOOL started = 5;
    for (int32_t id : {-3, 0, 1}) {
        EXPECT_EQ(config.IsSessionStarted(id, &started), p::S_OK);
        EXPECT_EQ(started, 0);
    }
    for (int dataType : {0x4001, 0}) {
        BSTR response = nullptr;
        EXPECT_EQ(config.DoConfig(dataType, 1, nullptr, 100, &response), p::S_OK);
        EXPECT_EQ(p::wide_to_ansi(p::bstr_view(response)), "RIP Config Input not available");
        p::SysFreeString(response);
    }
    EXPECT_EQ(config.DoConfig(1, nullptr, 100, nullptr), p::E_POINTER);
    int32_t status = 7;
    // S_FALSE counts as success in COM, so a client that tests only for failure does not see that
    // this differs from S_OK.
    EXPECT_EQ(config.AbortCurrentJob(&status), p::S_FALSE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(config.EndSession(1), p::S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(config.GetClassID(&name), p::S_OK);
    // This is not the class id under which the object is bound in the broker and registered with
    // COM; clients that compare the two must expect them to differ.
    EXPECT_EQ(p::wide_to_ansi(p::bstr_view(name)), "{4FE037F7-153F-11D3-8018-00C04F72C7D6}");
    p::SysFreeString(name);
    p::ComPtr<p::IClassFactory> factoryFace;
    EXPECT_EQ(config.QueryInterface(p::IClassFactory::iid, factoryFace.put_void()), p::S_OK);
    p::ComPtr<IRipConfig2> second;
    EXPECT_EQ(config.QueryInterface(IRipConfig2::iid, second.put_void()), p::S_OK);
    // Unlike the controller, the configuration object has no property interface.
    p::ComPtr<p::IUnknown> none;
    EXPECT_EQ(config.QueryInterface(IObjectState::iid, none.put_void()), p::E_NOINTERFACE);
}

}  // namespace
}  // namespace vq::shell
