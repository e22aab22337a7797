#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// Tempo and time-signature broadcaster. The audio thread (host tempo) or the message
// thread (standalone tempo) writes the values; a 100 ms timer on the message thread
// tells the listeners, newest first, at most once per tick with the latest values.
//
// An offline render takes each block's tempo from its own play head and tells the engine of it
// itself, on the thread that renders the blocks. While such blocks hold the tempo, the timer tells
// no listener (a change stays pending and is told once they let go), so that nothing the message
// thread does meanwhile with the tempo of an earlier block changes what the next blocks play.
class BPMAndTimeSignature : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void tempoChanged (double bpm, int numerator, int denominator) = 0;
    };

    BPMAndTimeSignature();
    ~BPMAndTimeSignature() override;

    void addListener (Listener* l);
    void removeListener (Listener* l);
    int getNumListeners() const { return listeners.size(); }

    // Stores the values and raises the changed flag unless nothing differs. A tempo
    // that is not finite, not above 0 or above 999 BPM, or a time signature with a
    // part below 1, is not a tempo: the call changes nothing.
    void setTempo (double bpm, int numerator, int denominator) noexcept;

    static bool isValidTempo (double bpm) noexcept { return std::isfinite (bpm) && bpm > 0.0 && bpm <= 999.0; }

    double getBpm() const noexcept          { return bpm.load(); }
    double getReciprocal() const noexcept   { return reciprocal.load(); }
    int getNumerator() const noexcept       { return numerator.load(); }
    int getDenominator() const noexcept     { return denominator.load(); }
    bool hasPendingChange() const noexcept  { return changed.load(); }

    // The thread that renders offline blocks: from now on no notice is told until
    // releaseFromBlocks(). A notice under way when the hold begins is waited for (its listeners
    // store a few values), at most noticeWaitMs: a message thread kept off its core longer than
    // that may still finish one after the hold began.
    void holdForBlocks() noexcept;
    // Any thread: notices are told again, a change made meanwhile at the next tick.
    void releaseFromBlocks() noexcept;
    static constexpr int noticeWaitMs = 1000;

    // What the timer does every 100 ms; public so that tests can tick it.
    void timerCallback() override;

private:
    std::atomic<double> bpm { 120.0 }, reciprocal { 1.0 / 120.0 };
    std::atomic<int> numerator { 4 }, denominator { 4 };
    std::atomic<bool> changed { false };
    // Raised by the hold before it looks at `telling`, which the timer raises before it looks at
    // the hold: one of the two sees the other (sequentially consistent), so no notice begins
    // unseen once the hold has looked.
    std::atomic<bool> heldForBlocks { false }, telling { false };
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (BPMAndTimeSignature)
};

} // namespace veltrin
