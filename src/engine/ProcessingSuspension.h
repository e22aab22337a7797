#pragma once

#include <JuceHeader.h>
#include <functional>

// Keeping a processor's blocks away from engine data while it is exchanged.
//
// The audio thread is kept out by the processor's suspended flag (JUCE's wrappers render
// silence while it is set; it is set under the callback lock, so no block runs once it is
// set). Suspensions are counted per processor, also across threads: the first sets the
// flag and the last clears it, so a suspension never ends another one. A suspension that
// starts while the flag is already set by somebody outside this count neither sets nor
// clears it.
//
// An offline render (a bounce) runs the processor's blocks on its own worker while the
// processor is suspended for it. Its blocks are kept away from exchanges by the engine's
// exclusion: every suspension (except the offline render's own) and every
// ScopedEngineExclusion waits for a running offline block to end and keeps new ones from
// starting until it ends. An offline block and an exchange never overlap.
//
// Code that holds an engine lock (voices, samplers, notes) never starts a suspension or an
// exclusion: the offline block it would wait for may need that lock.
class ScopedProcessingSuspension
{
public:
    // A null processor suspends nothing.
    explicit ScopedProcessingSuspension (juce::AudioProcessor* processorToSuspend);
    ~ScopedProcessingSuspension();

    // The same as a pair of calls, for suspensions that span more than one scope (a state
    // load from its first notice to the moment its loop is in).
    static void suspend (juce::AudioProcessor* processor);
    static void resume (juce::AudioProcessor* processor);

    // The suspension of an offline render: it keeps the audio thread out, but not the
    // render's own blocks.
    static void suspendForOfflineRender (juce::AudioProcessor* processor);
    static void resumeAfterOfflineRender (juce::AudioProcessor* processor);

private:
    juce::AudioProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE (ScopedProcessingSuspension)
};

// Keeps offline blocks away while it lives, without suspending the audio thread (for
// exchanges that take the callback lock themselves for a moment, such as the previews').
class ScopedEngineExclusion
{
public:
    explicit ScopedEngineExclusion (juce::AudioProcessor* processor);
    ~ScopedEngineExclusion();

private:
    juce::AudioProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE (ScopedEngineExclusion)
};

// One block of an offline render: waits until no exchange is in progress and keeps new
// ones waiting while it lives. The wait ends early, unacquired, when shouldStop answers
// true (the render's job was asked to exit).
class ScopedOfflineBlock
{
public:
    ScopedOfflineBlock (juce::AudioProcessor* processor, const std::function<bool()>& shouldStop);
    ~ScopedOfflineBlock();

    bool isAcquired() const noexcept { return acquired; }

private:
    juce::AudioProcessor* processor;
    bool acquired = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedOfflineBlock)
};
