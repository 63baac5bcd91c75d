// Replaces the global allocation functions of the test program: while a thread has armed them, every
// allocation on that thread throws std::bad_alloc (or answers nullptr in its nothrow form). Every form is
// replaced, so that memory is always freed by the family that allocated it.
#include "failing_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace devtest {
namespace {
// Thread-local, so only the arming thread fails; allocations on any other thread go on as usual.
thread_local bool t_failing = false;
}

// A plain flag and no count: the destructor of a nested guard disarms the outer guard as well.
FailingAllocations::FailingAllocations() {
    t_failing = true;
}
FailingAllocations::~FailingAllocations() {
    t_failing = false;
}

} // namespace devtest

namespace {

// Size 0 becomes 1 so that a non-null pointer comes back. Plain forms pass alignment 0 and go to
// malloc; a larger alignment goes to aligned_alloc with the size rounded up to a multiple of it,
// e.g. 100 bytes at 64 becomes (100 + 63) / 64 * 64 = 128.
void* Allocate(std::size_t size, std::size_t alignment) {
    if (devtest::t_failing)
        return nullptr;
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// The throwing forms turn a null from Allocate into std::bad_alloc.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = Allocate(size, alignment))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) {
    return AllocateOrThrow(n, 0);
}
void* operator new[](std::size_t n) {
    return AllocateOrThrow(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, std::size_t(a));
}
// The nothrow forms hand the null from Allocate back to the caller.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(n, std::size_t(a));
}
// Memory from malloc and from aligned_alloc is released by std::free, so every delete form ignores
// its size and alignment.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
