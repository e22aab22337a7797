#include <gtest/gtest.h>
#include "InstrumentTestSupport.h"
#include "engine/instruments/SamplerSynth.h"
#include "engine/sequencer/SampleSynthSequencePlayer.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"

using namespace insttest;

namespace
{
constexpr double outRate = 44100.0;

// A sampler wired the way the processor wires its bass samplers.
struct BassRig
{
    explicit BassRig (int numVoices, double sampleRate = outRate, double sourceRate = 44100.0,
                      juce::AudioBuffer<float> audio = makeConstant (4 * 44100, 0.5f, 0.5f))
    {
        setSampleAudio (sample, std::move (audio), sourceRate);
        juce::BigInteger notes;
        notes.setRange (0, 127, true);
        synth.addSound (new SampleSound ("Bass", sample, notes, 60, 0.001, 0.08, 60.0));

        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new SampleVoice());

        synth.setCurrentPlaybackSampleRate (sampleRate);
    }

    SampleVoice& voice (int i) { return *dynamic_cast<SampleVoice*> (synth.getVoice (i)); }

    // Renders frames in one block with the given MIDI; returns the block.
    juce::AudioBuffer<float> render (int frames, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        synth.renderNextBlock (out, midi, frames);
        return out;
    }

    Sample sample;
    SamplerSynth synth;
};

double semitonesOf (double ratio, double sourceRate, double rate)
{
    return 60.0 + 12.0 * std::log2 (ratio * rate / sourceRate);
}
} // namespace

TEST (SamplerSynth, PlaybackRatioFollowsNoteTransposeFineAndRates)
{
    struct Case { int note; float transpose, cents; double sourceRate, rate, expected; };
    const Case cases[] = {
        { 72, 0.0f, 0.0f, 48000.0, 44100.0, 2.0 * 48000.0 / 44100.0 },
        { 60, 0.0f, 0.0f, 44100.0, 44100.0, 1.0 },
        { 60, 0.0f, 50.0f, 44100.0, 44100.0, std::pow (2.0, 0.5 / 12.0) },
        { 48, 3.0f, -100.0f, 22050.0, 48000.0, std::pow (2.0, -10.0 / 12.0) * 22050.0 / 48000.0 },
    };

    for (const auto& c : cases)
    {
        BassRig rig (2, c.rate, c.sourceRate);
        rig.synth.setTranspose (c.transpose);
        rig.synth.setFineTune (c.cents);
        rig.render (64, noteOnAt (c.note, 0));

        EXPECT_NEAR (rig.voice (0).getPlaybackRatio(), c.expected, 1e-9) << "note " << c.note;
        // The position walks at that ratio (the note starts at frame 0).
        EXPECT_NEAR (rig.voice (0).getPosition(), 64.0 * c.expected, 1e-6) << "note " << c.note;
    }
}

TEST (SamplerSynth, FineTuneReachesOnlyNewNotes)
{
    BassRig rig (2);
    rig.render (32, noteOnAt (60, 0));
    rig.synth.setFineTune (50.0f);
    rig.render (32);
    EXPECT_DOUBLE_EQ (rig.voice (0).getPlaybackRatio(), 1.0);

    rig.render (32, noteOnAt (60, 0));
    EXPECT_NEAR (rig.voice (1).getPlaybackRatio(), std::pow (2.0, 0.5 / 12.0), 1e-9);
}

