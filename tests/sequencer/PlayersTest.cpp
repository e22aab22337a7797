#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>
#include "SequencerTestHelpers.h"
#include "engine/sequencer/NoteSequencePlayer.h"
#include "engine/sequencer/PatternTriggers.h"
#include "engine/sequencer/PlaylistSequencePlayer.h"
#include "engine/sequencer/SampleSynthSequencePlayer.h"
#include "support/MallocCounter.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

using namespace seqtest;

namespace
{
    constexpr juce::int64 loop = 88200;   // 4 beats at 120 BPM and 44.1 kHz

    // Renders the slice pattern for a number of samples in blocks of the given size and
    // returns every note event at its absolute sample.
    std::vector<Event> renderSlicePattern (NoteSequencePlayer& player, int blockSize, juce::int64 total)
    {
        std::vector<Event> events;
        juce::MidiBuffer midi;

        for (juce::int64 start = 0; start < total; start += blockSize)
        {
            const int n = (int) juce::jmin ((juce::int64) blockSize, total - start);
            midi.clear();
            player.renderNextBlock (midi, 0.5, n, transportAt (start, true));
            collect (midi, start, events);
        }

        return events;
    }

    struct FakeLatch : PatternTriggers::SynthLatch
    {
        void setLatch (bool on) override { latch = on; ++calls; }
        bool latch = true;
        int calls = 0;
    };

    // A sampler that records what the player asks of it and sounds a constant level.
    struct FakeSampler : SampleSynthSequencePlayer::Sampler
    {
        void clearGlides() noexcept override { ++glideClears; }
        void startGlide (int startFrame, int steps, double target) noexcept override
        {
            glideStart = startFrame;
            glideSteps = steps;
            glideTarget = target;
            ++glides;
        }
        void renderNextBlock (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi, int numSamples) override
        {
            ++renders;
            midiEvents += midi.getNumEvents();
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::add (out.getWritePointer (c), 0.25f, numSamples);
        }

        int glideClears = 0, glides = 0, glideStart = -1, glideSteps = 0, renders = 0, midiEvents = 0;
        double glideTarget = 0.0;
    };

    std::unique_ptr<NoteSequencePlayer> makeSlicePattern (FakeSample& sample, double beats = 4.0)
    {
        auto p = std::make_unique<NoteSequencePlayer> ("SliceSeq");
        p->setSampleRate (rate);
        p->setNumBeats (beats);
        p->setSample (&sample);
        return p;
    }
}

TEST (SlicePatternPlayer, EveryEventLandsOnTheSameSampleWhateverTheBlockSize)
{
    // Notes around the loop point, which falls inside a block for all three block sizes.
    auto patternNotes = {
        note (36, 0.0f, 1.0f, 0.8f),      // on 1, off 22049
        note (40, 0.0005f, 0.25f, 0.5f),  // starts 11 samples after the loop point: on 12
        note (37, 1.0f, 0.5f, 0.5f),      // on 22051, off 33074
        note (42, 2.0f, 1.0f, 1.0f),      // back to back with the next note of the same key
        note (42, 3.0f, 0.5f, 0.6f),
        note (41, 2.0f, 2.0f, 0.7f),      // ends exactly at the loop point
        note (38, 3.99f, 0.01f, 0.9f),    // starts 220 samples before it
        note (39, 3.999f, 0.5f, 0.4f) };  // starts 22 samples before it and outlasts it

    std::map<int, std::vector<Event>> results;

    for (int blockSize : { 480, 512, 1024 })
    {
        FakeSample sample;
        auto player = makeSlicePattern (sample);
        setNotes (*player, patternNotes);
        player->setPlaying (true, 0);
        EXPECT_EQ (player->getLoopLength(), loop);
        results[blockSize] = renderSlicePattern (*player, blockSize, 10 * loop);
    }

    EXPECT_EQ (results[480], results[512]);
    EXPECT_EQ (results[480], results[1024]);

    // One pass, as expected from the note times: a note-on one sample after its start, a
    // note-off one sample before its end, held notes released at the loop point.
    const std::vector<Event> pass {
        { 1, true, 36, 102 }, { 12, true, 40, 64 },
        { 5522, false, 40, 64 },
        { 22049, false, 36, 102 }, { 22051, true, 37, 64 },
        { 33074, false, 37, 64 },
        { 44101, true, 42, 127 }, { 44101, true, 41, 89 },
        { 66149, false, 42, 127 }, { 66151, true, 42, 76 },
        { 77174, false, 42, 76 },
        { 87980, true, 38, 114 }, { 88178, true, 39, 51 } };

    const auto& events = results[512];
    ASSERT_EQ (events.size(), 10 * pass.size() + 9 * 3);

    size_t i = 0;
    for (juce::int64 k = 0; k < 10; ++k)
    {
        if (k > 0)
        {
            // The loop point: the three notes still held are released, velocity 127.
            std::vector<int> released;
            for (int r = 0; r < 3; ++r, ++i)
            {
                EXPECT_EQ (events[i].sample, k * loop);
                EXPECT_FALSE (events[i].on);
                EXPECT_EQ (events[i].velocity, 127);
                released.push_back (events[i].key);
            }
            std::sort (released.begin(), released.end());
            EXPECT_EQ (released, (std::vector<int> { 38, 39, 41 }));
        }

        for (const auto& e : pass)
        {
            ASSERT_LT (i, events.size());
            EXPECT_EQ (events[i].sample, e.sample + k * loop) << "loop " << k << " key " << e.key;
            EXPECT_EQ (events[i].on, e.on);
            EXPECT_EQ (events[i].key, e.key);
            EXPECT_EQ (events[i].velocity, e.velocity);
            ++i;
        }
    }

    // The last pass's held notes are released at the end of the tenth loop.
    FakeSample sample;
    auto player = makeSlicePattern (sample);
    setNotes (*player, patternNotes);
    player->setPlaying (true, 0);
    renderSlicePattern (*player, 512, 10 * loop);
    juce::MidiBuffer midi;
    player->renderNextBlock (midi, 0.5, 512, transportAt (10 * loop, true));
    std::vector<Event> tail;
    collect (midi, 0, tail);
    ASSERT_GE (tail.size(), 3u);
    EXPECT_EQ (tail[0].sample, 0);
    EXPECT_FALSE (tail[0].on);
}

