#include <gtest/gtest.h>
#include "engine/stretch/RenderLane.h"
#include "TaskThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <string>
#include <vector>

// The lane protocol, transition by transition, as the tables at the top of RenderLane.h give
// them: each row brings a lane (or the worker's raise) into a state with the threads that may
// cause it, causes one event on the thread the table names, and checks the state it ends in and
// the classes the worker was set to. The worker is not a thread of the system here: its class
// changes are recorded, never made.
using stretchtest::TaskThread;

namespace
{
    using Class = WorkerRaise::Class;
    constexpr int workerId = 4242;
    const Class followed { SCHED_FIFO, 39 }, above { SCHED_FIFO, 41 }, followedNext { SCHED_FIFO, 69 };

    std::string nameOf (Class c) { return (c.policy == SCHED_FIFO ? "FIFO " : "policy " + std::to_string (c.policy) + " ") + std::to_string (c.priority); }

    // Records the classes the worker is set to (in order, from any thread); refuses them on
    // request, and holds the next call until the test lets it go on (to see the raise while a
    // thread changes it).
    struct Recorder
    {
        static bool set (int thread, Class c) noexcept
        {
            std::unique_lock<std::mutex> lock (mutex);
            EXPECT_EQ (thread, workerId);
            calls.push_back (nameOf (c));

            if (holdNext)
            {
                holdNext = false;
                holding = true;
                changed.notify_all();
                changed.wait (lock, [] { return ! holding; });
            }

            return ! refuse;
        }

        static std::vector<std::string> take()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return std::exchange (calls, {});
        }

        static void waitUntilHolding()
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [] { return holding; });
        }

        static void goOn()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            holding = false;
            changed.notify_all();
        }

        static inline std::mutex mutex;
        static inline std::condition_variable changed;
        static inline std::vector<std::string> calls;
        static inline bool refuse = false, holdNext = false, holding = false;
    };

    using Calls = std::vector<std::string>;

    // The worker's raise in each of its states, set up by the threads that cause them.
    enum class RaiseFrom { following, forWait, forClaim };

    void bringRaiseTo (WorkerRaise& raise, RaiseFrom from, WorkerRaise::Raise& wait)
    {
        raise.attach (workerId, followed);
        wait = WorkerRaise::Raise::none;

        if (from == RaiseFrom::forWait)
            wait = raise.raiseForWait (above);

        if (from == RaiseFrom::forClaim)
        {
            EXPECT_TRUE (raise.raiseForClaim (above, wait));
            raise.claimMade (true);
        }

        Recorder::take();
    }
}