TEST (SamplerSynth, PanLaw)
{
    struct Case { float pan, left, right; };
    const Case cases[] = { { 0.5f, 1.0f, 1.0f }, { 0.0f, 1.0f, 0.0f }, { 0.25f, 1.0f, 0.5f },
                           { 1.0f, 0.0f, 1.0f }, { 0.75f, 0.5f, 1.0f }, { -1.0f, 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        BassRig rig (1);
        rig.synth.setGain (1.0f);
        rig.synth.setPan (c.pan);
        const auto out = rig.render (2000, noteOnAt (60, 0));
        // The DC sample holds 0.5; the attack is long over by frame 1000.
        EXPECT_NEAR (out.getSample (0, 1000), 0.5f * c.left, 1e-5f) << "pan " << c.pan;
        EXPECT_NEAR (out.getSample (1, 1000), 0.5f * c.right, 1e-5f) << "pan " << c.pan;
    }
}

TEST (SamplerSynth, ReleaseTimeHoldsAtEverySampleRate)
{
    // The envelope runs at the output rate: 0.08 s of release is 3528 output frames,
    // whatever the rate of the sample.
    for (double sourceRate : { 22050.0, 44100.0, 96000.0 })
    {
        BassRig rig (1, outRate, sourceRate);
        juce::MidiBuffer midi = noteOnAt (60, 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1000);
        rig.render (1000 + 3000, midi);
        EXPECT_TRUE (rig.voice (0).isVoiceActive()) << sourceRate;
        rig.render (1000);
        EXPECT_FALSE (rig.voice (0).isVoiceActive()) << sourceRate;
    }
}

TEST (SamplerSynth, QuickNotesRingOutAndTheOldestReleasedVoiceIsStolen)
{
    BassRig rig (2);
    juce::MidiBuffer midi = noteOnAt (40, 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 40), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 43, (juce::uint8) 127), 200);
    const auto out = rig.render (400, midi);

    // The first note rings out over its release on voice 0 while the second plays on 1.
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 40);
    EXPECT_EQ (rig.voice (0).getEnvelope().getState(), veltrin::ADSR::releaseState);
    EXPECT_EQ (rig.voice (1).getCurrentlyPlayingNote(), 43);
    EXPECT_GT (out.getSample (0, 390), 0.5f * 1.0f * 0.6f);   // both sound together

    // A third note within the 0.08 s takes the first note's voice, the oldest released one.
    rig.render (200, noteOnAt (47, 0));
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 47);
    EXPECT_EQ (rig.voice (1).getCurrentlyPlayingNote(), 43);

    // A one-voice sampler cuts the previous note.
    BassRig keyboard (1);
    juce::MidiBuffer two = noteOnAt (40, 0);
    two.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 127), 300);
    keyboard.render (400, two);
    EXPECT_EQ (keyboard.voice (0).getCurrentlyPlayingNote(), 45);
    EXPECT_EQ (keyboard.voice (0).getEnvelope().getState(), veltrin::ADSR::sustainState);
}

TEST (SamplerSynth, StealingProtectsHeldLowAndHighNotes)
{
    // Three voices with held keys: a new note steals the oldest voice that is neither the
    // lowest nor the highest held note.
    BassRig rig (3);
    // Notes 50, 40, 60 in that order with their keys kept down, then 55.
    rig.render (10, noteOnAt (50, 0));
    rig.render (10, noteOnAt (40, 0));
    rig.render (10, noteOnAt (60, 0));
    // Every note-on released the others' envelopes, but their keys are still down.
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 50);
    EXPECT_EQ (rig.voice (1).getCurrentlyPlayingNote(), 40);
    EXPECT_EQ (rig.voice (2).getCurrentlyPlayingNote(), 60);
    rig.render (10, noteOnAt (55, 0));
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 55);   // 40 and 60 are protected
    EXPECT_EQ (rig.voice (1).getCurrentlyPlayingNote(), 40);
    EXPECT_EQ (rig.voice (2).getCurrentlyPlayingNote(), 60);

    // The same note number is taken first.
    rig.render (10, noteOnAt (60, 0));
    EXPECT_EQ (rig.voice (2).getCurrentlyPlayingNote(), 60);
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 55);
}