// Where musicians hear it: at every tempo and host rate, a note's start lands one sample
// after its beat's sample and its end one sample before, loop after loop.
namespace
{
    // Key, start and length in beats: at these tempos and rates none of the starts and ends
    // lies within a twentieth of a sample of a whole sample, so the expected samples do not
    // depend on rounding at a boundary.
    struct BeatNote { int key; float start, length; };
    const BeatNote beatNotes[] = { { 36, 0.1826f, 0.4297f }, { 37, 1.3611f, 0.5303f },
                                   { 38, 2.0843f, 0.3426f }, { 39, 3.3029f, 0.3212f } };

    std::unique_ptr<NoteSequencePlayer> makeBeatPattern (FakeSample& sample, double hostRate)
    {
        auto player = std::make_unique<NoteSequencePlayer> ("SliceSeq");
        player->setSampleRate (hostRate);
        player->setNumBeats (4.0);
        player->setSample (&sample);
        SequenceData::NoteList list;
        for (const auto& n : beatNotes)
            list.add (note (n.key, n.start, n.length, 0.8f));
        player->setNotes (list);
        return player;
    }

    // The note-on and note-off samples of a note within its loop, one frame of the loop
    // lasting 1 / samplesPerBeat beats.
    std::pair<juce::int64, juce::int64> samplesOf (const BeatNote& n, double samplesPerBeat)
    {
        const double begin = (double) n.start * samplesPerBeat, end = ((double) n.start + (double) n.length) * samplesPerBeat;
        return { (juce::int64) std::floor (begin) + 1, (juce::int64) std::floor (end) - 1 };
    }

    // Renders in blocks of the given size from `from` to `to` at a tempo; the events at their
    // absolute samples, velocities left out (other tests check them).
    std::vector<Event> renderAtTempo (NoteSequencePlayer& player, juce::int64 from, juce::int64 to, double bpm, int blockSize)
    {
        std::vector<Event> events;
        juce::MidiBuffer midi;

        for (juce::int64 start = from; start < to; start += blockSize)
        {
            const int n = (int) juce::jmin ((juce::int64) blockSize, to - start);
            midi.clear();
            player.renderNextBlock (midi, 60.0 / bpm, n, transportAt (start, true, bpm));
            collect (midi, start, events);
        }

        for (auto& e : events)
            e.velocity = 0;

        return events;
    }

    void sortBySample (std::vector<Event>& events)
    {
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.sample < b.sample; });
    }
}

TEST (SlicePatternPlayer, EventsLandOnTheirBeatsAtEveryTempoAndRate)
{
    for (double bpm : testsupport::timingTempos)
    {
        for (double hostRate : testsupport::timingRates)
        {
            SCOPED_TRACE (juce::String (bpm) + " BPM at " + juce::String (hostRate) + " Hz");
            const double spb = 60.0 / bpm * hostRate;
            const auto loopLength = (juce::int64) (4.0 / bpm * 60.0 * hostRate);

            std::vector<Event> expected;
            for (juce::int64 k = 0; k < 2; ++k)
            {
                std::vector<Event> pass;
                for (const auto& n : beatNotes)
                {
                    const auto [on, off] = samplesOf (n, spb);
                    pass.push_back ({ k * loopLength + on, true, n.key, 0 });
                    pass.push_back ({ k * loopLength + off, false, n.key, 0 });
                }
                sortBySample (pass);
                expected.insert (expected.end(), pass.begin(), pass.end());
            }

            FakeSample sample;
            auto player = makeBeatPattern (sample, hostRate);

            // The tempo comes with the blocks, as the processor hands it on; the loop's length
            // is taken at the start.
            renderAtTempo (*player, 0, 0, bpm, 512);
            juce::MidiBuffer none;
            player->renderNextBlock (none, 60.0 / bpm, 0, transportAt (0, true, bpm));
            player->setPlaying (true, 0);
            ASSERT_EQ (player->getLoopLength(), loopLength);

            EXPECT_EQ (renderAtTempo (*player, 0, 2 * loopLength, bpm, 512), expected);
        }
    }
}

