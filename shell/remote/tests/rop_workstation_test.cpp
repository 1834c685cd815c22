/*
 * Checks the workstation COM object in process: its interfaces, its hold on the module lock count,
 * how it passes jobs, cancels and pings to an attached output monitor, and the registry rows for
 * its class. The fixture pairs an object with a scripted FakeMonitor: a test sets what the monitor
 * returns or throws, attaches it, calls the object and compares the HRESULT that comes out. The
 * exiting flag is static and so outlives a test, which is why the teardown clears it. The
 * registration test needs no object and writes to a registry store in a temporary folder.
 */
#include "shell/remote/rop_workstation.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/guid.h"
#include "platform/com/registration.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/remote/tests/rop_test_support.h"

namespace vq::shell {
namespace {

using namespace std::chrono_literals;
using platform::HRESULT;

class FakeMonitor : public RopOutputMonitor {
public:
    HRESULT OnServerPing() override
    {
        // Counted before the throw, so a ping that fails still shows in the count.
        ++pings;
        if (ping_throws)
            throw std::runtime_error("lost");
        return ping_result;
    }
    HRESULT AddToCopyQueue(platform::IUnknown*) override
    {
        ++jobs;
        // Tested before intake_throws, so the COM error wins if both flags are set.
        if (intake_throws_com)
            platform::com_issue_error(platform::E_FAIL);
        if (intake_throws)
            throw std::runtime_error("broken");
        return intake_result;
    }
    bool CancelRemoteJob(const std::string& id) override
    {
        cancelled_id = id;
        // Only "J1" is a known job; another id gives false, which CancelJob has to report without
        // failing.
        return id == "J1";
    }

    // Atomic because ProcessWaitsForAMonitor runs Process on a second thread.
    std::atomic<int> pings{0};
    std::atomic<int> jobs{0};
    HRESULT ping_result = platform::S_OK;
    bool ping_throws = false;
    HRESULT intake_result = platform::S_OK;
    bool intake_throws_com = false;
    bool intake_throws = false;
    std::string cancelled_id;
};

class Workstation : public ::testing::Test {
protected:
    // ProcessWaitsForAMonitor sets the static flag; left set, it would end the waits of later
    // tests early.
    void TearDown() override { CoROPWorkstation::SetExiting(false); }

    // Any object serves as the token the monitor is handed.
    platform::ComPtr<platform::IDispatch> token = test::MakeMap({});
    // The first time is how long Process waits for a monitor. Members are destroyed in reverse
    // order, the monitor before the object, so a test that attaches the monitor detaches it before
    // it ends.
    CoROPWorkstation object{300ms, 50ms};
    FakeMonitor monitor;
};

TEST_F(Workstation, OneObjectWithItsInterfaces)
{
    EXPECT_EQ(CoROPWorkstation::GetInstance(), &object);
    int32_t version = 0;
    EXPECT_EQ(object.GetVersion(&version), platform::S_OK);
    EXPECT_EQ(version, 210);
    EXPECT_EQ(object.GetVersion(nullptr), platform::E_POINTER);

    // The flag tells whether the object must answer the interface. The last three must be refused,
    // with the out pointer left null.
    const std::pair<platform::IID, bool> faces[] = {
        {platform::IID_IUnknown, true},   {IActivityWorkstation::iid, true}, {IROPWorkstationControl::iid, true},
        {IActivityToken::iid, false},     {platform::IID_IDispatch, false},  {IROPAppObject::iid, false},
    };
    for (const auto& [iid, answered] : faces) {
        void* face = nullptr;
        EXPECT_EQ(object.QueryInterface(iid, &face) == platform::S_OK, answered);
        EXPECT_EQ(face != nullptr, answered);
        // A successful QueryInterface adds a reference, which has to be given back to keep the
        // lock count level for other tests.
        if (face)
            static_cast<platform::IUnknown*>(face)->Release();
    }
}

TEST_F(Workstation, ExtraModuleLockUntilShutdown)
{
    // The count belongs to the whole process, so the test compares differences from this value.
    // The first AddRef adds two, the client's lock and the server's extra one; the second adds
    // one. Two releases bring it from before + 3 to before + 1, and Shutdown takes off the last.
    const uint32_t before = platform::module_lock_count();
    object.AddRef();
    EXPECT_TRUE(object.HoldsExtraLock());
    EXPECT_EQ(platform::module_lock_count(), before + 2);
    object.AddRef();
    EXPECT_EQ(platform::module_lock_count(), before + 3);
    object.Release();
    EXPECT_EQ(object.Release(), 0u);  // not deleted: the fixture still owns it
    EXPECT_EQ(platform::module_lock_count(), before + 1);  // the server's lock stays

    EXPECT_EQ(object.Shutdown(), platform::S_OK);
    EXPECT_EQ(object.Shutdown(), platform::S_OK);  // the lock is given up once
    EXPECT_FALSE(object.HoldsExtraLock());
    EXPECT_EQ(platform::module_lock_count(), before);

    object.AddRef();  // a new client takes it again
    EXPECT_TRUE(object.HoldsExtraLock());
    object.Release();
    // The lock taken again needs its own Shutdown, or the count would stay one too high.
    object.Shutdown();
    EXPECT_EQ(platform::module_lock_count(), before);
}

TEST_F(Workstation, ProcessWaitsForAMonitor)
{
    // With no monitor attached either, the bad argument decides the result, not the S_FALSE of a
    // missing monitor.
    EXPECT_EQ(object.Process(nullptr), platform::E_INVALIDARG);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(object.Process(token.get()), platform::S_FALSE);
    // Only a lower bound is checked, as a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // A monitor that comes during the wait takes the job.
    CoROPWorkstation patient{30s, 500ms};
    // The object would wait 30 s but the result is due within 20 s, so a pass means the monitor
    // ended the wait, not the timeout. It makes no difference whether Process starts before or
    // after the attach.
    auto result = std::async(std::launch::async, [&] { return patient.Process(token.get()); });
    patient.AttachMonitor(&monitor);
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), platform::S_OK);
    EXPECT_EQ(monitor.jobs, 1);
    EXPECT_EQ(monitor.pings, 1);
    // Detached so that the next Process has no monitor to find and must wait again.
    patient.DetachMonitor(&monitor);