TEST (SamplerSynth, SustainPedalHoldsUntilReleased)
{
    BassRig rig (2);
    juce::MidiBuffer midi = noteOnAt (48, 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 48), 100);
    rig.render (8000, midi);

    EXPECT_TRUE (rig.voice (0).isVoiceActive());
    EXPECT_EQ (rig.voice (0).getEnvelope().getState(), veltrin::ADSR::sustainState);
    EXPECT_FALSE (rig.voice (0).isKeyDown());

    juce::MidiBuffer up;
    up.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    rig.render (100, up);
    EXPECT_EQ (rig.voice (0).getEnvelope().getState(), veltrin::ADSR::releaseState);
    rig.render (4000);
    EXPECT_FALSE (rig.voice (0).isVoiceActive());

    // All-notes-off clears the pedal too.
    juce::MidiBuffer again = noteOnAt (50, 0);
    again.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 1);
    again.addEvent (juce::MidiMessage::allNotesOff (1), 2);
    rig.render (8000, again);
    EXPECT_FALSE (rig.voice (0).isVoiceActive() || rig.voice (1).isVoiceActive());
}

TEST (SamplerSynth, GlideWalksToTheTargetAndHolds)
{
    BassRig rig (1);
    rig.render (1, noteOnAt (40, 0));
    auto& v = rig.voice (0);
    juce::AudioBuffer<float> out (2, 4000);
    out.clear();

    rig.synth.startGlide (100, 1000, 45.0);
    auto pitchAfterFrame = [&] (int frame)
    {
        v.renderNextBlock (out, frame, 1);
        return semitonesOf (v.getPlaybackRatio(), 44100.0, outRate);
    };

    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR (pitchAfterFrame (i), 40.0, 1e-9);

    for (int i = 100; i < 1100; ++i)
        ASSERT_NEAR (pitchAfterFrame (i), 40.0 + 0.005 * (i - 99), 1e-7) << i;

    EXPECT_FALSE (v.isGliding());

    for (int i = 1100; i < 1200; ++i)
        EXPECT_NEAR (pitchAfterFrame (i), 45.0, 1e-7);

    // A second slide starts from the pitch reached, not from the note that started.
    rig.synth.startGlide (1300, 100, 47.0);
    for (int i = 1200; i < 1400; ++i)
        pitchAfterFrame (i);
    EXPECT_NEAR (semitonesOf (v.getPlaybackRatio(), 44100.0, outRate), 47.0, 1e-7);

    rig.synth.startGlide (1500, 200, 43.0);
    EXPECT_NEAR (pitchAfterFrame (1400), 47.0, 1e-7);
    EXPECT_NEAR (pitchAfterFrame (1500), 47.0 - 0.02, 1e-7);
}

TEST (SamplerSynth, SideChainDucksOnlyWhileTheSideChainCarriesDrums)
{
    constexpr int n = 8192;
    juce::AudioBuffer<float> side (2, n);
    side.clear();
    std::atomic<float> meter { 1.0f };

    BassRig rig (2);
    rig.synth.setGain (1.0f);
    rig.synth.setSideChainBuffer (&side);
    rig.synth.setSideChainStateOutput (&meter);
    rig.synth.getSideChainCompressor().setThreshold (-20.0f);
    rig.synth.getSideChainCompressor().setRelease (20.0f);

    rig.render (1000, noteOnAt (50, 0));

    // Off: no ducking and the meter reads 0 however loud the drums are.
    juce::FloatVectorOperations::fill (side.getWritePointer (0), 0.9f, n);
    juce::FloatVectorOperations::fill (side.getWritePointer (1), 0.9f, n);
    auto out = rig.render (2000);
    EXPECT_NEAR (out.getSample (0, 1500), 0.5f, 1e-4f);
    EXPECT_EQ (meter.load(), 0.0f);

    // On with a silent side-chain: no ducking.
    rig.synth.setSideChainOn (true);
    side.clear();
    out = rig.render (2000);
    EXPECT_NEAR (out.getSample (0, 1500), 0.5f, 1e-4f);
    EXPECT_GT (meter.load(), -0.5f);

    // Drums on the side-chain bus: ducked, and the meter shows the reduction.
    juce::FloatVectorOperations::fill (side.getWritePointer (0), 0.9f, n);
    juce::FloatVectorOperations::fill (side.getWritePointer (1), 0.9f, n);
    out = rig.render (n);
    EXPECT_LT (out.getSample (0, n - 1), 0.5f * 0.2f);
    EXPECT_LT (meter.load(), -10.0f);

    // Silent again: the bass recovers after the release.
    side.clear();
    out = rig.render (n);
    EXPECT_NEAR (out.getSample (0, n - 1), 0.5f, 0.01f);
}