// A tempo change while a pattern plays: from the next block on, its notes' beats count at the
// new tempo from the loop's start, and the loop keeps its length until the pattern starts
// again. A note whose beat then lies past the loop's end waits for that start.
TEST (SlicePatternPlayer, ATempoChangeMidPatternTakesTheNewTempoAtOnceAndTheNewLoopAtTheNextStart)
{
    FakeSample sample;
    auto player = makeBeatPattern (sample, rate);
    juce::MidiBuffer none;
    player->renderNextBlock (none, 0.5, 0, transportAt (0, true, 120.0));
    player->setPlaying (true, 0);
    ASSERT_EQ (player->getLoopLength(), loop);

    // 120 BPM up to beat 2 (frame 44100), then 90 BPM, in blocks of 441 frames.
    const double spb120 = 22050.0, spb90 = 29400.0;
    auto events = renderAtTempo (*player, 0, 44100, 120.0, 441);
    const auto later = renderAtTempo (*player, 44100, 2 * loop, 90.0, 441);
    events.insert (events.end(), later.begin(), later.end());

    std::vector<Event> expected;
    for (const auto& n : beatNotes)
    {
        // The first pass: the notes whose start comes before the change at 120 BPM, the
        // ones after it at 90 BPM as long as they start inside the loop.
        const auto [on120, off120] = samplesOf (n, spb120);
        const auto [on90, off90] = samplesOf (n, spb90);

        if (on120 < 44100)
        {
            ASSERT_LT (off120, 44100);
            expected.push_back ({ on120, true, n.key, 0 });
            expected.push_back ({ off120, false, n.key, 0 });

            // Its end counted again at 90 BPM lies after the change: a second release of a
            // key no longer held, which changes nothing.
            if (off90 >= 44100 && off90 < loop)
                expected.push_back ({ off90, false, n.key, 0 });
        }
        else if (on90 >= 44100 && on90 < loop)
        {
            ASSERT_LT (off90, loop);
            expected.push_back ({ on90, true, n.key, 0 });
            expected.push_back ({ off90, false, n.key, 0 });
        }

        // The second pass at 90 BPM throughout, over the old loop's 88200 frames.
        if (on90 < loop)
        {
            expected.push_back ({ loop + on90, true, n.key, 0 });
            expected.push_back ({ loop + off90, false, n.key, 0 });
        }
    }
    sortBySample (expected);

    // Beat 3.3029 lies past the loop's end at 90 BPM: that note is heard only before the change.
    EXPECT_GE (samplesOf (beatNotes[3], spb90).first, loop);
    EXPECT_EQ (events, expected);

    // Started again, the pattern loops over four beats at 90 BPM.
    player->setPlaying (false, 0);
    player->renderNextBlock (none, 60.0 / 90.0, 0, transportAt (0, true, 90.0));
    player->setPlaying (true, 0);
    EXPECT_EQ (player->getLoopLength(), (juce::int64) 117600);
}

TEST (SlicePatternPlayer, PlaysOnlyNotesThatAddressActiveSlicesOfABoundSample)
{
    FakeSample sample;
    sample.baseNote = 40;
    sample.firstActiveSlice = 2;
    sample.lastActiveSlice = 5;   // slices 2..5 active: notes 40..43 play

    auto player = makeSlicePattern (sample, 1.0);
    setNotes (*player, { note (39, 0.0f, 0.1f), note (40, 0.0f, 0.1f), note (43, 0.0f, 0.1f), note (44, 0.0f, 0.1f) });
    player->setPlaying (true, 0);

    std::set<int> keys;
    for (const auto& e : renderSlicePattern (*player, 512, 22050))
        keys.insert (e.key);
    EXPECT_EQ (keys, (std::set<int> { 40, 43 }));

    // Without a bound sample the pattern is silent.
    NoteSequencePlayer unbound ("SliceSeq2");
    unbound.setSampleRate (rate);
    setNotes (unbound, { note (40, 0.0f, 0.1f) });
    unbound.setPlaying (true, 0);
    EXPECT_TRUE (renderSlicePattern (unbound, 512, 22050).empty());
}