    // The application's exit ends the wait.
    auto waiting = std::async(std::launch::async, [&] { return patient.Process(token.get()); });
    // Again 20 s is less than the 30 s wait, so only the flag can end it in time. The result is
    // the same S_FALSE as for a timeout.
    CoROPWorkstation::SetExiting(true);
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), platform::S_FALSE);
}

TEST_F(Workstation, ProcessResults)
{
    // What the monitor does and what Process must make of it: success codes all become S_OK,
    // S_FALSE among them, and a returned failure passes unchanged. A thrown COM error gives its
    // own code, and another exception gives RPC_E_SERVERFAULT, so none leaves the object.
    struct Case {
        HRESULT intake;
        bool throws_com;
        bool throws;
        HRESULT result;
    };
    const Case cases[] = {
        {platform::S_OK, false, false, platform::S_OK},
        {platform::S_FALSE, false, false, platform::S_OK},
        {platform::E_INVALIDARG, false, false, platform::E_INVALIDARG},
        {platform::S_OK, true, false, platform::E_FAIL},
        {platform::S_OK, false, true, platform::RPC_E_SERVERFAULT},
    };
    object.AttachMonitor(&monitor);
    for (const Case& c : cases) {
        // All three are set for each row, so that no row inherits a throw: the last row would
        // otherwise still raise the COM error of the row before it.
        monitor.intake_result = c.intake;
        monitor.intake_throws_com = c.throws_com;
        monitor.intake_throws = c.throws;
        EXPECT_EQ(object.Process(token.get()), c.result) << std::hex << c.intake;
    }
    object.DetachMonitor(&monitor);
}

TEST_F(Workstation, CancelAndPing)
{
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the check below proves that CancelJob writes
    // the result even when no monitor is attached.
    platform::VARIANT_BOOL cancelled = 7;
    platform::BSTR id = platform::bstr_from_ansi("J1");
    EXPECT_EQ(object.CancelJob(id, nullptr), platform::E_POINTER);
    EXPECT_EQ(object.CancelJob(id, &cancelled), platform::S_FALSE);
    EXPECT_EQ(cancelled, platform::VARIANT_FALSE);
    EXPECT_EQ(object.Ping(), platform::S_FALSE);

    object.AttachMonitor(&monitor);
    EXPECT_EQ(object.CancelJob(id, &cancelled), platform::S_OK);
    EXPECT_EQ(cancelled, platform::VARIANT_TRUE);
    EXPECT_EQ(monitor.cancelled_id, "J1");
    platform::BSTR other = platform::bstr_from_ansi("J2");
    // An unknown job is not an error: the call succeeds and the answer is in the out value.
    // S_FALSE is what a missing monitor gives.
    EXPECT_EQ(object.CancelJob(other, &cancelled), platform::S_OK);
    EXPECT_EQ(cancelled, platform::VARIANT_FALSE);
    platform::SysFreeString(other);
    platform::SysFreeString(id);

    EXPECT_EQ(object.Ping(), platform::S_OK);
    monitor.ping_result = platform::S_FALSE;  // output disabled
    EXPECT_EQ(object.Ping(), platform::S_FALSE);
    // The throw comes before ping_result is read. Ping turns it into S_FALSE, where Process
    // answers the same kind of exception with RPC_E_SERVERFAULT.
    monitor.ping_throws = true;
    EXPECT_EQ(object.Ping(), platform::S_FALSE);
    object.DetachMonitor(&monitor);
}

