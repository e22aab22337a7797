#pragma once

#include "engine/stretch/SliceRenderAhead.h"
#include "engine/voices/SliceSynthVoice.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport
{
// A step of the render-ahead worker held for a test, on the thread that takes it (the worker's,
// or one that runs passes by hand), with the note's lane held: armed for one voice (or any), the
// next step taken in that voice's sounding lane is kept from running until a block claims the lane
// (SliceSynthVoice::isLaneAudioThreads), then needs `cost` of processor time, and then, with
// `untilWaitedFor`, holds on until a block waits for the lane. Every hold ends once the object
// is destroyed, whether or not what it waits for came: a loaded machine may keep a thread from
// seeing it. One at a time.
class HeldWorkerStep
{
public:
    HeldWorkerStep (std::chrono::nanoseconds stepCost, bool holdUntilWaitedFor)
    {
        cost = stepCost;
        untilWaitedFor = holdUntilWaitedFor;
        armedFor = nullptr;
        heldIn = nullptr;
        letGo = armedForAny = entered = claimSeen = false;
        SliceSynthVoice::workerStepHook = &hook;
    }

    ~HeldWorkerStep()
    {
        letGo = true;
        armedFor = nullptr;
        armedForAny = false;

        while (inside.load())
            std::this_thread::yield();

        SliceSynthVoice::workerStepHook = nullptr;
    }

    // Any thread: the next step in this voice's sounding lane is the one held; or in any voice's.
    static void arm (SliceSynthVoice& voice) noexcept { armedFor = &voice; }
    static void armForAnyVoice() noexcept              { armedForAny = true; }
    // Whether the held step began, and whether it saw its lane claimed.
    static bool hasBegun() noexcept      { return entered.load(); }
    static bool sawTheClaim() noexcept   { return claimSeen.load(); }
    // The voice whose step is held (null until the held step began): under load a block may claim
    // another voice's lane from a step the machine kept off its core.
    static SliceSynthVoice* heldVoice() noexcept { return heldIn.load(); }

private:
    static void hook (SliceSynthVoice& voice)
    {
        auto* expected = &voice;

        if (! armedForAny.exchange (false) && ! armedFor.compare_exchange_strong (expected, nullptr))
            return;

        inside = true;
        heldIn = &voice;
        entered = true;

        while (! voice.isLaneAudioThreads() && ! letGo.load())
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        claimSeen = voice.isLaneAudioThreads();
        const auto until = SliceRenderAhead::threadProcessorTime() + cost;

        while (SliceRenderAhead::threadProcessorTime() < until && ! letGo.load()) {}

        while (untilWaitedFor && ! voice.isLaneWaitedFor() && ! letGo.load())
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        inside = false;
    }

    static inline std::atomic<SliceSynthVoice*> armedFor { nullptr }, heldIn { nullptr };
    static inline std::atomic<bool> armedForAny { false }, letGo { false }, inside { false }, entered { false }, claimSeen { false };
    static inline std::chrono::nanoseconds cost {};
    static inline bool untilWaitedFor = false;
};
} // namespace testsupport
