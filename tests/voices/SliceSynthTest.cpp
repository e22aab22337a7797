#include <gtest/gtest.h>
#include <functional>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"
#include "VoiceTestSupport.h"

using voicetest::setParameter;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int beat = 22050;          // one beat at 120 BPM
    constexpr int loopFrames = 8 * beat; // two bars

    // A 120 BPM loop: a hit on every beat, each a little different so that slices differ.
    juce::AudioBuffer<float> makeLoop (double stretch = 1.0)
    {
        juce::Array<int> hits;

        for (int b = 0; b < 8; ++b)
            hits.add ((int) std::lround (b * beat * stretch));

        auto loop = testsupport::makeHits (hits, (int) std::lround (loopFrames * stretch), rate, 2, 0.8f, 0.08);

        // A steady tone under the hits keeps every frame non-zero.
        auto tone = testsupport::makeSine (330.0, rate, loop.getNumSamples() / rate, 2, 0.2f);
        for (int c = 0; c < 2; ++c)
            loop.addFrom (c, 0, tone, c, 0, loop.getNumSamples());

        return loop;
    }

    juce::Array<SliceSynthVoice*> voicesOf (Synth& synth)
    {
        juce::Array<SliceSynthVoice*> v;

        for (int i = 0; i < synth.getNumVoices(); ++i)
            v.add (dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)));

        return v;
    }
}

class SliceSynthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        voicetest::prepareSlicedLoop (processor, makeLoop(), rate, 120.0);
        auto& loop = processor.loopSample;
        setParameter (processor, "playToEnd", 0.0f);

        useStretchedAudio (makeLoop());
        base = loop.baseNote.load();
    }

    // Puts a finished offline stretch in place: the voices go back to the stretched audio
    // at their next note.
    void useStretchedAudio (juce::AudioBuffer<float> audio)
    {
        processor.loopSample.setStretchedAudio (new SampleAudio (std::move (audio), rate));

        for (auto* v : voicesOf (processor.synth))
            v->stretchFinished();
    }

    void useRealtimePath()
    {
        for (auto* v : voicesOf (processor.synth))
            v->stretchStarted();
    }

    // Renders the synthesiser alone into `out` (the main bus), in blocks, with MIDI at the
    // given frames of the whole run.
    juce::AudioBuffer<float> render (int frames, const juce::MidiBuffer& midi = {}, int block = 512)
    {
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        juce::AudioBuffer<float> chunk (2, block);
        juce::MidiBuffer part;

        for (int start = 0; start < frames; start += block)
        {
            const int n = juce::jmin (block, frames - start);
            part.clear();
            part.addEvents (midi, start, n, -start);
            chunk.clear();

            for (auto* bus : { &processor.fx1Bus, &processor.fx2Bus, &processor.fx3Bus })
                bus->clear();

            processor.synth.renderNextBlock (chunk, part, 0, n);

            for (int c = 0; c < 2; ++c)
            {
                out.copyFrom (c, start, chunk, c, 0, n);
                fx2Collected += processor.fx2Bus.getMagnitude (c, 0, n);
            }
        }

        return out;
    }

    int activeVoices()
    {
        int n = 0;
        for (auto* v : voicesOf (processor.synth))
            n += v->isActive() ? 1 : 0;
        return n;
    }

    static juce::MidiBuffer note (int number, int at = 0, int channel = 1, int offAt = -1)
    {
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::noteOn (channel, number, (juce::uint8) 127), at);

        if (offAt >= 0)
            m.addEvent (juce::MidiMessage::noteOff (channel, number), offAt);

        return m;
    }

    VeltrinCutwynAudioProcessor processor;
    int base = 0;
    float fx2Collected = 0.0f;
};

TEST_F (SliceSynthTest, NotesFromTheBaseNotePlayTheirSlices)
{
    const auto loop = makeLoop();

    for (int k : { 0, 3 })
    {
        auto out = render (beat + 4096, note (base + k));
        const int fade = 300;

        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 64; i < beat - fade; ++i)
                worst = juce::jmax (worst, std::abs (out.getSample (c, i) - loop.getSample (c, k * beat + i)));

        EXPECT_LT (worst, 1.0e-4f) << "slice " << k;

        // The slice ends with its region: nothing after it.
        EXPECT_EQ (out.getMagnitude (0, beat + 8, 4000), 0.0f) << "slice " << k;
        EXPECT_EQ (activeVoices(), 0);
    }
}

