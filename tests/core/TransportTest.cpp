/*
 * Drives a whole audio processor through its public members and checks what its players, samples,
 * transport and parameters hold afterwards. Each test works on its own processor, prepared at
 * 44100 Hz with 512-sample blocks. Work that finishes later, such as file loads or values set on a
 * render thread, is waited for by running the message loop; a check with no such wait demands that
 * the effect is there when the call returns. Tests that need presets or noise recordings write
 * them below the plugin state's content folder first.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/HostRenderThread.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"

using namespace veltrin;

namespace
{
    // Loads a generated loop into a sample through its real load path.
    bool loadLoop (Sample& sample, double seconds = 2.0)
    {
        // The loop goes through a real file on disk, so decoding and the sample's own load steps
        // are part of what the tests rely on.
        const auto file = testsupport::makeTempFolder ("loop").getChildFile ("Loop 120BPM.wav");
        if (! testsupport::writeAudioFile (file, testsupport::makeSine (220.0, 44100.0, seconds), 44100.0, 24))
            return false;

        // The audio may arrive after loadFile returns, so the message loop runs until hasAudio
        // turns true. If that does not happen within the limit, the result is false and the
        // caller's ASSERT_TRUE ends the test.
        sample.loadFile (file);
        return testsupport::runMessageLoopUntil ([&] { return sample.hasAudio(); }, 10000);
    }

    struct StateEvents : PluginState::Listener
    {
        void stateLoaded() override {}
    };
}

// GoogleTest builds a new fixture object for each test, so modes, notes and parameter values set
// in one test do not reach the next. Files in the content folder are outside that protection.
class TransportTest : public ::testing::Test
{
protected:
    // The rate given here is the one the sample counts in the seek test are worked out with.
    void SetUp() override { processor.prepareToPlay (44100.0, 512); }

    // Renders one block with no MIDI. The buffer is thrown away, so this suits tests that look at
    // the processor's state and not at its sound. The preview test passes 1024, which is more than
    // the 512 announced in prepareToPlay.
    void render (int n = 512)
    {
        juce::AudioBuffer<float> b (2, n);
        juce::MidiBuffer m;
        processor.processBlock (b, m);
    }

    VeltrinCutwynAudioProcessor processor;
};

TEST_F (TransportTest, PlayStartsTheSelectedPatternsAndStopStopsEverything)
{
    // The two selections differ, so a mix-up between slice and bass patterns would show in the
    // loop below.
    processor.selectedSlicePattern = 2;
    processor.selectedBassPattern = 3;
    processor.setPlaying (true);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (processor.slicePlayers[i].isPlaying(), i == 2) << i;
        EXPECT_EQ (processor.bassPlayers[i].isPlaying(), i == 3) << i;
    }

    EXPECT_TRUE (processor.internalTransport.playing.load());
    render();
    // One block moves the internal transport by exactly its length, which also shows that it
    // started from 0.
    EXPECT_EQ (processor.internalTransport.getSamples(), 512);

    processor.setPlaying (false);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (processor.slicePlayers[i].isPlaying() || processor.bassPlayers[i].isPlaying());
    EXPECT_FALSE (processor.playlist.isPlaying());
}

TEST_F (TransportTest, PlaylistModeLeavesTheTransportToAPlayingHost)
{
    processor.setPlayMode (1);
    // Set by hand, since the test gives the processor no playhead to read it from. No block is
    // rendered in this test.
    processor.hostPlaying = true;
    processor.setPlaying (true);
    // With the host playing, a play request in playlist mode starts neither the transport nor the
    // playlist. The same call with hostPlaying false starts both.
    EXPECT_FALSE (processor.internalTransport.playing.load());
    EXPECT_FALSE (processor.playlist.isPlaying());

    processor.hostPlaying = false;
    processor.setPlaying (true);
    EXPECT_TRUE (processor.playlist.isPlaying());
    EXPECT_TRUE (processor.internalTransport.playing.load());

    // stopAllPlayers leaves the internal transport running.
    processor.stopAllPlayers();
    EXPECT_TRUE (processor.internalTransport.playing.load());
    EXPECT_FALSE (processor.playlist.isPlaying());
}

TEST_F (TransportTest, StartNoteMovesTriggerKeysAndSlicePatterns)
{
    processor.loopSample.setBaseNote (36);
    processor.setLinkSeqSliceStartNote (true);
    // With the link on, the trigger keys sit 24 below the loop's start note: 36 - 24 = 12. With it
    // off they return to 0.
    EXPECT_EQ (processor.patternTriggers.getBaseNote(), 12);
    processor.setLinkSeqSliceStartNote (false);
    EXPECT_EQ (processor.patternTriggers.getBaseNote(), 0);

    // Pitch 40 is the starting point for the two shifts that follow: 40 to 52, then 52 to 64.
    processor.slicePlayers[0].noteAdded (40, 0.0f, 1.0f, 0.8f, SequenceData::createNoteId());
    processor.getPluginState().setStringValue ("SliceBaseNote", "C2");
    processor.applySliceBaseNote();
    // The stored name \"C2\" is one octave below the loop's start note of 36, so the note moves up
    // by 12, from 40 to 52. The stored name then becomes \"C3\" to match the notes' new place.
    EXPECT_EQ (processor.slicePlayers[0].getNotes()[0].pitch, 52);
    EXPECT_EQ (processor.getPluginState().getStringValue ("SliceBaseNote"), "C3");

    // An unknown name counts as "C2" instead of shifting the patterns by a stray amount.
    processor.getPluginState().setStringValue ("SliceBaseNote", "nonsense");
    processor.applySliceBaseNote();
    // Taken as \"C2\", the unknown name gives the same shift of 12 again: 52 + 12 = 64.
    EXPECT_EQ (processor.slicePlayers[0].getNotes()[0].pitch, 64);
}

TEST_F (TransportTest, ResumeNeedsBothTheStateAndTheLoop)
{
    // A loop with audio has to be there first, because the test then reports it through
    // sampleChanged as if it had just arrived.
    ASSERT_TRUE (loadLoop (processor.loopSample));

    // State first, loop later.
    processor.stateAboutToLoad();
    // Processing is suspended as soon as a load is announced, before either half of it has
    // arrived.
    EXPECT_TRUE (processor.isSuspended());
    processor.stateLoaded();
    EXPECT_TRUE (processor.isSuspended());
    // The listener callbacks are called directly, which lets the test fix the order in which state
    // and loop arrive.
    processor.sampleChanged (processor.loopSample);
    EXPECT_FALSE (processor.isSuspended());

    // Loop first, state later.
    processor.stateAboutToLoad();
    processor.sampleChanged (processor.loopSample);
    // The loop alone does not resume processing either; the state is still outstanding.
    EXPECT_TRUE (processor.isSuspended());
    processor.stateLoaded();
    EXPECT_FALSE (processor.isSuspended());
}

TEST_F (TransportTest, HostStatesAndPresetsWithoutALoopNeverLeaveProcessingSuspended)
{
    ASSERT_TRUE (loadLoop (processor.loopSample));

    // A host state without a loop empties the loop and resumes.
    juce::XmlElement state ("PluginState");
    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary form, the shape in which a host hands a state back.
    juce::AudioProcessor::copyXmlToBinary (state, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Gives work that the state load left on the message queue time to run before the checks.
    testsupport::runMessageLoop (50);
    EXPECT_FALSE (processor.loopSample.hasAudio());
    EXPECT_FALSE (processor.isSuspended());

    // A preset saved without a loop keeps the current one and resumes.
    ASSERT_TRUE (loadLoop (processor.loopSample));
    // The same bare XML is used for both halves. As a host state it has just emptied the loop, so
    // a new one was loaded above; as a preset it must leave that loop alone.
    auto& s = processor.getPluginState();
    const auto root = s.getContentFolder().getChildFile ("Preset Banks");
    root.createDirectory();
    s.setPresetFolder (root, "cutwyn");
    // A preset is a folder holding a file of the same name, with the extension that was given to
    // setPresetFolder.
    const auto folder = s.getPresetFolder ("Bank", "NoLoop");
    folder.createDirectory();
    ASSERT_TRUE (state.writeTo (folder.getChildFile ("NoLoop.cutwyn")));

    ASSERT_TRUE (s.loadPreset (folder));
    testsupport::runMessageLoop (50);
    EXPECT_TRUE (processor.loopSample.hasAudio());
    EXPECT_FALSE (processor.isSuspended());
}

TEST_F (TransportTest, PitchLinkMovesTheBassSemitone)
{
    auto& s = processor.getPluginState();
    auto* pitch = s.getParameter ("pitch");
    auto* bass = s.getParameter ("samplerSemitone");
    // setValue takes the normalised range of 0 to 1, so plain values such as semitones are
    // converted first.
    auto setPlain = [] (TymoAudioParameter* p, float v) { p->setValue (p->convertToNormalised (v)); };

    struct Case { bool link; float to; float expected; };
    // The bass starts at 10 and the pitch at 0. Linked, a move to 5 would give 15 but stops at 12,
    // and a move to -3 gives 10 - 3 = 7. Unlinked, the bass stays at 10.
    for (auto c : { Case { true, 5.0f, 12.0f }, Case { true, -3.0f, 7.0f }, Case { false, 5.0f, 10.0f } })
    {
        processor.linkPitch = c.link;
        setPlain (bass, 10.0f);
        setPlain (pitch, 0.0f);
        // The callbacks are called by hand in the order of a real drag. The gesture has to start
        // while the pitch is still 0 and the bass 10, because the movement is measured from those
        // values.
        processor.parameterChanged (bass);
        processor.gestureStarted (pitch);
        setPlain (pitch, c.to);
        processor.controlValueChanged (pitch);
        EXPECT_FLOAT_EQ (bass->getPlainValue(), c.expected) << c.to;
    }
}

TEST_F (TransportTest, PitchLinkFollowsAWholeDragFromItsOrigin)
{
    // A drag of several steps with the message loop running between them, as a real drag:
    // the bass's own refresh notices come back meanwhile and must not move the origin.
    auto& s = processor.getPluginState();
    auto* pitch = s.getParameter ("pitch");
    auto* bass = s.getParameter ("samplerSemitone");
    processor.linkPitch = true;

    juce::Slider slider;
    pitch->attachSlider (&slider);
    testsupport::runMessageLoop (20);

    // The second round starts from another bass value, so an origin left over from the first drag
    // would give wrong results.
    for (int bassStart : { 0, 4 })
    {
        slider.setValue (0.0, juce::sendNotificationSync);
        bass->setValue (bass->convertToNormalised ((float) bassStart));
        testsupport::runMessageLoop (20);

        pitch->sliderDragStarted (&slider);
        // Each step counts from the start of the drag and not from the step before. From 4, the
        // steps 1, 2 and 3 give 5, 6 and 7; an origin that moved along would already give 5 + 2 =
        // 7 at the second step.
        for (int step : { 1, 2, 3 })
        {
            slider.setValue (step, juce::sendNotificationSync);
            testsupport::runMessageLoop (20);
            EXPECT_FLOAT_EQ (bass->getPlainValue(), (float) (bassStart + step)) << bassStart << " step " << step;
        }

        // Turning back below the start must also land exactly: from 4, a pitch of -1 leaves the
        // bass at 3.
        for (int step : { 2, -1 })
        {
            slider.setValue (step, juce::sendNotificationSync);
            testsupport::runMessageLoop (20);
        }

        pitch->sliderDragEnded (&slider);
        EXPECT_FLOAT_EQ (bass->getPlainValue(), (float) (bassStart - 1)) << bassStart;
    }

    // The slider is a local object and the parameter belongs to the fixture, which lives longer,
    // so the tie is cut before the slider is destroyed.
    pitch->detachControls();
}

TEST_F (TransportTest, HostSetModesReachTheInstrumentAndTheNextSave)
{
    auto& s = processor.getPluginState();
    auto* mode = s.getParameter ("playMode");
    auto* latch = s.getParameter ("latch");
    const float playlist = mode->getValueForText ("Playlist"), pattern = mode->getValueForText ("Pattern");
    // If both texts gave the same value, the mode changes below would prove nothing.
    ASSERT_NE (playlist, pattern);

    // A host's render thread: the parameter changes the host hands in are applied on it,
    // under the callback lock, just before the block.
    juce::CriticalSection changesLock;
    // Declared before the host, as is the lock, because the render thread uses both by reference
    // and locals are destroyed in reverse order.
    std::vector<std::pair<TymoAudioParameter*, float>> changes;
    changes.reserve (16);

    auto host = std::make_unique<testsupport::HostRenderThread> (processor, [&] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        {
            // The lock covers only the handover of the list. It is released before processBlock,
            // so hostSets does not wait for a block to render.
            const juce::ScopedLock cl (changesLock);
            for (auto& [p, v] : changes)
                p->setValue (v);
            changes.clear();
        }

        processor.processBlock (buffer, midi);
    });

    // Queues a whole batch under one lock, so the render thread applies all its values, in order,
    // ahead of a single block.
    auto hostSets = [&] (std::initializer_list<std::pair<TymoAudioParameter*, float>> values)
    {
        const juce::ScopedLock cl (changesLock);
        changes.insert (changes.end(), values.begin(), values.end());
    };

    // Automation: several values within one block; the newest counts.
    hostSets ({ { mode, playlist }, { mode, pattern }, { mode, playlist }, { latch, 1.0f } });
    // The values are set on the render thread and the test waits for them to reach the instrument.
    // Four were queued; the last mode among them is Playlist, which is mode 1.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.playMode.load() == 1 && processor.latch; }, 3000));
    EXPECT_EQ (mode->getText (mode->getValue(), 100), "Playlist");

    hostSets ({ { mode, pattern }, { latch, 0.0f } });
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.playMode.load() == 0 && ! processor.latch; }, 3000));
    hostSets ({ { mode, playlist } });
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.playMode.load() == 1; }, 3000));

    // The host goes away here, so the save and the direct calls below run without blocks being
    // rendered beside them.
    host.reset();

    // The next save carries the host's choice.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // This second processor is never prepared and no message loop runs for it, so the mode must be
    // in place when setStateInformation returns.
    VeltrinCutwynAudioProcessor reloaded;
    reloaded.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (reloaded.playMode.load(), 1);
    auto* reloadedMode = reloaded.getPluginState().getParameter ("playMode");
    EXPECT_EQ (reloadedMode->getText (reloadedMode->getValue(), 100), "Playlist");

    // A host restoring values on the message thread takes effect at once.
    mode->setValue (pattern);
    latch->setValue (1.0f);
    EXPECT_EQ (processor.playMode.load(), 0);
    EXPECT_TRUE (processor.latch);

    // The editor's direct calls keep the parameters in step.
    processor.setPlayMode (1);
    processor.setLatch (false);
    EXPECT_EQ (mode->getText (mode->getValue(), 100), "Playlist");
    EXPECT_EQ (latch->getValue(), 0.0f);

    // A preset keeps the modes, and the parameters go on showing them.
    const auto root = s.getContentFolder().getChildFile ("Preset Banks");
    root.createDirectory();
    s.setPresetFolder (root, "cutwyn");
    // The preset is saved with Pattern and latch off, and both are then changed. Only if loading
    // leaves the modes alone do Playlist and latch on survive.
    processor.setPlayMode (0);
    const auto folder = s.getPresetFolder ("Bank", "Modes");
    ASSERT_TRUE (s.savePresetAs (folder));
    processor.setPlayMode (1);
    processor.setLatch (true);
    ASSERT_TRUE (s.loadPreset (folder));
    testsupport::runMessageLoop (50);
    EXPECT_EQ (processor.playMode.load(), 1);
    EXPECT_TRUE (processor.latch);
    EXPECT_EQ (mode->getText (mode->getValue(), 100), "Playlist");
    EXPECT_EQ (latch->getValue(), 1.0f);
    // Removes the preset files, which would otherwise stay on disk after the test.
    s.getContentFolder().deleteRecursively();
}

TEST_F (TransportTest, AStateLoadIsNotUndoneByAHostModeStillOnItsWay)
{
    auto& s = processor.getPluginState();
    auto* mode = s.getParameter ("playMode");
    auto* latch = s.getParameter ("latch");
    const float playlist = mode->getValueForText ("Playlist");

    testsupport::HostRenderThread host (processor, 256, 512);
    auto& lane = host.addParameterLane();
    host.start();

    // The host sets one mode on its render thread and at once restores a state that has the
    // other; then it sets the second mode, whose arrival shows that the values set before
    // the load had their turn too (both go to the instrument together).
    struct Case
    {
        TymoAudioParameter* setBeforeLoad;
        float value;
        TymoAudioParameter* setAfterLoad;
        float afterValue;
        // afterArrived tells when the second mode has reached the instrument; stateHolds is asked
        // only then, and checks both the instrument and the parameter of the first mode.
        std::function<bool()> afterArrived, stateHolds;
    };

    // The two cases mirror each other, so each mode is once the one that must not override the
    // load and once the one that marks the arrival.
    const Case cases[] = {
        { mode, playlist, latch, 1.0f,
          [&] { return processor.latch.load(); },
          [&] { return processor.playMode.load() == 0 && mode->getText (mode->getValue(), 100) == "Pattern"; } },
        { latch, 1.0f, mode, playlist,
          [&] { return processor.playMode.load() == 1; },
          [&] { return ! processor.latch && latch->getValue() == 0.0f; } },
    };

    for (const auto& c : cases)
    {
        // Both modes are reset before the state is taken, since the first case ends with latch on.
        // The saved state therefore holds Pattern and latch off in both rounds.
        processor.setPlayMode (0);
        processor.setLatch (false);
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        ASSERT_TRUE (lane.push (c.setBeforeLoad->getParameterIndex(), c.value));
        // Two blocks give the render thread time to pick up the pushed value before the state is
        // restored over it.
        ASSERT_TRUE (host.waitForBlocks (2));
        processor.setStateInformation (state.getData(), (int) state.getSize());

        ASSERT_TRUE (lane.push (c.setAfterLoad->getParameterIndex(), c.afterValue));
        // Without this wait the check below could pass simply because the earlier value had not
        // had its turn yet.
        ASSERT_TRUE (testsupport::runMessageLoopUntil (c.afterArrived, 5000)) << c.setBeforeLoad->getParameterID();
        EXPECT_TRUE (c.stateHolds()) << c.setBeforeLoad->getParameterID();
    }

    host.stop();
}

TEST_F (TransportTest, PreviewsToggleAndNeverReadPastTheirBuffers)
{
    ASSERT_TRUE (loadLoop (processor.loopSample, 0.5));
    juce::Array<double, juce::CriticalSection> points;
    points.addArray ({ 0.0, 0.25, 0.49 });
    processor.loopSample.replaceSlicePoints (points);
    ASSERT_GE (processor.loopSample.getNumSlicePoints(), 3);

    processor.previewSlice (0);
    EXPECT_TRUE (processor.slicePreview.on.load());
    // A second call for the same slice switches the preview off again.
    processor.previewSlice (0);
    EXPECT_FALSE (processor.slicePreview.on.load());

    // A slice without a following point cannot play.
    processor.previewSlice (processor.loopSample.getNumSlicePoints() - 1);
    EXPECT_FALSE (processor.slicePreview.on.load());

    processor.previewSlice (1);
    processor.previewInstrumentSample (processor.loopSample, 0.0f);
    // 60 blocks of 1024 are 61440 samples, about 1.4 seconds at 44100 Hz. That is well past the
    // half-second loop, so both previews must have ended by themselves.
    for (int i = 0; i < 60; ++i)
        render (1024);

    EXPECT_FALSE (processor.slicePreview.on.load());
    EXPECT_FALSE (processor.instrumentPreview.on.load());
}

TEST_F (TransportTest, NoiseNamesAreOnlyPlainFilesOfTheNoiseFolder)
{
    auto& s = processor.getPluginState();
    const auto folder = s.getContentFolder().getChildFile ("Noise Samples");
    folder.createDirectory();
    // The recording really exists, so \"sub/Hiss\" is turned down for its path and not because
    // there is no Hiss.
    ASSERT_TRUE (testsupport::writeAudioFile (folder.getChildFile ("Hiss.wav"), testsupport::makeSine (50.0, 44100.0, 0.2), 44100.0));

    // Names with a path in them and names without a file are both stored as \"---\", the entry for
    // no noise.
    for (auto* bad : { "../../x", "/etc/x", "sub/Hiss", "..", "Missing" })
    {
        processor.setNoiseSample (1, bad, true);
        EXPECT_EQ (s.getStringValue ("FX1analogNoise"), "---") << bad;
    }

    processor.setNoiseSample (1, "Hiss", true);
    EXPECT_EQ (s.getStringValue ("FX1analogNoise"), "Hiss");
    // The name is stored at once, but the audio follows later and has to be waited for. Choosing
    // \"---\" empties the slot without a wait.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.noiseSamples[1].hasAudio(); }, 10000));

    processor.setNoiseSample (1, "---", true);
    EXPECT_EQ (s.getStringValue ("FX1analogNoise"), "---");
    EXPECT_FALSE (processor.noiseSamples[1].hasAudio());
    s.getContentFolder().deleteRecursively();
}

TEST_F (TransportTest, SeekLandsWhereTheUserClicked)
{
    processor.setPlayMode (1);
    processor.setPlaying (true);
    processor.seekStarted (0.5f);
    // The transport stands still while the user holds the position, and runs again after seekEnded
    // because it was playing before.
    EXPECT_FALSE (processor.internalTransport.playing.load());

    processor.seekEnded (0.5f);
    // The position is a share of the playlist's grid length: half of 300 beats is 150 beats, at
    // half a second each 75 seconds, or 3307500 samples.
    const double expectedSeconds = 0.5 * 300.0 * 0.5; // 300 beats at 120 BPM
    EXPECT_NEAR (processor.internalTransport.getSeconds(), expectedSeconds, 1.0e-9);
    EXPECT_EQ (processor.internalTransport.getSamples(), (juce::int64) (expectedSeconds * 44100.0));
    EXPECT_TRUE (processor.internalTransport.playing.load());
    EXPECT_TRUE (processor.playlist.isPlaying());
}

TEST_F (TransportTest, EngineStartsAtTheParameterDefaults)
{
    // No parameter has been touched yet, so these values show that the engine is already in step
    // with the parameter defaults after construction and prepareToPlay.
    for (auto& d : processor.drumPlayers)
    {
        EXPECT_EQ (d.getPlaybackMode(), 1);
        EXPECT_EQ (d.getSwing(), 0.0);
        EXPECT_EQ (d.getNumBeats(), 8.0);
        EXPECT_EQ (d.getGridLength(), 16.0);
    }

    for (auto& sm : processor.samplers)
    {
        // The default level is -6 dB, which as a gain is 10^(-6/20), about 0.501.
        EXPECT_NEAR (sm.getGain(), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
        EXPECT_EQ (sm.getPan(), 0.5f);
        EXPECT_EQ (sm.getTranspose(), 0.0f);
        EXPECT_EQ (sm.getNumSounds(), 1);
    }

    EXPECT_EQ (processor.samplers[0].getNumVoices(), 2);
    EXPECT_EQ (processor.samplers[4].getNumVoices(), 1);
    EXPECT_EQ (processor.slicePlayers[0].getNumBeats(), 8.0);
    EXPECT_EQ (processor.playlist.getNumBeats(), 64.0);
    EXPECT_EQ (processor.playlist.getGridLength(), 300.0);

    // The position used with getPlayer and the index the player itself reports must agree for 0 to
    // 12.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (processor.getPlayer (i)->getPlayerIndex(), i);

    // A list value outside the list leaves the mode as it was.
    auto* playback = processor.getPluginState().getParameter ("drumPlayback");
    // The list counts from 1 and the playback mode from 0. The plain value 1 gives mode 0, while a
    // normalised 0 lies outside the list and leaves mode 1 standing.
    playback->setValue (0.0f);
    EXPECT_EQ (processor.drumPlayers[0].getPlaybackMode(), 1);
    playback->setValue (playback->convertToNormalised (1.0f));
    EXPECT_EQ (processor.drumPlayers[0].getPlaybackMode(), 0);
}

TEST_F (TransportTest, DrumKeysFollowTheLinkedStartNote)
{
    processor.loopSample.setBaseNote (36);
    processor.setLinkSeqSliceStartNote (true);
    // Linked, the drums sit 12 below the loop's start note: 36 - 12 = 24, with the end key ten
    // above the first. Unlinked they go back to 12.
    EXPECT_EQ (processor.drumPlayers[2].getNoteOffset(), 24);
    EXPECT_EQ (processor.drumPlayers[0].getFirstLiveKey(), 24);
    EXPECT_EQ (processor.drumPlayers[0].getEndLiveKey(), 34);

    processor.setLinkSeqSliceStartNote (false);
    EXPECT_EQ (processor.drumPlayers[2].getNoteOffset(), 12);
    EXPECT_EQ (processor.drumPlayers[0].getFirstLiveKey(), 12);
}

TEST_F (TransportTest, TriggerKeyStartsADrumPatternAtItsSample)
{
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    // Sample 17 puts the note inside the block instead of on its edge. The check afterwards looks
    // only at whether the pattern plays.
    midi.addEvent (juce::MidiMessage::noteOn (1, 5, (juce::uint8) 100), 17);
    processor.processBlock (b, midi);
    EXPECT_TRUE (processor.drumPlayers[1].isPlaying());

    // Without this the first note-on would be handed in again together with the stop.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 5, (juce::uint8) 0), 3); // velocity 0 stops
    processor.processBlock (b, midi);
    EXPECT_FALSE (processor.drumPlayers[1].isPlaying());
}

TEST_F (TransportTest, NoiseRecordingsReachTheRacksTapeAndStatesNameThem)
{
    auto& s = processor.getPluginState();
    const auto folder = s.getContentFolder().getChildFile ("Noise Samples");
    folder.createDirectory();
    ASSERT_TRUE (testsupport::writeAudioFile (folder.getChildFile ("Vinyl.wav"), testsupport::makeSine (60.0, 44100.0, 0.3), 44100.0));

    // A state that names the recording loads it.
    juce::XmlElement state ("PluginState");
    state.setAttribute ("FX2analogNoise", "Vinyl");
    s.loadStateXml (state, false);
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.noiseSamples[2].hasAudio(); }, 10000));
    // The name was given for FX2 only, so the recording must land in slot 2 and leave slot 1
    // empty.
    EXPECT_FALSE (processor.noiseSamples[1].hasAudio());
    s.getContentFolder().deleteRecursively();
}

TEST_F (TransportTest, InitPresetRestoresDefaultsAndKeepsTheRest)
{
    auto& s = processor.getPluginState();
    ASSERT_TRUE (loadLoop (processor.loopSample));
    s.getParameter ("masterGain")->setValue (0.1f);
    s.getParameter ("previewLevel")->setValue (0.2f); // hidden from the host: kept
    // A short order is completed with the missing numbers in rising order: \"3,1\" becomes
    // 3,1,0,2,4 and so on up to 9. The check after the reset shows that the order is kept too.
    s.getIntArrayProperty ("fxOrder1")->setFromText ("3,1");
    s.setStringValue ("Author", "Someone");

    processor.resetToInitPreset();
    EXPECT_EQ (s.getParameter ("masterGain")->getValue(), s.getParameter ("masterGain")->getDefaultValue());
    EXPECT_FLOAT_EQ (s.getParameter ("previewLevel")->getValue(), 0.2f);
    EXPECT_EQ (s.getIntArrayProperty ("fxOrder1")->toText(), "3,1,0,2,4,5,6,7,8,9");
    EXPECT_EQ (s.getStringValue ("Author"), "");
    // No message loop runs after the reset, so the loop must be gone and processing active as soon
    // as the call returns.
    EXPECT_FALSE (processor.loopSample.hasAudio());
    EXPECT_FALSE (processor.isSuspended());
}

TEST_F (TransportTest, ANoteAtTheStartNotePlaysTheFirstSliceThroughTheWholeChain)
{
    ASSERT_TRUE (loadLoop (processor.loopSample, 2.0));
    // Slice points can come later than the audio itself, so they get a wait of their own. A slice
    // needs a following point to play.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.loopSample.getNumSlicePoints() >= 3; }, 10000));
    testsupport::runMessageLoopUntil ([&] { return ! processor.isSuspended(); }, 5000);

    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, processor.loopSample.baseNote.load(), (juce::uint8) 100), 0);

    // Room for events is reserved here, outside the counted section.
    midi.ensureSize (1024);
    processor.selectedDrumPattern = 0;
    // A drum note is added to the selected pattern, so sequenced drums run alongside the slice
    // played by the MIDI note.
    processor.drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    processor.setPlaying (true);

    // The whole chain renders without touching the heap, note start included.
    float peak = 0.0f;
    std::size_t allocations = 0;
    for (int block = 0; block < 40; ++block)
    {
        // Both counters live for one block and are read right after processBlock, so the test's
        // own work between blocks is not counted.
        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedMallocCounter mallocs;
        processor.processBlock (b, midi);
        allocations += counter.getCount() + mallocs.getCount();
        // The note is sent in the first block only; the other 39 render what follows from it.
        midi.clear();
        peak = juce::jmax (peak, b.getMagnitude (0, 512));
    }

    EXPECT_EQ (allocations, 0u);
    // A silent chain could also pass the allocation check, so the peak has to show that sound was
    // really produced.
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (peak, 1.0f);
}

TEST_F (TransportTest, EveryParameterGroupDrivesItsEngineField)
{
    auto& s = processor.getPluginState();
    auto set = [&] (const juce::String& id, float plain) { auto* p = s.getParameter (id); p->setValue (p->convertToNormalised (plain)); };
    const float minus6 = std::pow (10.0f, -6.0f / 20.0f);

    // A row changes one parameter and then looks at the engine field behind it; the name
    // identifies the row when a check fails.
    struct Row { const char* what; std::function<void()> change; std::function<bool()> check; };
    // The checks look at different players and samplers, which shows that a value reaches more
    // than the first one. Pad ids count from 1, so \"d3\" is pad 2. Other values are converted on
    // the way: 8 for the playlist length gives 32 beats, and 2 for the routing gives bus index 1.
    const std::vector<Row> rows {
        { "pad level",   [&] { set ("d3level", -6.0f); },   [&] { return std::abs (processor.drumPlayers[3].getPad (2).getLevel() - minus6) < 1.0e-5f; } },
        { "pad pan",     [&] { set ("d3panVal", 0.2f); },   [&] { return std::abs (processor.drumPlayers[0].getPad (2).getPan() - 0.2f) < 1.0e-5f; } },
        { "pad pitch",   [&] { set ("d3pitch", 5.0f); },    [&] { return processor.drumPlayers[1].getPad (2).getPitch() == 5.0f; } },
        { "pad side",    [&] { set ("d3Side", 1.0f); },     [&] { return processor.drumPlayers[2].getPad (2).getSideChain(); } },
        { "pad send",    [&] { set ("d3VerbVal", 0.4f); },  [&] { return std::abs (processor.drumPlayers[0].getPad (2).getSendLevel() - 0.4f) < 1.0e-5f && processor.drumReverbActive.load(); } },
        { "swing",       [&] { set ("drumSwing", 0.5f); },  [&] { return processor.drumPlayers[3].getSwing() == 0.5; } },
        { "drum beats",  [&] { set ("drumNumBeats", 16.0f); }, [&] { return processor.drumPlayers[0].getNumBeats() == 16.0; } },
        { "bass level",  [&] { set ("samplerLevel", -6.0f); }, [&] { return std::abs (processor.samplers[4].getGain() - minus6) < 1.0e-5f; } },
        { "bass pan",    [&] { set ("samplerPan", 0.3f); }, [&] { return std::abs (processor.samplers[2].getPan() - 0.3f) < 1.0e-5f; } },
        { "bass semi",   [&] { set ("samplerSemitone", -4.0f); }, [&] { return processor.samplers[0].getTranspose() == -4.0f; } },
        { "bass fine",   [&] { set ("samplerFine", 25.0f); }, [&] { return processor.samplers[1].getFineTune() == 25.0f; } },
        { "side on",     [&] { set ("sideOnOff", 1.0f); },  [&] { return processor.samplers[3].isSideChainOn() && ! processor.samplers[4].isSideChainOn(); } },
        { "side thresh", [&] { set ("sideThresh", -12.0f); }, [&] { return processor.samplers[4].getSideChainCompressor().getThreshold() == -12.0f; } },
        { "side rel",    [&] { set ("sideRel", 100.0f); },  [&] { return std::abs (processor.samplers[0].getSideChainCompressor().getReleaseMs() - 100.0f) < 0.01f; } },
        { "bass beats",  [&] { set ("sampleSeqNumBeats", 4.0f); }, [&] { return processor.bassPlayers[2].getNumBeats() == 4.0; } },
        { "slice beats", [&] { set ("sliceSeqNumBeats", 12.0f); }, [&] { return processor.slicePlayers[3].getNumBeats() == 12.0; } },
        { "playlist",    [&] { set ("playlistNumBeats", 8.0f); }, [&] { return processor.playlist.getNumBeats() == 32.0; } },
        { "routing",     [&] { set ("sampFXRack", 2.0f); }, [&] { return processor.bassBusIndex.load() == 1; } },
        { "master",      [&] { set ("masterGain", -6.0f); }, [&] { return std::abs (processor.masterGain.getTarget() - minus6) < 1.0e-5f; } },
        { "algo",        [&] { set ("stretchAlgo", 10.0f); }, [&] { return processor.offlineStretch.getLambda() == 203; } },
        { "algo 1",      [&] { set ("stretchAlgo", 1.0f); }, [&] { return processor.offlineStretch.getLambda() == 201; } },
        { "speed",       [&] { set ("speed", 0.0f); },      [&] { return processor.loopSample.speed.load() == 2.0; } },
        { "follow",      [&] { set ("folBPM", 0.0f); },     [&] { return ! processor.loopSample.followBpm.load(); } },
    };

    // The rows share one processor and run in order, so earlier values stay set. Each check
    // follows its change directly, with no message loop between, and a failed row does not stop
    // the ones after it.
    for (auto& row : rows)
    {
        row.change();
        EXPECT_TRUE (row.check()) << row.what;
    }
}
