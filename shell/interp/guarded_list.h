// An ordered list of listeners (duplicates allowed, not owned) that threads walk while
// others change it. An entry removed during a walk is skipped from then on, and Remove
// returns only when no other thread is inside a call on that object, so the caller may
// delete it at once. A listener may change the list from inside its own call.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::shell {

template <class T>
class GuardedList {
public:
    void Add(T* item)
    {
        std::lock_guard lock(m_lock);
        m_items.push_back(item);
    }

    // Removes every entry of the item. Must not be called by a thread that another walker
    // of this list waits for, or the two wait for each other.
    void Remove(T* item)
    {
        std::unique_lock lock(m_lock);
        std::erase(m_items, item);
        const std::thread::id self = std::this_thread::get_id();
        m_idle.wait(lock, [&] {
            return std::none_of(m_calls.begin(), m_calls.end(),
                                [&](const Call& c) { return c.item == item && c.thread != self; });
        });
    }

    std::vector<T*> Snapshot() const
    {
        std::lock_guard lock(m_lock);
        return m_items;
    }

    // Calls f(item) for each entry in list order until it returns true; true when one did.
    template <class F>
    bool Until(F f)
    {
        const std::vector<T*> items = Snapshot();
        const std::thread::id self = std::this_thread::get_id();
        for (T* item : items) {
            {
                std::lock_guard lock(m_lock);
                if (std::find(m_items.begin(), m_items.end(), item) == m_items.end())
                    continue;
                m_calls.push_back({item, self});
            }
            const bool done = f(*item);
            {
                std::lock_guard lock(m_lock);
                auto it = std::find_if(m_calls.begin(), m_calls.end(),
                                       [&](const Call& c) { return c.item == item && c.thread == self; });
                m_calls.erase(it);
            }
            m_idle.notify_all();
            if (done)
                return true;
        }
        return false;
    }

    template <class F>
    void ForEach(F f)
    {
        Until([&](T& item) {
            f(item);
            return false;
        });
    }

private:
    struct Call {
        T* item;
        std::thread::id thread;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<T*> m_items;
    std::vector<Call> m_calls;
};

}  // namespace vq::shell
