// "Bounce to Wav..." of the bass page and of the playlist page, clicked in the editor while
// a host renders on its own thread: the bounce worker keeps the host out (silence) and
// writes its WAV files to the desktop, the editor shows the overlay until it ends.
// It runs in the normal build only: under ThreadSanitizer the whole editor's generated
// artwork alone takes minutes to draw.

#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "support/HostRenderThread.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"

namespace
{
constexpr double rate = 44100.0;

struct Wav
{
    int bits = 0, channels = 0;
    juce::int64 frames = 0;
    float peak = 0.0f;
};

Wav readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    Wav w;

    if (reader == nullptr)
        return w;

    w.bits = (int) reader->bitsPerSample;
    w.channels = (int) reader->numChannels;
    w.frames = reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    w.peak = audio.getMagnitude (0, audio.getNumSamples());
    return w;
}

// A prepared processor with a bass tone, the editor over it and a host's audio thread.
struct BounceScene
{
    explicit BounceScene (const juce::String& preset)
    {
        processor.getPluginState().setContentFolder (testsupport::makeTempFolder ("content"));
        processor.prepareToPlay (rate, 256);
        processor.getPluginState().setPresetName (preset);

        const auto tone = testsupport::makeTempFolder ("bass").getChildFile ("Sub.wav");
        EXPECT_TRUE (testsupport::writeAudioFile (tone, testsupport::makeSine (110.0, rate, 1.0), rate));
        EXPECT_TRUE (testsupport::loadFileAndWait (processor.bassSample, tone));

        editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (processor);
        editor->showFileInFolder = [this] (const juce::File& f) { revealed.add (f); };
        host = std::make_unique<testsupport::HostRenderThread> (processor, [this] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
        {
            m.clear();
            processor.processBlock (b, m);
        });
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([this] { return host->renderedBlocks.load() > 20; }, 10000));
    }

    ~BounceScene()
    {
        host.reset();
        editor.reset();
    }

    SequencerComponent& area() { return editor->getMainUI()->getSequencerArea(); }

    // Clicks the button and waits for the bounce to end; true when the overlay was shown
    // from the click to the end and the host heard silence meanwhile.
    bool bounceWith (juce::Button& button)
    {
        const int silentBefore = host->silentBlocks.load();
        button.triggerClick();

        if (! testsupport::runMessageLoopUntil ([this] { return editor->getBounceOverlay() != nullptr; }, 2000))
            return false;

        const bool ended = testsupport::runMessageLoopUntil ([this] { return editor->getBounceOverlay() == nullptr; }, 60000);
        const int renderedAfter = host->renderedBlocks.load();
        // The host plays again afterwards.
        const bool resumed = testsupport::runMessageLoopUntil ([&] { return host->renderedBlocks.load() > renderedAfter + 10; }, 10000);
        return ended && resumed && host->silentBlocks.load() > silentBefore && ! processor.isSuspended();
    }

    static juce::File exportFolder (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile (name);
    }

    VeltrinCutwynAudioProcessor processor;
    std::unique_ptr<VeltrinCutwynAudioProcessorEditor> editor;
    std::unique_ptr<testsupport::HostRenderThread> host;
    juce::Array<juce::File> revealed;
};
} // namespace

TEST (PageBounces, BassPageBouncesTheBassPatternsItHolds)
{
    BounceScene scene ("Low End");
    auto& p = scene.processor;
    p.bassPlayers[0].noteAdded (48, 0.0f, 2.0f, 1.0f, SequenceData::createNoteId());
    p.bassPlayers[2].noteAdded (55, 1.0f, 2.0f, 0.8f, SequenceData::createNoteId());

    auto& roll = scene.area().getBassPage().getRoll();
    ASSERT_TRUE (scene.bounceWith (roll.getBounceButton()));

    const auto folder = BounceScene::exportFolder ("Veltrin Cutwyn Bass Export").getChildFile ("Low End");
    const auto first = folder.getChildFile ("Low End Bass Pattern 1.wav");
    const auto third = folder.getChildFile ("Low End Bass Pattern 3.wav");
    EXPECT_FALSE (folder.getChildFile ("Low End Bass Pattern 2.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("Low End Bass Pattern 4.wav").exists());

    // Eight beats at 120 BPM, 24-bit stereo, and the pattern's notes in them.
    for (const auto& file : { first, third })
    {
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        const auto wav = readWav (file);
        EXPECT_EQ (wav.bits, 24);
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.frames, (juce::int64) (8 * 0.5 * rate));
        EXPECT_GT (wav.peak, 0.01f) << file.getFileName();
    }

    ASSERT_EQ (scene.revealed.size(), 1);
    EXPECT_EQ (scene.revealed[0], first);
}

TEST (PageBounces, PlaylistPageBouncesTheSongAndItsStems)
{
    BounceScene scene ("Song");
    auto& p = scene.processor;
    p.bassPlayers[0].noteAdded (48, 0.0f, 4.0f, 1.0f, SequenceData::createNoteId());
    p.playlist.noteAdded (8, 0.0f, 8.0f, 1.0f, SequenceData::createNoteId());

    auto& page = scene.area().getPlaylistPage();
    page.refreshGrid();
    page.getGrid().setPlayheadPosition (0.3f);
    ASSERT_TRUE (scene.bounceWith (page.getBounceButton()));

    // The song (its bars plus four beats of tails) and the stem of the row it uses.
    const auto folder = BounceScene::exportFolder ("Veltrin Cutwyn Playlist Export").getChildFile ("Song");
    const auto mix = folder.getChildFile ("Song.wav");
    ASSERT_TRUE (mix.existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Song Bass Stem.wav").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Song Loop Stem.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("Song Drums Stem.wav").exists());

    const auto wav = readWav (mix);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.frames, (juce::int64) ((16 * 4 + 4) * 0.5 * rate));
    EXPECT_GT (wav.peak, 0.01f);

    // The end put the playhead back to the start and showed the song's file.
    EXPECT_EQ (page.getGrid().playheadX, 0);
    ASSERT_EQ (scene.revealed.size(), 1);
    EXPECT_EQ (scene.revealed[0], mix);
}
