#pragma once

#include <sched.h>
#include <vector>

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
// Whether the worker can run above a thread (to end a step that thread waits for) is known with
// the thread's class: above a real-time thread it needs the next priority up, which the top of
// the range does not have and which the process must be allowed to give (the ceiling: the
// highest real-time priority it may set, 0 for none); above an ordinary thread it is where it
// started real-time. A raise the system refused all the same counts for that thread until its
// class is read again and differs.
//
// Threads are told apart by their kernel ids: a thread that a host starts after another ended
// may be handed the ended one's pthread_t, never the id of a thread that lives. A thread is read
// the first time it renders since the worker started (or the host prepared again), and again
// once `rereadSeconds` of audio have passed since, so that a host that changes its thread's
// priority is followed; a pool of threads that take turns is read once per thread, up to the
// number of threads remembered (four per processor core, at least 32: hosts size their pools by
// the cores). The worker is changed only where its target differs from what it was last set to.
//
// Not thread-safe: the audio thread's own. No system call, no allocation (but in the
// constructor), no lock: the caller reads and sets through the functions it passes.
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
    // The highest priority of both real-time classes, on Linux.
    static constexpr int highestPriority = 99;

    // Remembers up to `threads` render threads at once (0: four per processor core, at least 32).
    explicit PriorityFollow (int threads = 0);

    int getThreadsRemembered() const noexcept { return (int) slots.size(); }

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
    // bool (Class&) function), `ceiling` the highest real-time priority the process may give the
    // worker now (an int () function), asked with each read. True where the worker must now be
    // set to `target`; the follow takes it as set from here on (a refusal is not asked again
    // until the target changes).
    template <typename Read, typename Ceiling>
    bool blockStarted (int thread, double audioSeconds, Read&& read, Ceiling&& ceiling, Class& target) noexcept
    {
        int index = find (thread);

        if (index < 0 || audioSeconds - slots[(size_t) index].readAt >= rereadSeconds || audioSeconds < slots[(size_t) index].readAt)
        {
            Class audio;

            if (! read (audio))
                return false;

            ++reads;

            if (index < 0)
            {
                index = (int) (nextSlot++ % slots.size());
                slots[(size_t) index].thread = 0;
            }

            auto& k = slots[(size_t) index];
            // A refusal holds for the class it was made under.
            const bool refused = k.thread == thread && k.audio == audio && k.refused;
            k = { thread, audio, targetUnder (audio, start), audioSeconds, false, refused };
            k.above = ! refused && canRunAbove (audio, start, ceiling());
        }

        current = index;
        const auto& known = slots[(size_t) index];

        if (hasApplied && applied == known.target)
            return false;

        applied = target = known.target;
        hasApplied = true;
        ++changes;
        return true;
    }

    // Whether the worker can run above the thread that rendered the last block (false before a
    // block was seen).
    bool canRunAboveCurrent() const noexcept { return current >= 0 && slots[(size_t) current].above; }

    // Where a block waits for a step the worker holds, the worker runs one step above the thread
    // that rendered it for the wait (its work is that thread's then, and no other thread of the
    // host's may keep it from it). False where no block was seen yet, where that thread is not
    // real-time (the worker runs above it already), or where the worker cannot run above it.
    bool raiseTarget (Class& target) const noexcept;
    // The system refused that: the worker cannot run above this thread.
    void raiseRefused() noexcept;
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
        bool above = false, refused = false;
    };

    static bool canRunAbove (Class audio, Class start, int ceiling) noexcept;
    int find (int thread) const noexcept;

    Class start, applied;
    bool hasApplied = false;
    int current = -1;
    std::vector<Known> slots;
    unsigned nextSlot = 0;
    int reads = 0, changes = 0;
};
