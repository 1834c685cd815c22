// Threads and the synchronisation objects the system was written against: recursive
// critical sections, events with manual and automatic reset, counting semaphores, and
// waits on one or several of them with Win32's results and time-outs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vq::platform {

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

// A recursive lock; satisfies Lockable, so std::lock_guard and std::scoped_lock work.
class CriticalSection {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

struct WaitBlock;

// Base of everything a thread can wait on. All waitable state is guarded by one
// process-wide lock, which is what makes "wait for all" atomic across objects.
class WaitableObject {
public:
    WaitableObject() = default;
    WaitableObject(const WaitableObject&) = delete;
    WaitableObject& operator=(const WaitableObject&) = delete;
    virtual ~WaitableObject();

    // Threads blocked on the object now: what a test waits for to know a thread waits.
    size_t waiter_count() const;

protected:
    friend uint32_t wait_for_multiple_objects(std::span<WaitableObject* const>, bool, uint32_t);

    virtual bool signaled_locked() const = 0;
    // Called when a wait is satisfied by this object: an auto-reset event resets,
    // a semaphore decrements.
    virtual void acquire_locked() {}
    void wake_waiters_locked();
    static std::mutex& state_lock();

private:
    std::vector<WaitBlock*> waiters_;
};

class Event : public WaitableObject {
public:
    Event(bool manual_reset, bool initially_set);
    void set();
    void reset();
    bool is_set() const;

private:
    bool signaled_locked() const override { return signaled_.load(std::memory_order_relaxed); }
    void acquire_locked() override;

    const bool manual_reset_;
    // Changed under the state lock; read without it by is_set(), which pumps poll in a loop
    // while the device's thread sets the event.
    std::atomic<bool> signaled_;
};

class Semaphore : public WaitableObject {
public:
    Semaphore(int32_t initial_count, int32_t maximum_count);
    // False (and no change) when the count would pass the maximum, as ReleaseSemaphore.
    bool release(int32_t count = 1, int32_t* previous_count = nullptr);
    int32_t count() const;

private:
    bool signaled_locked() const override { return count_ > 0; }
    void acquire_locked() override { --count_; }

    int32_t count_;
    const int32_t maximum_;
};

// Win32 WaitForMultipleObjects: with wait_all false, the index of the first signalled
// object (WAIT_OBJECT_0 + i); with wait_all true, WAIT_OBJECT_0 once every object is
// signalled, all acquired at once. WAIT_TIMEOUT when the time-out (ms, or INFINITE)
// passes; WAIT_FAILED for an empty list or more than MAXIMUM_WAIT_OBJECTS.
uint32_t wait_for_multiple_objects(std::span<WaitableObject* const> objects, bool wait_all,
                                   uint32_t timeout_ms);
uint32_t wait_for_multiple_objects(std::initializer_list<WaitableObject*> objects, bool wait_all,
                                   uint32_t timeout_ms);
uint32_t wait_for_single_object(WaitableObject& object, uint32_t timeout_ms);

// Win32 thread priority levels, as the system's priority tables hold them.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Best effort: maps the level to a nice value of the calling thread. Raising a
// thread above normal needs a privilege that a print-shop user rarely has; the
// call then leaves the priority as it is and returns false.
bool set_current_thread_priority(int level);
// The nice value that set_current_thread_priority gives a level.
int nice_for_thread_priority(int level);

// A thread that can be waited on like a Win32 thread handle: signalled once its
// function has returned. The destructor joins.
class Thread : public WaitableObject {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body);
    ~Thread() override;

    void start(std::function<void()> body);
    bool joinable() const { return thread_.joinable(); }
    void join();
    std::thread::id id() const { return thread_.get_id(); }

private:
    bool signaled_locked() const override { return finished_; }

    std::thread thread_;
    bool finished_ = false;
};

// Milliseconds of a monotonic clock; the 32-bit form wraps like GetTickCount.
uint32_t tick_count();
uint64_t tick_count64();

// The process was asked to end (SIGTERM or SIGINT, taken by its own close): a wait that only
// runs out a wait of its own need not. Noted from a signal handler.
void note_termination_requested();
bool termination_requested();

}  // namespace vq::platform