TEST (RenderLane, EveryTransitionOfTheRaise)
{
    enum class Event { follow, waitBegins, waitEnds, claimOfASteppingLane, claimedStepLetsGo, claimFindsNoStep };

    struct Row
    {
        const char* name;
        RaiseFrom from;
        Event event;
        WorkerRaise::State to;
        Calls calls;
        // For the wait's beginning: whose raise it found or made.
        WorkerRaise::Raise raise = WorkerRaise::Raise::none;
    };

    const Row rows[] = {
        { "following, follow: set now", RaiseFrom::following, Event::follow, WorkerRaise::following, { "FIFO 69" } },
        { "following, a wait begins: raised", RaiseFrom::following, Event::waitBegins, WorkerRaise::forWait, { "FIFO 41" },
          WorkerRaise::Raise::thisWait },
        { "following, a wait that raised nothing ends", RaiseFrom::following, Event::waitEnds, WorkerRaise::following, {} },
        { "following, a claim of a stepping lane: raised", RaiseFrom::following, Event::claimOfASteppingLane, WorkerRaise::forClaim,
          { "FIFO 41" } },
        { "following, a claimed step (claimed unraised) lets go", RaiseFrom::following, Event::claimedStepLetsGo,
          WorkerRaise::following, {} },
        { "forWait, the wait ends: set back", RaiseFrom::forWait, Event::waitEnds, WorkerRaise::following, { "FIFO 39" } },
        { "forWait, the wait's claim: the raise handed on", RaiseFrom::forWait, Event::claimOfASteppingLane, WorkerRaise::forClaim, {} },
        { "forWait, a claimed step (claimed unraised) lets go", RaiseFrom::forWait, Event::claimedStepLetsGo, WorkerRaise::forWait, {} },
        { "forClaim, follow: set when set back", RaiseFrom::forClaim, Event::follow, WorkerRaise::forClaim, {} },
        { "forClaim, a wait begins: the claim's raise shared", RaiseFrom::forClaim, Event::waitBegins, WorkerRaise::forClaim, {},
          WorkerRaise::Raise::aClaim },
        { "forClaim, a wait that shared it ends", RaiseFrom::forClaim, Event::waitEnds, WorkerRaise::forClaim, {} },
        { "forClaim, another claim", RaiseFrom::forClaim, Event::claimOfASteppingLane, WorkerRaise::forClaim, {} },
        { "forClaim, the claimed step lets go: set back", RaiseFrom::forClaim, Event::claimedStepLetsGo, WorkerRaise::following,
          { "FIFO 39" } },
        { "forClaim, the claim found no step: set back", RaiseFrom::forClaim, Event::claimFindsNoStep, WorkerRaise::following,
          { "FIFO 39" } },
    };

    TaskThread audio, worker;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        WorkerRaise raise (&Recorder::set);
        auto wait = WorkerRaise::Raise::none;
        audio.run ([&] { bringRaiseTo (raise, row.from, wait); });

        // A wait that ends is the one that began (shared with a claim, or none).
        if (row.event == Event::waitEnds && row.from == RaiseFrom::forClaim)
            audio.run ([&] { EXPECT_EQ (raise.raiseForWait (above), WorkerRaise::Raise::aClaim); wait = WorkerRaise::Raise::aClaim; });

        auto found = WorkerRaise::Raise::none;

        switch (row.event)
        {
            case Event::follow:               audio.run ([&] { raise.follow (followedNext); }); break;
            case Event::waitBegins:           audio.run ([&] { found = raise.raiseForWait (above); }); break;
            case Event::waitEnds:             audio.run ([&] { raise.endWait (wait); EXPECT_EQ (wait, WorkerRaise::Raise::none); }); break;
            case Event::claimOfASteppingLane:
                audio.run ([&]
                {
                    const bool raised = raise.raiseForClaim (above, wait);
                    EXPECT_EQ (raised, row.from != RaiseFrom::forClaim);

                    if (raised)
                        raise.claimMade (true);
                });
                break;
            case Event::claimedStepLetsGo:    worker.run ([&] { raise.claimedStepLetGo(); }); break;
            case Event::claimFindsNoStep:     audio.run ([&] { raise.claimMade (false); }); break;
        }

        EXPECT_EQ (raise.getState(), row.to);
        EXPECT_EQ (Recorder::take(), row.calls);
        EXPECT_EQ (found, row.raise);

        // A class the follow asked for while the worker was raised is the one it goes back to.
        if (row.event == Event::follow && row.to == WorkerRaise::forClaim)
        {
            worker.run ([&] { raise.claimedStepLetGo(); });
            EXPECT_EQ (Recorder::take(), Calls { "FIFO 69" });
        }
    }
}

TEST (RenderLane, ARaiseTheSystemRefusesLeavesTheWorkerFollowing)
{
    WorkerRaise raise (&Recorder::set);
    raise.attach (workerId, followed);
    Recorder::refuse = true;

    TaskThread audio;
    audio.run ([&]
    {
        auto wait = WorkerRaise::Raise::none;
        EXPECT_EQ (raise.raiseForWait (above), WorkerRaise::Raise::refused);
        EXPECT_FALSE (raise.raiseForClaim (above, wait));
    });

    Recorder::refuse = false;
    EXPECT_EQ (raise.getState(), WorkerRaise::following);
    EXPECT_EQ (raise.getRaisesRefused(), 2);
    EXPECT_EQ (Recorder::take(), (Calls { "FIFO 41", "FIFO 41" }));
}

