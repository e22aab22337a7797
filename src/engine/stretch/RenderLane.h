#pragma once

#include <atomic>
#include <chrono>

#include "engine/stretch/FutexWait.h"
#include "engine/stretch/PriorityFollow.h"
#include "engine/stretch/PriorityInheritingMutex.h"

// The lane protocol of the render-ahead: which thread may render a note's stretch now, and how
// far above the render thread the worker runs while the audio thread needs what a step of it
// holds.
//
// A lane is one note's player and stretcher (the voice's). One thread at a time holds it: the
// worker in a step, or another thread (the audio thread in a block or a note start, the message
// thread while the voice is prepared). The audio thread may claim a lane: it is then the audio
// thread's until a new note starts in it (the worker never takes it again), and a step that holds
// it then runs one priority step above the render thread until it lets go. Threads: W the worker,
// A the audio thread, M the message thread; a blank cell cannot happen.
//
//   lane \ event    | step takes (W)  | step lets go (W)     | take (A, M)    | let go (A, M) | claim (A)                | note starts (A)
//   ----------------+-----------------+----------------------+----------------+---------------+--------------------------+----------------
//   free            | stepping        |                      | held           |               | claimed                  |
//   stepping        |                 | free                 | waits          |               | claimedStepping, raised  |
//   held            | refused         |                      | waits          | free          | claimedHeld              | held
//   claimed         | refused         |                      | claimedHeld    |               | claimed                  |
//   claimedStepping |                 | claimed, raise ends  | waits          |               | claimedStepping          |
//   claimedHeld     | refused         |                      | waits          | claimed       | claimedHeld              | held
//
// "waits": A waits until its deadline (a device waits: keeping its core, trying the lane; no
// device: asleep on the lane's lock), M as long as it takes; where a step holds the lane, the
// worker runs raised above A meanwhile. The worker's raise (WorkerRaise) is one word of its own:
//
//   raise \ event | follow (A)      | wait begins (A)  | wait ends (A)       | claim of a stepping lane (A) | claimed step lets go (W) | claim finds no step (A)
//   --------------+-----------------+------------------+---------------------+------------------------------+--------------------------+------------------------
//   following     | following, set  | forWait, raised  | following           | forClaim, raised             | following                |
//   forWait       |                 |                  | following, set back | forClaim (the wait's raise)  | forWait                  |
//   forClaim      | forClaim, later | forClaim, shared | forClaim            | forClaim                     | following, set back      | following, set back
//
// (Each change of the worker's class passes through a fourth state, `changing`, held by the thread
// that makes it: the other thread raises nothing, sets nothing meanwhile, and a class that the
// follow asked for meanwhile is set right after. A wait that finds `changing` raises nothing: the
// worker is between steps then and holds no lane. The worker starts a step only while following.)
class WorkerRaise
{
public:
    using Class = PriorityFollow::Class;
    enum State { following, forWait, forClaim, changing };

    // Sets a thread's class (false: the system refused); the system's call by default.
    using SetClass = bool (*) (int thread, Class c) noexcept;
    static bool setThreadClass (int thread, Class c) noexcept;
    explicit WorkerRaise (SetClass setClass = &setThreadClass) noexcept : set (setClass) {}

    // The worker's kernel id (0: none; nothing is set then) and the class it follows, while no
    // thread raises or sets it (M before the worker runs, W as it starts).
    void attach (int thread, Class followed) noexcept;
    int getThread() const noexcept { return thread.load(); }

    // A, each block: the class the worker runs at while not raised. Set now where it follows;
    // otherwise whoever sets it back sets this class.
    void follow (Class c) noexcept;
    Class getFollowed() const noexcept { return unpack (followed.load()); }

    // Whose raise a wait found, or made.
    enum class Raise { none, thisWait, aClaim, refused };
    // A, a wait for a lane a step holds begins: the worker is raised to `above` (where it
    // follows), or stays raised for a claimed step. Refused: the system refused the raise, and
    // the worker stays where it was.
    Raise raiseForWait (Class above) noexcept;
    // A, the wait ended: a raise that is still the wait's is set back (the wait's raise is now
    // none).
    void endWait (Raise& wait) noexcept;
    // A, before claiming a lane a step holds: the worker runs at `above` for that step (the
    // wait's raise, handed on, or a raise now). True where this call raised it for the claim:
    // the caller then tells claimMade() whether the step still held the lane when it was claimed.
    bool raiseForClaim (Class above, Raise& wait) noexcept;
    // A: the raise stays until the step lets go, or (the step let go first) is set back now.
    void claimMade (bool stepHoldsTheLane) noexcept;
    // W, right after a step let go of a claimed lane.
    void claimedStepLetGo() noexcept   { setBack (forClaim); }