TEST (SamplerSynth, SampleRateChangeStopsEveryVoice)
{
    BassRig rig (2);
    rig.render (100, noteOnAt (50, 0));
    ASSERT_TRUE (rig.voice (0).isVoiceActive());
    rig.synth.setCurrentPlaybackSampleRate (outRate);
    EXPECT_TRUE (rig.voice (0).isVoiceActive());   // the same rate changes nothing
    rig.synth.setCurrentPlaybackSampleRate (48000.0);
    EXPECT_FALSE (rig.voice (0).isVoiceActive());
    EXPECT_EQ (rig.voice (0).getSampleRate(), 48000.0);
}

TEST (SamplerSynth, NotesWithoutSoundOrAudioStartNothing)
{
    BassRig rig (2);
    rig.render (10, noteOnAt (127, 0));
    EXPECT_FALSE (rig.voice (0).isVoiceActive());

    SamplerSynth bare;
    bare.addVoice (new SampleVoice());
    juce::AudioBuffer<float> out (2, 64);
    out.clear();
    bare.renderNextBlock (out, noteOnAt (60, 0), 64);
    EXPECT_FALSE (bare.getVoice (0)->isVoiceActive());

    Sample empty;
    SamplerSynth silent;
    juce::BigInteger notes;
    notes.setRange (0, 127, true);
    silent.addSound (new SampleSound ("Bass", empty, notes, 60, 0.001, 0.08, 60.0));
    silent.addVoice (new SampleVoice());
    silent.setCurrentPlaybackSampleRate (outRate);
    silent.renderNextBlock (out, noteOnAt (60, 0), 64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
}

TEST (SamplerSynth, BlocksLongerThanTheRenderBufferRenderInPieces)
{
    juce::AudioBuffer<float> tone = testsupport::makeSine (110.0, 44100.0, 2.0);
    BassRig whole (2, outRate, 44100.0, tone);
    BassRig split (2, outRate, 44100.0, tone);

    juce::MidiBuffer midi = noteOnAt (52, 17000);
    midi.addEvent (juce::MidiMessage::noteOff (1, 52), 19000);
    const auto a = whole.render (24000, midi);

    juce::AudioBuffer<float> b (2, 24000);
    b.clear();
    juce::MidiBuffer second;
    second.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 127), 5000);
    second.addEvent (juce::MidiMessage::noteOff (1, 52), 7000);
    split.synth.renderNextBlock (b, {}, 12000);
    juce::AudioBuffer<float> tail (2, 12000);
    tail.clear();
    split.synth.renderNextBlock (tail, second, 12000);
    b.copyFrom (0, 12000, tail, 0, 0, 12000);
    b.copyFrom (1, 12000, tail, 1, 0, 12000);

    EXPECT_EQ (a.getMagnitude (0, 17000), 0.0f);
    EXPECT_GT (a.getMagnitude (17000, 2000), 0.1f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
}

TEST (SamplerSynth, BassPatternPlaysNotesAndSlidesWithoutNewNoteOns)
{
    BassRig rig (2);
    SampleSynthSequencePlayer bass ("SampleSeq");
    bass.setSampleRate (outRate);
    bass.setNumBeats (4.0);

    SequenceData::NoteList notes;
    SequenceData::Note n;
    n.pitch = 40; n.start = 0.0f; n.length = 2.0f; n.velocity = 1.0f;
    notes.add (n);
    n.pitch = 45; n.start = 1.0f; n.length = 0.5f; n.slide = 1;
    notes.add (n);
    bass.setNotes (notes);
    bass.setPlaying (true, 0);

    juce::AudioBuffer<float> bus (2, 512);
    juce::MidiBuffer midi;
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = 120.0;
    int noteOns = 0;

    for (int block = 0; block < 70; ++block)   // 35840 frames: past the glide from 22050 to 33076
    {
        bus.clear();
        bass.renderNextBlock (midi, bus, 0.5, 512, &rig.synth, info, false);

        for (const auto m : midi)
            noteOns += m.getMessage().isNoteOn() ? 1 : 0;
    }

    EXPECT_EQ (noteOns, 1);
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 40);
    EXPECT_NEAR (semitonesOf (rig.voice (0).getPlaybackRatio(), 44100.0, outRate), 45.0, 1e-6);
    EXPECT_GT (bus.getMagnitude (0, 512), 0.1f);

    // A muted pattern still advances and still feeds its sampler, but adds nothing.
    const auto before = bass.getPosition();
    bass.setMuted (true);
    bus.clear();
    bass.renderNextBlock (midi, bus, 0.5, 512, &rig.synth, info, false);
    EXPECT_EQ (bass.getPosition(), before + 512);
    EXPECT_EQ (bus.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (rig.voice (0).isVoiceActive());
}