TEST (RenderLane, WhileOneThreadChangesTheWorkersClassTheOtherRaisesNothingAndItsFollowComesAfter)
{
    // The worker sets itself back after a claimed step (its call held by the test): meanwhile a
    // wait begins on the audio thread, which raises nothing (the worker is between steps), and the
    // follow asks for another class, which the worker sets right after; the worker, asleep while
    // raised, wakes once it follows again.
    WorkerRaise raise (&Recorder::set);
    TaskThread audio, worker, sleeper;
    audio.run ([&]
    {
        auto wait = WorkerRaise::Raise::none;
        bringRaiseTo (raise, RaiseFrom::forClaim, wait);
    });

    std::atomic<bool> woke { false };
    sleeper.post ([&] { raise.waitWhileRaised ([] { return false; }); woke = true; });

    Recorder::holdNext = true;
    worker.post ([&] { raise.claimedStepLetGo(); });
    Recorder::waitUntilHolding();
    EXPECT_EQ (raise.getState(), WorkerRaise::changing);

    audio.run ([&]
    {
        EXPECT_EQ (raise.raiseForWait (above), WorkerRaise::Raise::none);
        raise.follow (followedNext);
    });

    EXPECT_FALSE (woke.load());
    Recorder::goOn();
    worker.wait();
    sleeper.wait();

    EXPECT_TRUE (woke.load());
    EXPECT_EQ (raise.getState(), WorkerRaise::following);
    EXPECT_EQ (Recorder::take(), (Calls { "FIFO 39", "FIFO 69" }));
    EXPECT_EQ (raise.getFollowed(), followedNext);
}

namespace
{
    // Who holds the lane in a row's starting state.
    enum class Holder { none, worker, audio, message };

    struct Threads
    {
        TaskThread worker, audio, message;

        TaskThread& of (Holder h) { return h == Holder::worker ? worker : h == Holder::audio ? audio : message; }
    };

    // Brings the lane into `state`, held by `holder` where it is held.
    void bringLaneTo (RenderLane& lane, WorkerRaise& raise, Threads& t, RenderLane::State state, Holder holder)
    {
        raise.attach (workerId, followed);

        if (holder == Holder::worker)
            t.worker.run ([&] { ASSERT_TRUE (lane.takeForStep()); });
        else if (holder == Holder::message)
            t.message.run ([&] { lane.take(); });
        else if (holder == Holder::audio)
            t.audio.run ([&] { ASSERT_TRUE (lane.tryTake()); });

        if (state >= RenderLane::claimed)
            t.audio.run ([&] { lane.claim (raise, &above); });

        ASSERT_EQ (lane.getState(), state);
        Recorder::take();
    }

    // Lets go of whatever the row's threads still hold.
    void letGoOfAll (RenderLane& lane, WorkerRaise& raise, Threads& t, Holder holder)
    {
        const auto s = lane.getState();

        if (s == RenderLane::stepping || s == RenderLane::claimedStepping)
            t.worker.run ([&] { lane.letGoOfStep (raise); });
        else if (s == RenderLane::held || s == RenderLane::claimedHeld)
            t.of (holder == Holder::none ? Holder::audio : holder).run ([&] { lane.letGo(); });

        Recorder::take();
    }

    // For each row: a new lane and raise, the lane brought to the row's state (`from`, held by
    // `holder`), then `check (row, lane, raise, threads)`.
    template <typename Rows, typename Check>
    void forEachRow (const Rows& rows, Check&& check)
    {
        Threads t;

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.name);
            RenderLane lane;
            WorkerRaise raise (&Recorder::set);
            bringLaneTo (lane, raise, t, row.from, row.holder);
            check (row, lane, raise, t);
        }
    }
}

