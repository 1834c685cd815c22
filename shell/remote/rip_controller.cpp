#include "shell/remote/rip_controller.h"

#include "shell/remote/rip_queue.h"
#include "shell/remote/rip_shell_objects.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// Appends the object's IDispatch; the list then holds its one lasting reference.
template <class T>
T* Append(CVariantArray& list, T* object)
{
    p::ComPtr<T> held(object);
    p::ComPtr<p::IDispatch> dispatch;
    if (p::succeeded(held.query(&dispatch)))
        list.AddDispatch(dispatch.get());
    return object;
}

}  // namespace

CRipControllerShell::CRipControllerShell()
{
    Append(m_interpreters, new CRipInterpreterShell(this));
    Append(m_markers, new CRipMarkerShell(this));
    // Each answers the number of the monitor's queue it stands for: a client moves pages
    // into a queue by the id its object reports.
    m_pQueues[0] = Append(m_queues, new CRipQueue(kMonitorActiveQueue, "Active"));
    m_pQueues[1] = Append(m_queues, new CRipQueue(kMonitorHeldQueue, "Held"));
}

CRipControllerShell::~CRipControllerShell()
{
    m_interpreters.RemoveAll();
    m_markers.RemoveAll();
    m_queues.RemoveAll();
}

HRESULT CRipControllerShell::ListOut(const CVariantArray& list, VARIANT* out)
{
    if (!out)
        return p::E_POINTER;
    p::VariantInit(out);
    list.ToVariant(out);
    return p::S_OK;
}

HRESULT CRipControllerShell::GetInterpreterShells(VARIANT* pShells) { return ListOut(m_interpreters, pShells); }
HRESULT CRipControllerShell::GetMarkerShells(VARIANT* pShells) { return ListOut(m_markers, pShells); }
HRESULT CRipControllerShell::GetQueues(VARIANT* pQueues) { return ListOut(m_queues, pQueues); }

CRipQueue* CRipControllerShell::GetQueue(int position) const
{
    return position == 0 || position == 1 ? m_pQueues[position] : nullptr;
}

}  // namespace vq::shell
