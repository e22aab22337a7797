// Editor actions that exchange engine data while the processor renders on another thread.
// The test.sh script runs this program again in its ThreadSanitizer build.

#include <gtest/gtest.h>
#include <thread>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "editor/SampleLoaderButton.h"
#include "support/TestSupport.h"

namespace
{
constexpr double padRate = 44100.0, loopRate = 48000.0;

// Plays the role of a plug-in wrapper's audio thread: blocks under the callback lock,
// silence while suspended, a hit on one drum pad every few blocks through its live key.
struct RenderThread
{
    RenderThread (VeltrinCutwynAudioProcessor& p, int padKey) : processor (p), key (padKey)
    {
        thread = std::thread ([this] { run(); });
    }

    ~RenderThread()
    {
        stop = true;
        thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        while (! stop)
        {
            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                midi.clear();

                if ((blocks.load() % 4) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 127), 0);

                if (! processor.isSuspended())
                {
                    processor.processBlock (buffer, midi);

                    if (buffer.getMagnitude (0, 256) > 0.0f)
                        ++soundingBlocks;
                }

                ++blocks;
            }

            std::this_thread::yield();
        }
    }

    VeltrinCutwynAudioProcessor& processor;
    const int key;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, soundingBlocks { 0 };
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
    pad.loadFile (kick);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return pad.getLastLoadReport().finished; }, 10000));

    // A loop of four slices whose stretched audio is the loop itself.
    Sample loop (true);
    Sample::XmlContent content;
    content.audio = new SampleAudio (testsupport::makeSine (330.0, loopRate, 2.0), loopRate);
    loop.applyXmlContent (content, false);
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
        RenderThread render (processor, 12 + 2);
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
