// CSafePtrList: a list of pointers that several threads share; each operation holds the
// list's lock for its own duration only. Removing from an empty list gives null.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

namespace vq::quiltmaker {

class CSafePtrList {
public:
    void AddHead(void* item)
    {
        std::lock_guard lock(lock_);
        items_.push_front(item);
    }
    void AddTail(void* item)
    {
        std::lock_guard lock(lock_);
        items_.push_back(item);
    }
    void* RemoveHead()
    {
        std::lock_guard lock(lock_);
        if (items_.empty())
            return nullptr;
        void* item = items_.front();
        items_.pop_front();
        return item;
    }
    void* RemoveTail()
    {
        std::lock_guard lock(lock_);
        if (items_.empty())
            return nullptr;
        void* item = items_.back();
        items_.pop_back();
        return item;
    }
    size_t GetCount() const
    {
        std::lock_guard lock(lock_);
        return items_.size();
    }
    bool IsEmpty() const { return GetCount() == 0; }
    // Stepping through the positions 0 .. count - 1; null past the end.
    void* GetAt(size_t position) const
    {
        std::lock_guard lock(lock_);
        return position < items_.size() ? items_[position] : nullptr;
    }

private:
    mutable std::mutex lock_;
    std::deque<void*> items_;
};

}  // namespace vq::quiltmaker
