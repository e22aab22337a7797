// A host that restores the instrument's state on a thread of its own and renders offline at
// once, as an export started straight after a project loads: the first block already plays the
// instrument as loaded, its notes frame for frame as a render after the load settled plays them,
// whether the message thread runs meanwhile or not.

#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/SampleSupport.h"

#include <thread>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512, numBlocks = 120;
// The notes: slice k from block noteBlocks[k], for 20 blocks. The notice that tells the message
// thread of the loaded loop arrives, where that thread runs, between the first two.
constexpr int noteBlocks[] = { 0, 30, 60, 90 };
constexpr int noticeBlock = 20;

void setParameter (VeltrinCutwynAudioProcessor& p, const char* id, float plain)
{
    p.getPluginState().getParameter (id)->setPlainValueNotifyingHost (plain);
}

// Two bars at 120 BPM: a hit on every beat over a tone, cut into eight slices, played pitched up
// (so that the offline stretch is a render of its own) on the main bus without effects.
juce::MemoryBlock stateWithALoop()
{
    auto source = testsupport::makeProcessor();
    auto& p = *source;
    constexpr int beat = 22050, frames = 8 * beat;
    juce::Array<int> hits;

    for (int b = 0; b < 8; ++b)
        hits.add (b * beat);

    auto loop = testsupport::makeHits (hits, frames, rate, 2, 0.8f, 0.08);
    const auto tone = testsupport::makeSine (247.0, rate, frames / rate, 2, 0.2f);

    for (int c = 0; c < 2; ++c)
        loop.addFrom (c, 0, tone, c, 0, frames);

    juce::Array<double> points;
    for (int s = 0; s <= 8; ++s)
        points.add (s * 0.5);

    testsupport::giveAudio (p.loopSample, std::move (loop), points, "Hits 120 BPM", rate);
    setParameter (p, "pitch", 3.0f);
    setParameter (p, "gain", 0.0f);
    setParameter (p, "gloFXRack", 0.0f);
    setParameter (p, "att", 0.0f);
    setParameter (p, "rel", 0.01f);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

std::unique_ptr<VeltrinCutwynAudioProcessor> preparedProcessor()
{
    auto p = testsupport::makeProcessor();
    p->prepareToPlay (rate, blockSize);
    return p;
}

// The blocks as a host's wrapper renders them offline: under the callback lock, silence while
// the processor is suspended. beforeBlock runs on the rendering thread before each block.
struct OfflineRender
{
    juce::AudioBuffer<float> output { 2, numBlocks * blockSize };
    int suspendedBlocks = 0;

    void run (VeltrinCutwynAudioProcessor& p, const std::function<void (int)>& beforeBlock = {})
    {
        p.setNonRealtime (true);
        const int base = p.loopSample.baseNote.load();
        juce::AudioBuffer<float> block (2, blockSize);
        output.clear();

        for (int b = 0; b < numBlocks; ++b)
        {
            if (beforeBlock)
                beforeBlock (b);

            juce::MidiBuffer midi;

            for (int k = 0; k < (int) std::size (noteBlocks); ++k)
            {
                if (b == noteBlocks[k])
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
                if (b == noteBlocks[k] + 20)
                    midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
            }

            block.clear();
            const juce::ScopedLock sl (p.getCallbackLock());

            if (p.isSuspended())
                ++suspendedBlocks;
            else
                p.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, b * blockSize, block, c, 0, blockSize);
        }
    }
};

// The first frame at which two renders differ, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            if (a.getSample (c, i) != b.getSample (c, i))
                return i;

    return -1;
}

struct LoopNotices : Sample::Listener
{
    std::atomic<int> onMessageThread { 0 }, reselections { 0 };

    void sampleChanged (Sample&) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++onMessageThread;
    }

    // Processing resumes with the loop's slice selected again, once per load.
    void selectedSliceChanged (Sample&) override { ++reselections; }
};
} // namespace

TEST (OfflineRenderAfterLoad, TheFirstBlockPlaysTheLoadedLoopAsARenderAfterTheLoadSettled)
{
    const auto state = stateWithALoop();

    // The reference: the state restored on the message thread, everything it started finished.
    OfflineRender settled;
    {
        auto p = preparedProcessor();
        p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
        {
            return ! p->isSuspended() && p->offlineStretch.getProgress() >= 1.0f && ! p->offlineStretch.isRestartPending()
                && p->loopSample.hasStretchedAudio();
        }, 60000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        settled.run (*p);
    }

    ASSERT_EQ (settled.suspendedBlocks, 0);
    ASSERT_GT (settled.output.getMagnitude (0, blockSize), 0.05f) << "the first note of the reference is silent";

    // The host's thread restores the state and renders at once: the message thread does nothing
    // meanwhile (a host that runs it itself and does not pump it during an export), or runs and
    // tells the loop to its listeners in the middle of the render.
    for (const bool messageThreadRuns : { false, true })
    {
        SCOPED_TRACE (messageThreadRuns ? "the message thread runs" : "no message loop runs");
        auto p = preparedProcessor();
        LoopNotices notices;
        p->loopSample.addListener (&notices);

        OfflineRender render;
        std::atomic<bool> suspendedAfterRestore { true }, atNoticeBlock { false }, noticeDelivered { false }, done { false };

        std::thread host ([&]
        {
            p->setStateInformation (state.getData(), (int) state.getSize());
            suspendedAfterRestore = p->isSuspended();

            render.run (*p, [&] (int b)
            {
                if (messageThreadRuns && b == noticeBlock)
                {
                    atNoticeBlock = true;

                    while (! noticeDelivered.load())
                        std::this_thread::yield();
                }
            });

            done = true;
        });

        if (messageThreadRuns)
        {
            // The message thread runs once the render is under way, until the loop's notice is in.
            while (! atNoticeBlock.load() && ! done.load())
                std::this_thread::yield();

            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.onMessageThread.load() > 0; }, 60000));
            noticeDelivered = true;
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return done.load(); }, 120000));
        }

        host.join();

        EXPECT_FALSE (suspendedAfterRestore.load());
        EXPECT_EQ (render.suspendedBlocks, 0);
        EXPECT_EQ (notices.onMessageThread.load() > 0, messageThreadRuns);
        EXPECT_EQ (notices.reselections.load(), 1) << "the loop's notice resumed the load a second time";
        EXPECT_EQ (firstDifference (render.output, settled.output), -1)
            << "peak of the first note " << render.output.getMagnitude (0, 20 * blockSize)
            << ", in the settled render " << settled.output.getMagnitude (0, 20 * blockSize);

        testsupport::deliverPostedMessages();
        p->loopSample.removeListener (&notices);
    }
}