// The rows the shell registers for the object (its class script and the AppID script), as
// they stand apart from the object's own tables.
const std::vector<platform::RegistrationRow> kExpectedClassRows = {
    {"qzx.ROPWorkstation.1", "", "qzx ROPWorkstation Class", platform::REG_SZ, true},
    {"qzx.ROPWorkstation.1\\CLSID", "", "{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}", platform::REG_SZ, true},
    {"qzx.ROPWorkstation", "", "qzx ROPWorkstation Class", platform::REG_SZ, true},
    {"qzx.ROPWorkstation\\CurVer", "", "qzx.ROPWorkstation.1", platform::REG_SZ, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}", "", "qzx ROPWorkstation Class", platform::REG_SZ, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}", "AppID", "{A3F77340-3863-11d2-AD58-00A024C8B4B4}",
     platform::REG_SZ, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}\\ProgID", "", "qzx.ROPWorkstation.1", platform::REG_SZ, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}\\VersionIndependentProgID", "", "qzx.ROPWorkstation",
     platform::REG_SZ, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}\\Programmable", "", "", platform::REG_NONE, true},
    {"CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}\\LocalServer32", "", "%MODULE%", platform::REG_SZ, true},
};
// Both executable names lead to the AppID that the class's own AppID value names.
const std::vector<platform::RegistrationRow> kExpectedAppIdRows = {
    {"AppID\\{A3F77340-3863-11d2-AD58-00A024C8B4B4}", "", "qzx Rastrel", platform::REG_SZ, true},
    {"AppID\\{A3F77340-3863-11d2-AD58-00A024C8B4B4}", "RunAs", "Interactive User", platform::REG_SZ, true},
    {"AppID\\QJ.EXE", "AppID", "{A3F77340-3863-11d2-AD58-00A024C8B4B4}", platform::REG_SZ, true},
    {"AppID\\shell.EXE", "AppID", "{A3F77340-3863-11d2-AD58-00A024C8B4B4}", platform::REG_SZ, true},
};

// Makes one string of each row, so that a mismatch prints the whole row in readable form. Order
// counts in the comparison, and the last field shows the row's remove flag.
std::vector<std::string> RowTexts(const std::vector<platform::RegistrationRow>& rows)
{
    std::vector<std::string> texts;
    for (const auto& row : rows)
        texts.push_back(row.key + " | " + row.value_name + " | " + row.data + " | " + std::to_string(row.type) +
                        (row.remove ? " | removed" : " | kept"));
    return texts;
}

TEST(WorkstationRegistration, RowsNameTheObjectsClass)
{
    EXPECT_EQ(RowTexts(ROPWorkstationRegistration().rows()), RowTexts(kExpectedClassRows));
    EXPECT_EQ(RowTexts(ShellAppIdRegistration().rows()), RowTexts(kExpectedAppIdRows));

    platform::test::TempDir dir;
    ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
    // Closed once the variable is set, so that the next use opens the store in the temporary
    // folder and not one already open.
    platform::registry_close_store();
    const platform::RegistrationScript classes = ROPWorkstationRegistration(), appids = ShellAppIdRegistration();
    EXPECT_EQ(classes.register_rows("/opt/vq/shell"), platform::S_OK);
    EXPECT_EQ(appids.register_rows("/opt/vq/shell"), platform::S_OK);
    // The class id the rows give is the object's.
    EXPECT_EQ(platform::guid_from_string(classes.rows()[1].data), CLSID_CoROPWorkstation);
    // Row 4 has the key "CLSID\{...}"; dropping the six characters of "CLSID\" leaves the braced
    // id. Reordering the rows would break both index checks.
    EXPECT_EQ(platform::guid_from_string(classes.rows()[4].key.substr(6)), CLSID_CoROPWorkstation);
    EXPECT_EQ(classes.unregister_rows(), platform::S_OK);
    EXPECT_EQ(appids.unregister_rows(), platform::S_OK);
    // Closed before the temporary folder goes at the end of the test.
    platform::registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

}  // namespace
}  // namespace vq::shell
