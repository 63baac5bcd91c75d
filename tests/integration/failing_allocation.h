// Allocation failure on demand (failing_allocation.cpp replaces the program's allocation functions).
#pragma once

namespace devtest {

// While it lives, every allocation on the making thread fails.
class FailingAllocations {
public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

} // namespace devtest
