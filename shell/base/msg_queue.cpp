/*
 * Guards a line queue and a string list with a mutex each, held for the whole of an operation;
 * running out of memory becomes a result of 0 instead of an exception.
 */
#include "shell/base/msg_queue.h"

#include <new>

namespace vq::shell {

int CMsgQueue::AddTail(const std::string& line)
{
    // The mutex is recursive, so a thread that holds it through Lock can still call this.
    std::lock_guard guard(lock_);
    try {
        lines_.push_back(line);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int CMsgQueue::RemoveHead(std::string& line)
{
    std::lock_guard guard(lock_);
    line.clear();
    if (lines_.empty())
        return 0;
    line = std::move(lines_.front());
    lines_.pop_front();
    return 1;
}

int CMsgQueue::AddHead(const std::string& line)
{
    std::lock_guard guard(lock_);
    try {
        lines_.push_front(line);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

size_t CMsgQueue::GetCount()
{
    std::lock_guard guard(lock_);
    return lines_.size();
}

int CLockedStringList::SetAll(const std::list<std::string>& source)
{
    std::lock_guard guard(lock_);
    list_.clear();
    try {
        for (const std::string& s : source)
            list_.push_back(s);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

// target is not emptied first, and after a failure it may hold part of the list.
int CLockedStringList::GetAll(std::list<std::string>& target)
{
    std::lock_guard guard(lock_);
    try {
        for (const std::string& s : list_)
            target.push_back(s);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace vq::shell
