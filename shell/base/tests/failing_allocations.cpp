/*
 * Replaces the global operator new and delete with versions over malloc and free, where a
 * thread-local countdown set by FailingAllocations can make new throw.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int failAfter = -1;  // allocations left before they fail; -1: never
}

namespace vq::shell::test {

FailingAllocations::FailingAllocations(int n)
{
    failAfter = n;
}

FailingAllocations::~FailingAllocations()
{
    failAfter = -1;
}

}  // namespace vq::shell::test

void* operator new(size_t size)
{
    if (failAfter == 0)
        throw std::bad_alloc();
    // With n = 2 the count runs 2, 1, 0: two allocations succeed and the third throws. At -1
    // nothing is counted.
    if (failAfter > 0)
        --failAfter;
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
