/*
 * Plays drum patterns offline and checks on which output sample a pad sounds, how loud it is, and
 * how pad positions, mutes and MIDI behave. A rig owns the sample audio, the side-chain and send
 * buffers and a player; a test gives it notes and settings, starts it, then renders blocks that
 * are joined into one run of samples. Helpers turn such a run into sample indexes to compare with
 * times worked out from tempo and rate. Playback state carries over from one render to the next,
 * so the order of calls within a test matters. Settings that shape the loop are made before the
 * player starts.
 */
#include <gtest/gtest.h>
#include <vector>
#include "InstrumentTestSupport.h"
#include "engine/sequencer/DrumSequencePlayer.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"

using namespace insttest;

namespace
{
constexpr double rate = 44100.0;

// A click: one full-scale frame, then silence. With a step of 1 a hit sounds on exactly
// one output sample, so the bus shows the hit times directly.
juce::AudioBuffer<float> makeClick (int frames = 2000)
{
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    return b;
}

// A rising ramp 0..1 over the frames.
juce::AudioBuffer<float> makeRamp (int frames)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, (float) i / (float) frames), b.setSample (1, i, (float) i / (float) frames);
    return b;
}

juce::AudioPlayHead::CurrentPositionInfo transport (double bpm = 120.0)
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = bpm;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    return info;
}

// Rows count down from the top while pads count up: row 9 plays pad 0, row 8 plays pad 1 and row 0
// plays pad 9. Start and length are in beats, so 0.25 is a sixteenth.
SequenceData::Note hit (int row, float start, float velocity = 1.0f)
{
    SequenceData::Note n;
    n.pitch = row;
    n.start = start;
    n.length = 0.25f;
    n.velocity = velocity;
    return n;
}

// Ten pad samples (at 44.1 kHz, as the factory's) and one drum pattern on them, at unity
// level, played at the host rate and tempo given.
struct DrumRig
{
    // Only the host rate and tempo vary here. The pad audio is always declared as 44.1 kHz, so
    // another host rate makes the pads resample.
    explicit DrumRig (double beats = 4.0, const juce::AudioBuffer<float>& audio = makeClick(),
                      double hostRate = rate, double hostBpm = 120.0)
        : bpm (hostBpm)
    {
        for (int i = 0; i < DrumSequencePlayer::numPads; ++i)
        {
            setSampleAudio (samples[i], audio, rate);
            // The pad is given the address of the rig's own sample, so the sample has to outlive
            // the player.
            drums.getPad (i).setSample (&samples[i]);
        }

        drums.setSampleRate (hostRate);
        drums.setNumBeats (beats);
        drums.setLevel (1.0f);
        drums.setSideChainBuffer (&side);
        drums.setReverbSendBuffer (&send);
        // Let the level ramp from 0 to 1 settle before anything is measured.
        juce::MidiBuffer none;
        juce::AudioBuffer<float> warm (2, 2048);
        // The player is still stopped here, so no pattern note sounds. The block also hands it the
        // tempo before a test starts it; 60 / bpm is the length of a beat in seconds, 0.5 at 120
        // BPM.
        drums.renderNextBlock (none, warm, 60.0 / bpm, 2048, transport (bpm), false);
    }

    void setNotes (std::initializer_list<SequenceData::Note> list)
    {
        SequenceData::NoteList notes;
        for (auto n : list)
            notes.add (n);
        drums.setNotes (notes);
    }