TEST (SlicePatternPlayer, TransportStartInsideTheLoopRestartsNotesUnderWay)
{
    FakeSample sample;
    auto player = makeSlicePattern (sample);
    setNotes (*player, { note (36, 0.0f, 2.0f), note (37, 1.5f, 0.25f), note (38, 2.5f, 0.5f) });

    // The pattern starts 1.75 beats in (38587 samples) as the transport starts.
    player->setStartPosition (38587);
    player->setPlaying (true, 0);

    juce::MidiBuffer midi;
    player->renderNextBlock (midi, 0.5, 512, transportAt (38587, true));
    std::vector<Event> events;
    collect (midi, 0, events);

    // Only the note under way at 1.75 beats restarts, at once; the slice voice starts
    // that far into its slice.
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0], (Event { 0, true, 36, 102 }));
    EXPECT_EQ (sample.noteStartOffsets[36].load(), 38587);
    EXPECT_EQ (sample.noteStartOffsets[37].load(), 0);

    // A running transport does not restrike again.
    midi.clear();
    player->renderNextBlock (midi, 0.5, 512, transportAt (38587 + 512, true));
    EXPECT_TRUE (midi.isEmpty());
}

TEST (SlicePatternPlayer, StoppingReleasesSoundingNotesInTheNextBlock)
{
    FakeSample sample;
    auto player = makeSlicePattern (sample);
    setNotes (*player, { note (36, 0.0f, 2.0f, 0.5f) });
    player->setPlaying (true, 0);

    juce::MidiBuffer midi;
    player->renderNextBlock (midi, 0.5, 512, transportAt (0, true));
    ASSERT_EQ (midi.getNumEvents(), 1);

    // A stop from a trigger key at offset 100 of the next block (and -1, the transport's
    // offset, which must still land inside the block).
    for (int offset : { 100, -1 })
    {
        player->setPlaying (true, 0);
        midi.clear();
        player->renderNextBlock (midi, 0.5, 512, transportAt (0, true));

        player->setPlaying (false, offset);
        player->setTriggerOffset (offset);
        midi.clear();
        player->renderNextBlock (midi, 0.5, 512, transportAt (512, true));

        std::vector<Event> events;
        collect (midi, 0, events);
        ASSERT_EQ (events.size(), 1u) << offset;
        EXPECT_EQ (events[0], (Event { juce::jmax (0, offset), false, 36, 127 }));

        midi.clear();
        EXPECT_EQ (player->renderNextBlock (midi, 0.5, 512, transportAt (1024, true)), 0.0);
        EXPECT_TRUE (midi.isEmpty());
    }
}

TEST (SlicePatternPlayer, ZeroLoopLengthPlaysNothingAndNeverDivides)
{
    FakeSample sample;
    auto player = makeSlicePattern (sample, 0.0);
    setNotes (*player, { note (36, 0.0f, 1.0f) });
    player->setPlaying (true, 0);
    EXPECT_EQ (player->getLoopLength(), 0);

    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (player->renderNextBlock (midi, 0.5, 512, transportAt (i * 512, true)), 0.0);

    EXPECT_TRUE (midi.isEmpty());
}

//==============================================================================
namespace
{
    struct PlaylistRig
    {
        explicit PlaylistRig (double hostRate = rate, double hostBpm = 120.0) : bpm (hostBpm)
        {
            std::array<SequenceData*, 12> players {};

            for (int i = 0; i < 12; ++i)
            {
                patterns[(size_t) i] = std::make_unique<SequenceData> ("Pattern" + juce::String (i));
                patterns[(size_t) i]->setSampleRate (hostRate);
                patterns[(size_t) i]->setNumBeats (4.0);
                patterns[(size_t) i]->setPlayerIndex (i);
                players[(size_t) i] = patterns[(size_t) i].get();
            }

            playlist.setSampleRate (hostRate);
            playlist.setNumBeats (8.0);
            playlist.setGridLength (300.0);
            playlist.setPlayerIndex (12);
            playlist.setPatternPlayers (players);
            triggers.setPatternPlayers (players);
        }

        // One block as the processor runs it: the playlist, then the trigger keys.
        void block (juce::int64 start, int n, std::vector<Event>* events = nullptr)
        {
            midi.clear();
            const auto transport = transportAt (start, true, bpm);
            playlist.renderNextBlock (midi, 60.0 / bpm, n, transport);
            triggers.processTriggerKeys (midi, n, transport);

            if (events != nullptr)
                collect (midi, start, *events);
        }

        const double bpm;
        std::array<std::unique_ptr<SequenceData>, 12> patterns;
        PlaylistSequencePlayer playlist { "playlist" };
        FakeLatch latch;
        PatternTriggers triggers { &latch };
        juce::MidiBuffer midi;
    };
}

