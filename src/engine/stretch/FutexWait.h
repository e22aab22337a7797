#pragma once

#include <atomic>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Sleeping on an atomic word until another thread changes it, without a lock: the kernel's
// futex. A waiter sleeps only while the word still holds the value it saw, so a change made
// between its look and its sleep is never missed; waking costs one system call and never
// blocks. (The library's atomic wait is not in the language version the project builds with.)
namespace futex
{
    static_assert (sizeof (std::atomic<int>) == sizeof (int), "the kernel reads the word as an int");

    // Sleeps while `word` holds `seen`, at most `timeoutMs` milliseconds (negative: no limit).
    // May return early; callers look again.
    inline void waitWhile (std::atomic<int>& word, int seen, int timeoutMs = -1) noexcept
    {
        timespec limit {};
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_nsec = (long) (timeoutMs % 1000) * 1000000L;

        syscall (SYS_futex, reinterpret_cast<int*> (&word), FUTEX_WAIT_PRIVATE, seen,
                 timeoutMs >= 0 ? &limit : nullptr, nullptr, 0);
    }

    inline void wakeAll (std::atomic<int>& word) noexcept
    {
        syscall (SYS_futex, reinterpret_cast<int*> (&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}
