// CRipStatusThread: how every part of the shell reports the interpreter's progress to the
// "VAV3 Status" window, from any thread. Each reporting operation stores what the window
// needs (under a lock) and posts or sends one WM_RIPSTATUS_* message; the window reads the
// stored values when the message arrives, so it always shows the latest. Without a
// window (stand-alone mode, or before Start) reporting does nothing.
//
// The window lives on the GUI thread like every window of the shell, so the status work
// runs there: Start and Stop are called on the GUI thread (the main frame's), which makes
// and destroys the window through the factory it is given.
//
// It is also a listener of the interpreter host: an aborted job resets the window (sent),
// the end of a job's data ends the job in it (posted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/message_target.h"
#include "shell/base/guarded_target.h"
#include "shell/interp/interp_host.h"

class QAction;

namespace vq::shell {

// Why the interpreter is being stopped, while it has not yet stopped.
enum class RipStopping { kNone, kResetting, kClosing };

// What the reporting operations store for the window.
struct RipStatusTexts {
    std::string inputJobName;
    std::string setupName;
    std::string inputTypeText;
    std::string outputPageName;
    std::string outputDeviceName;
    bool inputActive = false;  // the setup name of the input was not empty
    bool inputSizeGiven = false;  // the total size of the input is known
    bool jobInterpreted = true;  // cleared for a job read from a TIFF file
    RipStopping stopping = RipStopping::kNone;
};

// The stored values, shared by the reporting threads and the window.
class CRipStatusShared {
public:
    RipStatusTexts Get() const;
    void SetJobInterpreted(bool interpreted);

private:
    friend class CRipStatusThread;
    mutable std::mutex lock_;
    RipStatusTexts texts_;
};

// What the status thread needs of its window.
class CRipStatusWindowFace {
public:
    virtual ~CRipStatusWindowFace();
    // The window's target; its handler is wrapped by GuardedTarget::Answering.
    virtual platform::MessageTarget& GetTarget() = 0;
};

class CRipStatusThread : public CPSIExtHandler {
public:
    // Makes the window on the GUI thread; null when it cannot be made.
    using WindowFactory = std::function<std::unique_ptr<CRipStatusWindowFace>(CRipStatusShared& shared)>;

    // GUI thread. The one instance: made with its window on the first call, returned by
    // later ones. `priority` is the status role's; the window's work runs at the GUI
    // thread's.
    static CRipStatusThread* Start(int priority, const WindowFactory& create);
    // GUI thread. Destroys the window and the instance.
    static void Stop();
    static CRipStatusThread* GetInstance();

    // Reporting, from any thread.
    static void SetInterpreterActive();
    static void SetBufferedDevice(bool present);
    // The Output line says so while output is disabled.
    static void SetOutputDisabled(bool disabled);
    // The Interpreting line names the stop under way instead of "Idle".
    static void SetStopping(RipStopping stopping);
    static void SetTrapping(bool on);
    static void SetInputJobName(const std::string& name);
    static void InputBegin(const std::string& jobName, const std::string& setupName, bool sizeKnown);
    static void InputProgress(uint32_t bytes, uint32_t total);
    static void InputPercent(uint32_t percent);
    static void InputEnd();
    static void SetJobTrapping(bool interpreted);
    static void RenderBegin(const std::string& pageName, const std::string& separationName);
    static void RenderProgress(uint32_t done, uint32_t total);
    static void RenderEnd();
    static void OutputBegin(const std::string& pageName, const std::string& deviceName);
    static void OutputProgress(uint32_t done, uint32_t total);
    static void OutputEnd();
    static void ToggleWindow();
    // The "Show &Status" command gets a check mark while the window is shown.
    static void UpdateShowStatusCmd(QAction* command);

    // The listener face.
    void OnAbort() override;
    void OnEndOfData() override;

    // Whether the window exists.
    bool HasWindow() const;

private:
    struct State;
    CRipStatusThread();
    ~CRipStatusThread() override;
    static std::shared_ptr<State> Current();

    std::shared_ptr<State> m_state;
    std::unique_ptr<CRipStatusWindowFace> m_pWindow;
    CPSIHost* m_pHost = nullptr;
};

}  // namespace vq::shell
