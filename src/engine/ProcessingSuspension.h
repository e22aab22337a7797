#pragma once

#include <JuceHeader.h>

// Keeps a processor's processing suspended while it lives, so no block runs while
// engine data is exchanged. Suspensions nest, also across threads: only the outermost
// suspension of the engine sets and clears the processor's flag, and a suspension that
// starts while the flag is already set by somebody else (a state load, a bounce)
// neither sets nor clears it. A null processor suspends nothing.
class ScopedProcessingSuspension
{
public:
    explicit ScopedProcessingSuspension (juce::AudioProcessor* processorToSuspend);
    ~ScopedProcessingSuspension();

private:
    juce::AudioProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE (ScopedProcessingSuspension)
};
