// The thread-safety cases are meant for a ThreadSanitizer build as well (the README's
// sanitizer build with -fsanitize=thread, then `ctest -L engine -R ThreadSafety`); in an
// ordinary build they check the same rules without the race detector.

#include <gtest/gtest.h>
#include <thread>
#include "EngineTestSupport.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HostRenderThread.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;

// Audio whose destruction is recorded with the thread it happened on.
struct TrackedAudio : public SampleAudio
{
    // The flags are references to the test's own atomics, so those must outlive this object, even
    // when its deletion is put off until the message loop runs.
    TrackedAudio (int frames, std::atomic<bool>& destroyedFlag, std::atomic<bool>& onMessageThreadFlag)
        : SampleAudio (makeRamp (frames), rate), destroyed (destroyedFlag), onMessageThread (onMessageThreadFlag) {}

    ~TrackedAudio() override
    {
        // The thread is noted before destroyed is set, because the test waits for destroyed and
        // then reads onMessageThread. In the other order it could still see the old false.
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        destroyed = true;
    }

    std::atomic<bool>& destroyed;
    std::atomic<bool>& onMessageThread;
};

TEST (ThreadSafety, AReaderKeepsReplacedAudioAliveAndItIsFreedOnTheMessageThread)
{
    // Declared before the sample, so they are still there while the sample goes away.
    std::atomic<bool> destroyed { false }, onMessageThread { false };
    Sample sample (true);
    sample.setStretchedAudio (new TrackedAudio (1000, destroyed, onMessageThread));

    // A "voice" on another thread takes a reference, the stretcher replaces the audio,
    // and the voice lets go of its reference last, on its own thread.
    juce::WaitableEvent taken, replaced;
    // A plain float is enough: the voice writes it and the test reads it after join, which orders
    // the two.
    float sum = 0.0f;

    std::thread voice ([&]
    {
        SampleAudio::Ptr held = sample.acquireStretchedAudio();
        // Signalled once the reference is held. Any earlier, the replacement could come first and
        // the voice would read the 10-frame audio instead.
        taken.signal();
        replaced.wait (5000);

        for (int i = 0; i < held->getNumFrames(); ++i)
            sum += held->getReadPointer (0)[i];

        held = nullptr;
    });

    taken.wait (5000);
    sample.setStretchedAudio (new SampleAudio (makeRamp (10), rate));
    replaced.signal();
    voice.join();

    // The numbers 0 to 999 add up to 499500, so 0.4995 fits a ramp that rises by a millionth per
    // frame and was read to its end after the replacement.
    EXPECT_FLOAT_EQ (sum, 0.4995f);
    // The test has not run the message loop since the voice let go, so a true flag here would mean
    // the audio was deleted straight away instead of being left to the message thread.
    EXPECT_FALSE (destroyed.load());
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return destroyed.load(); }, 3000));
    EXPECT_TRUE (onMessageThread.load());
}

// A host's audio thread: the processor's block and a voice-like read of the loop sample's
// audio, checking that what one block sees belongs together.
struct RenderThread
{
    // Both callbacks capture this and use held; the first also uses processor and the counters.
    // These must be initialised before host, and it is the order of the member declarations that
    // settles this, not the order of this list.
    explicit RenderThread (VeltrinCutwynAudioProcessor& p)
        : processor (p),
          host (p, [this] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { renderBlock (buffer, midi); },
                [this] { held = nullptr; })
    {
    }

    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        processor.processBlock (buffer, midi);

        // Counting starts after processBlock, so the processor's own allocations are left out.
        // What must not allocate is the read below, including taking and dropping held.
        const testsupport::ScopedAllocationCounter counter;
        const auto& loop = processor.loopSample;
        const auto& audio = loop.audioForAudioThread();
        const int block = host.renderedBlocks.load();

        if (audio != nullptr)
        {
            // If a load published its audio and its length separately, a block could see 44100 new
            // frames beside the old length. Each block that finds such a mismatch adds one.
            if (audio->getNumFrames() != loop.length.load() || audio->getSampleRate() != loop.sampleRate.load())
                ++tornReads;

            float sum = 0.0f;
            const float* left = audio->getReadPointer (0);

            // A stride of 97 touches the buffer along its whole length at little cost: 455 reads
            // for 44100 frames.
            for (int i = 0; i < audio->getNumFrames(); i += 97)
                sum += left[i];

            checksum += sum;

            // Like a voice that holds its buffer for a few blocks.
            if ((block % 8) == 0)
                held = audio;
        }

        // If renderedBlocks rises by one per block, held is taken at 0, 8, 16 and dropped at 4,
        // 12, 20. A load in between replaces the audio, so the drop can release an old buffer from
        // the render thread.
        if ((block % 8) == 4)
            held = nullptr;

        allocations += (int) counter.getCount();
    }

    VeltrinCutwynAudioProcessor& processor;
    SampleAudio::Ptr held;   // the render thread's
    double checksum = 0.0;
    std::atomic<int> tornReads { 0 }, allocations { 0 };
    // Last: it starts rendering as soon as it is made.
    testsupport::HostRenderThread host;
};

