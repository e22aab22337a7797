#include <gtest/gtest.h>
#include "engine/stretch/PriorityInheritingMutex.h"
#include "engine/stretch/RenderLane.h"
#include "engine/stretch/SliceRenderAhead.h"
#include "support/RealtimeProbe.h"
#include "support/TestSupport.h"
#include "TaskThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

// The render-ahead worker's contract with the audio thread, apart from the voices: a block
// waits at most once, until its slack less what it then renders, on the steady clock;
// the worker runs one step below the thread that renders now, and nothing changes that thread.
namespace
{
    using namespace std::chrono;

    // Holds a mutex on a thread of its own until destroyed.
    class Holder
    {
    public:
        explicit Holder (PriorityInheritingMutex& m)
            : thread ([this, &m]
              {
                  m.lock();
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      held = true;
                      changed.notify_all();
                      changed.wait (lock, [this] { return release; });
                  }
                  m.unlock();
              })
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return held; });
        }

        ~Holder()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                release = true;
            }
            changed.notify_all();
            thread.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, release = false;
        std::thread thread;
    };
}

TEST (SliceRenderAhead, ABlockWaitsOnceUntilItsSlackLessWhatItThenRenders)
{
    // Each row: the block's slack, what rendering the lane itself then costs the block (zero:
    // not known), and whether it may wait. The deadline is the slack's end less that cost.
    const struct { const char* name; double slack; microseconds render; bool mayWait; } cases[] = {
        { "slack 2.9 ms, 0.5 ms to render", 0.0029, microseconds (500), true },
        { "slack 2.9 ms, 2 ms to render", 0.0029, microseconds (2000), true },
        { "slack 2.9 ms, the render not known: the slack", 0.0029, microseconds (0), true },
        { "slack 0.5 ms, 1 ms to render: no wait", 0.0005, microseconds (1000), false },
        { "slack spent: no wait", 0.0, microseconds (500), false },
        { "slack negative (a late block): no wait", -0.004, microseconds (0), false },
    };

    SliceRenderAhead worker;
    PriorityInheritingMutex mutex;
    const Holder holder (mutex);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto blockStart = steady_clock::now();
        worker.setWaitBudget (c.slack, true);
        const auto asked = steady_clock::now();
        steady_clock::time_point deadline;
        const bool mayWait = worker.beginWait (c.render, deadline);
        ASSERT_EQ (mayWait, c.mayWait);

        if (! mayWait)
            continue;

        // The slack is counted from the block's start (setWaitBudget).
        const auto slackLessRender = duration_cast<steady_clock::duration> (duration<double> (c.slack) - c.render);
        EXPECT_GE (deadline, blockStart + slackLessRender);
        EXPECT_LE (deadline, asked + slackLessRender);
        EXPECT_LE (worker.getLastWaitBound(), duration_cast<nanoseconds> (slackLessRender));

        // The wait itself ends at that deadline, not before.
        const bool taken = mutex.lockUntil (deadline);
        EXPECT_FALSE (taken);
        EXPECT_GE (steady_clock::now(), deadline);

        // A second wait in the same block is refused, however much slack is left.
        steady_clock::time_point second;
        EXPECT_FALSE (worker.beginWait (microseconds (0), second));
    }

    // A block that no device waits for may wait as long as the offline budget, as often as it
    // needs to.
    worker.setWaitBudget (0.0, false);
    EXPECT_FALSE (worker.doesDeviceWait());

    for (int wait = 0; wait < 3; ++wait)
    {
        const auto before = steady_clock::now();
        steady_clock::time_point deadline;
        ASSERT_TRUE (worker.beginWait (microseconds (500), deadline));
        EXPECT_GE (deadline, before + milliseconds (999));
    }
}