// The slice's own settings reach the sound: reversed, slice 2 plays its audio backwards;
// looped, it starts over at its end for as long as its key is held.
TEST_F (SliceSynthTest, PerSliceReverseAndLoopAreHeard)
{
    const auto loop = makeLoop();
    constexpr int k = 2, fade = 300;
    auto& settings = *processor.loopSample.getSliceSettings (k);

    // The largest difference between the output from `from` on and the loop's frames that
    // `frameOf` gives, over the middle of one slice length, at the best of a few alignments.
    const auto bestMatch = [&] (const juce::AudioBuffer<float>& out, int from, std::function<int (int)> frameOf)
    {
        float best = 1.0e9f;
        for (int shift = -2; shift <= 2; ++shift)
        {
            float worst = 0.0f;
            for (int i = fade + 64; i < beat - fade; ++i)
                worst = juce::jmax (worst, std::abs (out.getSample (0, from + i) - loop.getSample (0, frameOf (i + shift))));
            best = juce::jmin (best, worst);
        }
        return best;
    };
    const auto forward = [] (int i) { return k * beat + i; };
    const auto backward = [] (int i) { return k * beat + beat - 1 - i; };

    settings.reverse = true;
    auto out = render (beat + 4096, note (base + k));
    EXPECT_LT (bestMatch (out, 0, backward), 1.0e-4f) << "reversed";
    EXPECT_GT (bestMatch (out, 0, forward), 0.05f) << "not played forwards";
    EXPECT_EQ (out.getMagnitude (0, beat + 8, 4000), 0.0f);
    settings.reverse = false;

    // Looped and held for three slice lengths: the second length sounds like the first.
    settings.loop = true;
    out = render (3 * beat + 4096, note (base + k, 0, 1, 3 * beat));
    EXPECT_LT (bestMatch (out, 0, forward), 1.0e-4f) << "first pass";
    EXPECT_GT (out.getMagnitude (0, beat + fade, beat - 2 * fade), 0.1f) << "the loop goes on past the slice's end";
    EXPECT_LT (bestMatch (out, beat, forward), 0.02f) << "second pass";
    settings.loop = false;

    // Neither: the slice ends with its region.
    out = render (3 * beat, note (base + k, 0, 1, 3 * beat));
    EXPECT_EQ (out.getMagnitude (0, beat + 8, 4000), 0.0f);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (SliceSynthTest, ChannelsAllPlayAsChannelOne)
{
    auto one = render (4096, note (base + 2, 0, 1));
    processor.synth.turnOffAllVoices (false);
    auto five = render (4096, note (base + 2, 0, 5));

    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (one.getSample (0, i), five.getSample (0, i)) << i;

    EXPECT_GT (five.getMagnitude (0, 0, 4096), 0.1f);
}

TEST_F (SliceSynthTest, LatchIgnoresNoteOffsAndNewNotesReleaseTheHeldOnes)
{
    processor.setLatch (true);

    juce::MidiBuffer m = note (base + 1, 0, 1, 100);
    render (2048, m);
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_EQ (processor.synth.getInstrument().getNumHeldNotes(), 1);

    // The next note releases the held one (which dies within its short release).
    render (4096, note (base + 2));
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_EQ (voicesOf (processor.synth)[0]->getLastNote(), base + 2 - (voicesOf (processor.synth)[0]->isActive() ? 0 : 1));

    processor.setLatch (false);
    render (2048, note (base + 1, 0, 1, 100));
    render (2048);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (SliceSynthTest, SustainPedalKeepsReleasedSlicesSounding)
{
    setParameter (processor, "loop", 1.0f);

    juce::MidiBuffer m = note (base + 1, 0, 1, 300);
    m.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 100);
    auto held = render (8192, m);
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_GT (held.getMagnitude (0, 6144, 2048), 0.1f);

    juce::MidiBuffer up;
    up.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    render (4096, up);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (SliceSynthTest, NinthNoteIsDropped)
{
    setParameter (processor, "loop", 1.0f);
    juce::MidiBuffer m;

    for (int k = 0; k < 9; ++k)
        m.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) (100 + k)), k);

    render (1024, m);
    EXPECT_EQ (activeVoices(), 8);

    for (auto* v : voicesOf (processor.synth))
        EXPECT_NE (v->getCurrentlyPlayingNote().initialNote, base + 8);

    // Once a voice has finished its release, a new note plays again.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, base + 3), 0);
    render (2048, off);
    EXPECT_EQ (activeVoices(), 7);
    render (512, note (base + 3));
    EXPECT_EQ (activeVoices(), 8);
}

