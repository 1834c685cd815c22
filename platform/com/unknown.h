// The base of every COM object here: IUnknown, the smart pointer that holds one, and an
// object base with an interface table and an atomic reference count.
//
// Each interface names its identity and its base: `static constexpr IID iid` and
// `using Base = ...` (IUnknown has no base). iid_of<I> reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vq::platform {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    static constexpr IID iid = IID_IUnknown;

    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Objects end through Release, never through delete on an interface.
    ~IUnknown() = default;
};

// Defined with the automation types in dispatch.h.
class IDispatch;

template <class I>
inline constexpr const IID& iid_of = I::iid;

// Whether `iid` names I or one of its bases; IUnknown counts only when `with_unknown`.
template <class I>
constexpr bool interface_matches(const IID& iid, bool with_unknown = true)
{
    if constexpr (std::is_same_v<I, IUnknown>)
        return with_unknown && iid == IID_IUnknown;
    else
        return iid == I::iid || interface_matches<typename I::Base>(iid, with_unknown);
}

// Holds one reference on an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr attach(T* p)
    {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // For an out-parameter: lets go of what is held and hands the slot.
    T** put()
    {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

    // QueryInterface for U.
    template <class U>
    HRESULT query(ComPtr<U>* out) const
    {
        if (!out)
            return E_POINTER;
        if (!p_) {
            out->reset();
            return E_POINTER;
        }
        return p_->QueryInterface(iid_of<U>, out->put_void());
    }

private:
    T* p_ = nullptr;
};

// A new object held by a ComPtr (its first reference).
template <class T, class... Args>
ComPtr<T> make_com(Args&&... args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// The base of an object that implements `Ifaces` (the first is its main face, which
// answers IUnknown). The count starts at 0; the last Release deletes the object.
// A derived class widens the table by declaring its own find_interface (tear-offs, a
// second IID for a face) and calling this one for the rest; it may override AddRef and
// Release to count something else too (module locks).
template <class Self, class First, class... Rest>
class ObjectBase : public First, public Rest... {
public:
    ObjectBase() = default;
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;
    virtual ~ObjectBase() = default;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        IUnknown* found = static_cast<Self*>(this)->find_interface(iid);
        *object = found;
        if (!found)
            return E_NOINTERFACE;
        found->AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete static_cast<Self*>(this);
        return left;
    }

    // The face answering `iid`, without a reference; null when none does.
    IUnknown* find_interface(const IID& iid)
    {
        if (iid == IID_IUnknown)
            return static_cast<First*>(this);
        IUnknown* found = nullptr;
        (void)(match<First>(iid, found) || ... || match<Rest>(iid, found));
        return found;
    }

    uint32_t ref_count() const { return refs_.load(); }

private:
    template <class I>
    bool match(const IID& iid, IUnknown*& found)
    {
        if (!interface_matches<I>(iid, false))
            return false;
        found = static_cast<I*>(this);
        return true;
    }

    std::atomic<uint32_t> refs_{0};
};

// A face of an owner object kept apart from it, so that the owner can tell the references
// taken through this face from all others: it counts on itself and on the owner, answers
// I with itself and passes every other query (IUnknown included) to the owner. It lives
// inside the owner and ends with it.
template <class I>
class TearOff : public I {
public:
    explicit TearOff(IUnknown* owner) : owner_(owner) {}
    TearOff(const TearOff&) = delete;
    TearOff& operator=(const TearOff&) = delete;
    virtual ~TearOff() = default;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (!interface_matches<I>(iid, false))
            return owner_->QueryInterface(iid, object);
        *object = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override
    {
        uint32_t n = refs_.fetch_add(1) + 1;
        owner_->AddRef();
        return n;
    }
    uint32_t Release() override
    {
        uint32_t n = refs_.fetch_sub(1) - 1;
        owner_->Release();  // may end the owner and this face with it
        return n;
    }

    uint32_t ref_count() const { return refs_.load(); }
    IUnknown* owner() const { return owner_; }

private:
    IUnknown* owner_;
    std::atomic<uint32_t> refs_{0};
};

}  // namespace vq::platform
