// Where incoming calls run: a single-threaded apartment's own thread, or the pool of the
// multithreaded one. Also the process-wide settings of the layer.
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "platform/com/rpc/runtime.h"
#include "platform/com/rpc/typed_proxy.h"

namespace vq::platform::rpc {
namespace detail {
namespace {

// Posted to a single-threaded apartment's target: run what has come in.
constexpr uint32_t kServeIncoming = WM_USER + 0x3C1;

thread_local std::shared_ptr<Waiter> t_waiter;

// How long a pool thread waits for work before it ends (ConnectionLimits::idle_thread_ms).
std::atomic<int64_t> g_idle_thread_ms{ConnectionLimits{}.idle_thread_ms};

class Pool {
public:
    explicit Pool(int limit) : limit_(limit) {}
    void submit(std::function<void()> task)
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        // Each idle thread takes one task: a woken thread still counts as idle until it has
        // taken its own.
        if (tasks_.size() > static_cast<size_t>(idle_) && threads_ < limit_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    void work()
    {
        std::unique_lock hold(lock_);
        for (;;) {
            while (tasks_.empty()) {
                ++idle_;
                bool woken = wake_.wait_for(hold, std::chrono::milliseconds(g_idle_thread_ms.load())) ==
                             std::cv_status::no_timeout;
                --idle_;
                if (!woken && tasks_.empty()) {
                    // A burst is over: the threads it needed end.
                    --threads_;
                    return;
                }
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            hold.unlock();
            task();
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    const int limit_;
    int threads_ = 0;
    int idle_ = 0;
};

// Its threads outlive static destruction, so it is never destroyed.
Pool& pool()
{
    static Pool* p = new Pool(kMaxPoolThreads);
    return *p;
}

// The threads that read connections: one per connection at a time, never queued behind
// long calls.
Pool& readers()
{
    static Pool* p = new Pool(INT32_MAX);
    return *p;
}

void serve_queued(Waiter& w)
{
    std::unique_lock hold(w.lock);
    while (!w.incoming.empty()) {
        auto task = std::move(w.incoming.front());
        w.incoming.pop_front();
        hold.unlock();
        task();
        hold.lock();
    }
}

// Orders IIDs without their text form, which a call would otherwise format each time.
struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct Settings {
    std::mutex lock;
    ConnectionLimits limits;
    std::map<IID, const InterfaceInfo*, IidLess> interfaces;
    std::map<IID, ProxyFaceFactory, IidLess> faces;
    std::optional<uint32_t> security_level;
};

Settings& settings()
{
    static Settings* s = new Settings;  // read by threads that may outlive static destruction
    return *s;
}

}  // namespace

std::shared_ptr<Waiter> this_waiter()
{
    if (!t_waiter)
        t_waiter = std::make_shared<Waiter>();
    return t_waiter;
}

void run_reader(std::function<void()> task)
{
    readers().submit(std::move(task));
}

void run_in(const std::shared_ptr<Waiter>& apartment, std::function<void()> task)
{
    if (!apartment) {
        pool().submit(std::move(task));
        return;
    }
    {
        std::lock_guard guard(apartment->lock);
        if (!apartment->single_threaded) {
            pool().submit(std::move(task));  // the apartment has ended
            return;
        }
        apartment->incoming.push_back(std::move(task));
        apartment->wake.notify_all();
        // The thread serves it from its message loop, or while it waits for a reply.
        if (apartment->target)
            apartment->target->post(kServeIncoming);
    }
}

}  // namespace detail

using namespace detail;

struct SingleThreadedApartment::Impl {
    std::shared_ptr<Waiter> waiter;
};

SingleThreadedApartment::SingleThreadedApartment(MessageLoop& loop) : impl_(new Impl{this_waiter()})
{
    auto target = std::make_unique<MessageTarget>(loop, [w = impl_->waiter.get()](Message& m) -> intptr_t {
        if (m.id == kServeIncoming)
            serve_queued(*w);
        return 0;
    });
    std::lock_guard guard(impl_->waiter->lock);
    impl_->waiter->single_threaded = true;
    impl_->waiter->target = std::move(target);
}

SingleThreadedApartment::~SingleThreadedApartment()
{
    std::unique_ptr<MessageTarget> target;
    std::deque<std::function<void()>> left;
    {
        std::lock_guard guard(impl_->waiter->lock);
        impl_->waiter->single_threaded = false;
        target = std::move(impl_->waiter->target);
        left.swap(impl_->waiter->incoming);
    }
    target.reset();
    for (auto& task : left)
        pool().submit(std::move(task));
    delete impl_;
}

void register_remote_interface(const InterfaceInfo& info)
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    s.interfaces[info.iid] = &info;
}

const InterfaceInfo* find_remote_interface(const IID& iid)
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    auto it = s.interfaces.find(iid);
    return it == s.interfaces.end() ? nullptr : it->second;
}

void register_proxy_face(const InterfaceInfo& info, ProxyFaceFactory factory)
{
    register_remote_interface(info);
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    s.faces[info.iid] = factory;
}

ProxyFaceFactory find_proxy_face(const IID& iid)
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    auto it = s.faces.find(iid);
    return it == s.faces.end() ? nullptr : it->second;
}

void set_connection_limits(const ConnectionLimits& limits)
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    s.limits = limits;
    g_idle_thread_ms = limits.idle_thread_ms;
}

ConnectionLimits connection_limits()
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    return s.limits;
}

HRESULT co_initialize_security(uint32_t authentication_level, uint32_t)
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    if (s.security_level)
        return RPC_E_TOO_LATE;
    // Locally every level admits processes of our own user only.
    s.security_level = authentication_level;
    return S_OK;
}

std::optional<uint32_t> security_level()
{
    Settings& s = settings();
    std::lock_guard guard(s.lock);
    return s.security_level;
}

}  // namespace vq::platform::rpc
