// An ordered list of the frame's listeners, walked on the interpreter's threads and changed
// by the remote objects that add and remove themselves. A walk holds the list's lock, so a
// removal returns only when no other thread is inside a call to that listener; the lock is
// recursive, so a listener may remove itself (or another) from inside a call, and the walk
// then skips whatever is no longer listed.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "shell/remote/remote_services.h"

namespace vq::shell::ui {

class CListenerList {
public:
    void Add(CRipOutputListener* listener)
    {
        if (!listener)
            return;
        std::lock_guard guard(m_lock);
        m_list.push_back(listener);
    }

    void Remove(CRipOutputListener* listener)
    {
        if (!listener)
            return;
        std::lock_guard guard(m_lock);
        m_list.erase(std::remove(m_list.begin(), m_list.end(), listener), m_list.end());
    }

    void Clear()
    {
        std::lock_guard guard(m_lock);
        m_list.clear();
    }

    // Calls `f` on each listener in list order until it returns true; true when one did.
    template <class F>
    bool Until(F f)
    {
        std::lock_guard guard(m_lock);
        const std::vector<CRipOutputListener*> walk = m_list;
        for (CRipOutputListener* listener : walk) {
            if (std::find(m_list.begin(), m_list.end(), listener) == m_list.end())
                continue;
            if (f(*listener))
                return true;
        }
        return false;
    }

    template <class F>
    void ForEach(F f)
    {
        Until([&](CRipOutputListener& listener) {
            f(listener);
            return false;
        });
    }

private:
    std::recursive_mutex m_lock;
    std::vector<CRipOutputListener*> m_list;
};

}  // namespace vq::shell::ui
