#pragma once

#include <cstddef>

namespace testsupport
{
// Watches the calling thread for what real-time code must never do, while an instance is
// alive: heap allocations and frees (the malloc family, which operator new and JUCE's
// containers end in), writes to files, pipes and sockets (posting a message to the message
// thread writes to a socket), and waits for mutexes (every pthread_mutex_lock is timed; a
// lock taken at once costs nothing, and a wait counts until the holder lets go, not until
// the scheduler next runs the waiter). JUCE's critical sections and std::mutex both lock
// through pthread_mutex_lock. Every other way a thread can wait counts too: giving the processor
// away (sched_yield, which JUCE's spin lock and std::this_thread::yield call), sleeping
// (nanosleep, clock_nanosleep), spinning on a held pthread spin lock, and sleeping on a futex
// word through syscall(). A wait for a mutex with a deadline (pthread_mutex_timedlock, which
// real-time code may use where the holder inherits its priority) counts apart, as a bounded
// wait, with the longest one's length, and apart again by the clock its deadline is on.
// Scheduling calls count too: reads of a thread's class and priority, and changes of them
// (of any thread: changes of the watched thread itself count apart).
//
// The functions are interposed in ordinary builds only: a sanitizer's runtime owns them,
// and isAvailable() is then false and nothing is counted.
class ScopedRealtimeProbe
{
public:
    struct Report
    {
        std::size_t allocations = 0, frees = 0, writes = 0, locks = 0, contendedLocks = 0;
        std::size_t yields = 0, sleeps = 0, spinLocks = 0, futexWaits = 0, boundedWaits = 0;
        // Bounded waits whose deadline is on the monotonic clock, and on the wall clock.
        std::size_t monotonicWaits = 0, wallClockWaits = 0;
        std::size_t schedulingReads = 0, schedulingChanges = 0, ownSchedulingChanges = 0;
        double longestLockWaitMs = 0.0, longestBoundedWaitMs = 0.0;

        // Every wait without a deadline.
        std::size_t waits() const noexcept { return contendedLocks + yields + sleeps + spinLocks + futexWaits; }

        Report& operator+= (const Report& o) noexcept
        {
            allocations += o.allocations; frees += o.frees; writes += o.writes;
            locks += o.locks; contendedLocks += o.contendedLocks;
            yields += o.yields; sleeps += o.sleeps; spinLocks += o.spinLocks; futexWaits += o.futexWaits;
            boundedWaits += o.boundedWaits;
            monotonicWaits += o.monotonicWaits; wallClockWaits += o.wallClockWaits;
            schedulingReads += o.schedulingReads; schedulingChanges += o.schedulingChanges;
            ownSchedulingChanges += o.ownSchedulingChanges;
            longestLockWaitMs = longestLockWaitMs > o.longestLockWaitMs ? longestLockWaitMs : o.longestLockWaitMs;
            longestBoundedWaitMs = longestBoundedWaitMs > o.longestBoundedWaitMs ? longestBoundedWaitMs : o.longestBoundedWaitMs;
            return *this;
        }
    };

    ScopedRealtimeProbe();
    ~ScopedRealtimeProbe();

    // What the thread did since this probe began.
    Report getReport() const;

    static bool isAvailable();

    // With VELTRIN_PROBE_TRACE set in the environment, each fault of a watched thread prints
    // its call stack; this also prints the stack of every unwatched thread that held the
    // given mutex (a juce::CriticalSection's address will do) for 0.5 ms or more, when it
    // lets go.
    static void traceLongHolds (const void* mutex);

private:
    Report start;
    bool wasProbing;
};
} // namespace testsupport
