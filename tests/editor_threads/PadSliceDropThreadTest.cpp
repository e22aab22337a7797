// Editor actions that exchange engine data while the processor renders on another thread.
// The test.sh script runs this program again in its ThreadSanitizer build.

#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "editor/SampleLoaderButton.h"
#include "support/HostRenderThread.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"

namespace
{
constexpr double padRate = 44100.0, loopRate = 48000.0;

// A host's audio thread that hits one drum pad every few blocks through its live key and
// counts the blocks that sound.
struct PadRenderThread
{
    PadRenderThread (VeltrinCutwynAudioProcessor& p, int padKey)
        : key (padKey),
          host (p, [this, &p] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
          {
              midi.clear();

              if ((host.renderedBlocks.load() % 4) == 0)
                  midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), 0);

              p.processBlock (buffer, midi);

              if (buffer.getMagnitude (0, buffer.getNumSamples()) > 0.0f)
                  ++soundingBlocks;
          })
    {
    }

    const int key;
    std::atomic<int> soundingBlocks { 0 };
    testsupport::HostRenderThread host;
};
} // namespace

// A slice dropped on a pad replaces the pad's audio while a render thread keeps playing it.
TEST (PadSliceDrop, SlicesDroppedWhileARenderThreadPlaysThePad)
{
    const auto folder = testsupport::makeTempFolder ("paddrop");
    VeltrinCutwynAudioProcessor processor;
    processor.getPluginState().setContentFolder (folder);
    processor.prepareToPlay (padRate, 256);

    // Pad 3, loaded as a file so that its player hears of the audio.
    const auto kick = folder.getChildFile ("Kick.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (kick, testsupport::makeHits ({ 0 }, 4410, padRate), padRate));
    auto& pad = processor.drumSamples[2];
    ASSERT_TRUE (testsupport::loadFileAndWait (pad, kick));

    // A loop of four slices whose stretched audio is the loop itself.
    Sample loop (true);
    testsupport::setSampleAudio (loop, testsupport::makeSine (330.0, loopRate, 2.0), loopRate);
    juce::Array<double, juce::CriticalSection> points;
    for (double s : { 0.0, 0.5, 1.0, 1.5, 2.0 - 1.0 / loopRate })
        points.add (s);
    loop.replaceSlicePoints (points);
    loop.setStretchedAudio (loop.getAudio());
    const auto expected = loop.createSliceBuffer (1);
    ASSERT_NE (expected, nullptr);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    SampleLoaderButton button (formats);
    button.setSample (&pad);
    button.setSliceSource (&loop);

    const auto drop = [&button] (int slice) { button.itemDropped (juce::DragAndDropTarget::SourceDetails (slice, nullptr, {})); };

    {
        // Pad 3 sounds through its live key (the drum keys start at 12 while the start
        // note is not linked).
        PadRenderThread render (processor, 12 + 2);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return render.soundingBlocks.load() > 4; }, 10000));

        for (int round = 0; round < 20; ++round)
        {
            drop (round % 3);
            testsupport::runMessageLoop (2);
        }

        drop (1);
        const int soundingBefore = render.soundingBlocks.load();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return render.soundingBlocks.load() > soundingBefore + 4; }, 10000));
    }

    EXPECT_EQ (pad.fileName, "Slice 2");
    EXPECT_EQ (button.getNameBox().getText(), "Slice 2");
    const auto audio = pad.getAudio();
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->getSampleRate(), loopRate);
    ASSERT_EQ (audio->getNumFrames(), expected->getNumSamples());
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected->getNumSamples(); ++i)
            differing += audio->getReadPointer (ch)[i] != expected->getSample (ch, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    EXPECT_FALSE (processor.isSuspended());
}