    // Renders total samples in blocks; returns the bus (left channel) as one run.
    std::vector<float> render (juce::int64 total, int blockSize, std::vector<float>* sends = nullptr,
                               std::vector<float>* sideChain = nullptr)
    {
        // The count runs from 0 on each call, but the player goes on from where the last call left
        // it. Block sizes must not exceed maxBlockSize, which is the length of the bus, send and
        // side-chain buffers.
        std::vector<float> out;
        juce::AudioBuffer<float> bus (2, DrumSequencePlayer::maxBlockSize);
        juce::MidiBuffer none;

        for (juce::int64 start = 0; start < total; start += blockSize)
        {
            // The last block is cut to fit: 44100 samples in blocks of 480 give 91 full blocks and
            // one of 420.
            const int n = (int) juce::jmin ((juce::int64) blockSize, total - start);
            // All three buffers are reused, so without clearing them a block could carry sound
            // from the one before into the run.
            bus.clear();
            send.clear();
            side.clear();
            drums.renderNextBlock (none, bus, 60.0 / bpm, n, transport (bpm), false);
            out.insert (out.end(), bus.getReadPointer (0), bus.getReadPointer (0) + n);
            // Appends to the caller's vector without emptying it, so a test that renders twice
            // into the same vector has to clear it in between to keep indexes lined up with the
            // returned run.
            if (sends != nullptr)
                sends->insert (sends->end(), send.getReadPointer (0), send.getReadPointer (0) + n);
            if (sideChain != nullptr)
                sideChain->insert (sideChain->end(), side.getReadPointer (0), side.getReadPointer (0) + n);
        }

        return out;
    }

    const double bpm;
    // Members are destroyed in reverse order, so the samples and buffers declared above the player
    // are still there while it is torn down. Keep the player last.
    Sample samples[DrumSequencePlayer::numPads];
    juce::AudioBuffer<float> side { 2, DrumSequencePlayer::maxBlockSize }, send { 2, DrumSequencePlayer::maxBlockSize };
    DrumSequencePlayer drums { "DrumSeq" };
};

// Lists every sample louder than 1e-4, not every hit: this equals the hit times only for clicks
// that sound on a single sample. Hits on the same sample give one entry.
std::vector<juce::int64> onsets (const std::vector<float>& run)
{
    std::vector<juce::int64> result;
    for (size_t i = 0; i < run.size(); ++i)
        if (std::abs (run[i]) > 1.0e-4f)
            result.push_back ((juce::int64) i);
    return result;
}

// The first sample of each sound after silence: a click played at another rate than its own
// is spread over a few samples.
std::vector<juce::int64> soundStarts (const std::vector<float>& run)
{
    std::vector<juce::int64> result;
    // Index 0 has no sample before it and counts if it is loud. Two hits with no quiet sample
    // between them are reported as one, so patterns used with this must keep their hits apart.
    for (size_t i = 0; i < run.size(); ++i)
        if (std::abs (run[i]) > 1.0e-4f && (i == 0 || std::abs (run[i - 1]) <= 1.0e-4f))
            result.push_back ((juce::int64) i);
    return result;
}
} // namespace

TEST (DrumPlayer, SwingDelaysOffBeatSixteenthsOnly)
{
    for (int blockSize : { 480, 512, 1024 })
    {
        DrumRig rig;
        // At 120 BPM and 44.1 kHz a beat is 22050 samples. Beats 0.25 and 1.25 are off-beat
        // sixteenths and get the swing; beat 0.5 is an eighth and does not.
        rig.setNotes ({ hit (9, 0.25f), hit (8, 0.5f), hit (2, 1.25f, 0.5f), hit (5, 1.25f, 0.25f) });
        rig.drums.setSwing (1.0);
        rig.drums.setPlaying (true, 0);
        const auto run = rig.render (44100, blockSize);

        // Beat 0.25 moves to beat 0.375: 62.5 ms later. Beat 0.5 stays. Two pads on the same
        // swung sixteenth sound together.
        const auto at = onsets (run);
        ASSERT_EQ (at.size(), 3u) << blockSize;
        EXPECT_EQ (at[0], 8269);                       // round (0.375 * 22050)
        EXPECT_EQ (at[1], 11025);
        EXPECT_EQ (at[2], 30319);                      // round (1.375 * 22050)
        // The two pads on beat 1.25 add up on the bus: velocities 0.5 and 0.25 give 0.75.
        EXPECT_FLOAT_EQ (run[30319], 0.75f);
    }

    DrumRig straight;
    straight.setNotes ({ hit (9, 0.25f) });
    straight.drums.setPlaying (true, 0);
    const auto at = onsets (straight.render (22050, 512));
    ASSERT_EQ (at.size(), 1u);
    // The unswung hit falls at 0.25 * 22050 = 5512.5. A delay of 62.5 ms is 2756.25 samples, so an
    // onset at 5513, which leaves a gap of 2756, is within the half sample allowed.
    EXPECT_NEAR ((double) (8269 - at[0]) / rate, 0.0625, 0.5 / rate);
}

