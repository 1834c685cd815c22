/*
 * Keeps four optional texts and an open flag, and passes opening and closing on to a handler.
 * Callers write the texts through PutText and read them through GetText, while SetState attaches
 * the handler to the channel or detaches it. Texts and state have separate locks, so reading a
 * text does not wait for a handler call in progress. The object lives by its reference count, to
 * which opening adds one.
 */
#include "shell/remote/input_stream.h"

using namespace vq::platform;

namespace vq::shell {

CInputStream::CInputStream(IInputStreamHandler* handler, IInputStreamChannel* channel)
    : m_pHandler(handler), m_pChannel(channel)
{
    if (m_pHandler)
        m_pHandler->AddRef();
    if (m_pChannel)
        m_pChannel->AddRef();
}

CInputStream::~CInputStream()
{
    // Detach has to come before the Release below, which may drop the last reference to the
    // handler.
    if (m_bOpen && m_pHandler)
        m_pHandler->Detach(0);
    m_bOpen = false;
    if (m_pHandler)
        m_pHandler->Release();
    if (m_pChannel)
        m_pChannel->Release();
}

HRESULT CInputStream::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IUnknown is answered with the IInputStream2 pointer each time, which keeps COM identity
    // comparisons valid for an object with two interface bases.
    if (iid == IInputStream2::iid || iid == IID_IUnknown || iid == IInputStream::iid)
        *object = static_cast<IInputStream2*>(this);
    else if (iid == IPersistStorage::iid)
        *object = static_cast<IPersistStorage*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

uint32_t CInputStream::AddRef() { return m_nRefs.fetch_add(1) + 1; }

uint32_t CInputStream::Release()
{
    // fetch_sub gives the count before the subtraction. Reading m_nRefs again instead could see
    // another thread's change or a deleted object.
    uint32_t left = m_nRefs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CInputStream::GetTypeInfoCount(uint32_t*) { return E_NOTIMPL; }
HRESULT CInputStream::GetTypeInfo(uint32_t, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CInputStream::GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CInputStream::Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*)
{
    return E_NOTIMPL;
}

// The caller owns the new BSTR. An unset text gives S_OK with a null pointer, an empty one an
// allocated empty string.
HRESULT CInputStream::GetText(const Text& field, BSTR* out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_textLock);
    if (!field) {
        *out = nullptr;
        return S_OK;
    }
    BSTR copy = SysAllocStringLen(field->data(), static_cast<uint32_t>(field->size()));
    if (!copy)
        return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

// Null unsets the field. Writing the value it already has returns before m_bChanged is set, so it
// does not make the stream dirty.
HRESULT CInputStream::PutText(Text& field, BSTR value)
{
    // Up to the first zero character, as a C string.
    Text wanted;
    if (value)
        wanted.emplace(std::u16string_view(value));
    std::lock_guard lock(m_textLock);
    if (field == wanted)
        return S_OK;
    field = std::move(wanted);
    m_bChanged = true;
    return S_OK;
}

HRESULT CInputStream::IsEnabled(int16_t* enabled)
{
    if (!enabled)
        return E_POINTER;
    std::lock_guard lock(m_stateLock);
    *enabled = m_bOpen ? 1 : 0;
    return S_OK;
}

// Only 1 opens; other values close, and -1 passes 1 to Detach where the rest pass 0. Asking for
// the state already held returns S_OK without calling the handler.
HRESULT CInputStream::SetState(int32_t state)
{
    const bool open = state == 1;
    HRESULT hr;
    {
        std::lock_guard lock(m_stateLock);
        if (open == m_bOpen)
            return S_OK;
        if (!m_pHandler || !m_pChannel)
            return E_NOINTERFACE;
        m_bChanged = true;
        // Set before the handler is called, so that IsEnabled asked from inside Attach already
        // answers 1.
        m_bOpen = open;
        if (open) {
            AddRef();  // kept while open
            return m_pHandler->Attach(IInputStreamChannel::iid, m_pChannel, this);
        }
        hr = m_pHandler->Detach(state == -1 ? 1 : 0);
    }
    // Outside the block because this may delete the object, and m_stateLock must be unlocked
    // before it is destroyed.
    Release();  // the reference taken at opening; may end the stream
    return hr;
}

HRESULT CInputStream::GetHandler(IInputStreamHandler** handler)
{
    if (!handler)
        return E_POINTER;
    *handler = nullptr;
    if (!m_pHandler)
        return E_NOINTERFACE;
    return m_pHandler->QueryInterface(IInputStreamHandler::iid, reinterpret_cast<void**>(handler));
}

HRESULT CInputStream::GetClassID(CLSID*) { return E_NOTIMPL; }
// S_FALSE is a success code too, so callers must compare with S_OK.
HRESULT CInputStream::IsDirty() { return m_bChanged ? S_OK : S_FALSE; }
HRESULT CInputStream::InitNew(IUnknown*) { return E_NOTIMPL; }
HRESULT CInputStream::Load(IUnknown*) { return E_NOTIMPL; }
HRESULT CInputStream::Save(IUnknown*, int32_t) { return E_NOTIMPL; }
HRESULT CInputStream::SaveCompleted(IUnknown*) { return E_NOTIMPL; }
HRESULT CInputStream::HandsOffStorage() { return E_NOTIMPL; }

}  // namespace vq::shell
