// CRopJobQueue: the requests waiting for the copy thread or the rotate/stitch thread. The
// request being worked on stays at the head until it is finished, so that a cancellation
// can still find it; cancelled requests are marked, and the thread decides their fate when
// their step ends. The queue owns no pages.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "shell/remote/rop_job_host.h"

namespace vq::shell {

class CRopJobQueue {
public:
    // Held by a thread while it finishes a request; the same thread may enter again.
    std::recursive_mutex& GetLock() { return lock_; }

    size_t GetCount();
    void Append(RemoteJobPage* page);
    // The oldest request and whether it is cancelled; null when the queue is empty.
    RemoteJobPage* GetHead(bool* cancelled);
    // Takes the request out and clears its mark; false (the mark left) when another thread
    // took it out meanwhile.
    bool Remove(RemoteJobPage* page);
    bool IsCancelled(RemoteJobPage* page);
    // Adds the mark unless the page carries it already.
    void MarkCancelled(RemoteJobPage* page);
    // Takes the mark away; whether it was there.
    bool ClearCancelled(RemoteJobPage* page);
    // Each request in turn with its mark, under the lock; stops when `visit` answers false.
    // `visit` may mark requests but must not add or remove any.
    void Walk(const std::function<bool(RemoteJobPage* page, bool cancelled)>& visit);

private:
    bool IsCancelledLocked(RemoteJobPage* page) const;

    std::recursive_mutex lock_;
    std::deque<RemoteJobPage*> requests_;
    std::vector<RemoteJobPage*> cancelled_;
    std::deque<RemoteJobPage*>::iterator cursor_;
};

}  // namespace vq::shell
