#include <gtest/gtest.h>
#include "engine/stretch/PriorityFollow.h"

#include <vector>

// The worker's scheduling as the blocks' threads come and go, driven with numbers: which thread
// renders, its class, and the audio time. Each block says whether the follow read the thread's
// class and what it set the worker to.
namespace
{
    using Class = PriorityFollow::Class;

    const Class startClass { SCHED_RR, 10 };
    const Class other { SCHED_OTHER, 0 };

    Class fifo (int priority) { return { SCHED_FIFO, priority }; }
    Class rr (int priority)   { return { SCHED_RR, priority }; }

    // A process that may set any real-time priority (CAP_SYS_NICE).
    int anyPriority() { return PriorityFollow::highestPriority; }

    struct Block
    {
        int thread;
        Class threadClass;
        double seconds;
        bool expectRead;
        bool expectSet;
        Class expectTarget {};
    };
}

TEST (PriorityFollow, TheWorkerRunsOneStepBelowARealTimeAudioThreadAndNeverAboveIt)
{
    const struct { Class audio; Class expected; } cases[] = {
        { fifo (40), fifo (39) },
        { fifo (99), fifo (98) },
        { rr (30), rr (29) },
        { fifo (2), fifo (1) },
        { fifo (1), other },        // below the lowest real-time priority: an ordinary thread
        { rr (1), other },
        { other, startClass },      // a device thread at a normal priority: where it started
        { { SCHED_BATCH, 0 }, startClass },
        { { SCHED_IDLE, 0 }, startClass },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("audio thread " + std::to_string (c.audio.policy) + " " + std::to_string (c.audio.priority));
        EXPECT_EQ (PriorityFollow::targetUnder (c.audio, startClass), c.expected);
    }
}