TEST (PriorityInheritingMutex, AStepOfTheWallClockChangesNoWait)
{
    // The wall clock that a wait could be converted to, stepped by the test (never the
    // machine's): a wait's deadline stays where the steady clock puts it. Where the monotonic
    // wait is refused, the fallback takes the wall clock as it is.
    static std::atomic<long long> stepNs { 0 };
    const PriorityInheritingMutex::WallClock stepped = [] (timespec& now) noexcept
    {
        PriorityInheritingMutex::readWallClock (now);
        const long long ns = (long long) now.tv_sec * 1000000000LL + now.tv_nsec + stepNs.load();
        now.tv_sec = (time_t) (ns / 1000000000LL);
        now.tv_nsec = (long) (ns % 1000000000LL);
    };

    const struct { const char* name; double stepSeconds; bool fallback; } cases[] = {
        { "stepped back 10 s", -10.0, false },
        { "stepped forward 10 s", 10.0, false },
        { "no step", 0.0, false },
        { "no step, the fallback", 0.0, true },
    };

    PriorityInheritingMutex mutex;
    const Holder holder (mutex);
    PriorityInheritingMutex::wallClock = stepped;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        stepNs = (long long) (c.stepSeconds * 1.0e9);
        PriorityInheritingMutex::forceWallClockWait = c.fallback;

        const auto begin = steady_clock::now();
        testsupport::ScopedRealtimeProbe probe;
        const bool taken = mutex.lockUntil (begin + milliseconds (20));
        const auto report = probe.getReport();
        const auto waited = duration_cast<milliseconds> (steady_clock::now() - begin).count();

        // The kernel was handed the deadline on the clock that no step moves (the fallback's
        // only where it is forced).
        if (testsupport::ScopedRealtimeProbe::isAvailable())
        {
            EXPECT_EQ (report.monotonicWaits, c.fallback ? 0u : 1u);
            EXPECT_EQ (report.wallClockWaits, c.fallback ? 1u : 0u);
        }

        EXPECT_FALSE (taken);
        EXPECT_GE (waited, 20);
        // A wait converted through the stepped clock would last 10 s.
        EXPECT_LT (waited, 5000);
    }

    PriorityInheritingMutex::forceWallClockWait = false;
    PriorityInheritingMutex::wallClock = &PriorityInheritingMutex::readWallClock;
}

namespace
{
    // A host's render thread.
    using HostThread = stretchtest::TaskThread;

    constexpr int resetOnFork = 0x40000000;   // SCHED_RESET_ON_FORK

    juce::String className (int policy, int priority)
    {
        policy &= ~resetOnFork;
        return policy == SCHED_FIFO ? "SCHED_FIFO " + juce::String (priority)
             : policy == SCHED_RR   ? "SCHED_RR " + juce::String (priority)
                                    : juce::String ("SCHED_OTHER");
    }

    juce::String callingThreadsClass()
    {
        sched_param param {};
        const int policy = sched_getscheduler (0);
        sched_getparam (0, &param);
        return className (policy, param.sched_priority);
    }
}