TEST (PlaylistPlayer, StartsAndStopsTheRowsPatternAtTheNotesSamples)
{
    for (int blockSize : { 480, 512, 1024 })
    {
        PlaylistRig rig;
        setNotes (rig.playlist, { note (4, 1.0f, 2.0f) });   // drum pattern 1, beats 1 to 3
        rig.playlist.setPlaying (true, -1);

        auto& drum1 = *rig.patterns[4];
        PlayRecorder told;
        drum1.addPlayListener (&told);

        juce::int64 startedAt = -1, stoppedAt = -1;

        for (juce::int64 start = 0; start < loop; start += blockSize)
        {
            const bool wasPlaying = drum1.isPlaying();
            rig.block (start, blockSize);

            if (! wasPlaying && drum1.isPlaying())
                startedAt = start + drum1.getTriggerOffset();
            if (wasPlaying && ! drum1.isPlaying())
                stoppedAt = start + drum1.getTriggerOffset();
        }

        EXPECT_EQ (startedAt, 22051) << blockSize;
        EXPECT_EQ (stoppedAt, 66149) << blockSize;
        EXPECT_EQ (told.count, 2);
        EXPECT_EQ (told.calls[0], std::make_pair (true, 4));

        for (int i = 0; i < 12; ++i)
            if (i != 4)
                EXPECT_FALSE (rig.patterns[(size_t) i]->isPlaying());

        drum1.removePlayListener (&told);
    }
}

// Where musicians hear it: at every tempo and host rate, a playlist note starts its row's
// pattern on the sample after its beat's and stops it on the sample before its end, song
// after song; the transport drives the playlist, the blocks carry the tempo.
TEST (PlaylistPlayer, PatternsStartAndStopOnTheirBeatsAtEveryTempoAndRate)
{
    // Row, start and length in beats of the 8-beat song: a slice, a drum and a bass pattern.
    // None of the starts and ends lies within a twentieth of a sample of a whole sample at
    // these tempos and rates, so the expected samples do not depend on rounding at a
    // boundary.
    struct SongNote { int row; float start, length; };
    const SongNote song[] = { { 1, 0.1826f, 2.6831f }, { 6, 3.3793f, 1.682f }, { 9, 5.2428f, 2.46f } };

    for (double bpm : testsupport::timingTempos)
    {
        for (double hostRate : testsupport::timingRates)
        {
            SCOPED_TRACE (juce::String (bpm) + " BPM at " + juce::String (hostRate) + " Hz");
            const double samplesPerBeat = 60.0 / bpm * hostRate;
            const auto songLength = (juce::int64) (8.0 * samplesPerBeat);

            // (sample, row, playing) of each start and stop, in order.
            using Change = std::tuple<juce::int64, int, bool>;
            std::vector<Change> expected;

            for (juce::int64 k = 0; k < 2; ++k)
            {
                for (const auto& n : song)
                {
                    const double begin = (double) n.start * samplesPerBeat, end = ((double) n.start + (double) n.length) * samplesPerBeat;

                    for (double at : { begin, end })
                        ASSERT_GT (std::abs (at - std::round (at)), 0.05) << "beat " << at / samplesPerBeat;

                    expected.emplace_back (k * songLength + (juce::int64) std::floor (begin) + 1, n.row, true);
                    expected.emplace_back (k * songLength + (juce::int64) std::floor (end) - 1, n.row, false);
                }
            }

            std::sort (expected.begin(), expected.end());

            PlaylistRig rig (hostRate, bpm);
            SequenceData::NoteList notes;
            for (const auto& n : song)
                notes.add (note (n.row, n.start, n.length));
            rig.playlist.setNotes (notes);

            // The loop's length is taken at the start, at the tempo the blocks brought.
            juce::MidiBuffer none;
            rig.playlist.renderNextBlock (none, 60.0 / bpm, 0, transportAt (0, true, bpm));
            rig.playlist.setPlaying (true, -1);
            ASSERT_EQ (rig.playlist.getLoopLength(), songLength);

            std::vector<Change> changes;

            for (juce::int64 start = 0; start < 2 * songLength; start += 512)
            {
                std::array<bool, 12> wasPlaying {};
                for (int row = 0; row < 12; ++row)
                    wasPlaying[(size_t) row] = rig.patterns[(size_t) row]->isPlaying();

                rig.block (start, (int) juce::jmin ((juce::int64) 512, 2 * songLength - start));

                for (int row = 0; row < 12; ++row)
                {
                    auto& pattern = *rig.patterns[(size_t) row];
                    if (pattern.isPlaying() != wasPlaying[(size_t) row])
                        changes.emplace_back (start + pattern.getTriggerOffset(), row, pattern.isPlaying());
                }
            }

            EXPECT_EQ (changes, expected);
        }
    }
}