TEST (PriorityFollow, ReadsAThreadWhenItFirstRendersOrASecondLaterAndSetsTheWorkerOnlyWhereItsTargetChanges)
{
    const struct { const char* name; std::vector<Block> blocks; } cases[] = {
        { "one thread: read and set once, then nothing; read again a second later",
          { { 101, fifo (40), 0.00, true, true, fifo (39) },
            { 101, fifo (40), 0.01, false, false },
            { 101, fifo (40), 0.99, false, false },
            { 101, fifo (40), 1.00, true, false },
            { 101, fifo (40), 1.50, false, false } } },
        { "the host raises its thread: followed at the next read",
          { { 101, fifo (40), 0.00, true, true, fifo (39) },
            { 101, fifo (70), 0.50, false, false },
            { 101, fifo (70), 1.00, true, true, fifo (69) } } },
        { "a pool of three threads at one priority: each read once, the worker set once",
          { { 201, fifo (40), 0.00, true, true, fifo (39) },
            { 202, fifo (40), 0.01, true, false },
            { 203, fifo (40), 0.02, true, false },
            { 201, fifo (40), 0.03, false, false },
            { 202, fifo (40), 0.04, false, false },
            { 203, fifo (40), 0.05, false, false },
            { 202, fifo (40), 0.06, false, false } } },
        { "a pool at two priorities: the worker below the thread of each block, each thread read once",
          { { 201, fifo (40), 0.00, true, true, fifo (39) },
            { 202, fifo (70), 0.01, true, true, fifo (69) },
            { 201, fifo (40), 0.02, false, true, fifo (39) },
            { 201, fifo (40), 0.03, false, false },
            { 202, fifo (70), 0.04, false, true, fifo (69) } } },
        { "a warm-up at a normal priority from a thread that ends, then a real-time thread",
          { { 301, other, 0.00, true, true, startClass },
            { 302, fifo (40), 0.01, true, true, fifo (39) } } },
        { "FIFO 70 ends, a FIFO 40 thread follows",
          { { 301, fifo (70), 0.00, true, true, fifo (69) },
            { 302, fifo (40), 0.01, true, true, fifo (39) } } },
        { "more threads than it remembers (eight here): the forgotten one is read again",
          { { 1, fifo (40), 0.00, true, true, fifo (39) },
            { 2, fifo (40), 0.00, true, false }, { 3, fifo (40), 0.00, true, false },
            { 4, fifo (40), 0.00, true, false }, { 5, fifo (40), 0.00, true, false },
            { 6, fifo (40), 0.00, true, false }, { 7, fifo (40), 0.00, true, false },
            { 8, fifo (40), 0.00, true, false }, { 9, fifo (50), 0.00, true, true, fifo (49) },
            { 2, fifo (40), 0.00, false, true, fifo (39) },
            { 1, fifo (40), 0.00, true, false } } },
        { "audio time that goes back (a new render): the thread is read again",
          { { 101, fifo (40), 5.00, true, true, fifo (39) },
            { 101, fifo (40), 0.00, true, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PriorityFollow follow (8);
        follow.restart (startClass);

        for (size_t i = 0; i < c.blocks.size(); ++i)
        {
            const auto& b = c.blocks[i];
            bool read = false;
            Class target;
            const bool set = follow.blockStarted (b.thread, b.seconds, [&] (Class& result)
            {
                read = true;
                result = b.threadClass;
                return true;
            }, anyPriority, target);

            EXPECT_EQ (read, b.expectRead) << "block " << i;
            EXPECT_EQ (set, b.expectSet) << "block " << i;

            if (set && b.expectSet)
                EXPECT_EQ (target, b.expectTarget) << "block " << i << ": " << target.policy << " " << target.priority;
        }
    }
}

TEST (PriorityFollow, ARestartSetsTheWorkerAgainAndARefusedReadChangesNothing)
{
    PriorityFollow follow;
    follow.restart (startClass);
    Class target;
    const auto fifo40 = [] (Class& c) { c = fifo (40); return true; };

    ASSERT_TRUE (follow.blockStarted (7, 0.0, fifo40, anyPriority, target));
    EXPECT_FALSE (follow.blockStarted (7, 0.1, fifo40, anyPriority, target));

    // The worker started again (its class is the starting one now), or the host prepared again.
    follow.restart (startClass);
    EXPECT_TRUE (follow.blockStarted (7, 0.2, fifo40, anyPriority, target));
    EXPECT_EQ (target, fifo (39));

    // A thread whose class cannot be read leaves the worker as it is, and is asked again.
    int asked = 0;
    const auto refused = [&] (Class&) { ++asked; return false; };
    EXPECT_FALSE (follow.blockStarted (8, 0.3, refused, anyPriority, target));
    EXPECT_FALSE (follow.blockStarted (8, 0.4, refused, anyPriority, target));
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (follow.getChanges(), 2);
}

TEST (PriorityFollow, APoolOfAsManyThreadsAsAMachineHasCoresIsReadOnceASecond)
{
    // Hosts size their pools by the cores: 16 threads render in turn, for two seconds of audio
    // in 256-frame blocks. Each is read when it first renders and once a second after.
    PriorityFollow follow;
    ASSERT_GE (follow.getThreadsRemembered(), 32);
    follow.restart (startClass);
    Class target;
    const auto fifo40 = [] (Class& c) { c = fifo (40); return true; };
    constexpr int threads = 16;
    constexpr double block = 256.0 / 44100.0;
    int blocks = 0;

    for (double seconds = 0.0; seconds < 2.0; seconds += block)
        follow.blockStarted (1000 + blocks++ % threads, seconds, fifo40, anyPriority, target);

    EXPECT_EQ (follow.getReads(), 2 * threads);
    EXPECT_EQ (follow.getChanges(), 1);
}

TEST (PriorityFollow, TheWorkerCanRunAboveAThreadOnlyWhereTheNextPriorityUpIsThereAndAllowed)
{
    // The render thread's class, the highest real-time priority the process may set (0: no
    // real-time rights), the worker's starting class: whether the worker can run above the
    // thread, and what it is raised to for a wait (none where it runs above by class).
    const struct { const char* name; Class audio; int ceiling; Class start; bool above; bool raised; Class raise; } cases[] = {
        { "FIFO 40, any priority allowed", fifo (40), 99, startClass, true, true, fifo (41) },
        { "RR 30, any priority allowed", rr (30), 99, startClass, true, true, rr (31) },
        { "FIFO 40, no real-time rights (a broker made the thread real-time)", fifo (40), 0, other, false, false, {} },
        { "FIFO 40, real-time priorities up to 40 only", fifo (40), 40, startClass, false, false, {} },
        { "FIFO 40, real-time priorities up to 41", fifo (40), 41, startClass, true, true, fifo (41) },
        { "FIFO 98, any priority allowed", fifo (98), 99, startClass, true, true, fifo (99) },
        { "FIFO 99: the top of the range", fifo (99), 99, startClass, false, false, {} },
        { "RR 99: the top of the range", rr (99), 99, startClass, false, false, {} },
        { "an ordinary thread, the worker real-time", other, 99, startClass, true, false, {} },
        { "an ordinary thread, the worker ordinary (no real-time rights)", other, 0, other, false, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PriorityFollow follow;
        follow.restart (c.start);
        EXPECT_FALSE (follow.canRunAboveCurrent()) << "before any block";
        Class target, raise;
        follow.blockStarted (5, 0.0, [&] (Class& r) { r = c.audio; return true; }, [&] { return c.ceiling; }, target);
        EXPECT_EQ (follow.canRunAboveCurrent(), c.above);
        ASSERT_EQ (follow.raiseTarget (raise), c.raised);

        if (c.raised)
            EXPECT_EQ (raise, c.raise) << raise.policy << " " << raise.priority;
    }
}

TEST (PriorityFollow, ARefusedRaiseHoldsForItsThreadUntilItsClassChanges)
{
    PriorityFollow follow;
    follow.restart (startClass);
    Class target, raise;
    const auto atPriority = [] (int p) { return [p] (Class& c) { c = fifo (p); return true; }; };

    follow.blockStarted (7, 0.0, atPriority (40), anyPriority, target);
    ASSERT_TRUE (follow.raiseTarget (raise));
    follow.raiseRefused();
    EXPECT_FALSE (follow.canRunAboveCurrent());
    EXPECT_FALSE (follow.raiseTarget (raise));

    // Another thread of the pool is not concerned; the refused one stays refused, also when it
    // is read again at the same class.
    follow.blockStarted (8, 0.1, atPriority (40), anyPriority, target);
    EXPECT_TRUE (follow.canRunAboveCurrent());
    follow.blockStarted (7, 0.2, atPriority (40), anyPriority, target);
    EXPECT_FALSE (follow.canRunAboveCurrent());
    follow.blockStarted (7, 1.5, atPriority (40), anyPriority, target);
    EXPECT_FALSE (follow.canRunAboveCurrent());
    EXPECT_EQ (follow.getReads(), 3);

    // The host moves the thread: a new class, asked again.
    follow.blockStarted (7, 2.6, atPriority (50), anyPriority, target);
    EXPECT_TRUE (follow.canRunAboveCurrent());
    EXPECT_TRUE (follow.raiseTarget (raise));
    EXPECT_EQ (raise, fifo (51));
}
