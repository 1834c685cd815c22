// CLockedPtrQueue: a first-in-first-out queue of untyped pointers that any thread may use;
// each operation is atomic with respect to the others. The queue does not own what the
// pointers point to.
#pragma once

#include <mutex>

namespace vq::shell {

class CLockedPtrQueue {
public:
    CLockedPtrQueue() = default;
    CLockedPtrQueue(const CLockedPtrQueue&) = delete;
    CLockedPtrQueue& operator=(const CLockedPtrQueue&) = delete;
    // Frees the nodes, never the pointers.
    ~CLockedPtrQueue();

    // 0 for null (nothing queued), else 1.
    int AddTail(void* pointer);
    int AddHead(void* pointer);
    // The first pointer, taken out; null when the queue is empty.
    void* RemoveHead();
    int GetCount() const;

private:
    struct Node {
        void* value;
        Node* next;
    };

    mutable std::mutex m_lock;
    Node* m_pHead = nullptr;
};

}  // namespace vq::shell