TEST (DrumPlayer, PlaybackModeScalesLoopAndHitTimes)
{
    struct Case { int mode; juce::int64 loop, hitAt; };
    // Four beats at 120 BPM are 88200 samples, which mode 1 plays as they are. Mode 0 doubles both
    // the loop and the time of beat 1, and mode 2 halves them.
    const Case cases[] = { { 0, 176400, 44100 }, { 1, 88200, 22050 }, { 2, 44100, 11025 } };

    for (const auto& c : cases)
    {
        DrumRig rig;
        rig.setNotes ({ hit (9, 1.0f) });
        rig.drums.setPlaybackMode (c.mode);
        rig.drums.setPlaying (true, 0);
        EXPECT_EQ (rig.drums.getLoopLength(), c.loop) << c.mode;
        // One loop plus the hit time and ten samples more reaches just past the second hit, so
        // exactly two onsets are due.
        const auto at = onsets (rig.render (c.loop + c.hitAt + 10, 1000));
        ASSERT_EQ (at.size(), 2u) << c.mode;
        EXPECT_EQ (at[0], c.hitAt);
        EXPECT_EQ (at[1], c.loop + c.hitAt);
    }

    DrumRig other;
    // Moves the multiplier to 0.5 first, so that an ignored mode can be told from a fall back to
    // 1.0.
    other.drums.setPlaybackMode (2);
    other.drums.setPlaybackMode (-1);   // an unknown mode leaves the multiplier
    EXPECT_EQ (other.drums.getLengthMultiplier(), 0.5);
}

// Where musicians hear it: at every tempo, host rate and playback mode, each hit starts on the
// sample nearest its beat's time (an off-beat sixteenth later by the swing), loop after
// loop. The pads' samples are at 44.1 kHz whatever the host rate.
TEST (DrumPlayer, HitsLandOnTheirBeatsAtEveryTempoRateAndPlaybackMode)
{
    // Row and beat; the rows are distinct, so no pad is struck again while it sounds. With
    // this swing none of the times lies within a twentieth of a sample of a half sample at
    // any of the tempos, rates and modes, so the expected samples do not depend on rounding
    // at a boundary.
    struct Hit { int row; float beat; bool offBeat; };
    // Listed in order of sounding, swing included, because the expected times are compared as an
    // ordered list. The swing of 0.56 adds 0.07 beat, so beat 0.25 sounds at 0.32, still before
    // beat 1.
    const Hit hits[] = { { 9, 0.0f, false }, { 8, 0.25f, true }, { 7, 1.0f, false }, { 6, 1.16f, false },
                         { 5, 2.25f, true }, { 4, 3.0f, false }, { 3, 3.48f, false } };
    constexpr double swing = 0.56;

    struct Mode { int mode; double lengthMultiplier; };

    for (double bpm : testsupport::timingTempos)
    {
        for (double hostRate : testsupport::timingRates)
        {
            for (const auto [mode, multiplier] : { Mode { 0, 2.0 }, Mode { 1, 1.0 }, Mode { 2, 0.5 } })
            {
                SCOPED_TRACE (juce::String (bpm) + " BPM at " + juce::String (hostRate) + " Hz, playback mode " + juce::String (mode));
                const double samplesPerBeat = 60.0 / bpm * hostRate * multiplier;
                // The loop is cut down to whole samples, so the second pass is expected at
                // loopLength plus the rounded hit time, not at a time rounded from the start of
                // playback. At 130 BPM and 44.1 kHz, for example, four beats are 81415.38 samples
                // and the loop is 81415.
                const auto loopLength = (juce::int64) (4.0 * samplesPerBeat);

                std::vector<juce::int64> expected;
                for (juce::int64 k = 0; k < 2; ++k)
                {
                    for (const auto& h : hits)
                    {
                        // A swing of 1 delays an off-beat sixteenth by a 32nd note.
                        const double at = ((double) h.beat + (h.offBeat ? swing / 8.0 : 0.0)) * samplesPerBeat;
                        // Guards the test's own numbers: if a tempo, rate or hit is added whose
                        // time falls close to a half sample, this fails here instead of leaving
                        // the expected sample to floating-point rounding.
                        ASSERT_GT (std::abs (at - std::floor (at) - 0.5), 0.05) << "beat " << h.beat;
                        expected.push_back (k * loopLength + (juce::int64) std::floor (at + 0.5));
                    }
                }

                DrumRig rig (4.0, makeClick(), hostRate, bpm);
                SequenceData::NoteList notes;
                for (const auto& h : hits)
                    notes.add (hit (h.row, h.beat));
                rig.drums.setNotes (notes);
                rig.drums.setSwing (swing);
                rig.drums.setPlaybackMode (mode);
                rig.drums.setPlaying (true, 0);
                // Stops here on a mismatch, as the expected times of the second pass are built on
                // this length.
                ASSERT_EQ (rig.drums.getLoopLength(), loopLength);

                EXPECT_EQ (soundStarts (rig.render (2 * loopLength, 512)), expected);
            }
        }
    }
}