TEST (RenderLane, EveryTransitionOfTheLane)
{
    using S = RenderLane::State;
    enum class Event { stepTakes, stepLetsGo, take, letGo, claim, noteStarts };

    struct Row
    {
        const char* name;
        S from;
        Holder holder;
        Event event;
        S to;
        // Whether the event took the lane (the takes), the claims counted, the worker's classes.
        bool took = false;
        long long claims = 0;
        Calls calls = {};
        WorkerRaise::State raise = WorkerRaise::following;
    };

    const Row rows[] = {
        { "free, a step takes it", S::free, Holder::none, Event::stepTakes, S::stepping, true },
        { "free, the audio thread takes it", S::free, Holder::none, Event::take, S::held, true },
        { "free, claimed", S::free, Holder::none, Event::claim, S::claimed, false, 1 },
        { "stepping, the step lets go", S::stepping, Holder::worker, Event::stepLetsGo, S::free },
        { "stepping, the audio thread tries it", S::stepping, Holder::worker, Event::take, S::stepping },
        { "stepping, claimed: the step raised", S::stepping, Holder::worker, Event::claim, S::claimedStepping, false, 1,
          { "FIFO 41" }, WorkerRaise::forClaim },
        { "held, a step tries it", S::held, Holder::message, Event::stepTakes, S::held },
        { "held, the audio thread tries it", S::held, Holder::message, Event::take, S::held },
        { "held, its holder lets go", S::held, Holder::message, Event::letGo, S::free },
        { "held, claimed: no raise for a holder that is not a step", S::held, Holder::message, Event::claim, S::claimedHeld, false, 1 },
        { "held by the audio thread, a note starts", S::held, Holder::audio, Event::noteStarts, S::held },
        { "claimed, a step tries it", S::claimed, Holder::none, Event::stepTakes, S::claimed },
        { "claimed, the audio thread takes it", S::claimed, Holder::none, Event::take, S::claimedHeld, true },
        { "claimed, claimed again", S::claimed, Holder::none, Event::claim, S::claimed },
        { "claimedStepping, the step lets go: the raise ends", S::claimedStepping, Holder::worker, Event::stepLetsGo, S::claimed,
          false, 0, { "FIFO 39" } },
        { "claimedStepping, the audio thread tries it", S::claimedStepping, Holder::worker, Event::take, S::claimedStepping, false,
          0, {}, WorkerRaise::forClaim },
        { "claimedStepping, claimed again", S::claimedStepping, Holder::worker, Event::claim, S::claimedStepping, false, 0, {},
          WorkerRaise::forClaim },
        { "claimedHeld, a step tries it", S::claimedHeld, Holder::message, Event::stepTakes, S::claimedHeld },
        { "claimedHeld, the audio thread tries it", S::claimedHeld, Holder::message, Event::take, S::claimedHeld },
        { "claimedHeld, its holder lets go", S::claimedHeld, Holder::message, Event::letGo, S::claimed },
        { "claimedHeld, claimed again", S::claimedHeld, Holder::message, Event::claim, S::claimedHeld },
        { "claimedHeld by the audio thread, a note starts", S::claimedHeld, Holder::audio, Event::noteStarts, S::held },
    };

    forEachRow (rows, [] (const Row& row, RenderLane& lane, WorkerRaise& raise, Threads& t)
    {
        const auto claimsBefore = lane.getClaims();
        bool took = false;

        switch (row.event)
        {
            case Event::stepTakes:  t.worker.run ([&] { took = lane.takeForStep(); }); break;
            case Event::stepLetsGo: t.worker.run ([&] { lane.letGoOfStep (raise); }); break;
            case Event::take:       t.audio.run ([&] { took = lane.tryTake(); }); break;
            case Event::letGo:      t.of (row.holder).run ([&] { lane.letGo(); }); break;
            case Event::claim:      t.audio.run ([&] { lane.claim (raise, &above); }); break;
            case Event::noteStarts: t.audio.run ([&] { lane.startNote(); }); break;
        }

        EXPECT_EQ (lane.getState(), row.to);
        EXPECT_EQ (took, row.took);
        EXPECT_EQ (lane.getClaims() - claimsBefore, row.claims);
        EXPECT_EQ (Recorder::take(), row.calls);
        EXPECT_EQ (raise.getState(), row.raise);

        // What a take made is let go of by the thread that took it.
        const auto holderAfter = took ? (row.event == Event::stepTakes ? Holder::worker : Holder::audio) : row.holder;
        letGoOfAll (lane, raise, t, holderAfter);
        EXPECT_EQ (raise.getState(), WorkerRaise::following);
    });
}

