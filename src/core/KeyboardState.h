#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The state of an on-screen keyboard that the audio thread plays into.
//
// JUCE's keyboard component joins its state's listeners in its own constructor, before the
// keyboard class derived from it is built: a note the audio thread passed on in that moment
// would call into an object whose type is still being set up. So a keyboard is built holding
// this state's guard (a BuildGuard as its first base), and the audio thread only tries the
// guard: while a keyboard is being built, it keeps the block's note messages in a fixed buffer
// and passes them on to the state with the next block that gets the guard. The block's MIDI
// goes on to the instrument either way; only the keys shown follow a block later.
class KeyboardState : public juce::MidiKeyboardState
{
public:
    static constexpr int maxHeldBack = 256;

    // Audio thread. Hides the base's own, which passes notes on unguarded.
    void processNextMidiBuffer (juce::MidiBuffer& buffer, int startSample, int numSamples, bool injectIndirectEvents)
    {
        const juce::SpinLock::ScopedTryLockType sl (buildLock);

        if (! sl.isLocked())
        {
            holdBack (buffer, startSample, numSamples);
            return;
        }

        if (numHeldBack == 0)
        {
            juce::MidiKeyboardState::processNextMidiBuffer (buffer, startSample, numSamples, injectIndirectEvents);
            return;
        }

        // Held-back notes first, through the base's own guarded path (it takes the state's lock).
        // The base hands the keys clicked since the last block to whichever buffer it processes
        // and then forgets them: they land after the held-back notes, and go on to the block.
        juce::MidiKeyboardState::processNextMidiBuffer (heldBack, startSample, numSamples, injectIndirectEvents);
        juce::MidiKeyboardState::processNextMidiBuffer (buffer, startSample, numSamples, injectIndirectEvents);

        int index = 0;

        for (const auto metadata : heldBack)
            if (index++ >= numHeldBack)
                buffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

        heldBack.clear();
        numHeldBack = 0;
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
    void holdBack (const juce::MidiBuffer& buffer, int startSample, int numSamples) noexcept
    {
        for (const auto metadata : buffer)
        {
            if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples
                || metadata.numBytes != 3 || numHeldBack >= maxHeldBack)
                continue;

            const auto* bytes = metadata.data;
            const auto status = bytes[0] & 0xf0;
            const bool note = status == 0x80 || status == 0x90;
            // All notes off and all sound off end the keys shown too.
            const bool allOff = status == 0xb0 && (bytes[1] == 123 || bytes[1] == 120);

            // Room for them all was made beforehand: adding allocates nothing.
            if (note || allOff)
            {
                heldBack.addEvent (bytes, 3, 0);
                ++numHeldBack;
            }
        }
    }

    juce::SpinLock buildLock;
    // Audio thread only.
    juce::MidiBuffer heldBack { makeRoom() };
    int numHeldBack = 0;

    static juce::MidiBuffer makeRoom()
    {
        juce::MidiBuffer b;
        b.ensureSize ((size_t) maxHeldBack * 16);
        return b;
    }
};

} // namespace veltrin