TEST (PlaylistPlayer, WithoutLoopingNothingSoundsPastTheEnd)
{
    for (bool looping : { true, false })
    {
        PlaylistRig rig;
        rig.playlist.setNumBeats (4.0);
        rig.playlist.setLooping (looping);
        rig.triggers.setBaseNote (12);
        rig.playlist.setNoteOffset (12);
        setNotes (rig.playlist, { note (0, 0.0f, 1.0f), note (8, 3.5f, 1.0f) });
        rig.playlist.setPlaying (true, -1);

        std::vector<Event> events;
        for (juce::int64 start = 0; start < 2 * loop + 4096; start += 512)
            rig.block (start, 512, &events);

        std::vector<juce::int64> slice1Starts;
        juce::int64 bass1Release = -1;

        for (const auto& e : events)
        {
            if (e.on && e.key == 12)
                slice1Starts.push_back (e.sample);
            if (! e.on && e.key == 20 && bass1Release < 0)
                bass1Release = e.sample;
        }

        if (looping)
            EXPECT_EQ (slice1Starts, (std::vector<juce::int64> { 1, loop + 1, 2 * loop + 1 }));
        else
            EXPECT_EQ (slice1Starts, (std::vector<juce::int64> { 1 }));

        // The block that outlasts the end is released at the end, velocity 127.
        EXPECT_EQ (bass1Release, loop);
        EXPECT_EQ (rig.patterns[0]->isPlaying(), looping);
    }
}

// A player that was never given a rate (a standalone program whose audio device never
// started) counts at the default 44.1 kHz: its play position is the same fraction of the
// grid as with that rate given, never tens of thousands of grids.
TEST (PlaylistPlayer, PlayPositionIsAFractionOfTheGridBeforeAnyRateIsGiven)
{
    for (bool rateGiven : { true, false })
    {
        PlaylistSequencePlayer playlist { "playlist" };
        if (rateGiven)
            playlist.setSampleRate (rate);
        playlist.setNumBeats (64.0);
        playlist.setGridLength (300.0);
        setNotes (playlist, { note (8, 0.0f, 64.0f) });
        playlist.setPlaying (true, -1);

        juce::MidiBuffer midi;
        double position = 0.0;
        // 30 beats in at 120 BPM.
        for (juce::int64 start = 0; start < (juce::int64) (15.0 * rate); start += 512)
            position = playlist.renderNextBlock (midi, 0.5, 512, transportAt (start, true));

        EXPECT_NEAR (position, 30.0 / 300.0, 0.001) << rateGiven;
        EXPECT_DOUBLE_EQ (playlist.getInverseSampleRate() * 44100.0, 1.0) << rateGiven;
    }
}

TEST (PlaylistPlayer, ABlockUnderWayStartsItsPatternFromTheTransportsPlace)
{
    PlaylistRig rig;
    setNotes (rig.playlist, { note (5, 0.0f, 4.0f) });   // drum pattern 2 for the first bar

    // The transport starts 30000 samples into the playlist.
    rig.playlist.setPlaying (true, -1);
    rig.block (30000, 512);

    auto& drum2 = *rig.patterns[5];
    EXPECT_TRUE (drum2.isPlaying());
    EXPECT_EQ (drum2.getTriggerOffset(), 0);
    EXPECT_EQ (drum2.getStartPosition(), 30000);
    EXPECT_EQ (drum2.getPosition(), 30000);
    EXPECT_TRUE (drum2.isResyncPending());
}

TEST (PlaylistPlayer, PendingFlushReleasesHeldKeysFirst)
{
    PlaylistRig rig;
    setNotes (rig.playlist, { note (1, 0.0f, 4.0f) });
    rig.playlist.setPlaying (true, -1);

    std::vector<Event> events;
    rig.block (0, 512, &events);
    ASSERT_EQ (events.size(), 1u);

    rig.playlist.setPendingFlush();
    events.clear();
    rig.block (512, 512, &events);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0], (Event { 512, false, 1, 127 }));
    EXPECT_FALSE (rig.playlist.isFlushPending());
}

//==============================================================================
TEST (PatternTriggerKeys, KeysStartAndStopTheirPatternsAtTheEventSample)
{
    struct Case
    {
        int base, key, velocity;
        bool noteOn;
        int pattern;          // the pattern expected to change, -1 none
        bool playingAfter;
    };

    const Case cases[] = {
        { 0, 5, 100, true, 5, true },      // b+5: drum pattern 2 starts
        { 0, 5, 0, true, 5, false },       // a velocity-0 note-on stops it
        { 0, 5, 64, false, 5, false },     // a note-off stops it
        { 0, 12, 100, true, -1, false },   // b+12: nothing
        { 12, 11, 100, true, -1, false },  // b-1: nothing
        { 12, 23, 100, true, 11, true },   // b+11: bass pattern 4
        { 12, 13, 100, true, 1, true },    // b+1: slice pattern 2
    };

    for (const auto& c : cases)
    {
        PlaylistRig rig;
        rig.triggers.setBaseNote (c.base);
        rig.triggers.setLatch (true);

        // Start the pattern first for the stop cases.
        if (c.pattern >= 0 && ! c.playingAfter)
            rig.patterns[(size_t) c.pattern]->setPlaying (true, 0);

        juce::MidiBuffer midi;
        const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x00, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf7 };
        midi.addEvent (sysex, (int) sizeof (sysex), 3);
        midi.addEvent (c.noteOn ? juce::MidiMessage::noteOn (1, c.key, (juce::uint8) c.velocity)
                                : juce::MidiMessage::noteOff (1, c.key, (juce::uint8) c.velocity), 17);
        rig.triggers.processTriggerKeys (midi, 512, transportAt (0, false));

        for (int i = 0; i < 12; ++i)
        {
            const bool expected = i == c.pattern && c.playingAfter;
            EXPECT_EQ (rig.patterns[(size_t) i]->isPlaying(), expected) << "key " << c.key << " pattern " << i;
        }

        if (c.pattern >= 0)
            EXPECT_EQ (rig.patterns[(size_t) c.pattern]->getTriggerOffset(), 17);

        // A slice key switches the synthesiser's latch off for the block.
        EXPECT_EQ (rig.latch.latch, ! (c.pattern >= 0 && c.pattern < 4));
        EXPECT_EQ (midi.getNumEvents(), 2) << "the events stay in the buffer";
    }
}