    State getState() const noexcept { return (State) state.load(); }
    bool isRaised() const noexcept  { return state.load() != following; }
    // W, between steps: sleeps while the worker is raised (or changing), until it follows again
    // or `shouldStop()`; wake() ends the sleep to look at that.
    template <typename ShouldStop>
    void waitWhileRaised (ShouldStop&& shouldStop) noexcept
    {
        for (int seen = state.load(); seen != following && ! shouldStop(); seen = state.load())
            futex::waitWhile (state, seen);
    }
    void wake() noexcept { futex::wakeAll (state); }

    // Since it was made: raises for waits, raises the system refused, raises kept for a claimed
    // step until it let go.
    long long getRaisesForWaits() const noexcept  { return raisesForWaits.load(); }
    long long getRaisesRefused() const noexcept   { return raisesRefused.load(); }
    long long getRaisesForClaims() const noexcept { return raisesForClaims.load(); }

private:
    static long long pack (Class c) noexcept { return ((long long) c.policy << 32) | (unsigned) c.priority; }
    static Class unpack (long long v) noexcept { return { (int) (v >> 32), (int) (v & 0xffffffff) }; }

    // From following to `why` through changing, the worker set to `above`; false where it was
    // not following (or the system refused: `refused`).
    bool raise (Class above, State why, bool& refused) noexcept;
    // From `from` to following through changing, the worker set to the followed class (again,
    // where the follow changed meanwhile); a worker asleep while raised wakes.
    void setBack (State from) noexcept;
    bool apply (Class c) noexcept;

    const SetClass set;
    std::atomic<int> state { following }, thread { 0 };
    std::atomic<long long> followed { pack ({}) };
    std::atomic<long long> raisesForWaits { 0 }, raisesRefused { 0 }, raisesForClaims { 0 };
};

// A lane's state (see the first table) and its lock. The lock lends its holder the priority of
// a thread that sleeps on it (an offline wait, M); a device's wait never sleeps on it: it keeps
// its core, and the worker runs above it instead.
class RenderLane
{
public:
    enum State { free, stepping, held, claimed, claimedStepping, claimedHeld };

    // W: takes the lane for a step; false where anyone holds it or it is claimed.
    bool takeForStep() noexcept;
    // W: the step lets go; a claimed lane's raise ends with it.
    void letGoOfStep (WorkerRaise& raise) noexcept;

    // A, M: takes the lane where nobody holds it.
    bool tryTake() noexcept;
    // M: takes it, waiting as long as it takes (not for the audio thread).
    void take() noexcept;
    void letGo() noexcept;

    // A: waits for the lane until `deadline` (see the tables): where a step holds it, the worker
    // runs at `above` meanwhile (null: not raised). `keepTheCore` where a device waits for the
    // block: the wait tries the lane until it is free or the deadline passes and never gives
    // its core away (no sleep, no yield: a thread of the render thread's priority never takes it
    // meanwhile); otherwise it sleeps on the lock. With `claimIfNotTaken`, a wait that ends
    // without the lane claims it. True: taken.
    bool waitFor (WorkerRaise& raise, const WorkerRaise::Class* above, std::chrono::steady_clock::time_point deadline,
                  bool keepTheCore, bool claimIfNotTaken) noexcept;

    // A: claims the lane; where a step holds it, the worker runs at `above` for that step (null:
    // not raised), or keeps the raise of the wait that ended without the lane (`wait`).
    void claim (WorkerRaise& raise, const WorkerRaise::Class* above, WorkerRaise::Raise& wait) noexcept;
    void claim (WorkerRaise& raise, const WorkerRaise::Class* above) noexcept
    {
        auto none = WorkerRaise::Raise::none;
        claim (raise, above, none);
    }

    // A, holding the lane: a new note starts in it; the worker may take it again.
    void startNote() noexcept;

    State getState() const noexcept        { return (State) state.load(); }
    bool isClaimed() const noexcept        { const int s = state.load(); return s >= claimed; }
    bool isHeldByAStep() const noexcept    { const int s = state.load(); return s == stepping || s == claimedStepping; }
    // Whether a thread waits for the lane now.
    bool isWaitedFor() const noexcept      { return lock.isWaitedFor() || spinners.load() > 0; }
    // Claims made since the lane was made (a claimed lane's claim again not counted).
    long long getClaims() const noexcept   { return claims.load(); }

private:
    // After the lock was taken by a thread that is not the worker.
    void markHeld() noexcept;

    PriorityInheritingMutex lock;
    std::atomic<int> state { free }, spinners { 0 };
    std::atomic<long long> claims { 0 };
};
