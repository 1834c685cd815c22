// CRipControllerShell: the root of the published objects. It holds the interpreter and
// marker objects and the two queue objects, hands them out as lists, and is its own class
// factory.
#pragma once

#include <string>
#include <vector>

#include "platform/com/classes.h"
#include "shell/base/variant_array.h"
#include "shell/remote/rip_published_object.h"

namespace vq::shell {

class CRipQueue;

// The output monitor's queues the two queue objects stand for.
inline constexpr int32_t kMonitorActiveQueue = 0;
inline constexpr int32_t kMonitorHeldQueue = 3;

class CRipControllerShell final
    : public CRipPublishedObject<CRipControllerShell, IRipControllerShell, platform::IClassFactory> {
public:
    static constexpr const char* kClassName = "CRipControllerShell";
    static constexpr const CLSID& kClassId = CLSID_CRipControllerShell;

    CRipControllerShell();
    ~CRipControllerShell() override;

    HRESULT GetInterpreterShells(VARIANT* pShells) override;
    HRESULT GetMarkerShells(VARIANT* pShells) override;
    HRESULT GetQueues(VARIANT* pQueues) override;

    HRESULT CreateInstance(platform::IUnknown* outer, const IID& iid, void** object) override
    {
        return SingletonCreateInstance(static_cast<IRipControllerShell*>(this), outer, iid, object);
    }
    HRESULT LockServer(int32_t) override { return platform::S_OK; }

    // The queue object at position 0 ("Active") or 1 ("Held"); null for any other.
    CRipQueue* GetQueue(int position) const;

    const CVariantArray& InterpreterList() const { return m_interpreters; }
    const CVariantArray& MarkerList() const { return m_markers; }
    const CVariantArray& QueueList() const { return m_queues; }

    // The publication's: the class-object cookie and the names bound so far.
    uint32_t m_nCookie = static_cast<uint32_t>(-1);
    std::vector<std::string> m_boundNames;

private:
    static HRESULT ListOut(const CVariantArray& list, VARIANT* out);

    CVariantArray m_interpreters;
    CVariantArray m_markers;
    CVariantArray m_queues;
    CRipQueue* m_pQueues[2] = {};
};

}  // namespace vq::shell
