#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>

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

    // Waits at most until `deadline`; false when it passed with the mutex still held.
    bool lockUntil (std::chrono::steady_clock::time_point deadline) noexcept
    {
        if (tryLock())
            return true;

        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return false;

        // The kernel takes the deadline on the wall clock: a step of that clock during the wait
        // (rare; ordinary adjustments only slew it) lengthens or shortens that one wait.
        timespec until {};
        clock_gettime (CLOCK_REALTIME, &until);
        const long long ns = (long long) until.tv_nsec + left % 1000000000LL;
        until.tv_sec += (time_t) (left / 1000000000LL + ns / 1000000000LL);
        until.tv_nsec = (long) (ns % 1000000000LL);

        waiters.fetch_add (1);
        const bool taken = pthread_mutex_timedlock (&mutex, &until) == 0;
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

private:
    pthread_mutex_t mutex;
    std::atomic<int> waiters { 0 };

    PriorityInheritingMutex (const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator= (const PriorityInheritingMutex&) = delete;
};
