// CMsgQueue: a locked first-in first-out queue of text lines that any thread appends to and
// the owner window's thread drains. CLockedStringList: a list of strings one thread replaces
// whole and another copies out whole. Lines are copied in and out under the lock, so no
// two threads ever share a string.
#pragma once

#include <deque>
#include <list>
#include <mutex>
#include <string>

namespace vq::shell {

class CMsgQueue {
public:
    CMsgQueue() = default;
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    // The queue's own lock, for callers that group several operations.
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // 1, or 0 when memory ran out (the queue is then unchanged).
    int AddTail(const std::string& line);
    // Empties `line`; then moves the oldest line into it and gives 1, or gives 0 when the
    // queue was empty.
    int RemoveHead(std::string& line);
    // Puts a line taken out back in front of the others; 1, or 0 when memory ran out.
    int AddHead(const std::string& line);
    size_t GetCount();

private:
    std::recursive_mutex lock_;
    std::deque<std::string> lines_;
};

class CLockedStringList {
public:
    // Replaces the list by copies of the source's strings, in order. 1, or 0 when memory
    // ran out (the list may then hold part of the source).
    int SetAll(const std::list<std::string>& source);
    // Appends copies of the strings to `target`, in order. 1, or 0 when memory ran out.
    int GetAll(std::list<std::string>& target);

private:
    std::list<std::string> list_;
    std::mutex lock_;
};

}  // namespace vq::shell
