// CRipInterpreterShell and CRipMarkerShell: the shell's log, interpreter side and output
// device as named state properties. Each is a listener of the main frame (interpreter
// listeners, output listeners) and turns the frame's calls into property changes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "shell/remote/remote_services.h"
#include "shell/remote/rip_published_object.h"

namespace vq::shell {

class CRipControllerShell;

// The log both objects keep: the newest lines, and the text after the last newline until
// a later block passes it on. Guarded by the notifier lock: the frame writes it on its
// threads, GetProperties reads it on COM's.
class CRipShellLog {
public:
    static constexpr size_t kMaxLines = 500;
    static constexpr size_t kMaxLogText = 30000;
    static constexpr size_t kMaxPending = 10240;

    // Passes complete lines on (NewLog, fired) and keeps them.
    void OnLogMessage(CObjectStateTable& state, const char* text, int64_t length);
    // Brings "Log" up to date without sending it.
    void RefreshLog(CObjectStateTable& state);

private:
    void AppendLogLines(const std::string& block);

    std::deque<std::string> m_lines;
    bool m_bLogChanged = false;
    std::string m_pending;
};

// The listener face of an object: the frame's calls, passed to the owner.
template <class Owner>
class CShellEventListener final : public CRipOutputListener {
public:
    explicit CShellEventListener(Owner& owner) : m_owner(owner) {}
    void OnJobParameter(const char* category, const PSValue* value) override
    {
        m_owner.OnJobParameter(category, value);
    }
    void OnOutput(const char* text, uint32_t length) override { m_owner.OnLogMessage(text, length); }
    void OnInterrupt(const char* text, uint32_t length) override { m_owner.OnLogMessage(text, length); }
    void OnJobStarting(const char* jobName) override { m_owner.OnJobStarting(jobName); }
    void OnEndOfData() override { m_owner.OnEndOfData(); }
    void OnAbort() override { m_owner.OnAbort(); }
    void OnLogMessage(const char* text, uint32_t length) override { m_owner.OnLogMessage(text, length); }
    void OnOutputProgress(uint32_t done, uint32_t total, uint32_t elapsed) override
    {
        m_owner.OnOutputProgress(done, total, elapsed);
    }
    void OnOutputPageStart(const char* name, const char* number, const char* color) override
    {
        m_owner.OnOutputPageStart(name, number, color);
    }
    void OnOutputDone() override { m_owner.OnOutputDone(); }
    void OnOutputMode(int mode) override { m_owner.OnOutputMode(mode); }
    void OnQueueState(const QueueStateEvent& state) override { m_owner.OnQueueState(state); }

private:
    Owner& m_owner;
};

class CRipInterpreterShell final : public CRipPublishedObject<CRipInterpreterShell, IRipInterpreterShell> {
public:
    static constexpr const char* kClassName = "CRipInterpreterShell";
    static constexpr const CLSID& kClassId = CLSID_CRipInterpreterShell;

    explicit CRipInterpreterShell(CRipControllerShell* owner);
    ~CRipInterpreterShell() override;

    HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues) override;
    HRESULT SetDisableInput(VARIANT_BOOL) override { return platform::E_NOTIMPL; }
    HRESULT SetDisableOutput(VARIANT_BOOL) override { return platform::E_NOTIMPL; }
    HRESULT AbortInput() override { return platform::E_NOTIMPL; }
    HRESULT AbortOutput() override { return platform::E_NOTIMPL; }

    // The listener operations.
    void OnJobParameter(const char* category, const PSValue* value);
    void OnJobStarting(const char* jobName);
    void OnEndOfData();
    void OnAbort();
    void OnLogMessage(const char* text, int64_t length);
    void OnOutputProgress(uint32_t, uint32_t, uint32_t) {}
    void OnOutputPageStart(const char*, const char*, const char*) {}
    void OnOutputDone() {}
    void OnOutputMode(int) {}
    void OnQueueState(const QueueStateEvent&) {}

    CRipOutputListener& Listener() { return m_listener; }

private:
    CShellEventListener<CRipInterpreterShell> m_listener{*this};
    CRipShellLog m_log;
};

class CRipMarkerShell final : public CRipPublishedObject<CRipMarkerShell, IRipMarkerShell> {
public:
    static constexpr const char* kClassName = "CRipMarkerShell";
    static constexpr const CLSID& kClassId = CLSID_CRipMarkerShell;

    explicit CRipMarkerShell(CRipControllerShell* owner);
    ~CRipMarkerShell() override;

    HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues) override;
    HRESULT SetDisableInput(VARIANT_BOOL) override { return platform::E_NOTIMPL; }
    // Clicks the output monitor's Disable Output control (request 340).
    HRESULT SetDisableOutput(VARIANT_BOOL bDisable) override;
    HRESULT AbortInput() override { return platform::E_NOTIMPL; }
    HRESULT AbortOutput() override { return platform::E_NOTIMPL; }
    HRESULT SetDeleteMode(int32_t) override { return platform::E_NOTIMPL; }

    // The listener operations.
    void OnJobParameter(const char*, const PSValue*) {}
    void OnJobStarting(const char*) {}
    void OnEndOfData() {}
    void OnAbort() {}
    void OnLogMessage(const char* text, int64_t length);
    void OnOutputProgress(uint32_t done, uint32_t total, uint32_t elapsed);
    // The page's number arrives as text.
    void OnOutputPageStart(const char* name, const char* number, const char* color);
    void OnOutputDone();
    void OnOutputMode(int mode);
    void OnQueueState(const QueueStateEvent& state);

    CRipOutputListener& Listener() { return m_listener; }

private:
    CRipControllerShell* m_pOwner;
    CShellEventListener<CRipMarkerShell> m_listener{*this};
    CRipShellLog m_log;
};

}  // namespace vq::shell
