/*
 * Runs bounces of a prepared processor and checks the files they leave, by length, name and place,
 * and the state the processor returns to. The bounce tests put notes into the players or the
 * playlist, start a bounce and run the message loop until the shared listener hears the end; only
 * then do they read the files. The stem of a single pad comes back from a direct call instead. One
 * disabled test is started by another as a child process and dies in mid-bounce. Expected lengths
 * rest on 22050 frames per beat, which is 120 BPM at 44.1 kHz.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "core/DragOutFolder.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/TestSupport.h"

namespace
{
    // One object can listen to all three kinds of bounce because the interfaces share the same two
    // callbacks, so one pair of overrides serves them all. Nothing sets done back to false: a test
    // that bounced twice would have to clear it before the second wait.
    struct Finished : BounceListener, BounceListenerDrums, BounceListenerBass
    {
        void bounceStarted (const juce::String& m) override { started = m; }
        void bounceFinished (bool r, const juce::String& f) override { done = true; result = r; file = f; }
        juce::String started, file;
        bool done = false, result = false;
    };

    // Length in frames of a 24-bit WAV. Another bit depth, or data the WAV format cannot open,
    // gives -1, so comparing with an expected length checks the format as well. The released
    // stream belongs to the reader, and the true argument has it deleted if no reader can be made.
    int framesIn (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
        return reader != nullptr && reader->bitsPerSample == 24 ? (int) reader->lengthInSamples : -1;
    }
}

class BounceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (44100.0, 512);
        processor.bounceListener = &listener;
        processor.bounceListenerDrums = &listener;
        processor.bounceListenerBass = &listener;
        processor.getPluginState().setPresetName ("My Song");
    }

    // Ends on success and failure alike, since bounceFinished sets done for both; listener.result
    // tells them apart. False means that no end was reported in time.
    bool waitForFinish() { return testsupport::runMessageLoopUntil ([this] { return listener.done; }, 30000); }

    // Four bars (16 beats) of drums (row 4) in the playlist.
    void writeASong()
    {
        processor.playlist.noteAdded (4, 0.0f, 4.0f, 1.0f, SequenceData::createNoteId());
        processor.getPluginState().getParameter ("playlistNumBeats")->setValue (0.0f);
        processor.playlist.setNumBeats (4.0);
    }

    VeltrinCutwynAudioProcessor processor;
    Finished listener;
    // Resolved while the fixture is constructed, so changing HOME inside a test does not move this
    // path.
    juce::File desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
};

TEST_F (BounceTest, PlaylistBouncesToTheExactLengthWithItsStems)
{
    writeASong();
    processor.startPlaylistBounce();
    EXPECT_EQ (listener.started, "Bouncing to folder: My Song");
    ASSERT_TRUE (waitForFinish());
    EXPECT_TRUE (listener.result);

    const auto folder = desktop.getChildFile ("Veltrin Cutwyn Playlist Export").getChildFile ("My Song");
    // 176400 frames are 4 seconds at 44.1 kHz. The stem has to match the mix to the frame so that
    // the two line up when laid side by side.
    EXPECT_EQ (framesIn (folder.getChildFile ("My Song.wav")), 176400);
    EXPECT_EQ (framesIn (folder.getChildFile ("My Song Drums Stem.wav")), 176400);
    // The song has notes on the drum row alone, so no loop stem may appear.
    EXPECT_FALSE (folder.getChildFile ("My Song Loop Stem.wav").exists());
    EXPECT_EQ (juce::File (listener.file), folder.getChildFile ("My Song.wav"));

    // Back to live playing afterwards.
    EXPECT_TRUE (processor.realtimeRendering.load());
    EXPECT_FALSE (processor.offlineRender.load());
    EXPECT_FALSE (processor.isSuspended());
    EXPECT_EQ (processor.playlist.getNumBeats(), 4.0);
}

// In a child process: the playlist bounce of a parent's desktop, killed (SIGKILL) once its
// files are written, before they go into place.
TEST_F (BounceTest, DISABLED_ChildIsKilledBeforeItsFilesGoIntoPlace)
{
    // The DISABLED_ prefix keeps this test out of normal runs; the parent test starts it by its
    // full name and passes the home folder. Without that value it skips, so running disabled tests
    // by hand does not kill the test program.
    const auto home = testsupport::childValue ("home");

    if (home.isEmpty())
        GTEST_SKIP() << "a BounceTest test runs this in a process of its own";

    // Both variables have to be set before the bounce starts, so that it looks up the parent's
    // desktop and leaves its files where the parent searches.
    setenv ("HOME", home.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);
    writeASong();
    const testsupport::StepFilter kill ([] (const veltrin::WholeFileSet::Step& s)
    {
        if (s.change == veltrin::WholeFileSet::Change::journal)
            testsupport::killThisProcess();
        return true;
    });

    // The process is expected to die inside this wait, so the result is not looked at.
    processor.startPlaylistBounce();
    waitForFinish();
}

// A bounce killed (a crashed or killed host) after it wrote its files leaves them hidden in
// the bounce's folder; the next bounce into that folder removes them.
TEST_F (BounceTest, AKilledBounceLeavesNoHiddenFileAfterTheNextOne)
{
    const auto folder = desktop.getChildFile ("Veltrin Cutwyn Playlist Export").getChildFile ("My Song");
    const auto hiddenFiles = [&folder] { return folder.findChildFiles (juce::File::findFiles, false, ".*").size(); };

    {
        // The child gets this process's temporary home, which makes both bounces use the same
        // folder.
        juce::StringPairArray values;
        values.set ("home", testsupport::tempHome().getFullPathName());
        testsupport::ChildTest child ("BounceTest.DISABLED_ChildIsKilledBeforeItsFilesGoIntoPlace", values);
        ASSERT_TRUE (child.isStarted());
        ASSERT_TRUE (child.waitForEnd().killed);
    }

    // Without this check the test could pass for nothing: if the child had left no hidden files,
    // the count of 0 after the second bounce would prove nothing.
    ASSERT_GT (hiddenFiles(), 0) << "the killed bounce wrote nothing";

    writeASong();
    processor.startPlaylistBounce();
    ASSERT_TRUE (waitForFinish());
    EXPECT_TRUE (listener.result);
    EXPECT_EQ (hiddenFiles(), 0);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "the mix and the drum stem";
}

TEST_F (BounceTest, DrumBounceWritesOnlyPatternsWithNotes)
{
    // Parameter values are normalised, so 1.0 selects the top of the range. At 22050 frames per
    // beat, 16 beats make the 352800 frames expected below.
    processor.getPluginState().getParameter ("drumNumBeats")->setValue (1.0f); // 16 beats
    // Players count from 0 and file names from 1: index 2 becomes "Pattern 3".
    processor.drumPlayers[2].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());

    processor.startDrumBounce();
    ASSERT_TRUE (waitForFinish());
    EXPECT_TRUE (listener.result);

    const auto folder = desktop.getChildFile ("Veltrin Cutwyn Drum Export").getChildFile ("My Song");
    EXPECT_EQ (framesIn (folder.getChildFile ("My Song Drums Pattern 3.wav")), 352800);
    EXPECT_FALSE (folder.getChildFile ("My Song Drums Pattern 1.wav").exists());
}

TEST_F (BounceTest, UnwritableDesktopReportsFailureAndHostileNamesStayInside)
{
    processor.getPluginState().setPresetName ("../../escape");
    const auto folder = processor.getBounceFolder (VeltrinCutwynAudioProcessor::BounceKind::drums);
    EXPECT_TRUE (folder.isAChildOf (desktop.getChildFile ("Veltrin Cutwyn Drum Export")));

    // A plain file at the desktop's path makes it impossible to create the export folder below it.
    // The note matters too, because patterns without notes are not written and the bounce would
    // have nothing to fail on.
    desktop.deleteRecursively();
    desktop.replaceWithText ("a file where the desktop folder should be");
    processor.drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    processor.startDrumBounce();
    ASSERT_TRUE (waitForFinish());
    EXPECT_FALSE (listener.result);
    // Frees the path again, so that a later test can have a folder there.
    desktop.deleteFile();
}

TEST_F (BounceTest, DrumPadStemIsItsTrackOrItsSample)
{
    const auto file = testsupport::makeTempFolder ("pad").getChildFile ("Snare.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0 }, 2205, 44100.0), 44100.0, 24));
    processor.drumSamples[1].loadFile (file);
    // The audio arrives after loadFile has returned, so the stem can be asked for only once the
    // pad reports that it has some.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.drumSamples[1].hasAudio(); }, 10000));

    // Stems off: the pad's own audio.
    auto plain = processor.writeDrumStemTrack (processor.drumSamples[1]);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (plain));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, processor.drumSamples[1].getAudio()->getNumFrames());

    // Stems on and the pad plays in pattern 1 (row 8 for pad 2): its track alone, one pattern long.
    processor.exportDrumStems = true;
    // Rows run opposite to pads: row 9 is pad 1 and row 8 is pad 2, which is drumSamples[1].
    processor.drumPlayers[0].noteAdded (8, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    const auto stem = processor.writeDrumStemTrack (processor.drumSamples[1]);
    // Eight beats of 22050 frames, 176400 in all, against the 2205 frames written for the sample:
    // the length shows that the pattern was rendered and not the sample copied.
    EXPECT_EQ (framesIn (stem), 8 * 22050);
    EXPECT_EQ (stem.getParentDirectory(), veltrin::DragOutFolder::get());
    EXPECT_EQ (plain.getParentDirectory(), veltrin::DragOutFolder::get());
    EXPECT_FALSE (processor.isSuspended());
    EXPECT_TRUE (processor.realtimeRendering.load());
}

TEST_F (BounceTest, DraggingAPadStemOutLeavesPlaybackAsItWas)
{
    const auto file = testsupport::makeTempFolder ("pad").getChildFile ("Snare.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0 }, 2205, 44100.0), 44100.0, 24));
    processor.drumSamples[1].loadFile (file);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.drumSamples[1].hasAudio(); }, 10000));
    processor.exportDrumStems = true;
    processor.drumPlayers[0].noteAdded (8, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    // Lets drum pattern 1 sound in playlist mode too, so the check on drumPlayers[0] holds for
    // both playing cases.
    processor.playlist.noteAdded (4, 0.0f, 4.0f, 1.0f, SequenceData::createNoteId()); // drum pattern 1

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto render = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            processor.processBlock (block, midi);
    };

    // What the user hears: the transport, the mode, which patterns play and where they are.
    struct Playback
    {
        bool transport = false;
        int mode = 0;
        juce::int64 samples = 0;
        std::vector<std::pair<bool, juce::int64>> players;

        bool operator== (const Playback& o) const
        {
            return transport == o.transport && mode == o.mode && samples == o.samples && players == o.players;
        }
    };

    // Takes a snapshot by value, including whether each player runs and its position, so a stem
    // render that moved even a silent player shows up in the comparison.
    const auto playback = [&]
    {
        Playback p { processor.internalTransport.playing.load(), processor.playMode.load(),
                     processor.internalTransport.getSamples(), {} };

        for (int i = 0; i < VeltrinCutwynAudioProcessor::numPlayers; ++i)
            p.players.emplace_back (processor.getPlayer (i)->isPlaying(), processor.getPlayer (i)->getPosition());

        return p;
    };

    struct Case { const char* name; int mode; bool play; };
    const Case cases[] = { { "patterns playing", 0, true }, { "playlist playing", 1, true }, { "stopped", 0, false } };

    for (const auto& c : cases)
    {
        processor.setPlayMode (c.mode);
        processor.setPlaying (c.play);
        // 20 blocks of 512 move a running transport on by 10240 frames, so the snapshot is taken
        // in mid-playback, where a jump back to the start would be noticed.
        render (20);
        ASSERT_EQ (processor.drumPlayers[0].isPlaying(), c.play) << c.name;

        const auto before = playback();
        const auto stem = processor.writeDrumStemTrack (processor.drumSamples[1]);
        EXPECT_EQ (framesIn (stem), 8 * 22050) << c.name;

        EXPECT_TRUE (playback() == before) << c.name;
        EXPECT_FALSE (processor.isSuspended()) << c.name;

        // Playback goes on from there: the next block renders the next 512 frames.
        render (1);
        EXPECT_EQ (processor.internalTransport.getSamples(), before.samples + (c.play ? 512 : 0)) << c.name;
        EXPECT_EQ (processor.drumPlayers[0].isPlaying(), c.play) << c.name;

        // And the space bar's stop stops it.
        processor.setPlaying (false);
        EXPECT_FALSE (processor.internalTransport.playing.load()) << c.name;
        EXPECT_FALSE (processor.drumPlayers[0].isPlaying()) << c.name;
    }
}

TEST_F (BounceTest, BassPatternsEndWithAFadeToSilence)
{
    const auto file = testsupport::makeTempFolder ("bass").getChildFile ("Bass.wav");
    // The tone lasts 6 seconds and the pattern 8 beats, or 4 seconds, so the sample cannot end by
    // itself before the file does. Silence at the end has to come from the fade.
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (55.0, 44100.0, 6.0, 2, 0.8f), 44100.0, 24));
    processor.bassSample.loadFile (file);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.bassSample.hasAudio(); }, 10000));
    processor.bassPlayers[0].noteAdded (60, 0.0f, 8.0f, 1.0f, SequenceData::createNoteId());

    processor.startBassBounce();
    ASSERT_TRUE (waitForFinish());
    ASSERT_TRUE (listener.result);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (listener.file).createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    const int length = (int) reader->lengthInSamples;
    EXPECT_EQ (length, 8 * 22050);

    juce::AudioBuffer<float> tail (2, 200);
    // Reads the last 200 frames, from 176200 on. The first 100 must still sound, which rules out a
    // file that went silent early.
    reader->read (&tail, 0, 200, length - 200, true, true);
    EXPECT_GT (tail.getMagnitude (0, 0, 100), 0.01f);      // sounding before the fade
    EXPECT_LT (std::abs (tail.getSample (0, 199)), 1.0e-4f); // silent at the very end
}
