/*
 * Keeps the waiting requests in arrival order and, in a separate list, the pages marked as
 * cancelled. Both lists hold bare page pointers under one recursive lock, which lets a method call
 * another locking method and lets a caller hold GetLock() over several calls. A worker reads the
 * head, does its step while the request stays queued, and then removes it.
 */
#include "shell/remote/rop_job_queue.h"

#include <algorithm>

namespace vq::shell {

using Guard = std::lock_guard<std::recursive_mutex>;

size_t CRopJobQueue::GetCount()
{
    Guard held(lock_);
    return requests_.size();
}

void CRopJobQueue::Append(RemoteJobPage* page)
{
    Guard held(lock_);
    requests_.push_back(page);
}

RemoteJobPage* CRopJobQueue::GetHead(bool* cancelled)
{
    Guard held(lock_);
    // For an empty queue the caller's flag is left untouched.
    if (requests_.empty())
        return nullptr;
    RemoteJobPage* head = requests_.front();
    if (cancelled)
        *cancelled = IsCancelledLocked(head);
    return head;
}

bool CRopJobQueue::Remove(RemoteJobPage* page)
{
    Guard held(lock_);
    auto found = std::find(requests_.begin(), requests_.end(), page);
    if (found == requests_.end())
        return false;
    requests_.erase(found);
    // The mark goes with the request; left behind, it would cancel a later page allocated at the
    // same address.
    ClearCancelled(page);
    return true;
}

bool CRopJobQueue::IsCancelled(RemoteJobPage* page)
{
    Guard held(lock_);
    return IsCancelledLocked(page);
}

// The caller must hold lock_.
bool CRopJobQueue::IsCancelledLocked(RemoteJobPage* page) const
{
    return std::find(cancelled_.begin(), cancelled_.end(), page) != cancelled_.end();
}

void CRopJobQueue::MarkCancelled(RemoteJobPage* page)
{
    Guard held(lock_);
    if (!IsCancelledLocked(page))
        cancelled_.push_back(page);
}

bool CRopJobQueue::ClearCancelled(RemoteJobPage* page)
{
    Guard held(lock_);
    auto found = std::find(cancelled_.begin(), cancelled_.end(), page);
    if (found == cancelled_.end())
        return false;
    cancelled_.erase(found);
    return true;
}

void CRopJobQueue::Walk(const std::function<bool(RemoteJobPage* page, bool cancelled)>& visit)
{
    Guard held(lock_);
    for (cursor_ = requests_.begin(); cursor_ != requests_.end(); ++cursor_)
        if (!visit(*cursor_, IsCancelledLocked(*cursor_)))
            break;
    cursor_ = requests_.end();
}

}  // namespace vq::shell