TEST (DrumPlayer, HitsAroundTheLoopPointLandOnceWhateverTheBlocks)
{
    // One beat at 120 BPM: a loop of 22050 samples, with hits right after the loop point
    // and right before it.
    std::vector<juce::int64> expected;
    for (juce::int64 loop = 0; loop < 10; ++loop)
    {
        expected.push_back (loop * 22050);
        expected.push_back (loop * 22050 + 21830);   // beat 0.99
    }

    // None of these sizes divides 22050, and within the ten loops no later loop point meets a
    // block boundary. Each falls inside a block, at a different offset each time.
    for (int blockSize : { 480, 512, 1024, 7000 })
    {
        DrumRig rig (1.0);
        rig.setNotes ({ hit (9, 0.0f), hit (3, 0.99f) });
        rig.drums.setPlaying (true, 0);
        EXPECT_EQ (onsets (rig.render (220500, blockSize)), expected) << blockSize;
    }
}

TEST (DrumPlayer, RetriggerCrossfadesOverFiveMilliseconds)
{
    Sample sample;
    setSampleAudio (sample, makeRamp (44100), rate);
    SamplePlayer pad;
    pad.setSample (&sample);
    pad.setOutputRate (rate);
    // The step is the change of gain per output sample: 5 ms at 44.1 kHz is 220.5 samples, so a
    // full fade takes 220.5 steps.
    ASSERT_NEAR (pad.getCrossfadeStep(), 1.0 / 220.5, 1e-7);

    std::vector<float> l (1000), r (1000);
    pad.addNoteEvent (0, 1.0f, 0.5f);
    pad.renderNextBlock (l.data(), r.data(), 1000);
    EXPECT_FLOAT_EQ (l[999], 999.0f / 44100.0f);

    std::vector<float> l2 (400, 0.0f), r2 (400, 0.0f);
    // The second hit comes while the first still sounds at frame 1000, so the old voice fades out
    // from there while the new one fades in from frame 0.
    pad.addNoteEvent (0, 1.0f, 0.5f);
    pad.renderNextBlock (l2.data(), r2.data(), 400);

    const double step = 1.0 / 220.5;
    for (int j : { 0, 50, 110, 200, 220 })
    {
        // Both voices walk their own part of the ramp under opposite linear gains. At j = 110 the
        // old one gives 1110 / 44100 * 0.501 = 0.01261 and the new one 110 / 44100 * 0.499 =
        // 0.00124, together about 0.01386.
        const double out = (1000.0 + j) / 44100.0 * std::max (0.0, 1.0 - j * step);
        const double in = (double) j / 44100.0 * std::min (1.0, j * step);
        EXPECT_NEAR (l2[(size_t) j], out + in, 1e-6) << j;
    }

    // After 5 ms only the new hit sounds, at full gain.
    EXPECT_FALSE (pad.isFadeVoiceActive());
    EXPECT_FLOAT_EQ (l2[300], 300.0f / 44100.0f);
}

