// Allocation failure on request, for tests of out-of-memory answers: while an object of
// this class lives, the calling thread's allocations after the first `n` throw
// std::bad_alloc. This program's operator new and delete go through malloc and free.
#pragma once

namespace vq::shell::test {

class FailingAllocations {
public:
    explicit FailingAllocations(int n);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace vq::shell::test
