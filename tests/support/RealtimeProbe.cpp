/*
 * Puts wrappers in front of the C library's allocation, wait, lock, scheduling and write
 * functions; on a watched thread they add to a thread-local tally around the real call.
 * ScopedRealtimeProbe turns the watching on for its own thread and reports how far the tally moved
 * since it was made, while ScopedMallocCounter uses the same tally with a separate flag. Timing a
 * mutex wait also takes the other threads' help: the unlock wrapper stamps the release time for
 * waiters listed in a shared table. Sanitizer builds leave the wrappers out, so nothing is counted
 * there.
 */
#include "MallocCounter.h"
#include "RealtimeProbe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 // The sanitizer runtimes replace many of the same functions, so their versions must stay in
 // front.
 #define TESTSUPPORT_INTERPOSE 0
#else
 #define TESTSUPPORT_INTERPOSE 1
#endif

namespace
{
    // What the current thread did while some probe watched it.
    struct Tally
    {
        // Two separate flags, so that a malloc counter can run without a probe, and a probe
        // without a malloc counter.
        bool probing = false, countingMallocs = false;
        std::size_t mallocCalls = 0;
        // The counts only grow, and probes read them as differences. The two longest waits are the
        // exception: each probe restarts them at zero.
        testsupport::ScopedRealtimeProbe::Report report;
    };

    thread_local Tally tally;

    // With VELTRIN_PROBE_TRACE set, every fault of a watched thread prints its call stack
    // (backtrace_symbols_fd neither allocates nor locks), to find where it came from.
    const bool traceFaults = std::getenv ("VELTRIN_PROBE_TRACE") != nullptr;

    // Callers come here only with probing on and after they have counted the fault, so the count
    // is right whether or not tracing is enabled.
    void traceFault (const char* what) noexcept
    {
        if (! traceFaults)
            return;

        // Off while printing: a wrapped function reached from here would otherwise count as the
        // watched code's fault and could trace itself again without end.
        tally.probing = false;
        void* frames[48];
        const int n = backtrace (frames, 48);
        std::fprintf (stderr, "--- real-time probe: %s\n", what);
        backtrace_symbols_fd (frames, n, 2);
        // Set to true without a saved value, since it was on at entry.
        tally.probing = true;
    }

    // A wait with a deadline: counted apart, timed from the call to its return.
    template <typename Wait>
    int timeBoundedWait (Wait&& wait)
    {
        // An unwatched thread goes straight to the wait and pays for no clock reads.
        if (! tally.probing)
            return wait();

        // Counted as a lock as well, so boundedWaits is a part of locks and the two must not be
        // added up.
        ++tally.report.locks;
        ++tally.report.boundedWaits;
        const auto begin = std::chrono::steady_clock::now();
        // A wait that ends in a timeout is timed like one that gets the lock; the caller receives
        // the result unchanged.
        const int result = wait();
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - begin;
        tally.report.longestBoundedWaitMs = std::max (tally.report.longestBoundedWaitMs, waited.count());
        return result;
    }
}