TEST (DrumPlayer, SequencerMuteSilencesOutputsWhilePadsGoOn)
{
    // With a ramp the output level tells the frame being played: frame i reads i / 30000. This is
    // how a pad that went on can be told from one that stopped or started again.
    DrumRig rig (4.0, makeRamp (30000));
    rig.setNotes ({ hit (9, 0.0f) });
    for (int pad = 0; pad < 10; ++pad)
    {
        rig.drums.setPadSendLevel (pad, 0.5f);
        rig.drums.setPadSideChain (pad, true);
    }
    rig.drums.setPlaying (true, 0);

    std::vector<float> sends, side;
    auto run = rig.render (1000, 500, &sends, &side);
    EXPECT_GT (run[999], 0.0f);
    EXPECT_FLOAT_EQ (sends[999], 0.5f * run[999]);
    EXPECT_FLOAT_EQ (side[999], run[999]);

    rig.drums.setMuted (true);
    sends.clear(); side.clear();
    run = rig.render (1000, 500, &sends, &side);
    for (size_t i = 0; i < run.size(); ++i)
        ASSERT_TRUE (run[i] == 0.0f && sends[i] == 0.0f && side[i] == 0.0f) << i;
    EXPECT_DOUBLE_EQ (rig.drums.getPad (0).getMainPosition(), 2000.0);   // it went on

    rig.drums.setMuted (false);
    run = rig.render (10, 10);
    // The pad comes back at frame 2000, where it would have been without the mute, and at full
    // level from the first sample.
    EXPECT_FLOAT_EQ (run[0], 2000.0f / 30000.0f);
}

TEST (DrumPlayer, TrackMuteSilencesThePadAndFreezesIt)
{
    DrumRig rig (4.0, makeRamp (30000));
    rig.setNotes ({ hit (9, 0.0f), hit (8, 0.0f) });
    for (int pad = 0; pad < 10; ++pad)
        rig.drums.setPadSideChain (pad, true);
    rig.drums.setPlaying (true, 0);
    rig.render (1000, 500);

    // The arguments are the mute state, then the pad. Unlike the sequencer mute, this one stops
    // the pad's position, so pad 0 stays at frame 1000 while pad 1 runs on to 2000.
    rig.drums.setTrackMuted (true, 0);
    std::vector<float> side;
    auto run = rig.render (1000, 500, nullptr, &side);
    // Only pad 1 (row 8) sounds; pad 0 holds its place.
    EXPECT_FLOAT_EQ (run[999], 1999.0f / 30000.0f);
    EXPECT_FLOAT_EQ (side[999], 1999.0f / 30000.0f);
    EXPECT_DOUBLE_EQ (rig.drums.getPad (0).getMainPosition(), 1000.0);

    rig.drums.setTrackMuted (false, 0);
    run = rig.render (1, 1);
    // Both pads add up again: pad 0 resumes at frame 1000 and pad 1 is at frame 2000, which makes
    // 0.1.
    EXPECT_FLOAT_EQ (run[0], 1000.0f / 30000.0f + 2000.0f / 30000.0f);
}

