/*
 * Drives an effect rack inside a complete processor, mostly through its parameters, so the path
 * from parameter to slot to audio is tested as a whole. A test fills slots with useSlot, sends a
 * buffer through rack 0 with run, and compares the result bit for bit or by magnitude. The
 * fixture, and with it the processor, is built anew for each test, but within a test the effects
 * keep their state from one run to the next. Tests that compare two runs therefore reset the rack
 * in between.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

using namespace veltrin;

class RackTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (44100.0, 512); }

    // Takes the value in the parameter's own units and normalises it, as setValue expects 0 to 1.
    // An unknown id yields the dummy parameter, which the assertion catches; it leaves only this
    // helper, so the calling test goes on.
    void setPlain (const juce::String& id, float plain)
    {
        auto* p = processor.getPluginState().getParameter (id);
        ASSERT_NE (p, processor.getPluginState().getDummyParameter()) << id;
        p->setValue (p->convertToNormalised (plain));
    }

    // Slot n (1..10) of rack "M" holding an effect from the list (1 = "No Effect").
    void useSlot (int n, int listItem, bool on = true)
    {
        setPlain ("MfxS" + juce::String (n) + "fx", (float) listItem);
        setPlain ("MfxS" + juce::String (n) + "On", on ? 1.0f : 0.0f);
    }

    // Works on a copy, so the caller's buffer stays usable as the reference, and always uses rack
    // 0, the one behind the "M" parameters.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int blockSize = 512)
    {
        auto out = input;
        auto& rack = processor.racks.getRack (0);

        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, out.getNumSamples() - start);
            rack.process (out.getWritePointer (0, start), out.getWritePointer (1, start), n);
        }

        return out;
    }

    static juce::AudioBuffer<float> impulse (int length)
    {
        juce::AudioBuffer<float> b (2, length);
        b.clear();
        b.setSample (0, 0, 1.0f);
        b.setSample (1, 0, 1.0f);
        return b;
    }

    // Compares the bits rather than the values, so even 0.0 against -0.0 counts as a difference.
    // Both buffers need two channels, and b must be at least as long as a.
    static bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    VeltrinCutwynAudioProcessor processor;
    juce::AudioBuffer<float> sine = testsupport::makeSine (220.0, 44100.0, 0.25, 2, 0.7f);
};

TEST_F (RackTest, DefaultsAndEmptySlotsPassAudioUnchanged)
{
    for (int rack = 0; rack < 4; ++rack)
        for (int s = 0; s < CutwynEffectRack::numSlots; ++s)
        {
            EXPECT_FALSE (processor.racks.getRack (rack).getSlot (s).isEnabled());
            EXPECT_EQ (processor.racks.getRack (rack).getSlot (s).getEffectType(), 0);
        }

    EXPECT_TRUE (identical (run (sine), sine));

    // On, but holding nothing: "No Effect", the unnamed value 0 and values past the list.
    for (int item : { 1, 0, 13, 30 })
    {
        useSlot (1, item);
        EXPECT_EQ (processor.racks.getRack (0).getSlot (0).getEffectType(), 0) << item;
        EXPECT_TRUE (identical (run (sine), sine)) << item;
    }
}

TEST_F (RackTest, SlotOrderDecidesTheSignalPath)
{
    juce::AudioBuffer<float> input (2, 8192);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, 0.6f + 0.5f * (float) std::sin (i * 0.05));

    useSlot (1, 10); // Clipper
    useSlot (2, 9);  // Lowcut (the high-pass filter)
    setPlain ("Mhighcut", 2000.0f);
    const auto clipThenCut = run (input);

    // The order holds zero-based slot indexes, so "1,0" puts slot 2 ahead of slot 1. The reset
    // after it clears the filter's memory of the first run.
    processor.getPluginState().getIntArrayProperty ("fxOrder1")->setFromText ("1,0");
    processor.racks.getRack (0).reset();
    const auto cutThenClip = run (input);

    double difference = 0.0;
    // Only the second half counts, so that the filter's start-up transient does not pass for a
    // difference.
    for (int i = 4096; i < 8192; ++i)
        difference += std::abs (clipThenCut.getSample (0, i) - cutThenClip.getSample (0, i));

    EXPECT_GT (difference / 4096.0, 1.0e-3);
}

TEST_F (RackTest, MalformedOrdersNeverReachTheAudioThread)
{
    useSlot (1, 10);
    auto* order = processor.getPluginState().getIntArrayProperty ("fxOrder1");

    for (auto* text : { "0,1,2,3,4,5,6,7,8,42", "-1", "3,1", "", "9,9,9", "a,b,c" })
    {
        order->setFromText (text);
        int values[IntArrayProperty::size];
        order->copyTo (values);
        std::vector<int> sorted (std::begin (values), std::end (values));
        std::sort (sorted.begin(), sorted.end());
        // Sorting drops the order itself and leaves the rule under test: after any of these texts
        // the property holds each slot index from 0 to 9 exactly once.
        EXPECT_EQ (sorted, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 })) << text;
        run (sine);
    }
}

TEST_F (RackTest, AnEffectInTwoSlotsRunsOncePerBlock)
{
    setPlain ("Mdfee", 0.5f);
    useSlot (3, 4); // Delay
    const auto once = run (impulse (44100));

    processor.racks.getRack (0).reset();
    // Slot 3 still holds the delay. A second pass in slot 7 would feed the echoes through it again
    // and change the output.
    useSlot (7, 4);
    const auto twice = run (impulse (44100));

    EXPECT_TRUE (identical (once, twice));
}

TEST_F (RackTest, ChoosingTheDelayClearsItsPendingEchoes)
{
    setPlain ("Mdfee", 0.8f);
    useSlot (1, 4);
    run (impulse (2048)); // echoes are now waiting in the lines

    // No audio runs between these two calls, so the clearing has to come from the choice itself
    // and not from a processed block.
    useSlot (1, 1);
    useSlot (1, 4); // chosen again: starts silent
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    const auto out = run (silence);
    EXPECT_EQ (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
}

TEST_F (RackTest, ASwitchedOffReverbKeepsItsTail)
{
    setPlain ("MverbMix", 1.0f);
    useSlot (1, 5); // Reverb
    run (impulse (4096));

    // The list item stays 5 and only the switch changes, so this is not a new choice and must not
    // clear the reverb.
    useSlot (1, 5, false);
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    EXPECT_EQ (run (silence).getMagnitude (0, 0, 4096), 0.0f); // off: nothing runs

    setPlain ("MfxS1On", 1.0f);
    EXPECT_GT (run (silence).getMagnitude (0, 0, 4096), 1.0e-4f); // the tail comes back
}

TEST_F (RackTest, DelayFollowsTheTempoWithinItsLimit)
{
    auto& delay = processor.racks.getRack (0).delayEffect;
    auto& tempo = processor.getPluginState().getTempo();

    setPlain ("Mdspe", 0.0f);
    processor.getPluginState().getParameter ("Mdspe")->setValue (0.4f); // "1/4"
    // 22050 samples are half a second, a quarter note at 120 BPM, which is the tempo in force
    // before the test sets one.
    EXPECT_EQ (delay.getLeftLength(), 22050);

    tempo.setTempo (60.0, 4, 4);
    // Called by hand so that the new tempo reaches the delay now, without waiting for a running
    // timer. At 60 BPM a quarter note lasts one second, or 44100 samples.
    tempo.timerCallback();
    EXPECT_EQ (delay.getLeftLength(), 44100);

    // The slowest division at a slow tempo is held to half the line.
    processor.getPluginState().getParameter ("Mdspe")->setValue (0.0f); // "1/1D"
    tempo.setTempo (20.0, 4, 4);
    tempo.timerCallback();
    // At 20 BPM a quarter note lasts 3 s, so four of them already take 529200 samples, more than
    // the 441000 allowed.
    EXPECT_LE (delay.getLeftLength(), 441000);
}

TEST_F (RackTest, FullRackProcessesWithoutAllocating)
{
    for (int n = 1; n <= 10; ++n)
        useSlot (n, n + 1);

    setPlain ("MdistAmt", 0.5f);
    auto buffer = sine;
    // The result is dropped and buffer still holds the sine, since run works on a copy.
    run (buffer); // let every lazily sized state settle

    testsupport::ScopedAllocationCounter counter;
    auto& rack = processor.racks.getRack (0);
    // One call with up to 10000 samples, beyond the 512 given to prepareToPlay, must also manage
    // without allocating.
    rack.process (buffer.getWritePointer (0), buffer.getWritePointer (1), 10000 > buffer.getNumSamples() ? buffer.getNumSamples() : 10000);
    EXPECT_EQ (counter.getCount(), 0u);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
}
