/*
 * Keeps pointers in a singly linked list behind one mutex, taken from the head and added at either
 * end.
 */
#include "shell/base/locked_ptr_queue.h"

namespace vq::shell {

// Takes no lock, so no other thread may still be using the queue.
CLockedPtrQueue::~CLockedPtrQueue()
{
    while (m_pHead) {
        Node* next = m_pHead->next;
        delete m_pHead;
        m_pHead = next;
    }
}

int CLockedPtrQueue::AddTail(void* pointer)
{
    if (!pointer)
        return 0;
    Node* node = new Node{pointer, nullptr};
    std::lock_guard lock(m_lock);
    // link holds the address of the pointer to fill, first m_pHead and then each next, so an empty
    // queue needs no separate case.
    Node** link = &m_pHead;
    while (*link)
        link = &(*link)->next;
    *link = node;
    return 1;
}

int CLockedPtrQueue::AddHead(void* pointer)
{
    if (!pointer)
        return 0;
    Node* node = new Node{pointer, nullptr};
    std::lock_guard lock(m_lock);
    node->next = m_pHead;
    m_pHead = node;
    return 1;
}

void* CLockedPtrQueue::RemoveHead()
{
    Node* node;
    {
        std::lock_guard lock(m_lock);
        node = m_pHead;
        if (!node)
            return nullptr;
        m_pHead = node->next;
    }
    void* value = node->value;
    delete node;
    return value;
}

int CLockedPtrQueue::GetCount() const
{
    std::lock_guard lock(m_lock);
    int count = 0;
    for (const Node* node = m_pHead; node; node = node->next)
        ++count;
    return count;
}

}  // namespace vq::shell