TEST (PatternTriggerKeys, RunningTransportAsksPatternsToRestrike)
{
    PlaylistRig rig;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 8, (juce::uint8) 90), 0);

    rig.triggers.processTriggerKeys (midi, 512, transportAt (0, true));
    EXPECT_FALSE (rig.patterns[8]->isResyncPending());

    rig.triggers.processTriggerKeys (midi, 512, transportAt (1000, true));
    EXPECT_TRUE (rig.patterns[8]->isResyncPending());

    // An event outside the block is not a trigger.
    PlaylistRig other;
    juce::MidiBuffer late;
    late.addEvent (juce::MidiMessage::noteOn (1, 0, (juce::uint8) 90), 600);
    other.triggers.processTriggerKeys (late, 512, transportAt (0, false));
    EXPECT_FALSE (other.patterns[0]->isPlaying());

    // The play button's operations: pattern numbers outside 0..3 do nothing.
    other.triggers.setDrumPatternPlaying (2, true);
    other.triggers.setBassPatternPlaying (4, true);
    other.triggers.setSlicePatternPlaying (-1, true);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (other.patterns[(size_t) i]->isPlaying(), i == 6) << i;
}

//==============================================================================
TEST (BassPatternPlayer, PlaysNotesGlidesSlidesAndMixesItsSampler)
{
    SampleSynthSequencePlayer bass ("SampleSeq");
    bass.setSampleRate (rate);
    bass.setNumBeats (4.0);
    bass.setPlayerIndex (8);
    setNotes (bass, { note (48, 0.0f, 2.0f, 1.0f) });
    SequenceData::NoteList slide { note (55, 1.0f, 0.5f) };
    slide.getReference (0).slide = 1;
    slide.add (note (48, 0.0f, 2.0f, 1.0f));
    bass.setNotes (slide);
    bass.setPlaying (true, 0);

    FakeSampler sampler;
    juce::AudioBuffer<float> bus (2, 1024);
    juce::MidiBuffer midi;
    std::vector<Event> events;

    for (juce::int64 start = 0; start < loop; start += 1024)
    {
        bus.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 99, (juce::uint8) 1), 0);   // stale: cleared first
        bass.renderNextBlock (midi, bus, 0.5, 1024, &sampler, transportAt (start, true), false);
        collect (midi, start, events);
        EXPECT_FLOAT_EQ (bus.getSample (1, 1023), 0.25f);
    }

    // The slide note sends no MIDI: the voices glide to its pitch over its length.
    EXPECT_EQ (events, (std::vector<Event> { { 1, true, 48, 127 }, { 44099, false, 48, 127 }, { loop + 1, true, 48, 127 } }));
    EXPECT_EQ (sampler.glides, 1);
    EXPECT_EQ (sampler.glideStart, 22050 - 21 * 1024);
    EXPECT_EQ (sampler.glideSteps, 11026);
    EXPECT_EQ (sampler.glideTarget, 55.0);
    EXPECT_EQ (sampler.glideClears, sampler.renders);

    // Muted: the sampler still renders (tails go on) but nothing reaches the bus.
    bass.setMuted (true);
    bus.clear();
    const int rendersBefore = sampler.renders;
    bass.renderNextBlock (midi, bus, 0.5, 512, &sampler, transportAt (0, true), false);
    EXPECT_EQ (sampler.renders, rendersBefore + 1);
    EXPECT_EQ (bus.getMagnitude (0, 512), 0.0f);
}

