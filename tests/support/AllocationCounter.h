#pragma once

#include <cstddef>

namespace testsupport
{
// Counts heap allocations made by the current thread while an instance is alive.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testsupport
