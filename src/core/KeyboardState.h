#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The state of an on-screen keyboard that the audio thread plays into.
//
// JUCE's keyboard component joins its state's listeners in its own constructor, before the
// keyboard class derived from it is built: a note the audio thread passed on in that moment
// would call into an object whose type is still being set up. So a keyboard is built holding
// this state's guard (a BuildGuard as its first base), and the audio thread holds the guard
// while it passes a block's notes on. Each side holds it for microseconds.
class KeyboardState : public juce::MidiKeyboardState
{
public:
    // Audio thread. Hides the base's own, which passes notes on unguarded.
    void processNextMidiBuffer (juce::MidiBuffer& buffer, int startSample, int numSamples, bool injectIndirectEvents)
    {
        const juce::SpinLock::ScopedLockType sl (buildLock);
        juce::MidiKeyboardState::processNextMidiBuffer (buffer, startSample, numSamples, injectIndirectEvents);
    }

    // Held from its construction until release() (or its end).
    class BuildGuard
    {
    public:
        explicit BuildGuard (KeyboardState& s) : lock (&s.buildLock) { lock->enter(); }
        ~BuildGuard() { release(); }

        void release() noexcept
        {
            if (lock != nullptr)
                std::exchange (lock, nullptr)->exit();
        }

    private:
        juce::SpinLock* lock;

        JUCE_DECLARE_NON_COPYABLE (BuildGuard)
    };

private:
    juce::SpinLock buildLock;
};

} // namespace veltrin