TEST (BassPatternPlayer, FollowsTheHostOnlyWhileItDrivesAndReleasesOnStop)
{
    SampleSynthSequencePlayer bass ("Sampler2");
    bass.setSampleRate (rate);
    bass.setNumBeats (4.0);
    setNotes (bass, { note (50, 2.0f, 1.0f) });
    bass.setPlaying (true, 0);

    FakeSampler sampler;
    juce::AudioBuffer<float> bus (2, 512);
    juce::MidiBuffer midi;

    // The host is at beat 2: the note starts when the host drives the position...
    const double position = bass.renderNextBlock (midi, bus, 0.5, 512, &sampler, transportAt (44100, true), true);
    std::vector<Event> events;
    collect (midi, 0, events);
    EXPECT_EQ (events, (std::vector<Event> { { 1, true, 50, 102 } }));
    EXPECT_DOUBLE_EQ (position, 1.0 / 16.0);

    // ... and the stop releases it at the trigger offset, with the sampler still running.
    bass.setPlayingAt (false, 40);
    bass.setTriggerOffset (40);
    bass.renderNextBlock (midi, bus, 0.5, 512, &sampler, transportAt (44612, true), true);
    events.clear();
    collect (midi, 0, events);
    EXPECT_EQ (events, (std::vector<Event> { { 40, false, 50, 127 } }));
    EXPECT_EQ (sampler.renders, 2);

    // Its own position otherwise (starts at 0: nothing at beat 2 yet).
    bass.setPlaying (true, 0);
    bass.renderNextBlock (midi, bus, 0.5, 512, &sampler, transportAt (44100, true), false);
    EXPECT_TRUE (midi.isEmpty());
}

//==============================================================================
TEST (SequencerRealtime, NoAllocationWhileAllPatternsAndThePlaylistPlay)
{
    FakeSample loopSample;
    PlaylistRig rig;   // its twelve plain patterns stand for the drum patterns
    std::array<std::unique_ptr<NoteSequencePlayer>, 4> slices;
    std::array<std::unique_ptr<SampleSynthSequencePlayer>, 4> basses;
    std::array<FakeSampler, 4> samplers;
    std::array<juce::MidiBuffer, 4> bassMidi;
    std::array<SequenceData*, 12> players {};
    PlayRecorder told;

    for (int i = 0; i < 4; ++i)
    {
        slices[(size_t) i] = makeSlicePattern (loopSample);
        basses[(size_t) i] = std::make_unique<SampleSynthSequencePlayer> ("Sampler" + juce::String (i + 1));
        basses[(size_t) i]->setSampleRate (rate);
        basses[(size_t) i]->setNumBeats (4.0);
        bassMidi[(size_t) i].ensureSize (8192);

        setNotes (*slices[(size_t) i], { note (36 + i, 0.0f, 1.0f), note (40, 1.5f, 3.0f), note (41, 3.99f, 0.5f) });
        SequenceData::NoteList bassNotes { note (48, 0.0f, 1.0f), note (50, 2.0f, 2.0f), note (52, 3.0f, 0.5f) };
        bassNotes.getReference (2).slide = 1;
        basses[(size_t) i]->setNotes (bassNotes);

        players[(size_t) i] = slices[(size_t) i].get();
        players[(size_t) (4 + i)] = rig.patterns[(size_t) (4 + i)].get();
        players[(size_t) (8 + i)] = basses[(size_t) i].get();
    }

    for (auto* p : players)
        p->addPlayListener (&told);

    rig.playlist.setPatternPlayers (players);
    rig.triggers.setPatternPlayers (players);
    rig.triggers.setLatch (true);

    // The playlist starts and stops every pattern; the transport starts mid-song.
    SequenceData::NoteList song;
    for (int row = 0; row < 12; ++row)
    {
        song.add (note (row, 0.0f, 3.0f));
        song.add (note (row, 4.0f, 2.5f));
    }
    rig.playlist.setNotes (song);
    rig.playlist.setPlaying (true, -1);

    juce::MidiBuffer host;
    host.ensureSize (16384);
    juce::AudioBuffer<float> bus (2, 512);
    size_t allocations = 0;
    int blocks = 0;

    for (juce::int64 start = 1000; start < 3 * 2 * loop; start += 512, ++blocks)
    {
        // The editor edits between blocks (each edit publishes a new list).
        if (blocks % 50 == 0)
        {
            slices[0]->noteVelocityChanged (0, 0, 0, 0.5f + 0.001f * (float) blocks, 0);
            basses[1]->noteAdded (60, 1.0f, 0.25f, 0.5f, SequenceData::createNoteId());
            rig.playlist.setPendingFlush();
        }

        const testsupport::ScopedAllocationCounter counter;
        const testsupport::ScopedMallocCounter mallocs;
        host.clear();
        bus.clear();
        const auto transport = transportAt (start, true);

        rig.playlist.renderNextBlock (host, 0.5, 512, transport);
        rig.triggers.processTriggerKeys (host, 512, transport);

        for (auto& s : slices)
            s->renderNextBlock (host, 0.5, 512, transport);

        for (int i = 0; i < 4; ++i)
            basses[(size_t) i]->renderNextBlock (bassMidi[(size_t) i], bus, 0.5, 512, &samplers[(size_t) i], transport, true);

        allocations += counter.getCount() + mallocs.getCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (told.count, 24) << "the patterns were started and stopped";
    EXPECT_GT (samplers[0].midiEvents, 0);

    for (auto* p : players)
        p->removePlayListener (&told);
}
