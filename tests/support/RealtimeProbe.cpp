#include "MallocCounter.h"
#include "RealtimeProbe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TESTSUPPORT_INTERPOSE 0
#else
 #define TESTSUPPORT_INTERPOSE 1
#endif

namespace
{
    // What the current thread did while some probe watched it.
    struct Tally
    {
        bool probing = false, countingMallocs = false;
        std::size_t mallocCalls = 0;
        testsupport::ScopedRealtimeProbe::Report report;
    };

    thread_local Tally tally;
}

#if TESTSUPPORT_INTERPOSE
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
    ssize_t __write (int, const void*, std::size_t);

    static void countAllocation() noexcept
    {
        if (tally.countingMallocs)
            ++tally.mallocCalls;

        if (tally.probing)
            ++tally.report.allocations;
    }

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        countAllocation();
        void* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }

    void free (void* p)
    {
        if (p != nullptr && tally.probing)
            ++tally.report.frees;

        __libc_free (p);
    }

    ssize_t write (int fd, const void* data, std::size_t size)
    {
        if (tally.probing)
            ++tally.report.writes;

        return __write (fd, data, size);
    }

    using LockFunction = int (*) (pthread_mutex_t*);
    // Found on first use (no function-local static: its guard may lock a mutex itself).
    static std::atomic<LockFunction> realLockFunction { nullptr };

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        auto realLock = realLockFunction.load (std::memory_order_acquire);

        if (realLock == nullptr)
        {
            realLock = (LockFunction) dlsym (RTLD_NEXT, "pthread_mutex_lock");
            realLockFunction.store (realLock, std::memory_order_release);
        }

        if (! tally.probing)
            return realLock (mutex);

        ++tally.report.locks;

        // A lock that is free (or already this thread's) is taken without waiting.
        if (pthread_mutex_trylock (mutex) == 0)
            return 0;

        ++tally.report.contendedLocks;
        const auto begin = std::chrono::steady_clock::now();
        const int result = realLock (mutex);
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - begin;
        tally.report.longestLockWaitMs = std::max (tally.report.longestLockWaitMs, waited.count());
        return result;
    }
}
#endif

namespace testsupport
{
ScopedRealtimeProbe::ScopedRealtimeProbe() : start (tally.report), wasProbing (tally.probing)
{
    tally.report.longestLockWaitMs = 0.0;
    tally.probing = true;
}

ScopedRealtimeProbe::~ScopedRealtimeProbe()
{
    tally.probing = wasProbing;
    tally.report.longestLockWaitMs = std::max (tally.report.longestLockWaitMs, start.longestLockWaitMs);
}

ScopedRealtimeProbe::Report ScopedRealtimeProbe::getReport() const
{
    const auto& now = tally.report;
    Report r;
    r.allocations = now.allocations - start.allocations;
    r.frees = now.frees - start.frees;
    r.writes = now.writes - start.writes;
    r.locks = now.locks - start.locks;
    r.contendedLocks = now.contendedLocks - start.contendedLocks;
    r.longestLockWaitMs = now.longestLockWaitMs;
    return r;
}

bool ScopedRealtimeProbe::isAvailable()
{
    return TESTSUPPORT_INTERPOSE != 0;
}

//==============================================================================
ScopedMallocCounter::ScopedMallocCounter() : start (tally.mallocCalls), wasCounting (tally.countingMallocs)
{
    tally.countingMallocs = true;
}

ScopedMallocCounter::~ScopedMallocCounter()
{
    tally.countingMallocs = wasCounting;
}

std::size_t ScopedMallocCounter::getCount() const
{
    return tally.mallocCalls - start;
}

bool ScopedMallocCounter::isAvailable()
{
    return TESTSUPPORT_INTERPOSE != 0;
}
} // namespace testsupport
