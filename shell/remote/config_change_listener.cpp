/*
 * Links one sink object to the configuration server and posts its notices to subscribed windows.
 * Connect creates the sink and advises it; a notice then runs from the sink into the listener,
 * which matches it against the subscriptions. When the server drops its reference, the sink tells
 * the listener, which forgets the connection and its subscriptions. Calls from the sink take
 * linkLock_ first and the listener's lock_ second, so the listener must not cut a sink while it
 * holds lock_.
 */
#include "shell/remote/config_change_listener.h"

#include <new>

#include "platform/com/bstr.h"
#include "platform/debug_output.h"
#include "shell/base/shell_messages.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;

namespace {

constexpr const char* kSource = "ConfigChangeListener";

void Report(HRESULT hr, int line) { platform::debug_output(platform::com_error_line(hr, kSource, line)); }

// Absent or empty: every class (all zero).
bool ParseFilter(const std::string& text, platform::GUID* filter)
{
    *filter = platform::GUID{};
    if (text.empty())
        return true;
    std::optional<platform::GUID> id = platform::guid_from_string(text);
    if (!id)
        return false;
    *filter = *id;
    return true;
}

}  // namespace

HRESULT CDeviceConfigSink::QueryInterface(const platform::IID& iid, void** object)
{
    if (!object)
        return platform::E_POINTER;
    if (iid == platform::IID_IUnknown || iid == IDeviceConfigChange::iid) {
        *object = static_cast<IDeviceConfigChange*>(this);
        AddRef();
        return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
}

uint32_t CDeviceConfigSink::AddRef() { return static_cast<uint32_t>(++references_); }

uint32_t CDeviceConfigSink::Release()
{
    const long count = --references_;
    if (count == 0) {
        delete this;
        return 0;
    }
    // One reference left is taken to be the listener's own. A failed Advise can also bring the
    // count here before the sink is stored; OnServerReleased then ignores it.
    if (count == 1)
        NotifyReleased();
    return static_cast<uint32_t>(count);
}

void CDeviceConfigSink::NotifyReleased()
{
    // The listener's own release of the sink, made below, comes back here.
    if (notifying_.exchange(true))
        return;
    // Traced for a current sink: the count goes from 1 to 2 here, the listener's release brings it
    // back to 1 and re-enters this method, which returns at once, and the last decrement below
    // reaches 0 and deletes. If the listener keeps its reference, the count just returns to 1.
    ++references_;  // the sink outlives the call
    {
        // This scope must end before the possible delete below, because the mutex is a member of
        // the sink.
        std::lock_guard guard(linkLock_);
        if (listener_)
            listener_->OnServerReleased(this);
    }
    notifying_ = false;
    if (--references_ == 0)
        delete this;
}

HRESULT CDeviceConfigSink::OnDeviceConfigChange(int32_t mask, platform::BSTR clsid)
{
    // Held through the call into the listener, so that Cut cannot return, and the listener cannot
    // finish its destruction, while a notice is still being handled.
    std::lock_guard guard(linkLock_);
    if (!listener_)
        return platform::S_OK;
    const std::string text = clsid ? platform::wide_to_ansi(platform::bstr_view(clsid)) : std::string();
    return listener_->OnDeviceConfigChange(static_cast<uint32_t>(mask), text);
}

void CDeviceConfigSink::Cut()
{
    // The mutex is not recursive: a call from inside a listener callback of the same sink would
    // deadlock.
    std::lock_guard guard(linkLock_);
    listener_ = nullptr;
}

void CConfigChangeListener::DropSink(ComPtr<CDeviceConfigSink>& sink)
{
    // Cutting comes first because the reset may lower the count to 1 and trigger NotifyReleased,
    // which must then find no listener. The sink lives on until the server releases it too.
    if (sink)
        sink->Cut();
    sink.reset();
}

HRESULT CConfigChangeListener::Connect()
{
    ConfigClientRef client(CConfigServerClient::GetInstance());
    if (!client)
        return platform::E_FAIL;
    ComPtr<DIAdvisory> advisory;
    ComPtr<CDeviceConfigSink> sink;
    HRESULT hr = platform::S_OK;
    try {
        advisory = client->CreateAdvisory();
    } catch (const platform::ComError& error) {
        hr = error.Error();
    }
    if (platform::succeeded(hr)) {
        auto* made = new (std::nothrow) CDeviceConfigSink(this);
        if (!made) {
            hr = platform::E_OUTOFMEMORY;
            Report(hr, __LINE__);
        } else {
            // A new sink starts with a count of 0; this query takes its first reference.
            hr = made->QueryInterface(platform::IID_IUnknown, sink.put_void());
            if (platform::failed(hr))
                Report(hr, __LINE__);
        }
    }
    int32_t cookie = 0;
    if (platform::succeeded(hr) && !advisory)
        hr = platform::E_POINTER;
    if (platform::succeeded(hr)) {
        // Called without lock_, since a notice arriving meanwhile needs that lock to reach the
        // subscriptions.
        hr = advisory->Advise(static_cast<IDeviceConfigChange*>(sink.get()), &cookie);
        if (platform::failed(hr))
            Report(hr, __LINE__);
    }
    ComPtr<CDeviceConfigSink> earlierSink;
    ComPtr<DIAdvisory> earlierAdvisory;
    {
        // The earlier connection is given up even when the new one failed. Its pointers are only
        // moved out here and let go after the lock ends, because Cut waits for callbacks that may
        // themselves be waiting for lock_.
        std::lock_guard guard(lock_);
        earlierSink = std::move(sink_);
        earlierAdvisory = std::move(advisory_);
        if (platform::succeeded(hr)) {
            sink_ = sink;
            advisory_ = advisory;
            cookie_ = cookie;
        } else {
            cookie_ = 0;
        }
    }
    DropSink(earlierSink);
    if (platform::failed(hr))
        DropSink(sink);
    // Other success codes are folded into S_OK.
    return platform::succeeded(hr) ? platform::S_OK : hr;
}

bool CConfigChangeListener::IsConnected()
{
    std::lock_guard guard(lock_);
    return cookie_ != 0;
}

int CConfigChangeListener::Subscribe(platform::MessageTarget* target, uint32_t mask, const std::string& clsid)
{
    if (!target)
        return 0;
    platform::GUID filter;
    if (!ParseFilter(clsid, &filter))
        return 0;
    std::lock_guard guard(lock_);
    for (Subscription& s : subscriptions_) {
        if (s.target != target)
            continue;
        if (s.filter == platform::GUID{})
            return 1;  // it hears every class already
        if (filter == platform::GUID{} || filter == s.filter) {
            // The new mask replaces the stored one and is not merged: 0x1 followed by 0x4 for the
            // same class leaves 0x4.
            s.mask = mask;
            s.filter = filter;
            return 1;
        }
    }
    subscriptions_.push_back({target, mask, filter});
    return 1;
}

int CConfigChangeListener::Unsubscribe(platform::MessageTarget* target, uint32_t mask, const std::string& clsid)
{
    platform::GUID filter;
    if (!ParseFilter(clsid, &filter))
        return 0;
    const bool any = filter == platform::GUID{};
    std::lock_guard guard(lock_);
    // The mask must be equal, not just overlap: an entry made with 0x3 stays when 0x1 is
    // unsubscribed. The answer is 1 even when nothing matched.
    std::erase_if(subscriptions_, [&](const Subscription& s) {
        return s.target == target && s.mask == mask && (any || s.filter == filter);
    });
    return 1;
}

size_t CConfigChangeListener::GetSubscriptionCount()
{
    std::lock_guard guard(lock_);
    return subscriptions_.size();
}

int CConfigChangeListener::OnDeviceConfigChange(uint32_t mask, const std::string& clsid)
{
    platform::debug_printf("OnDeviceConfigChange(0x%08x, %s)\n", mask, clsid.c_str());
    std::optional<platform::GUID> id = platform::guid_from_string(clsid);
    // A notice whose class id does not parse reaches nobody, not even windows without a filter.
    if (!id)
        return 0;
    std::lock_guard guard(lock_);
    for (const Subscription& s : subscriptions_) {
        // The window gets only the bits it asked for: a mask of 0x6 and an event of 0x3 post 0x2.
        const uint32_t bits = s.mask & mask;
        if (bits == 0 || !s.target)
            continue;
        if (s.filter != platform::GUID{} && s.filter != *id)
            continue;
        s.target->post(WM_CONFIG_CHANGED, bits, 0);
        platform::debug_printf("OnDeviceConfigChange(0x%08x, %s) posted\n", mask, clsid.c_str());
    }
    return 0;
}

int CConfigChangeListener::OnServerReleased(CDeviceConfigSink* sink)
{
    ComPtr<CDeviceConfigSink> released;
    ComPtr<DIAdvisory> advisory;
    {
        std::lock_guard guard(lock_);
        // A sink of an earlier connection speaks for nothing now.
        if (sink != sink_.get())
            return 0;
        released = std::move(sink_);
        advisory = std::move(advisory_);
        // A zero cookie makes IsConnected answer false and the destructor skip Unadvise. Windows
        // have to subscribe again after a new Connect.
        cookie_ = 0;
        subscriptions_.clear();
    }
    // Its link is held by the caller: no Cut here.
    released.reset();
    return 0;
}

CConfigChangeListener::~CConfigChangeListener()
{
    ComPtr<DIAdvisory> advisory;
    int32_t cookie = 0;
    {
        // Only copies are taken, and the lock is dropped before Unadvise: the server may release
        // the sink during that call, and OnServerReleased needs lock_. The second locked block
        // then finds the fields already cleared, which DropSink accepts.
        std::lock_guard guard(lock_);
        advisory = advisory_;
        cookie = cookie_;
    }
    if (cookie != 0) {
        if (!advisory) {
            ConfigClientRef client(CConfigServerClient::GetInstance());
            if (client) {
                // An exception leaving a destructor would end the process, so a failure here just
                // skips Unadvise.
                try {
                    advisory = client->CreateAdvisory();
                } catch (const platform::ComError&) {
                }
            }
        }
        if (advisory)
            advisory->Unadvise(cookie);
    }
    ComPtr<CDeviceConfigSink> sink;
    {
        std::lock_guard guard(lock_);
        cookie_ = 0;
        sink = std::move(sink_);
        advisory_.reset();
        subscriptions_.clear();
    }
    DropSink(sink);
}

}  // namespace vq::shell
