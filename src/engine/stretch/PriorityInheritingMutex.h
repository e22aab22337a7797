#pragma once

#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <pthread.h>

#if defined (__SANITIZE_THREAD__)
 #include <sanitizer/tsan_interface.h>
#endif

// A mutex that lends its holder the priority of the highest thread waiting for it (the kernel's
// priority inheritance): a real-time thread that waits for a lower-priority holder waits only
// for the holder's own work, never for the threads that outrank the holder meanwhile.
//
// Real-time code only tries it, or waits with a deadline (lockUntil). Taking and letting go of a
// free mutex is an atomic operation in user space; only a wait or a release with waiters asks
// the kernel. Neither allocates. A holder lets go on the thread that took it.
class PriorityInheritingMutex
{
public:
    PriorityInheritingMutex() noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        // Where the system has no priority inheritance, an ordinary mutex.
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init (&mutex, &attributes);
        pthread_mutexattr_destroy (&attributes);
    }

    ~PriorityInheritingMutex() { pthread_mutex_destroy (&mutex); }

    bool tryLock() noexcept { return pthread_mutex_trylock (&mutex) == 0; }

    // Waits at most until `deadline` (the steady clock); false when it passed with the mutex
    // still held. A step of the system's wall clock meanwhile changes nothing: the kernel takes
    // the deadline on the monotonic clock. Only where it refuses that does the wait fall back
    // to a deadline converted to the wall clock.
    bool lockUntil (std::chrono::steady_clock::time_point deadline) noexcept
    {
        if (tryLock())
            return true;

        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return false;

        waiters.fetch_add (1);
        const bool taken = waitUntil (left);
        waiters.fetch_sub (1);
        return taken;
    }

    // Waits as long as it takes: not for real-time code.
    void lock() noexcept
    {
        waiters.fetch_add (1);
        pthread_mutex_lock (&mutex);
        waiters.fetch_sub (1);
    }

    void unlock() noexcept { pthread_mutex_unlock (&mutex); }

    // Whether a thread waits for the mutex now.
    bool isWaitedFor() const noexcept { return waiters.load() > 0; }

    // Seams for tests: the wall clock that the fallback converts deadlines to, and a switch that
    // makes every wait take the fallback.
    using WallClock = void (*) (timespec&) noexcept;
    static void readWallClock (timespec& now) noexcept { clock_gettime (CLOCK_REALTIME, &now); }
    static inline std::atomic<WallClock> wallClock { &readWallClock };
    static inline std::atomic<bool> forceWallClockWait { false };

private:
    static timespec after (const timespec& from, long long ns) noexcept
    {
        timespec until = from;
        const long long n = (long long) until.tv_nsec + ns % 1000000000LL;
        until.tv_sec += (time_t) (ns / 1000000000LL + n / 1000000000LL);
        until.tv_nsec = (long) (n % 1000000000LL);
        return until;
    }

    bool waitUntil (long long ns) noexcept
    {
        if (! forceWallClockWait.load (std::memory_order_relaxed))
        {
            timespec now {};
            clock_gettime (CLOCK_MONOTONIC, &now);
            const timespec until = after (now, ns);
           #if defined (__SANITIZE_THREAD__)
            // ThreadSanitizer does not intercept this call: it is told of it as of a try.
            __tsan_mutex_pre_lock (&mutex, __tsan_mutex_try_lock);
           #endif
            const int result = pthread_mutex_clocklock (&mutex, CLOCK_MONOTONIC, &until);
           #if defined (__SANITIZE_THREAD__)
            __tsan_mutex_post_lock (&mutex, __tsan_mutex_try_lock | (result == 0 ? 0u : __tsan_mutex_try_lock_failed), 0);
           #endif

            if (result != EINVAL && result != ENOTSUP)
                return result == 0;
        }

        timespec now {};
        wallClock.load (std::memory_order_relaxed) (now);
        const timespec until = after (now, ns);
        return pthread_mutex_timedlock (&mutex, &until) == 0;
    }

    pthread_mutex_t mutex;
    std::atomic<int> waiters { 0 };

    PriorityInheritingMutex (const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator= (const PriorityInheritingMutex&) = delete;
};