TEST_F (SliceSynthTest, RackRoutingSendsEveryVoiceToItsBus)
{
    setParameter (processor, "gloFXRack", 2.0f);
    auto out = render (4096, note (base));

    EXPECT_EQ (out.getMagnitude (0, 0, 4096), 0.0f);
    EXPECT_EQ (out.getMagnitude (1, 0, 4096), 0.0f);
    EXPECT_GT (fx2Collected, 0.1f);
}

TEST_F (SliceSynthTest, GainAppliesAtOnce)
{
    auto full = render (2048, note (base + 1));
    processor.synth.turnOffAllVoices (false);
    setParameter (processor, "gain", -6.0f);
    auto half = render (2048, note (base + 1));

    for (int i = 600; i < 2048; i += 97)
        EXPECT_NEAR (half.getSample (0, i), full.getSample (0, i) * (float) std::pow (10.0, -0.3), 1.0e-5f);
}

TEST_F (SliceSynthTest, SlicesLastTheirLengthAtTheProjectTempoOnBothPaths)
{
    // Host at 90 BPM: a one-beat slice of the 120 BPM loop lasts 0.667 s.
    processor.getPluginState().getTempo().setTempo (90.0, 4, 4);
    processor.getPluginState().getTempo().timerCallback();
    setParameter (processor, "folBPM", 0.0f);
    setParameter (processor, "folBPM", 1.0f);
    ASSERT_NEAR (processor.loopSample.timeRatio.load(), 4.0 / 3.0, 1.0e-9);

    for (bool realtime : { false, true })
    {
        if (realtime)
            useRealtimePath();
        else
            useStretchedAudio (makeLoop (4.0 / 3.0));   // what the offline stretch would give

        auto out = render (48000, note (base + 2), 256);

        int lastSound = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > 1.0e-3f)
                lastSound = i;

        EXPECT_NEAR (lastSound / rate, 2.0 / 3.0, 0.01) << (realtime ? "real-time" : "stretched");
        EXPECT_EQ (activeVoices(), 0);
    }
}

TEST_F (SliceSynthTest, StretchStartSendsNewNotesToTheRealtimePathAndLeavesSoundingNotesAlone)
{
    render (512, note (base));
    auto* v = voicesOf (processor.synth)[0];
    ASSERT_TRUE (v->isActive());
    EXPECT_FALSE (v->isRealtimeActive());

    // A sounding note keeps the path (and the audio) it started with.
    v->stretchStarted();
    EXPECT_FALSE (v->isRealtimeActive());
    EXPECT_FALSE (v->getPlayer().useUnstretchedAudio.load());

    // A new note takes the real-time path until the render is in.
    processor.synth.turnOffAllVoices (false);
    render (512, note (base + 1));
    EXPECT_TRUE (v->isRealtimeActive());

    v->stretchFinished();
    EXPECT_TRUE (v->isRealtimeActive());     // the sounding note stays where it is
    processor.synth.turnOffAllVoices (false);
    render (512, note (base + 2));
    EXPECT_FALSE (v->isRealtimeActive());

    // A bounce keeps the real-time path even when a stretch finishes during it.
    v->beginBounce();
    v->stretchStarted();
    v->stretchFinished();
    processor.synth.turnOffAllVoices (false);
    render (512, note (base + 2));
    EXPECT_TRUE (v->isRealtimeActive());
    v->endBounce();
    processor.synth.turnOffAllVoices (false);
    render (512, note (base + 3));
    EXPECT_FALSE (v->isRealtimeActive());
}

TEST_F (SliceSynthTest, PitchedSliceGoesThroughTheStretcherOnlyAsNeeded)
{
    auto* record = processor.loopSample.getSliceSettings (2);
    record->pitch = 3.0;
    record->detune = 0.2;

    // Stretched audio ready: the pitched slice goes through the stretcher, the others not.
    render (1024, note (base + 2));
    auto* v = voicesOf (processor.synth)[0];
    EXPECT_TRUE (v->isRealtimeActive());
    processor.synth.turnOffAllVoices (false);

    render (1024, note (base + 1));
    EXPECT_FALSE (v->isRealtimeActive());
    processor.synth.turnOffAllVoices (false);

    auto out = render (beat + 4096, note (base + 2));
    EXPECT_GT (out.getMagnitude (0, 0, beat), 0.1f);
    EXPECT_EQ (activeVoices(), 0);   // and it ends with its slice
}

