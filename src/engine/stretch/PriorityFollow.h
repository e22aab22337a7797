#pragma once

#include <array>
#include <sched.h>

// Which scheduling the render-ahead worker runs at, given the thread that renders the blocks.
//
// The worker works for the audio thread: one priority step below it where that thread is
// real-time (never above it, and above the host's real-time threads below it); below one at the
// lowest real-time priority, an ordinary thread. Where the audio thread is not real-time (a
// device thread at a normal priority), the worker stays at the class it started with.
//
// A thread's class is read without the reset-on-fork flag: the real-time priority that a
// desktop's broker grants, or that a sound server sets on its clients' threads, carries it.
//
// Threads are told apart by their kernel ids: a thread that a host starts after another ended
// may be handed the ended one's pthread_t, never the id of a thread that lives. A thread is read
// the first time it renders since the worker started (or the host prepared again), and again
// once `rereadSeconds` of audio have passed since, so that a host that changes its thread's
// priority is followed; a pool of threads that take turns is read once per thread. The worker is
// changed only where its target differs from what it was last set to.
//
// Not thread-safe: the audio thread's own. No system call, no allocation, no lock: the caller
// reads and sets through the functions it passes.
class PriorityFollow
{
public:
    struct Class
    {
        int policy = SCHED_OTHER, priority = 0;

        bool isRealtime() const noexcept { return policy == SCHED_FIFO || policy == SCHED_RR; }
        bool operator== (const Class& o) const noexcept { return policy == o.policy && priority == o.priority; }
        bool operator!= (const Class& o) const noexcept { return ! operator== (o); }
    };

    static constexpr double rereadSeconds = 1.0;
    // Threads remembered at once (a host's pool of render threads).
    static constexpr int maxThreads = 8;

    // The worker's class below a render thread of class `audio`, the worker having started at
    // `start`.
    static Class targetUnder (Class audio, Class start) noexcept;

    // The calling thread's class, without the reset-on-fork flag; false where it cannot be read.
    static bool readCallingThread (Class& result) noexcept;

    // The worker (re)started at `start`, or the host prepared again: every thread is read again
    // and the next block sets the worker.
    void restart (Class start) noexcept;

    // A block rendered by the thread with kernel id `thread`, `audioSeconds` into the render
    // (any origin, only ever growing). `read` reads the calling thread's class (a
    // bool (Class&) function). True where the worker must now be set to `target`; the follow
    // takes it as set from here on (a refusal is not asked again until the target changes).
    template <typename Read>
    bool blockStarted (int thread, double audioSeconds, Read&& read, Class& target) noexcept
    {
        auto* known = find (thread);

        if (known == nullptr || audioSeconds - known->readAt >= rereadSeconds || audioSeconds < known->readAt)
        {
            Class audio;

            if (! read (audio))
                return false;

            ++reads;

            if (known == nullptr)
                known = &slots[(size_t) (nextSlot++ % maxThreads)];

            *known = { thread, audio, targetUnder (audio, start), audioSeconds };
        }

        current = *known;
        hasCurrent = true;

        if (hasApplied && applied == known->target)
            return false;

        applied = target = known->target;
        hasApplied = true;
        ++changes;
        return true;
    }

    // Where the worker holds a note that the audio thread needs and its step is held off its
    // core, it runs one step above the thread that rendered the last block until the step ends
    // (its work is that thread's then, and no other thread of the host's may keep it from it).
    // False where no block was seen yet, or where that thread is not real-time (the worker
    // runs above it already).
    bool expediteTarget (Class& target) const noexcept;
    // The class the worker was last set to (false: none yet).
    bool appliedTarget (Class& target) const noexcept
    {
        target = applied;
        return hasApplied;
    }

    // For tests: the reads and the changes made since the follow was made.
    int getReads() const noexcept   { return reads; }
    int getChanges() const noexcept { return changes; }

private:
    struct Known
    {
        int thread = 0;
        Class audio, target;
        double readAt = 0.0;
    };

    Known* find (int thread) noexcept;

    Class start, applied;
    bool hasApplied = false, hasCurrent = false;
    Known current;
    std::array<Known, maxThreads> slots {};
    unsigned nextSlot = 0;
    int reads = 0, changes = 0;
};
