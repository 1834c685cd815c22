// What the shell uses of remote control, as its services and the two classes answer it:
// the class objects count their clients and hold the module while they have any; the notifier and the
// published objects keep their state.
#include "shell/remote/remote_services.h"

#include <gtest/gtest.h>

#include "platform/com/com_module.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell {
namespace {

namespace p = vq::platform;

TEST(RemoteServices, ClassObjectsCountClientsAndHoldTheModule)
{
    ShellRemoteServices services;
    int zeroes = 0;
    p::set_module_zero_hook([&] { ++zeroes; });
    const uint32_t locksBefore = p::module_lock_count();
    struct Case {
        ShellClassObject* object;
        uint32_t ownLock;  // the workstation's own lock, from its first client on
    };
    const Case cases[] = {{&services.JobInputClass(), 0}, {&services.WorkstationClass(), 1}};
    for (const Case& c : cases) {
        p::IClassFactory* factory = c.object->GetFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(p::module_lock_count(), locksBefore);  // the factory alone holds nothing
        p::IUnknown* first = nullptr;
        p::IUnknown* second = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, reinterpret_cast<void**>(&first)), p::S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, reinterpret_cast<void**>(&second)), p::S_OK);
        factory->Release();
        first->AddRef();
        EXPECT_EQ(c.object->GetClientCount(), 3);
        EXPECT_EQ(p::module_lock_count(), locksBefore + 3 + c.ownLock);
        first->Release();
        first->Release();
        second->Release();
        EXPECT_EQ(c.object->GetClientCount(), 0);
        EXPECT_EQ(p::module_lock_count(), locksBefore + c.ownLock);
    }
    EXPECT_EQ(zeroes, locksBefore == 0 ? 1 : 0);

    // The workstation's own lock goes with its Shutdown, once.
    p::IClassFactory* factory = services.WorkstationClass().GetFactory();
    IActivityWorkstation* workstation = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IActivityWorkstation::iid, reinterpret_cast<void**>(&workstation)),
              p::S_OK);
    factory->Release();
    EXPECT_EQ(workstation, CoROPWorkstation::GetInstance());  // the process's one object
    EXPECT_EQ(workstation->Shutdown(), p::S_OK);
    EXPECT_EQ(workstation->Shutdown(), p::S_OK);
    EXPECT_EQ(p::module_lock_count(), locksBefore + 1);
    workstation->Release();
    EXPECT_EQ(p::module_lock_count(), locksBefore);
    EXPECT_EQ(zeroes, locksBefore == 0 ? 2 : 0);
    p::set_module_zero_hook({});

    EXPECT_EQ(services.JobInputClass().GetClassId(), SHELL_CLSID_ERIP_INPUT_OBJ);
    EXPECT_EQ(services.WorkstationClass().GetClassId(), SHELL_CLSID_ROP_WORKSTATION);
}

TEST(RemoteServices, TheOperationsReachTheServicesSet)
{
    ShellRemoteServices services;
    SetRemoteServices(&services);
    StartNotifierThread(0);
    EXPECT_EQ(RegisterRipControllerShell(), p::S_OK);
    EXPECT_EQ(RegisterRipConfig(), p::S_OK);
    EXPECT_TRUE(services.IsNotifierRunning());
    EXPECT_TRUE(services.IsRipConfigPublished());
    EXPECT_TRUE(services.IsRipControllerPublished());
    RevokeRipConfig();
    RevokeRipControllerShell();
    StopNotifierThread();
    EXPECT_FALSE(services.IsNotifierRunning() || services.IsRipConfigPublished() || services.IsRipControllerPublished());
    SetRemoteServices(nullptr);
    EXPECT_NE(&GetRemoteServices(), &services);
}

}  // namespace
}  // namespace vq::shell