TEST_F (SliceSynthTest, GlobalChangesDuringAPitchedSliceKeepItsOwnPitch)
{
    auto* record = processor.loopSample.getSliceSettings (2);
    record->pitch = 3.0;
    record->detune = 0.2;
    const auto factor = [] (double semitones) { return std::pow (2.0, semitones / 12.0); };

    // On the stretched audio the stretcher adds only the slice's pitch: that audio carries
    // the tempo, global pitch and formants it was rendered with. On the real-time path the
    // note follows the new values, its own pitch added to the global one.
    for (bool realtime : { false, true })
    {
        if (realtime)
            useRealtimePath();
        else
            useStretchedAudio (makeLoop());

        setParameter (processor, "pitch", 0.0f);
        setParameter (processor, "speed", 1.0f);
        setParameter (processor, "formantShift", 0.0f);
        processor.synth.turnOffAllVoices (false);
        render (1024, note (base + 2));
        auto* v = voicesOf (processor.synth)[0];
        ASSERT_TRUE (v->isActive() && v->isRealtimeActive()) << realtime;

        setParameter (processor, "pitch", 5.0f);
        setParameter (processor, "speed", 2.0f);
        setParameter (processor, "formantShift", -4.0f);
        const auto& stretcher = v->getStretcher();

        if (realtime)
        {
            EXPECT_NEAR (stretcher.getPitchFactor(), factor (5.0 + 3.2), 1.0e-9);
            EXPECT_NEAR (stretcher.getTimeRatio(), processor.loopSample.timeRatio.load(), 1.0e-9);
            EXPECT_NEAR (stretcher.getFormantFactor(), factor (-4.0), 1.0e-9);
        }
        else
        {
            EXPECT_NEAR (stretcher.getPitchFactor(), factor (3.2), 1.0e-9);
            EXPECT_EQ (stretcher.getTimeRatio(), 1.0);
            EXPECT_EQ (stretcher.getFormantFactor(), 1.0);
        }
    }
}

TEST_F (SliceSynthTest, LongAttackIsNotMistakenForSilence)
{
    setParameter (processor, "att", 4.0f);

    // The note starts four frames before the end of the first block.
    auto out = render (2048, note (base + 1, 508));
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_GT (out.getMagnitude (0, 1024, 1024), 0.0f);

    // Released, it dies away and frees its voice.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, base + 1), 0);
    render (2048, off);
    EXPECT_EQ (activeVoices(), 0);
}

TEST_F (SliceSynthTest, LongBlocksRenderWholeSlices)
{
    // One call far longer than the voice buffer and the stretcher's ring, on both paths.
    for (bool realtime : { false, true })
    {
        if (realtime)
            useRealtimePath();

        juce::AudioBuffer<float> out (2, processor.busSize);
        out.clear();
        processor.synth.renderNextBlock (out, note (base + 1), 0, processor.busSize);
        EXPECT_GT (out.getMagnitude (0, 8192, processor.busSize - 8192), 0.1f) << realtime;
        processor.synth.turnOffAllVoices (false);
    }
}

TEST_F (SliceSynthTest, RenderingAllocatesNothingOnEitherPath)
{
    for (bool realtime : { false, true })
    {
        if (realtime)
            useRealtimePath();

        // Warm up: first notes may size JUCE's note list once.
        juce::MidiBuffer warm;
        for (int k = 0; k < 8; ++k)
            warm.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), k * 3);
        render (4096, warm);
        processor.synth.turnOffAllVoices (false);

        juce::MidiBuffer m;
        for (int k = 0; k < 8; ++k)
        {
            m.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), k * 5);
            m.addEvent (juce::MidiMessage::noteOff (1, base + k), 3000 + k);
        }
        m.ensureSize (4096);

        juce::AudioBuffer<float> chunk (2, 4096);
        chunk.clear();

        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedMallocCounter mallocs;
        processor.synth.renderNextBlock (chunk, m, 0, 4096);
        processor.synth.renderNextBlock (chunk, {}, 0, 4096);

        EXPECT_EQ (counter.getCount(), 0u) << (realtime ? "real-time" : "direct");
        if (testsupport::ScopedMallocCounter::isAvailable())
            EXPECT_EQ (mallocs.getCount(), 0u) << (realtime ? "real-time" : "direct");

        processor.synth.turnOffAllVoices (false);
    }
}

TEST_F (SliceSynthTest, ProcessorRendersSliceNotesAndMutesThem)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    auto m = note (base + 1);
    processor.processBlock (buffer, m);
    EXPECT_GT (buffer.getMagnitude (0, 0, 4096), 0.05f);

    processor.setSliceSequencerMuted (true);
    juce::MidiBuffer m2 = note (base + 2);
    processor.processBlock (buffer, m2);
    processor.processBlock (buffer, m2);
    for (auto* v : voicesOf (processor.synth))
        EXPECT_FALSE (v->getPlayer().audible.load());
    processor.setSliceSequencerMuted (false);
}