TEST (SliceRenderAhead, TheWorkerFollowsTheThreadThatRendersNow)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: there is no real-time audio thread to follow";

    // Host render threads in turn; after each phase the worker's class as the kernel has it.
    enum class Thread { fresh, same, freshAfterTheLastEnded };

    struct Phase
    {
        Thread thread = Thread::fresh;
        int policy = SCHED_OTHER, priority = 0;
        bool prepareFirst = false;
        const char* expected = nullptr;   // null: the worker's own starting class
    };

    constexpr int fifoResetOnFork = SCHED_FIFO | resetOnFork, rrResetOnFork = SCHED_RR | resetOnFork;

    const struct { const char* name; std::vector<Phase> phases; } cases[] = {
        { "a warm-up call at a normal priority, then FIFO 40",
          { { Thread::fresh, SCHED_OTHER, 0 }, { Thread::fresh, SCHED_FIFO, 40, false, "SCHED_FIFO 39" } } },
        { "FIFO 40, then processing moves to FIFO 70",
          { { Thread::fresh, SCHED_FIFO, 40, false, "SCHED_FIFO 39" }, { Thread::fresh, SCHED_FIFO, 70, false, "SCHED_FIFO 69" } } },
        { "FIFO 70, then FIFO 40",
          { { Thread::fresh, SCHED_FIFO, 70, false, "SCHED_FIFO 69" }, { Thread::fresh, SCHED_FIFO, 40, false, "SCHED_FIFO 39" } } },
        { "FIFO 40, prepared again without a release, the same thread at FIFO 70",
          { { Thread::fresh, SCHED_FIFO, 40, false, "SCHED_FIFO 39" }, { Thread::same, SCHED_FIFO, 70, true, "SCHED_FIFO 69" } } },
        { "RR 30, then a device thread at a normal priority",
          { { Thread::fresh, SCHED_RR, 30, false, "SCHED_RR 29" }, { Thread::fresh, SCHED_OTHER, 0 } } },
        { "FIFO 1, the lowest real-time priority",
          { { Thread::fresh, SCHED_FIFO, 1, false, "SCHED_OTHER" } } },
        // Real-time the desktop way: the class carries the reset-on-fork flag.
        { "FIFO 40 with reset-on-fork",
          { { Thread::fresh, fifoResetOnFork, 40, false, "SCHED_FIFO 39" } } },
        { "RR 30 with reset-on-fork, after a warm-up at a normal priority",
          { { Thread::fresh, SCHED_OTHER, 0 }, { Thread::fresh, rrResetOnFork, 30, false, "SCHED_RR 29" } } },
        { "a pool with reset-on-fork: FIFO 40 and 70 in turn",
          { { Thread::fresh, fifoResetOnFork, 40, false, "SCHED_FIFO 39" }, { Thread::fresh, fifoResetOnFork, 70, false, "SCHED_FIFO 69" },
            { Thread::freshAfterTheLastEnded, fifoResetOnFork, 40, false, "SCHED_FIFO 39" } } },
        // A thread that ends hands its pthread_t on to the next one the host starts.
        { "a warm-up thread at a normal priority ends, then a FIFO 40 thread",
          { { Thread::fresh, SCHED_OTHER, 0 }, { Thread::freshAfterTheLastEnded, SCHED_FIFO, 40, false, "SCHED_FIFO 39" } } },
        { "a FIFO 70 thread ends, then a FIFO 40 thread",
          { { Thread::fresh, SCHED_FIFO, 70, false, "SCHED_FIFO 69" }, { Thread::freshAfterTheLastEnded, SCHED_FIFO, 40, false, "SCHED_FIFO 39" } } },
        { "a FIFO 40 thread ends, then a FIFO 70 thread",
          { { Thread::fresh, SCHED_FIFO, 40, false, "SCHED_FIFO 39" }, { Thread::freshAfterTheLastEnded, SCHED_FIFO, 70, false, "SCHED_FIFO 69" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SliceRenderAhead worker;
        worker.start();

        while (worker.getSchedulingClass().isEmpty())
            std::this_thread::yield();

        const auto startingClass = worker.getSchedulingClass();
        std::vector<std::unique_ptr<HostThread>> threads;

        for (size_t i = 0; i < c.phases.size(); ++i)
        {
            const auto& phase = c.phases[i];

            if (phase.prepareFirst)
                worker.start();   // what prepareToPlay does, the worker already running

            if (phase.thread == Thread::freshAfterTheLastEnded)
                threads.back()->end();

            if (phase.thread != Thread::same)
                threads.push_back (std::make_unique<HostThread>());

            juce::String hostClassAfter;
            threads.back()->run ([&]
            {
                sched_param param {};
                param.sched_priority = phase.priority;
                EXPECT_EQ (sched_setscheduler (0, phase.policy, &param), 0) << "phase " << i;

                // A few blocks.
                for (int block = 0; block < 3; ++block)
                    worker.followAudioThreadPriority();

                hostClassAfter = callingThreadsClass();
            });

            const juce::String expected = phase.expected != nullptr ? juce::String (phase.expected) : startingClass;
            EXPECT_EQ (worker.getSchedulingClass(), expected) << "after phase " << i;
            // The host's thread is as the host set it.
            EXPECT_EQ (hostClassAfter, className (phase.policy, phase.priority)) << "phase " << i;
        }

        threads.clear();
        worker.stop();
        EXPECT_TRUE (worker.getSchedulingClass().isEmpty());
    }
}

namespace
{
    // A client whose first step holds a lane until the test lets it end; its later steps find
    // nothing to do.
    class HeldClient : public SliceRenderAhead::Client
    {
    public:
        Step renderAheadStep (int) override
        {
            if (worker == nullptr || steps.load() > 0 || ! worker->takeForStep (lane))
                return Step::ahead;

            {
                std::unique_lock<std::mutex> lock (mutex);
                holding = true;
                changed.notify_all();
                changed.wait (lock, [this] { return letGo; });
            }

            worker->letGoOfStep (lane);
            steps.fetch_add (1);
            return Step::worked;
        }

        bool isAhead (int) const override { return steps.load() > 0; }
        void attachRenderAhead (SliceRenderAhead* w) override { worker = w; }

        void waitUntilHolding()
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return holding; });
        }

        void release()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            letGo = true;
            changed.notify_all();
        }

        RenderLane lane;
        std::atomic<int> steps { 0 };

    private:
        SliceRenderAhead* worker = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, letGo = false;
    };
}