// Where musicians hear it: at every tempo and host rate, the bass pattern's sampler wired as
// the processor wires it (two voices, sub-blocks of at least 32 samples, the bass sample at
// 44.1 kHz) starts each note's sound on the sample after its beat's, ends its key on the
// sample before its end, and starts a slide's glide on the slide's beat, loop after loop.
TEST (SamplerSynth, BassPatternNotesLandOnTheirBeatsAtEveryTempoAndRate)
{
    // Pitch, start and length in beats; each note ends more than the release (80 ms) before
    // the next starts, even at the fastest tempo, so every note starts after silence. None
    // of the starts and ends lies within a twentieth of a sample of a whole sample at these
    // tempos and rates, so the expected samples do not depend on rounding at a boundary.
    struct BeatNote { int pitch; float start, length; bool slide; };
    const BeatNote pattern[] = { { 48, 0.1826f, 0.4297f, false }, { 50, 1.3611f, 0.5303f, false },
                                 { 55, 1.6047f, 0.2129f, true },  { 52, 2.3843f, 0.3426f, false },
                                 { 53, 3.3029f, 0.3212f, false } };

    // Passes the glides on to the sampler and writes down where each one starts.
    struct GlideRecorder : SampleSynthSequencePlayer::Sampler
    {
        explicit GlideRecorder (SamplerSynth& s) : synth (s) {}
        void clearGlides() noexcept override { synth.clearGlides(); }
        void startGlide (int startFrame, int steps, double target) noexcept override
        {
            starts.push_back (blockStart + startFrame);
            lengths.push_back (steps);
            synth.startGlide (startFrame, steps, target);
        }
        void renderNextBlock (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int n) override
        {
            synth.renderNextBlock (out, midi, n);
        }

        SamplerSynth& synth;
        juce::int64 blockStart = 0;
        std::vector<juce::int64> starts;
        std::vector<int> lengths;
    };

    for (double bpm : testsupport::timingTempos)
    {
        for (double hostRate : testsupport::timingRates)
        {
            SCOPED_TRACE (juce::String (bpm) + " BPM at " + juce::String (hostRate) + " Hz");
            const double samplesPerBeat = 60.0 / bpm * hostRate;
            const auto loopLength = (juce::int64) (4.0 * samplesPerBeat);

            std::vector<juce::int64> noteOns, noteOffs, glideStarts;
            std::vector<int> glideLengths;

            for (juce::int64 k = 0; k < 2; ++k)
            {
                for (const auto& n : pattern)
                {
                    const double begin = (double) n.start * samplesPerBeat, end = ((double) n.start + (double) n.length) * samplesPerBeat;

                    for (double at : { begin, end })
                        ASSERT_GT (std::abs (at - std::round (at)), 0.05) << "beat " << at / samplesPerBeat;

                    if (n.slide)
                    {
                        glideStarts.push_back (k * loopLength + (juce::int64) std::floor (begin));
                        glideLengths.push_back ((int) ((double) n.length * samplesPerBeat) + 1);
                    }
                    else
                    {
                        noteOns.push_back (k * loopLength + (juce::int64) std::floor (begin) + 1);
                        noteOffs.push_back (k * loopLength + (juce::int64) std::floor (end) - 1);
                    }
                }
            }

            BassRig rig (2, hostRate);
            rig.synth.setMinimumRenderingSubdivision (32, false);
            GlideRecorder sampler (rig.synth);
            SampleSynthSequencePlayer bass ("SampleSeq");
            bass.setSampleRate (hostRate);
            bass.setNumBeats (4.0);

            SequenceData::NoteList notes;
            for (const auto& n : pattern)
            {
                SequenceData::Note note;
                note.pitch = n.pitch;
                note.start = n.start;
                note.length = n.length;
                note.velocity = 1.0f;
                note.slide = n.slide ? 1 : 0;
                notes.add (note);
            }
            bass.setNotes (notes);

            // The tempo comes with the blocks, as the processor hands it on; the loop's length
            // is taken at the start.
            juce::AudioPlayHead::CurrentPositionInfo info;
            info.bpm = bpm;
            juce::AudioBuffer<float> bus (2, 512);
            juce::MidiBuffer midi;
            bass.renderNextBlock (midi, bus, 60.0 / bpm, 0, &sampler, info, false);
            bass.setPlaying (true, 0);
            ASSERT_EQ (bass.getLoopLength(), loopLength);

            std::vector<juce::int64> heardOns, heardOffs, soundStarts;
            float previous = 0.0f;

            for (juce::int64 start = 0; start < 2 * loopLength; start += 512)
            {
                const int n = (int) juce::jmin ((juce::int64) 512, 2 * loopLength - start);
                bus.clear();
                sampler.blockStart = start;
                bass.renderNextBlock (midi, bus, 60.0 / bpm, n, &sampler, info, false);

                for (const auto m : midi)
                {
                    const auto message = m.getMessage();
                    if (message.isNoteOn())
                        heardOns.push_back (start + m.samplePosition);
                    else if (message.isNoteOff())
                        heardOffs.push_back (start + m.samplePosition);
                }

                for (int i = 0; i < n; ++i)
                {
                    const float x = std::abs (bus.getSample (0, i));
                    if (x > 1.0e-4f && previous <= 1.0e-4f)
                        soundStarts.push_back (start + i);
                    previous = x;
                }
            }

            EXPECT_EQ (heardOns, noteOns);
            EXPECT_EQ (heardOffs, noteOffs);
            EXPECT_EQ (soundStarts, noteOns);
            EXPECT_EQ (sampler.starts, glideStarts);
            EXPECT_EQ (sampler.lengths, glideLengths);
        }
    }
}