TEST (DrumPlayer, TriggerOffsetStartsOutputAtThatBusSample)
{
    DrumRig rig;
    rig.setNotes ({ hit (9, 0.0f) });
    rig.drums.setPlayingAt (true, 100);
    juce::AudioBuffer<float> bus (2, 512);
    bus.clear();
    juce::MidiBuffer none;
    rig.drums.renderNextBlock (none, bus, 0.5, 512, transport(), false);
    EXPECT_EQ (bus.getSample (0, 100), 1.0f);
    EXPECT_EQ (bus.getMagnitude (0, 0, 100), 0.0f);
    // Only the part of the block after the trigger counts as played: 512 - 100 = 412.
    EXPECT_EQ (rig.drums.getPosition(), 412);
}

TEST (DrumPlayer, LiveKeysPlayPadsEvenWhenStopped)
{
    DrumRig rig;
    // The first key plays pad 0 and the end is exclusive: 24 to 33 cover the ten pads, so key 26
    // is pad 2 and key 34 plays none.
    rig.drums.setLiveKeyRange (24, 34);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 26, (juce::uint8) 127), 50);
    midi.addEvent (juce::MidiMessage::noteOn (1, 27, (juce::uint8) 0), 60);      // a note-off
    midi.addEvent (juce::MidiMessage::noteOn (1, 34, (juce::uint8) 127), 70);    // past the range
    midi.addEvent (juce::MidiMessage::noteOn (1, 30, (juce::uint8) 127), 600);   // past the block
    juce::AudioBuffer<float> bus (2, 512);
    bus.clear();
    rig.drums.renderNextBlock (midi, bus, 0.5, 512, transport(), true);
    EXPECT_EQ (bus.getSample (0, 50), 1.0f);
    // The 461 samples from 51 on reach the end of the block, so neither the note-off at 60 nor the
    // key at 70 may sound.
    EXPECT_EQ (bus.getMagnitude (0, 51, 461), 0.0f);
    EXPECT_TRUE (rig.drums.getPad (2).isMainVoiceActive());
    EXPECT_FALSE (rig.drums.getPad (3).isMainVoiceActive());
    // The event past the block sounds from the next block on.
    EXPECT_TRUE (rig.drums.getPad (6).isMainVoiceActive());
    // The pad is armed but has not moved, so its first frame is still to come.
    EXPECT_EQ (rig.drums.getPad (6).getMainPosition(), 0.0);

    // Without live keys the same MIDI plays nothing.
    DrumRig other;
    bus.clear();
    other.drums.renderNextBlock (midi, bus, 0.5, 512, transport(), false);
    EXPECT_EQ (bus.getMagnitude (0, 512), 0.0f);
}

TEST (DrumPlayer, PadStepFollowsSampleRateChanges)
{
    DrumRig rig;
    rig.drums.setPadPitch (0, 12.0f);
    rig.render (10, 10);
    // Twelve semitones up is an octave, so the pad reads two source frames per output sample. At
    // 48 kHz this becomes 2 * 44100 / 48000 = 1.8375, and 0.91875 for the unpitched pad 1.
    EXPECT_DOUBLE_EQ (rig.drums.getPad (0).getStep(), 2.0);

    rig.drums.setSampleRate (48000.0);
    rig.render (10, 10);
    EXPECT_DOUBLE_EQ (rig.drums.getPad (0).getStep(), 2.0 * 44100.0 / 48000.0);
    EXPECT_DOUBLE_EQ (rig.drums.getPad (1).getStep(), 44100.0 / 48000.0);
}

TEST (DrumPlayer, LoadingPadIgnoresHitsAndDoesNotReplayWhenAudioArrives)
{
    DrumRig rig (4.0, makeRamp (30000));
    rig.setNotes ({ hit (9, 0.0f) });
    rig.drums.setPlaying (true, 0);
    rig.render (100, 100);
    auto& pad = rig.drums.getPad (0);
    ASSERT_TRUE (pad.isMainVoiceActive());

    // Tells the pad directly that a load has begun, with no real load behind it; sampleChanged
    // below plays the part of its end.
    pad.sampleLoadStarted (rig.samples[0]);
    EXPECT_FALSE (pad.hasAudio());
    pad.addNoteEvent (0, 1.0f, 0.5f);
    auto run = rig.render (100, 100);
    // Looks at sample 50 and not 0, because the ramp starts at zero and its first frame would read
    // as silent even if the hit had sounded.
    EXPECT_EQ (run[50], 0.0f);

    pad.sampleChanged (rig.samples[0]);
    run = rig.render (100, 100);
    EXPECT_EQ (run[50], 0.0f);
    EXPECT_FALSE (pad.isMainVoiceActive());
}

