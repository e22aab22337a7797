/*
 * Replaces malloc, calloc and realloc with versions that raise a per-thread count while a counter
 * is alive on that thread, then forward to glibc's own entry points.
 */
#include "MallocCounter.h"

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TESTSUPPORT_COUNT_MALLOC 0
#else
 #define TESTSUPPORT_COUNT_MALLOC 1
#endif

namespace
{
    thread_local bool counting = false;
    thread_local std::size_t calls = 0;
}

#if TESTSUPPORT_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        if (counting)
            ++calls;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (counting)
            ++calls;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        if (counting)
            ++calls;
        return __libc_realloc (p, size);
    }
}
#endif

namespace testsupport
{
// Counters may nest: each notes where the running total stood and whether counting was already on,
// so an inner one ends without switching off the outer one.
ScopedMallocCounter::ScopedMallocCounter() : start (calls), wasCounting (counting)
{
    counting = true;
}

ScopedMallocCounter::~ScopedMallocCounter()
{
    counting = wasCounting;
}

std::size_t ScopedMallocCounter::getCount() const
{
    // The total is never reset, so calls counted by a nested counter are included here too.
    return calls - start;
}

bool ScopedMallocCounter::isAvailable()
{
    return TESTSUPPORT_COUNT_MALLOC != 0;
}
} // namespace testsupport
