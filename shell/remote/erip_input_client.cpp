/*
 * Packs each call of a job-input client into an array of VARIANTs and sends it by slot number
 * through the proxy. Inputs fill the front of the array, outputs come back in the elements behind
 * them, and the array frees what it holds when the method returns. A caller opens a session,
 * writes data or text under the id it got, marks the end of the data, reads the response and
 * closes the session.
 */
#include "shell/remote/erip_input_client.h"

#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/remote_slots.h"

using namespace vq::platform;

namespace vq::shell {
namespace {

// Clearing the four values on the way out frees the strings, byte arrays and references they hold,
// on early returns too. A copy would free them a second time, so copying is deleted.
struct Args {
    VARIANT v[4];
    Args()
    {
        for (auto& a : v)
            VariantInit(&a);
    }
    ~Args()
    {
        for (auto& a : v)
            VariantClear(&a);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    void Int(int i, int32_t value)
    {
        v[i].vt = VT_I4;
        v[i].lVal = value;
    }
};

}  // namespace

HRESULT CERipInputClient::Call(uint16_t slot, VARIANT* args, uint32_t count)
{
    return rpc::call_slot(m_pObject.get(), IERipInput::iid, slot, args, count);
}

HRESULT CERipInputClient::OpenSession(int32_t* id)
{
    Args a;
    a.Int(0, 0);
    HRESULT hr = Call(3, a.v, 2);
    if (hr >= 0 && id)
        *id = a.v[1].lVal;
    return hr;
}

HRESULT CERipInputClient::CloseSession(int32_t id)
{
    Args a;
    a.Int(0, id);
    return Call(7, a.v, 1);
}

HRESULT CERipInputClient::WriteData(int32_t id, const void* data, uint32_t length)
{
    Args a;
    a.Int(0, id);
    a.Int(1, static_cast<int32_t>(length));
    a.v[2] = ByteVector(static_cast<const uint8_t*>(data), length);
    // An array that could not be made shows as another type; the call is then not sent.
    if (a.v[2].vt != VT_BYTES)
        return E_OUTOFMEMORY;
    return Call(10, a.v, 3);
}

HRESULT CERipInputClient::WriteText(int32_t id, const std::string& path)
{
    Args a;
    a.Int(0, id);
    a.v[1].vt = VT_BSTR;
    a.v[1].bstrVal = bstr_from_ansi(path);
    return Call(11, a.v, 2);
}

HRESULT CERipInputClient::EndOfData(int32_t id)
{
    Args a;
    a.Int(0, id);
    return Call(12, a.v, 1);
}

HRESULT CERipInputClient::ReadResponse(int32_t id, uint32_t capacity, std::string& out, bool* end)
{
    Args a;
    a.Int(0, id);
    a.Int(1, static_cast<int32_t>(capacity));
    HRESULT hr = Call(13, a.v, 4);
    if (hr < 0)
        return hr;
    const std::vector<uint8_t> bytes = BytesOf(a.v[2]);
    out.append(bytes.begin(), bytes.end());
    if (end)
        *end = a.v[3].lVal != 0;
    // The stub answers a read that found nothing as S_FALSE so that the end flag comes back.
    return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT CERipInputClient::Advise(IUnknown* sink, uint32_t* cookie)
{
    Args a;
    a.v[0].vt = VT_UNKNOWN;
    a.v[0].punkVal = sink;
    // VariantClear releases the sink when the array goes, so the array needs a reference of its
    // own.
    if (sink)
        sink->AddRef();
    HRESULT hr = Call(14, a.v, 2);
    if (hr >= 0 && cookie)
        *cookie = static_cast<uint32_t>(a.v[1].lVal);
    return hr;
}

HRESULT CERipInputClient::Unadvise(uint32_t cookie)
{
    Args a;
    a.Int(0, static_cast<int32_t>(cookie));
    return Call(15, a.v, 1);
}

}  // namespace vq::shell