#if TESTSUPPORT_INTERPOSE
extern "C"
{
    // Forwarding to these glibc names needs no dlsym, which may itself allocate and would come
    // back into the wrapper that is looking for its target.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
    ssize_t __write (int, const void*, std::size_t);

    // Shared by the allocating wrappers. With both flags on, one call adds to both counts; a
    // failed allocation counts too, since this runs before the real call.
    static void countAllocation() noexcept
    {
        if (tally.countingMallocs)
            ++tally.mallocCalls;

        if (tally.probing)
        {
            ++tally.report.allocations;
            traceFault ("allocation");
        }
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
        // Takes the same route as memalign, and the tally keeps no difference between the two.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        // Rejects an alignment that is not a multiple of the pointer size or not a power of two.
        // With 8-byte pointers, 4 fails the first test; 24 passes it but fails the second, as 24 &
        // 23 is 16. A rejected call is not counted, since it allocates nothing.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        countAllocation();
        void* p = __libc_memalign (alignment, size);

        // The error is the return value, and the caller's pointer is left as it was.
        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }

    void free (void* p)
    {
        // Freeing null does nothing, so it is no fault.
        if (p != nullptr && tally.probing)
        {
            ++tally.report.frees;
            traceFault ("free");
        }

        __libc_free (p);
    }

    ssize_t write (int fd, const void* data, std::size_t size)
    {
        if (tally.probing)
        {
            ++tally.report.writes;
            traceFault ("write");
        }

        return __write (fd, data, size);
    }

    // Waits that are not mutexes: giving the processor away, sleeping, spinning on a spin lock
    // that another thread holds, sleeping on a futex word. Each counts once per call.
    static void countWait (std::size_t& counter, const char* what) noexcept
    {
        if (tally.probing)
        {
            ++counter;
            traceFault (what);
        }
    }

    // RTLD_NEXT asks for the definition after this one; a plain lookup could find the wrapper
    // itself, which would then call itself forever. Threads that find the cache empty at the same
    // time look up the same address, so it does not matter whose store comes last.
    static void* realFunction (std::atomic<void*>& cache, const char* name) noexcept
    {
        auto f = cache.load (std::memory_order_acquire);

        if (f == nullptr)
        {
            f = dlsym (RTLD_NEXT, name);
            cache.store (f, std::memory_order_release);
        }

        return f;
    }

    using YieldFunction = int (*)();
    using SleepFunction = int (*) (const timespec*, timespec*);
    using ClockSleepFunction = int (*) (clockid_t, int, const timespec*, timespec*);
    using SpinFunction = int (*) (pthread_spinlock_t*);
    using SyscallFunction = long (*) (long, ...);
    // Null before any code runs, so a wrapper called early in start-up, ahead of the lookups
    // below, sees an empty cache and does its own lookup.
    static std::atomic<void*> realYield { nullptr }, realSleep { nullptr }, realClockSleep { nullptr },
                              realSpinLock { nullptr }, realSyscall { nullptr }, realTimedLock { nullptr },
                              realClockLock { nullptr };

    // Found before main (dlsym may allocate, which a watched thread would count).
    [[maybe_unused]] static const bool waitFunctionsFound = []
    {
        realFunction (realYield, "sched_yield");
        realFunction (realSleep, "nanosleep");
        realFunction (realClockSleep, "clock_nanosleep");
        realFunction (realSpinLock, "pthread_spin_lock");
        realFunction (realSyscall, "syscall");
        realFunction (realTimedLock, "pthread_mutex_timedlock");
        realFunction (realClockLock, "pthread_mutex_clocklock");
        return true;
    }();

    int sched_yield() noexcept
    {
        countWait (tally.report.yields, "sched_yield");
        return ((YieldFunction) realFunction (realYield, "sched_yield"))();
    }

    int nanosleep (const timespec* duration, timespec* remaining)
    {
        countWait (tally.report.sleeps, "nanosleep");
        return ((SleepFunction) realFunction (realSleep, "nanosleep")) (duration, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const timespec* duration, timespec* remaining)
    {
        countWait (tally.report.sleeps, "clock_nanosleep");
        return ((ClockSleepFunction) realFunction (realClockSleep, "clock_nanosleep")) (clock, flags, duration, remaining);
    }

    int pthread_spin_lock (pthread_spinlock_t* lock) noexcept
    {
        // A free spin lock is taken here without spinning and is not counted; only a lock that is
        // already held reaches the count and the real function.
        if (pthread_spin_trylock (lock) == 0)
            return 0;

        countWait (tally.report.spinLocks, "pthread_spin_lock on a held lock");
        return ((SpinFunction) realFunction (realSpinLock, "pthread_spin_lock")) (lock);
    }

    long syscall (long number, ...) noexcept
    {
        va_list args;
        va_start (args, number);
        // Linux system calls take at most six arguments, so six slots cover every number and are
        // all passed on.
        long a[6];
        for (auto& x : a)
            x = va_arg (args, long);
        va_end (args);

        // The second argument carries the futex operation with flag bits, which the mask removes:
        // FUTEX_WAIT_PRIVATE is 128 and becomes 0, which is FUTEX_WAIT. Other operations, such as
        // a wake or FUTEX_WAIT_BITSET, are passed on uncounted.
        if (number == SYS_futex && ((int) a[1] & FUTEX_CMD_MASK) == FUTEX_WAIT)
            countWait (tally.report.futexWaits, "futex wait");

        return ((SyscallFunction) realFunction (realSyscall, "syscall")) (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }

    // A wait with a deadline: counted apart, timed from the call to its return. (Real-time code
    // calls it once a try has failed: every call counts, however soon the holder lets go.)
    using TimedLockFunction = int (*) (pthread_mutex_t*, const timespec*);

    int pthread_mutex_timedlock (pthread_mutex_t* mutex, const timespec* until)
    {
        // This function's deadline is on the real-time clock, which can be set, hence the
        // wall-clock count.
        if (tally.probing)
            ++tally.report.wallClockWaits;

        // Looked up before timeBoundedWait starts its clock, so a first lookup does not lengthen
        // the measured wait.
        const auto realLock = (TimedLockFunction) realFunction (realTimedLock, "pthread_mutex_timedlock");
        return timeBoundedWait ([&] { return realLock (mutex, until); });
    }

    // The same wait on a clock of the caller's choice.
    using ClockLockFunction = int (*) (pthread_mutex_t*, clockid_t, const timespec*);

    int pthread_mutex_clocklock (pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
    {
        // Any clock other than CLOCK_MONOTONIC goes into the wall-clock count.
        if (tally.probing)
            ++(clock == CLOCK_MONOTONIC ? tally.report.monotonicWaits : tally.report.wallClockWaits);

        const auto realLock = (ClockLockFunction) realFunction (realClockLock, "pthread_mutex_clocklock");
        return timeBoundedWait ([&] { return realLock (mutex, clock, until); });
    }

    // Scheduling: reads, and changes (of the calling thread itself where the target is 0 or its
    // own id).
    using GetSchedulerFunction = int (*) (pid_t);
    using GetParamFunction = int (*) (pid_t, sched_param*);
    using SetSchedulerFunction = int (*) (pid_t, int, const sched_param*);
    using SetParamFunction = int (*) (pid_t, const sched_param*);
    using PthreadGetFunction = int (*) (pthread_t, int*, sched_param*);
    using PthreadSetFunction = int (*) (pthread_t, int, const sched_param*);
    static std::atomic<void*> realGetScheduler { nullptr }, realGetParam { nullptr }, realSetScheduler { nullptr },
                              realSetParam { nullptr }, realPthreadGet { nullptr }, realPthreadSet { nullptr };

    // The same early lookup for the scheduling functions, so that a watched thread's first call
    // does not have to make it.
    [[maybe_unused]] static const bool schedulingFunctionsFound = []
    {
        realFunction (realGetScheduler, "sched_getscheduler");
        realFunction (realGetParam, "sched_getparam");
        realFunction (realSetScheduler, "sched_setscheduler");
        realFunction (realSetParam, "sched_setparam");
        realFunction (realPthreadGet, "pthread_getschedparam");
        realFunction (realPthreadSet, "pthread_setschedparam");
        return true;
    }();

    // Own changes are a part of all changes: a thread that alters another one raises only the
    // first counter. The callers count before the real call, so a change the system refuses is
    // counted as well.
    static void countSchedulingChange (bool ownThread) noexcept
    {
        if (tally.probing)
        {
            ++tally.report.schedulingChanges;
            tally.report.ownSchedulingChanges += ownThread ? 1 : 0;
        }
    }

    static bool isOwnThread (pid_t id) noexcept
    {
        // On Linux these functions take a kernel thread id, so the comparison is with gettid and
        // not the process id. The call passes through the syscall wrapper above, which counts only
        // futex waits.
        return id == 0 || id == (pid_t) ::syscall (SYS_gettid);
    }

    int sched_getscheduler (pid_t id) noexcept
    {
        if (tally.probing)
            ++tally.report.schedulingReads;

        return ((GetSchedulerFunction) realFunction (realGetScheduler, "sched_getscheduler")) (id);
    }

    int sched_getparam (pid_t id, sched_param* param) noexcept
    {
        if (tally.probing)
            ++tally.report.schedulingReads;

        return ((GetParamFunction) realFunction (realGetParam, "sched_getparam")) (id, param);
    }

    int sched_setscheduler (pid_t id, int policy, const sched_param* param) noexcept
    {
        countSchedulingChange (isOwnThread (id));
        return ((SetSchedulerFunction) realFunction (realSetScheduler, "sched_setscheduler")) (id, policy, param);
    }

    int sched_setparam (pid_t id, const sched_param* param) noexcept
    {
        countSchedulingChange (isOwnThread (id));
        return ((SetParamFunction) realFunction (realSetParam, "sched_setparam")) (id, param);
    }

    int pthread_getschedparam (pthread_t thread, int* policy, sched_param* param) noexcept
    {
        if (tally.probing)
            ++tally.report.schedulingReads;

        return ((PthreadGetFunction) realFunction (realPthreadGet, "pthread_getschedparam")) (thread, policy, param);
    }

    int pthread_setschedparam (pthread_t thread, int policy, const sched_param* param) noexcept
    {
        // pthread_t is an opaque handle and not a kernel id, so isOwnThread cannot be used here.
        countSchedulingChange (pthread_equal (thread, pthread_self()) != 0);
        return ((PthreadSetFunction) realFunction (realPthreadSet, "pthread_setschedparam")) (thread, policy, param);
    }

    using LockFunction = int (*) (pthread_mutex_t*);
    // Found on first use (no function-local static: its guard may lock a mutex itself).
    static std::atomic<LockFunction> realLockFunction { nullptr };

    static std::atomic<LockFunction> realUnlockFunction { nullptr };

    // Does what realFunction does, for caches that hold a typed lock function.
    static LockFunction resolve (std::atomic<LockFunction>& cache, const char* name) noexcept
    {
        auto f = cache.load (std::memory_order_acquire);

        if (f == nullptr)
        {
            f = (LockFunction) dlsym (RTLD_NEXT, name);
            cache.store (f, std::memory_order_release);
        }

        return f;
    }

    // Tracing only: how long each other thread holds a watched mutex (outermost lock to
    // unlock).
    static constexpr int maxWatched = 4;
    // Filled by traceLongHolds, and only when tracing is on. Otherwise all entries stay null and
    // watchedIndex finds no real mutex.
    static std::atomic<void*> watchedMutexes[maxWatched] {};
    // Depth and start time belong to the thread, so a recursive mutex is followed separately for
    // each thread that takes it.
    static thread_local int watchedDepth[maxWatched] {};
    static thread_local std::chrono::steady_clock::time_point watchedSince[maxWatched];

    static int watchedIndex (const void* mutex) noexcept
    {
        for (int i = 0; i < maxWatched; ++i)
            if (watchedMutexes[i].load (std::memory_order_relaxed) == mutex)
                return i;

        return -1;
    }

    // The mutex each watched thread is waiting for, and when a thread last let go of it. A
    // wait is counted up to the holder's release: the moment after that, until the scheduler
    // wakes the waiter, is no longer the lock's doing (on a busy machine an ordinary-priority
    // thread waits as long between any two instructions).
    struct AwaitedLock
    {
        // Null while the slot's thread is not waiting, so that releases pass it by.
        std::atomic<void*> mutex { nullptr };
        // Zero means that no release has been seen since the current wait was set up.
        std::atomic<long long> releasedAtNs { 0 };
        // Read only by the tracing in noteRelease; the reported wait does not use it.
        std::atomic<long long> waitingSinceNs { 0 };
    };

    // A thread takes a slot at its first contended lock and the slot is never handed back. A
    // thread that gets none still has its waits measured, but up to its own return from the lock.
    static constexpr int maxWaiters = 8;
    static AwaitedLock awaitedLocks[maxWaiters];
    static std::atomic<int> awaitedLocksUsed { 0 };
    static thread_local int awaitedSlot = -1;

    // One monotonic clock for all threads, so a releasing thread's stamp can be compared with the
    // waiter's own times.
    static long long nowNs() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Runs at every unlock that reaches the wrapper, on watched and unwatched threads alike, so it
    // uses only atomics: taking a mutex here would lead back into these wrappers.
    static void noteRelease (const void* mutex) noexcept
    {
        // The counter can pass the table's size: if two threads both see 7 slots used and both add
        // one, it ends at 9. The limit keeps the scan inside the array.
        const int used = std::min (awaitedLocksUsed.load (std::memory_order_relaxed), maxWaiters);

        for (int i = 0; i < used; ++i)
            if (awaitedLocks[i].mutex.load (std::memory_order_acquire) == mutex)
            {
                // Taken before any tracing below, so the time spent printing does not become part
                // of the waiter's measured wait.
                const auto now = nowNs();
                awaitedLocks[i].releasedAtNs.store (now, std::memory_order_release);

                // Tracing only: who lets go of a lock that a watched thread waited long for.
                if (traceFaults && ! tally.probing && now - awaitedLocks[i].waitingSinceNs.load() >= 500000)
                {
                    void* frames[32];
                    const int n = backtrace (frames, 32);
                    std::fprintf (stderr, "--- real-time probe: released after a wait of %.2f ms\n",
                                  (double) (now - awaitedLocks[i].waitingSinceNs.load()) / 1.0e6);
                    backtrace_symbols_fd (frames, n, 2);
                }
            }
    }

    int pthread_mutex_unlock (pthread_mutex_t* mutex)
    {
        // Must come before the real unlock. Once the mutex is free the waiter may take it and read
        // its slot, and a later stamp would be missed.
        noteRelease (mutex);

        // Only the outermost unlock ends a hold: after two locks the depth goes 2, 1, 0 and the
        // report comes at 0. The test for a positive depth keeps it from going negative when the
        // lock was not recorded, as when a watched thread took it.
        if (const int w = watchedIndex (mutex); w >= 0 && watchedDepth[w] > 0 && --watchedDepth[w] == 0)
        {
            const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - watchedSince[w];

            // The watched thread's own holds (the blocks it renders) are not of interest.
            if (held.count() >= 0.5 && ! tally.probing)
            {
                void* frames[32];
                const int n = backtrace (frames, 32);
                std::fprintf (stderr, "--- real-time probe: watched lock %d held %.2f ms\n", w, held.count());
                backtrace_symbols_fd (frames, n, 2);
            }
        }

        return resolve (realUnlockFunction, "pthread_mutex_unlock") (mutex);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        const auto realLock = resolve (realLockFunction, "pthread_mutex_lock");

        // An unwatched thread taking a watched mutex: nothing goes into the tally, only the start
        // of the hold is noted for the unlock to use.
        if (const int w = watchedIndex (mutex); w >= 0 && ! tally.probing)
        {
            const int result = realLock (mutex);

            // Read once the lock has been obtained, so the time spent waiting for it is not part
            // of the hold.
            if (watchedDepth[w]++ == 0)
                watchedSince[w] = std::chrono::steady_clock::now();

            return result;
        }

        if (! tally.probing)
            return realLock (mutex);

        // Counts every lock the watched thread asks for, including those the try below gets at
        // once.
        ++tally.report.locks;

        // A lock that is free (or already this thread's) is taken without waiting.
        if (pthread_mutex_trylock (mutex) == 0)
            return 0;

        ++tally.report.contendedLocks;

        // The first test stops the counter from rising at each contended lock once the table is
        // full. The fetch_add then gives each thread a different slot, and a result past the end
        // leaves it without one.
        if (awaitedSlot < 0 && awaitedLocksUsed.load() < maxWaiters)
            if (const int slot = awaitedLocksUsed.fetch_add (1); slot < maxWaiters)
                awaitedSlot = slot;

        AwaitedLock* awaited = awaitedSlot >= 0 ? &awaitedLocks[awaitedSlot] : nullptr;

        if (awaited != nullptr)
        {
            // The times are reset before the mutex is published. A releasing thread that sees the
            // mutex therefore also sees the fresh values, and its stamp cannot be wiped by a late
            // reset.
            awaited->releasedAtNs.store (0, std::memory_order_relaxed);
            awaited->waitingSinceNs.store (nowNs(), std::memory_order_relaxed);
            awaited->mutex.store (mutex, std::memory_order_release);
        }

        // Read after publishing, so a release during the real wait carries a later stamp. One
        // stamped at or before this moment is ignored below.
        const auto begin = nowNs();
        const int result = realLock (mutex);
        auto end = nowNs();

        if (awaited != nullptr)
        {
            // Withdrawn first, so that later unlocks of the same mutex find no waiter here and
            // leave the stamp alone.
            awaited->mutex.store (nullptr, std::memory_order_release);

            // A release seen after the wait began ends it (the last one before this thread
            // took the lock: a recursive holder's inner unlocks come before its last).
            if (const auto released = awaited->releasedAtNs.load (std::memory_order_acquire); released > begin)
                end = std::min (end, released);
        }

        // Nanoseconds to milliseconds. If the wait begins at 10.0 ms, the holder lets go at 10.8
        // and this thread wakes at 12.0, end has been pulled back to 10.8 and the wait is 0.8 ms,
        // not 2.0.
        const double waited = (double) (end - begin) / 1.0e6;
        tally.report.longestLockWaitMs = std::max (tally.report.longestLockWaitMs, waited);

        if (waited >= 0.5)
            traceFault ("lock wait of 0.5 ms or more");

        return result;
    }
}
#endif

namespace testsupport
{
// Keeps a copy of the whole tally as the baseline, and the earlier flag so that probes can nest on
// one thread.
ScopedRealtimeProbe::ScopedRealtimeProbe() : start (tally.report), wasProbing (tally.probing)
{
   #if TESTSUPPORT_INTERPOSE
    if (traceFaults)
    {
        // The first call loads the unwinder, which allocates: before watching starts.
        void* frames[4];
        backtrace (frames, 4);
    }
   #endif

    // A maximum cannot be worked out by subtraction as the counts are, so both restart at zero for
    // this probe; the enclosing probe's values wait in start.
    tally.report.longestLockWaitMs = 0.0;
    tally.report.longestBoundedWaitMs = 0.0;
    tally.probing = true;
}

ScopedRealtimeProbe::~ScopedRealtimeProbe()
{
    // Restores the enclosing probe's state instead of switching off, so probes on a thread must
    // end in the reverse order of their making.
    tally.probing = wasProbing;
    // Merges the maxima back for the enclosing probe: with 2.0 ms before and 0.7 in this probe it
    // keeps 2.0, with 3.1 in this probe it becomes 3.1.
    tally.report.longestLockWaitMs = std::max (tally.report.longestLockWaitMs, start.longestLockWaitMs);
    tally.report.longestBoundedWaitMs = std::max (tally.report.longestBoundedWaitMs, start.longestBoundedWaitMs);
}

// Can be called while the probe still watches, as the host render thread does after each block. It
// must run on the thread that made the probe, because the tally it reads belongs to the calling
// thread. Faults counted under a nested probe are included.
ScopedRealtimeProbe::Report ScopedRealtimeProbe::getReport() const
{
    const auto& now = tally.report;
    Report r;
    r.allocations = now.allocations - start.allocations;
    r.frees = now.frees - start.frees;
    r.writes = now.writes - start.writes;
    r.locks = now.locks - start.locks;
    r.contendedLocks = now.contendedLocks - start.contendedLocks;
    r.yields = now.yields - start.yields;
    r.sleeps = now.sleeps - start.sleeps;
    r.spinLocks = now.spinLocks - start.spinLocks;
    r.futexWaits = now.futexWaits - start.futexWaits;
    r.boundedWaits = now.boundedWaits - start.boundedWaits;
    r.monotonicWaits = now.monotonicWaits - start.monotonicWaits;
    r.wallClockWaits = now.wallClockWaits - start.wallClockWaits;
    r.schedulingReads = now.schedulingReads - start.schedulingReads;
    r.schedulingChanges = now.schedulingChanges - start.schedulingChanges;
    r.ownSchedulingChanges = now.ownSchedulingChanges - start.ownSchedulingChanges;
    // Taken as they stand, since the constructor set them to zero.
    r.longestLockWaitMs = now.longestLockWaitMs;
    r.longestBoundedWaitMs = now.longestBoundedWaitMs;
    return r;
}

// Where this is false every count stays at zero, so a test has to ask before it reads a zero as a
// pass.
bool ScopedRealtimeProbe::isAvailable()
{
    return TESTSUPPORT_INTERPOSE != 0;
}

// Takes the first slot that is empty or already holds this mutex. Slots fill in order and are not
// cleared, so registering the same mutex again uses no second one; a fifth different mutex is
// ignored. The lock wrappers compare plain addresses, so the pointer must equal the address of the
// pthread mutex.
void ScopedRealtimeProbe::traceLongHolds (const void* mutex)
{
   #if TESTSUPPORT_INTERPOSE
    if (traceFaults)
        for (auto& w : watchedMutexes)
            if (w.load() == nullptr || w.load() == mutex)
            {
                w = const_cast<void*> (mutex);
                break;
            }
   #else
    (void) mutex;
   #endif
}

//==============================================================================
ScopedMallocCounter::ScopedMallocCounter() : start (tally.mallocCalls), wasCounting (tally.countingMallocs)
{
    // From here countAllocation adds this thread's calls to mallocCalls, whether or not a probe is
    // also watching.
    tally.countingMallocs = true;
}

ScopedMallocCounter::~ScopedMallocCounter()
{
    // Back to the earlier state, so an enclosing counter goes on counting after this one ends.
    tally.countingMallocs = wasCounting;
}

std::size_t ScopedMallocCounter::getCount() const
{
    // Calls since construction on the current thread, which must be the one that made the counter.
    // The aligned allocation functions count here as well as malloc, calloc and realloc.
    return tally.mallocCalls - start;
}

bool ScopedMallocCounter::isAvailable()
{
    return TESTSUPPORT_INTERPOSE != 0;
}
} // namespace testsupport