TEST (ThreadSafety, LoadsWhileTheProcessorRendersOnAnotherThread)
{
    const auto folder = testsupport::makeTempFolder ("tsan");
    const auto good = folder.getChildFile ("loop 120BPM.wav");
    const auto other = folder.getChildFile ("other 90BPM.flac");
    const auto bad = folder.getChildFile ("bad.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (good, makeRamp (44100), rate, 24));
    ASSERT_TRUE (testsupport::writeAudioFile (other, testsupport::makeSine (220.0, rate, 0.5), rate, 16));
    bad.replaceWithText ("RIFF but nothing else");

    auto processor = std::make_unique<VeltrinCutwynAudioProcessor>();
    processor->prepareToPlay (rate, 256);
    EqualSlices slicer;
    processor->loopSample.setSliceMode (&slicer);

    {
        RenderThread render (*processor);

        for (int round = 0; round < 3; ++round)
        {
            ASSERT_TRUE (loadAndWait (processor->loopSample, good));
            // The wait returns true for the broken file too, so it tells that the load has ended,
            // not that it succeeded.
            ASSERT_TRUE (loadAndWait (processor->loopSample, bad));
            EXPECT_EQ (processor->loopSample.fileName, "loop 120BPM");      // the failed load kept it
            EXPECT_EQ (processor->loopSample.getNumSlicePoints(), 5);

            ASSERT_TRUE (loadAndWait (processor->loopSample, other));
            const auto xml = processor->loopSample.createXml();
            ASSERT_TRUE (processor->loopSample.loadFromXml (xml.get(), true, false));
            processor->loopSample.crop();
            // Gives messages posted by the restore and the crop time to arrive before the sample
            // is cleared.
            testsupport::runMessageLoop (10);
            processor->loopSample.clear();
        }

        // More than 50 blocks cover at least six rounds of taking and dropping held.
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return render.host.renderedBlocks.load() > 50; }));
        render.host.stop();
        EXPECT_EQ (render.tornReads.load(), 0);
        EXPECT_EQ (render.allocations.load(), 0);
    }

    EXPECT_FALSE (processor->isSuspended());
    // The slicer was declared after the processor and would be destroyed first. Detaching it and
    // then deleting the processor keeps the sample from pointing at a slicer that is gone.
    processor->loopSample.setSliceMode (nullptr);
    processor.reset();
}

//==============================================================================
TEST (ProcessorSamples, AreWiredAndRegistered)
{
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();

    juce::StringArray expected { "Sample", "BassSample" };

    // Pad names count from 1 and the array from 0, so drumSamples[0] is "d1" and comes third,
    // after the two named samples.
    for (int pad = 1; pad <= 10; ++pad)
        expected.add ("d" + juce::String (pad));

    EXPECT_EQ (state.getSampleNames(), expected);
    // An assertion, because the lines below index both lists by position.
    ASSERT_EQ (state.getSamples().size(), 12);

    for (int i = 0; i < state.getSamples().size(); ++i)
        EXPECT_EQ (state.getSamples()[i]->name, expected[i]);

    EXPECT_EQ (state.getSamples()[0], &processor.loopSample);
    EXPECT_EQ (state.getSamples()[1], &processor.bassSample);
    EXPECT_EQ (state.getSamples()[2], &processor.drumSamples[0]);

    auto& loop = processor.loopSample;
    EXPECT_TRUE (loop.sliced);
    EXPECT_TRUE (loop.detectTempo.load());
    EXPECT_TRUE (loop.isLoopSample.load());
    EXPECT_FALSE (loop.storeAsWav.load());
    EXPECT_EQ (loop.baseNote.load(), 24);
    EXPECT_NE (loop.getSliceSettings (0), nullptr);

    EXPECT_TRUE (processor.bassSample.storeAsWav.load());
    EXPECT_FALSE (processor.bassSample.sliced);

    for (auto& pad : processor.drumSamples)
    {
        EXPECT_TRUE (pad.storeAsWav.load());
        EXPECT_FALSE (pad.detectTempo.load());
        EXPECT_EQ (pad.getProcessor(), &processor);
    }

    for (auto* s : { &processor.loopSample, &processor.bassSample, &processor.previewSample,
                     &processor.noiseSamples[0], &processor.noiseSamples[3] })
        EXPECT_EQ (s->getProcessor(), &processor);

    // A sample that is not sliced has no records, so getSliceSettings gives null and its result
    // has to be checked before use.
    EXPECT_FALSE (processor.previewSample.sliced);
    EXPECT_EQ (processor.previewSample.getSliceSettings (0), nullptr);

    // The processor hears the loop's change, and its load suspends processing only meanwhile.
    const auto file = testsupport::makeTempFolder ("wired").getChildFile ("Wired 100BPM.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, makeRamp (22050), rate, 24));
    EXPECT_FALSE (processor.loopSampleReady);
    ASSERT_TRUE (loadAndWait (processor.loopSample, file));
    EXPECT_TRUE (processor.loopSampleReady);
    // The ramp has no beats to measure, so the 100 comes from the file name.
    EXPECT_EQ (processor.loopSample.fileBpm.load(), 100.0);
    EXPECT_FALSE (processor.isSuspended());
}
} // namespace
