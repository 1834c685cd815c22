/*
 * Blocks threads on events, semaphores and finished threads, all of whose state sits under one
 * mutex. A wait tests its objects under that mutex and, if they are not ready, lists one
 * stack-held block with each of them and sleeps on the block's condition variable. Whatever
 * signals an object does so under the same mutex and notifies the listed blocks; a woken thread
 * tests everything again before it takes anything. Thread priorities, a millisecond clock and a
 * termination flag stand apart from this.
 */
#include "platform/sync.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vq::platform {

// One per waiting thread: the objects it waits on wake it through this.
struct WaitBlock {
    std::condition_variable cv;
};

std::mutex& WaitableObject::state_lock()
{
    // Built on first use, so objects constructed during static initialisation can lock it too. It
    // is not recursive: code that runs with it held must keep to the _locked methods, since set(),
    // release() or count() would deadlock.
    static std::mutex lock;
    return lock;
}

WaitableObject::~WaitableObject()
{
    // Destroying an object that a thread still waits on is a caller bug, as it is
    // with a closed Win32 handle.
    assert(waiters_.empty());
}

size_t WaitableObject::waiter_count() const
{
    std::lock_guard guard(state_lock());
    return waiters_.size();
}

void WaitableObject::wake_waiters_locked()
{
    for (WaitBlock* w : waiters_)
        w->cv.notify_one();
}

Event::Event(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), signaled_(initially_set) {}

void Event::set()
{
    std::lock_guard guard(state_lock());
    signaled_.store(true, std::memory_order_release);
    // Every waiter is notified, even for an auto-reset event; the first to get the mutex resets it
    // in acquire_locked, and the others find it clear and sleep on.
    wake_waiters_locked();
}

void Event::reset()
{
    std::lock_guard guard(state_lock());
    signaled_.store(false, std::memory_order_release);
}

bool Event::is_set() const
{
    return signaled_.load(std::memory_order_acquire);
}

void Event::acquire_locked()
{
    if (!manual_reset_)
        signaled_.store(false, std::memory_order_release);
}

Semaphore::Semaphore(int32_t initial_count, int32_t maximum_count) : count_(initial_count), maximum_(maximum_count)
{
    assert(maximum_count > 0 && initial_count >= 0 && initial_count <= maximum_count);
}

bool Semaphore::release(int32_t count, int32_t* previous_count)
{
    std::lock_guard guard(state_lock());
    // Subtracting keeps the test from overflowing: with a maximum of 2147483647 and a count of 5,
    // releasing 2147483647 is refused, where adding first would leave the int32_t range. A refusal
    // leaves *previous_count unwritten.
    if (count <= 0 || count > maximum_ - count_)
        return false;
    if (previous_count)
        *previous_count = count_;
    count_ += count;
    wake_waiters_locked();
    return true;
}

int32_t Semaphore::count() const
{
    std::lock_guard guard(state_lock());
    return count_;
}

uint32_t wait_for_multiple_objects(std::span<WaitableObject* const> objects, bool wait_all, uint32_t timeout_ms)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS)
        return WAIT_FAILED;

    auto ready = [&]() -> uint32_t {
        if (wait_all) {
            // Nothing is acquired until every object has passed, so a failed attempt takes no
            // semaphore count and resets no event.
            for (WaitableObject* o : objects)
                if (!o->signaled_locked())
                    return WAIT_TIMEOUT;
            for (WaitableObject* o : objects)
                o->acquire_locked();
            return WAIT_OBJECT_0;
        }
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->signaled_locked()) {
                objects[i]->acquire_locked();
                return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
            }
        }
        return WAIT_TIMEOUT;
    };

    std::unique_lock guard(WaitableObject::state_lock());
    uint32_t result = ready();
    if (result != WAIT_TIMEOUT || timeout_ms == 0)
        return result;

    WaitBlock block;
    // The mutex has been held since the test above, so no signal can fall between that test and
    // this registration.
    for (WaitableObject* o : objects)
        o->waiters_.push_back(&block);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (timeout_ms == INFINITE) {
            block.cv.wait(guard);
        } else if (block.cv.wait_until(guard, deadline) == std::cv_status::timeout) {
            // One last test after the deadline, so an object signalled just as time ran out still
            // counts.
            result = ready();
            break;
        }
        result = ready();
        if (result != WAIT_TIMEOUT)
            break;
    }

    // The block lives on this stack, so it must leave every list before the return, still under
    // the mutex.
    for (WaitableObject* o : objects)
        std::erase(o->waiters_, &block);
    return result;
}

uint32_t wait_for_multiple_objects(std::initializer_list<WaitableObject*> objects, bool wait_all, uint32_t timeout_ms)
{
    return wait_for_multiple_objects(std::span<WaitableObject* const>(objects.begin(), objects.size()), wait_all,
                                     timeout_ms);
}

uint32_t wait_for_single_object(WaitableObject& object, uint32_t timeout_ms)
{
    WaitableObject* one[] = {&object};
    return wait_for_multiple_objects(std::span<WaitableObject* const>(one), false, timeout_ms);
}

int nice_for_thread_priority(int level)
{
    if (level <= THREAD_PRIORITY_IDLE)
        return 19;
    if (level >= THREAD_PRIORITY_TIME_CRITICAL)
        return -15;
    switch (level) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    // Levels between the named ones: 7 gives -5 and -7 gives 5.
    default: return level < 0 ? 5 : -5;
    }
}

bool set_current_thread_priority(int level)
{
    // On Linux a nice value set for a thread id applies to that thread alone.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, nice_for_thread_priority(level)) == 0;
}

Thread::Thread(std::function<void()> body)
{
    start(std::move(body));
}

Thread::~Thread()
{
    // Joins before the members go, because the running lambda still uses this object.
    join();
}

void Thread::start(std::function<void()> body)
{
    assert(!thread_.joinable());
    {
        std::lock_guard guard(state_lock());
        finished_ = false;
    }
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard guard(state_lock());
        finished_ = true;
        wake_waiters_locked();
    });
}

void Thread::join()
{
    if (thread_.joinable())
        thread_.join();
}

uint64_t tick_count64()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t tick_count()
{
    return static_cast<uint32_t>(tick_count64());
}

namespace {

std::atomic<bool> g_terminationRequested{false};
// A signal handler may use an atomic only if it is lock-free; a hidden lock could deadlock there.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void note_termination_requested()
{
    g_terminationRequested.store(true);
}

bool termination_requested()
{
    return g_terminationRequested.load();
}

}  // namespace vq::platform
