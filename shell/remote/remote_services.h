// What the shell's application and main frame use of remote control and job input: the
// remote-event notifier, the published controller and configuration objects, the two
// class objects of the shell's object map with their client counts; the configuration-server
// client with its change listener and ping (config_server_client.h, config_change_listener.h,
// config_server_ping.h). The input channel is CERipChannel (erip_channel.h).
//
// The services are reached through one process-wide RemoteServices: the two classes serve
// ERipInputObj and CoROPWorkstation; the notifier and the publication are those of
// object_state.h and rip_publication.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/classes.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/message_target.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/remote/config_change_listener.h"
#include "shell/remote/config_server_client.h"
#include "shell/remote/config_server_ping.h"
#include "shell/interp/interp_host.h"

namespace vq::shell {

// The job-input class of the object map: ERipInputObj.
inline constexpr platform::CLSID SHELL_CLSID_ERIP_INPUT_OBJ = {
    0x0ADAC4B0, 0x3863, 0x11d2, {0xAD, 0x58, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
// The workstation class of the object map: CoROPWorkstation.
inline constexpr platform::CLSID SHELL_CLSID_ROP_WORKSTATION = {
    0xDFBFCA7A, 0x6AEA, 0x11D3, {0xAA, 0xBF, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};
// The application identity both classes run under.
inline constexpr platform::GUID SHELL_APPID = {
    0xA3F77340, 0x3863, 0x11d2, {0xAD, 0x58, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
// The component category the workstation class implements, and its description.
inline constexpr platform::GUID SHELL_CATID_ROP_WORKSTATION = {
    0x43D56C8E, 0x9118, 0x11D2, {0xAA, 0x92, 0x00, 0xA0, 0xC9, 0x96, 0x01, 0x40}};
inline constexpr const char* SHELL_CATEGORY_DESCRIPTION = "qzx";

// A queue's contents as the output monitor reports them to the output listeners: the
// monitor's queue number, its pages (id and name) and a status.
struct QueueStateEvent {
    int32_t queue = 0;
    int32_t reserved = 0;
    int32_t count = 0;
    const QueuePageEntry* items = nullptr;
    int32_t itemCount = 0;
    int32_t statusCode = 0;
    const char* statusText = "";
};

// A listener of the main frame (the RIP marker and interpreter objects): the host's
// listener operations, then the output operations. The frame never deletes one.
class CRipOutputListener : public CPSIExtHandler {
public:
    virtual void OnOutputProgress(uint32_t done, uint32_t total, uint32_t value);
    virtual void OnOutputPageStart(const char* name, const char* value, const char* colorOrDevice);
    virtual void OnOutputDone();
    virtual void OnShellStop();
    // 0 direct, 1 buffered with output enabled, 2 buffered with output disabled.
    virtual void OnOutputMode(int mode);
    virtual void OnOutputReserved();
    virtual void OnQueueState(const QueueStateEvent& state);
};

// What the published objects need of the shell's main frame: its window, to which page
// and output requests are sent, its listener lists, and whether COM started the shell.
class RipMainFrame {
public:
    virtual ~RipMainFrame();
    virtual platform::MessageTarget* GetRequestWindow() = 0;
    virtual int AddOutputListener(CRipOutputListener* listener) = 0;
    virtual int RemoveOutputListener(CRipOutputListener* listener) = 0;
    virtual int AddInterpreterListener(CRipOutputListener* listener) = 0;
    virtual int RemoveInterpreterListener(CRipOutputListener* listener) = 0;
    virtual bool IsEmbedded() = 0;
};
// The frame sets itself while it lives; null when there is none.
void SetRipMainFrame(RipMainFrame* frame);
RipMainFrame* GetRipMainFrame();
// Sends a WM_SHELL_REQUEST to the frame's window and waits: the handler's result, -1 when
// nobody handled it or there is no window to send to.
intptr_t SendRipRequest(uint32_t code, void* record);

// One class object of the object map: the factory it registers, and the clients its
// objects have now (every client reference holds a module lock).
class ShellClassObject {
public:
    virtual ~ShellClassObject();
    virtual const platform::CLSID& GetClassId() const = 0;
    // The class factory, with a reference for the caller; null when it cannot be made.
    virtual platform::IClassFactory* GetFactory() = 0;
    virtual long GetClientCount() const = 0;
};

class RemoteServices {
public:
    virtual ~RemoteServices();

    // Starts the notifier thread unless it runs.
    virtual void StartNotifierThread(int priority) = 0;
    // Stops it (waits up to 5000 ms); nothing when it does not run.
    virtual void StopNotifierThread() = 0;
    virtual bool IsNotifierRunning() const = 0;

    // Publish and withdraw the controller objects and the remote configuration object.
    virtual platform::HRESULT RegisterRipControllerShell() = 0;
    virtual platform::HRESULT RegisterRipConfig() = 0;
    virtual void RevokeRipConfig() = 0;
    virtual void RevokeRipControllerShell() = 0;
    // While it is published the Setups and Inputs commands may be enabled.
    virtual bool IsRipConfigPublished() const = 0;
    virtual bool IsRipControllerPublished() const = 0;

    // The object map's classes: ERipInputObj, then CoROPWorkstation.
    virtual ShellClassObject& JobInputClass() = 0;
    virtual ShellClassObject& WorkstationClass() = 0;
};

// The services in use (the shell's own unless another was set).
RemoteServices& GetRemoteServices();
// Null restores the shell's own. The caller keeps ownership.
void SetRemoteServices(RemoteServices* services);

// The operations by their own names, on GetRemoteServices().
void StartNotifierThread(int priority);
void StopNotifierThread();
platform::HRESULT RegisterRipControllerShell();
platform::HRESULT RegisterRipConfig();
void RevokeRipConfig();
void RevokeRipControllerShell();

// The shell's services. Every client reference of an object holds a module lock; the
// workstation holds one more of its own from its first reference until its Shutdown, so
// the module's zero hook runs only after both.
class ShellRemoteServices : public RemoteServices {
public:
    ShellRemoteServices();
    ~ShellRemoteServices() override;

    void StartNotifierThread(int priority) override;
    void StopNotifierThread() override;
    bool IsNotifierRunning() const override;
    platform::HRESULT RegisterRipControllerShell() override;
    platform::HRESULT RegisterRipConfig() override;
    void RevokeRipConfig() override;
    void RevokeRipControllerShell() override;
    bool IsRipConfigPublished() const override;
    bool IsRipControllerPublished() const override;
    ShellClassObject& JobInputClass() override { return *jobInput_; }
    ShellClassObject& WorkstationClass() override { return *workstation_; }

private:
    std::unique_ptr<ShellClassObject> jobInput_;
    std::unique_ptr<ShellClassObject> workstation_;
};

}  // namespace vq::shell
