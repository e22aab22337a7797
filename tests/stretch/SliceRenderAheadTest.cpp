#include <gtest/gtest.h>
#include "engine/stretch/PriorityInheritingMutex.h"
#include "engine/stretch/SliceRenderAhead.h"
#include "support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

// The render-ahead worker's contract with the audio thread, apart from the voices: a wait ends
// at the block's deadline on the steady clock, and the worker runs one step below the thread
// that renders now.
namespace
{
    using namespace std::chrono;

    // A client whose first step is held off its core for a while (a burst of higher-priority
    // work, a page fault, a stolen virtual processor); its later steps are quick.
    struct SlowOnceClient : SliceRenderAhead::Client
    {
        Step renderAheadStep (int) override
        {
            if (steps++ == 0)
                std::this_thread::sleep_for (milliseconds (200));

            return Step::worked;
        }

        bool isAhead (int) const override { return true; }
        void attachRenderAhead (SliceRenderAhead*) override {}

        int steps = 0;
    };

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

TEST (SliceRenderAhead, AWaitEndsAtTheBlocksDeadlineWhateverTheWorkerTookBefore)
{
    // A worker step held off its core for 200 ms once says nothing about the next one: the
    // deadline of every wait in a later block is that block's slack, or where that is less, the
    // steps' own processor time (next to nothing here, though a sanitizer's first touches of
    // memory can make it some milliseconds), and no more.
    SlowOnceClient client;
    SliceRenderAhead worker;
    worker.addClient (&client);
    worker.setEnabled (true);

    for (int pass = 0; pass < 50; ++pass)
        worker.runPass();

    ASSERT_EQ (client.steps, 50);
    const auto stepTime = worker.getRecentStepProcessorTime();
    EXPECT_LT (stepTime, milliseconds (100)) << "the time the step was held off its core is not its own";

    for (const double slack : { 0.0029, 0.0005, 0.0 })
    {
        worker.setWaitBudget (slack, true);
        const auto set = steady_clock::now();
        const auto first = worker.getWaitDeadline();
        const auto second = worker.getWaitDeadline();

        const auto allowed = std::max (duration_cast<nanoseconds> (duration<double> (slack)), stepTime * 3 / 2);
        EXPECT_LE (first, set + duration_cast<steady_clock::duration> (allowed) + milliseconds (1))
            << "slack " << slack << ", step " << stepTime.count() << " ns";
        EXPECT_EQ (first, second) << "the block's waits share one deadline";
    }

    // A block that no device waits for has the offline budget.
    const auto before = steady_clock::now();
    worker.setWaitBudget (SliceRenderAhead::offlineWaitBudget, false);
    EXPECT_FALSE (worker.doesDeviceWait());
    EXPECT_GE (worker.getWaitDeadline(), before + milliseconds (999));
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
        const bool taken = mutex.lockUntil (begin + milliseconds (20));
        const auto waited = duration_cast<milliseconds> (steady_clock::now() - begin).count();

        EXPECT_FALSE (taken);
        EXPECT_GE (waited, 20);
        // A wait converted through the stepped clock would last 10 s.
        EXPECT_LT (waited, 5000);
    }

    PriorityInheritingMutex::forceWallClockWait = false;
    PriorityInheritingMutex::wallClock = &PriorityInheritingMutex::readWallClock;
}

TEST (SliceRenderAhead, TheWorkerFollowsTheThreadThatRendersNow)
{
    if (! testsupport::realtimePrioritiesGranted())
        GTEST_SKIP() << "this system grants no real-time priority: there is no real-time audio thread to follow";

    // Host render threads in turn (a scheduling each, or a prepare between them); after each
    // phase the worker's class as the kernel has it.
    struct Phase
    {
        int policy = SCHED_OTHER, priority = 0;
        // The same thread as the phase before, with its scheduling changed; or a prepare.
        bool sameThread = false, prepare = false;
        const char* expected = nullptr;   // null: the worker's own starting class
    };

    const struct { const char* name; std::vector<Phase> phases; } cases[] = {
        { "a warm-up call at a normal priority, then FIFO 40",
          { { SCHED_OTHER, 0, false, false, nullptr }, { SCHED_FIFO, 40, false, false, "SCHED_FIFO 39" } } },
        { "FIFO 40, then processing moves to FIFO 70",
          { { SCHED_FIFO, 40, false, false, "SCHED_FIFO 39" }, { SCHED_FIFO, 70, false, false, "SCHED_FIFO 69" } } },
        { "FIFO 70, then FIFO 40",
          { { SCHED_FIFO, 70, false, false, "SCHED_FIFO 69" }, { SCHED_FIFO, 40, false, false, "SCHED_FIFO 39" } } },
        { "FIFO 40, prepared again without a release, the same thread at FIFO 70",
          { { SCHED_FIFO, 40, false, false, "SCHED_FIFO 39" }, { 0, 0, false, true, nullptr },
            { SCHED_FIFO, 70, true, false, "SCHED_FIFO 69" } } },
        { "RR 30, then a device thread at a normal priority",
          { { SCHED_RR, 30, false, false, "SCHED_RR 29" }, { SCHED_OTHER, 0, false, false, nullptr } } },
        { "FIFO 1, the lowest real-time priority",
          { { SCHED_FIFO, 1, false, false, "SCHED_OTHER" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SliceRenderAhead worker;
        worker.start();

        while (worker.getSchedulingClass().isEmpty())
            std::this_thread::yield();

        const auto startingClass = worker.getSchedulingClass();

        // Threads stay alive until the case ends, so that none takes over another's identity.
        // Each renders when asked: a phase's index, and which thread is to render it.
        std::vector<std::thread> threads;
        std::mutex mutex;
        std::condition_variable changed;
        int requested = -1, requestedThread = -1, done = -1;
        bool end = false;

        const auto render = [&] (int index)
        {
            const auto& phase = c.phases[(size_t) index];
            sched_param param {};
            param.sched_priority = phase.priority;
            EXPECT_EQ (pthread_setschedparam (pthread_self(), phase.policy, &param), 0) << "phase " << index;

            // A few blocks; the first one after a change looks.
            for (int block = 0; block < 3; ++block)
                worker.followAudioThreadPriority();
        };

        for (int i = 0; i < (int) c.phases.size(); ++i)
        {
            const auto& phase = c.phases[(size_t) i];

            if (phase.prepare)
            {
                worker.start();   // what prepareToPlay does, the worker already running
                continue;
            }

            {
                const std::lock_guard<std::mutex> lock (mutex);
                requested = i;
                requestedThread = phase.sameThread ? (int) threads.size() - 1 : (int) threads.size();
            }

            if (! phase.sameThread)
            {
                threads.emplace_back ([&, id = (int) threads.size()]
                {
                    std::unique_lock<std::mutex> lock (mutex);

                    while (! end)
                    {
                        if (requestedThread == id && requested > done)
                        {
                            const int index = requested;
                            lock.unlock();
                            render (index);
                            lock.lock();
                            done = index;
                            changed.notify_all();
                        }

                        changed.wait (lock, [&] { return end || (requestedThread == id && requested > done); });
                    }
                });
            }

            changed.notify_all();
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return done == i; });
            lock.unlock();

            const juce::String expected = phase.expected != nullptr ? juce::String (phase.expected) : startingClass;
            EXPECT_EQ (worker.getSchedulingClass(), expected) << "after phase " << i;
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            end = true;
        }
        changed.notify_all();

        for (auto& t : threads)
            t.join();

        worker.stop();
    }
}