TEST (SliceRenderAhead, AClaimKeepsTheWorkerAboveTheRenderThreadUntilItsStepLetsGoAndNoLonger)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: the worker cannot run above a render thread";

    // A render thread at FIFO 40 claims a lane that a step of the worker holds: the worker runs
    // at FIFO 41 from then on, through the blocks that start while the step goes on (a wait's end
    // leaves it there too), and starts no other step. As the step lets go, the worker puts itself
    // back to FIFO 39: no block needs to come after it (a host that bypasses the instrument, a
    // bounce that owns the engine, a host that stopped). The render thread stays as the host set it.
    HeldClient client;
    SliceRenderAhead worker;
    worker.addClient (&client);
    worker.start();
    HostThread host;
    juce::String hostClass;

    host.run ([&]
    {
        sched_param param {};
        param.sched_priority = 40;
        ASSERT_EQ (sched_setscheduler (0, SCHED_FIFO, &param), 0);
        worker.setWaitBudget (0.003, true);
        worker.followAudioThreadPriority();
        worker.setEnabled (true);
    });

    client.waitUntilHolding();
    // The host's next block: a first block that came before the worker ran left its class to it.
    host.run ([&] { worker.followAudioThreadPriority(); });
    EXPECT_EQ (worker.getSchedulingClass(), "SCHED_FIFO 39");

    host.run ([&]
    {
        worker.claim (client.lane);

        // Blocks while the step goes on, one with a wait that ends without the lane.
        for (int block = 0; block < 3; ++block)
        {
            worker.setWaitBudget (0.003, true);
            worker.followAudioThreadPriority();

            if (block == 1)
                EXPECT_EQ (worker.waitForLane (client.lane, std::chrono::nanoseconds (0), true), SliceRenderAhead::LaneWait::timedOut);
        }

        hostClass = callingThreadsClass();
    });

    EXPECT_EQ (client.lane.getState(), RenderLane::claimedStepping);
    EXPECT_EQ (worker.getSchedulingClass(), "SCHED_FIFO 41");
    EXPECT_TRUE (worker.isWorkerRaised());
    EXPECT_EQ (worker.getRaisesForClaims(), 1);

    // The step lets go; no block comes.
    const auto stepsBefore = worker.getStepsDone();
    client.release();

    while (worker.getStepsDone() == stepsBefore)
        std::this_thread::yield();

    EXPECT_EQ (client.lane.getState(), RenderLane::claimed);
    EXPECT_FALSE (worker.isWorkerRaised());
    EXPECT_EQ (worker.getSchedulingClass(), "SCHED_FIFO 39");
    EXPECT_EQ (hostClass, "SCHED_FIFO 40");
    EXPECT_EQ (client.steps.load(), 1);
    worker.setEnabled (false);
    worker.stop();
}

TEST (SliceRenderAhead, APoolOfRenderThreadsCostsNoSchedulingCallOnceEachWasSeen)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: there is no real-time audio thread to follow";

    if (! testsupport::ScopedRealtimeProbe::isAvailable())
        GTEST_SKIP() << "the probe that counts scheduling calls is not built in under a sanitizer";

    // Pool threads at FIFO 40 render blocks in turn, as some hosts do: four, and sixteen (a pool
    // sized by a machine's cores). Each is read once, the worker set once; then no call at all.
    for (const int threads : { 4, 16 })
    {
        SCOPED_TRACE (std::to_string (threads) + " pool threads");
        SliceRenderAhead worker;
        worker.start();

        while (worker.getSchedulingClass().isEmpty())
            std::this_thread::yield();

        std::vector<std::unique_ptr<HostThread>> pool;

        for (int t = 0; t < threads; ++t)
        {
            pool.push_back (std::make_unique<HostThread>());
            pool.back()->run ([]
            {
                sched_param param {};
                param.sched_priority = 40;
                ASSERT_EQ (sched_setscheduler (0, SCHED_FIFO, &param), 0);
            });
        }

        testsupport::ScopedRealtimeProbe::Report firstRound, later;
        const auto renderRound = [&] (testsupport::ScopedRealtimeProbe::Report& report)
        {
            for (auto& t : pool)
                t->run ([&]
                {
                    testsupport::ScopedRealtimeProbe probe;
                    worker.followAudioThreadPriority();
                    report += probe.getReport();
                });
        };

        renderRound (firstRound);

        for (int round = 0; round < 50; ++round)
            renderRound (later);

        EXPECT_EQ (worker.getSchedulingClass(), "SCHED_FIFO 39");
        EXPECT_EQ (firstRound.schedulingChanges, 1u);
        EXPECT_EQ (firstRound.ownSchedulingChanges, 0u);
        EXPECT_EQ (later.schedulingReads, 0u);
        EXPECT_EQ (later.schedulingChanges, 0u);

        pool.clear();
        worker.stop();
    }
}