TEST (DrumPlayer, MidiFileKeysAreThePadKeys)
{
    DrumSequencePlayer drums ("DrumSeq");
    drums.setNoteOffset (12);
    SequenceData::NoteList notes;
    notes.add (hit (9, 0.0f));
    notes.add (hit (0, 1.0f));
    drums.setNotes (notes);
    const auto seq = drums.createMidiSequence();
    ASSERT_GE (seq.getNumEvents(), 2);
    // The key is the note offset plus the pad: row 9 is pad 0 and gives 12, while row 0 is pad 9
    // and gives 21.
    EXPECT_EQ (seq.getEventPointer (0)->message.getNoteNumber(), 12);

    int keyOfRow0 = -1;
    // The time check skips row 9's note-on at time 0, leaving the one at beat 1. If there is none,
    // the key stays -1 and the check below fails.
    for (int i = 0; i < seq.getNumEvents(); ++i)
        if (seq.getEventPointer (i)->message.isNoteOn() && seq.getEventPointer (i)->message.getTimeStamp() > 0)
            keyOfRow0 = seq.getEventPointer (i)->message.getNoteNumber();
    EXPECT_EQ (keyOfRow0, 21);
}

TEST (DrumPlayer, RenderingAllocatesNothing)
{
    constexpr int n = 512;
    Sample samples[10];
    for (auto& s : samples)
        setSampleAudio (s, makeRamp (3000), rate);

    juce::AudioBuffer<float> side (2, 10000), send (2, 10000), bus (2, 10000);
    std::vector<std::unique_ptr<DrumSequencePlayer>> patterns;

    // The four players share the same samples, bus, side-chain and send buffers.
    for (int p = 0; p < 4; ++p)
    {
        auto d = std::make_unique<DrumSequencePlayer> ("DrumSeq");
        for (int i = 0; i < 10; ++i)
        {
            d->getPad (i).setSample (&samples[i]);
            d->setPadSendLevel (i, 0.3f);
            d->setPadSideChain (i, true);
        }
        d->setSampleRate (rate);
        d->setNumBeats (2.0);
        d->setSideChainBuffer (&side);
        d->setReverbSendBuffer (&send);
        d->setLevel (0.7f);
        d->setSwing (0.5);
        SequenceData::NoteList notes;
        for (int step = 0; step < 8; ++step)
            notes.add (hit (step % 10, step * 0.25f));
        d->setNotes (notes);
        d->setPlaying (true, 0);
        patterns.push_back (std::move (d));
    }

    // Made before the counters start, like all other set-up here, since adding an event can
    // allocate.
    juce::MidiBuffer live;
    live.addEvent (juce::MidiMessage::noteOn (1, 14, (juce::uint8) 100), 10);
    const auto info = transport();

    // Counting starts here, so anything added below that allocates would be blamed on rendering.
    testsupport::ScopedAllocationCounter allocations;
    testsupport::ScopedMallocCounter mallocs;

    // 400 blocks are 204800 samples, over nine beats at 120 BPM for a pattern of two, so the count
    // also takes in loop points and pads struck again, not just the first pass.
    for (int block = 0; block < 400; ++block)
    {
        bus.clear(); side.clear(); send.clear();
        for (size_t p = 0; p < patterns.size(); ++p)
            patterns[p]->renderNextBlock (live, bus, 0.5, n, info, p == 0);
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    // The malloc count is checked only where that counter is available; the allocation count is
    // checked everywhere.
    if (testsupport::ScopedMallocCounter::isAvailable())
        EXPECT_EQ (mallocs.getCount(), 0u);
}
