#pragma once

#include <cstddef>

namespace stretchtest
{
// Counts every heap allocation made by the current thread through the C allocator (malloc,
// calloc, realloc, posix_memalign, aligned_alloc, memalign), including those of shared
// libraries, while an instance is alive. Complements the operator new counter of the test
// support, which libraries that allocate through malloc bypass. In sanitizer builds, whose
// allocator must not be replaced, it counts nothing.
class ScopedMallocCounter
{
public:
    ScopedMallocCounter();
    ~ScopedMallocCounter();

    std::size_t getCount() const;

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace stretchtest