TEST (SamplerSynth, RenderingAllocatesNothing)
{
    constexpr int n = 512;
    juce::AudioBuffer<float> side (2, n);
    side.clear();
    juce::FloatVectorOperations::fill (side.getWritePointer (0), 0.5f, n / 2);
    std::atomic<float> meter { 0.0f };
    BassRig rig (2);
    rig.synth.setSideChainBuffer (&side);
    rig.synth.setSideChainStateOutput (&meter);
    rig.synth.setSideChainOn (true);

    // The MIDI of every block is made before counting.
    std::vector<juce::MidiBuffer> blocks (40);

    for (int block = 0; block < 40; ++block)
    {
        auto& midi = blocks[(size_t) block];
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 24, (juce::uint8) 100), block % 7);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 2 ? 0 : 127), 40);
        midi.addEvent (juce::MidiMessage::noteOff (1, 36 + block % 24), 300);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 301);
    }

    juce::AudioBuffer<float> out (2, n);
    rig.render (n);   // first use

    testsupport::ScopedAllocationCounter allocations;
    testsupport::ScopedMallocCounter mallocs;

    for (const auto& midi : blocks)
    {
        rig.synth.clearGlides();
        rig.synth.startGlide (50, 200, 48.0);
        out.clear();
        rig.synth.renderNextBlock (out, midi, n);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    if (testsupport::ScopedMallocCounter::isAvailable())
        EXPECT_EQ (mallocs.getCount(), 0u);
}