TEST (RenderLane, AWaitEndsWithTheLaneOrAtItsDeadlineAndClaimsIt)
{
    // The "waits" cells: the audio thread waits for a lane another thread holds, keeping its core
    // (a device's block) or asleep (a block no device waits for), while the holder lets go once
    // the wait is seen, or never. Where a step holds the lane, the worker is raised for the wait;
    // a wait that ends without the lane claims it, and a step's raise then goes to the claim.
    using S = RenderLane::State;
    using namespace std::chrono;

    struct Row
    {
        const char* name;
        S from;
        Holder holder;
        bool keepTheCore, holderLetsGo;
        bool taken;
        S to;
        Calls calls;
        WorkerRaise::State raise = WorkerRaise::following;
    };

    const Row rows[] = {
        { "a step lets go during the wait", S::stepping, Holder::worker, true, true, true, S::held, { "FIFO 41", "FIFO 39" } },
        { "a step lets go during an asleep wait", S::stepping, Holder::worker, false, true, true, S::held, { "FIFO 41", "FIFO 39" } },
        { "another thread lets go during the wait", S::held, Holder::message, true, true, true, S::held, {} },
        { "a claimed step lets go during the wait", S::claimedStepping, Holder::worker, true, true, true, S::claimedHeld,
          { "FIFO 39" } },
        { "a step holds on past the deadline: claimed, the raise the claim's", S::stepping, Holder::worker, true, false, false,
          S::claimedStepping, { "FIFO 41" }, WorkerRaise::forClaim },
        { "another thread holds on past the deadline: claimed", S::held, Holder::message, true, false, false, S::claimedHeld, {} },
        { "an asleep wait past its deadline: claimed", S::held, Holder::message, false, false, false, S::claimedHeld, {} },
    };

    forEachRow (rows, [] (const Row& row, RenderLane& lane, WorkerRaise& raise, Threads& t)
    {
        // The holder lets go once it sees the wait; a wait that ends without the lane does so at
        // a deadline a little ahead, one that gets it long before its deadline.
        if (row.holderLetsGo)
            t.of (row.holder).post ([&]
            {
                while (! lane.isWaitedFor())
                    std::this_thread::yield();

                if (row.holder == Holder::worker)
                    lane.letGoOfStep (raise);
                else
                    lane.letGo();
            });

        const auto deadline = steady_clock::now() + (row.holderLetsGo ? duration_cast<steady_clock::duration> (seconds (60))
                                                                      : duration_cast<steady_clock::duration> (milliseconds (2)));
        bool taken = false;
        t.audio.run ([&] { taken = lane.waitFor (raise, &above, deadline, row.keepTheCore, true); });
        t.of (row.holder).wait();

        EXPECT_EQ (taken, row.taken);
        EXPECT_EQ (lane.getState(), row.to);
        EXPECT_FALSE (lane.isWaitedFor());
        EXPECT_EQ (Recorder::take(), row.calls);
        EXPECT_EQ (raise.getState(), row.raise);

        if (! taken)
            EXPECT_GE (steady_clock::now(), deadline);

        letGoOfAll (lane, raise, t, taken ? Holder::audio : row.holder);
    });
}

TEST (RenderLane, TheMessageThreadTakesALaneAStepHoldsOnceItLetsGo)
{
    RenderLane lane;
    WorkerRaise raise (&Recorder::set);
    Threads t;
    bringLaneTo (lane, raise, t, RenderLane::stepping, Holder::worker);

    t.message.post ([&] { lane.take(); });

    while (! lane.isWaitedFor())
        std::this_thread::yield();

    EXPECT_EQ (lane.getState(), RenderLane::stepping);
    t.worker.run ([&] { lane.letGoOfStep (raise); });
    t.message.wait();
    EXPECT_EQ (lane.getState(), RenderLane::held);
    t.message.run ([&] { lane.letGo(); });
    EXPECT_EQ (lane.getState(), RenderLane::free);
}
