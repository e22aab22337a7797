// A host that restores the instrument's state on a thread of its own and renders offline at
// once, as an export started straight after a project loads: the first block already plays the
// instrument as loaded, at the tempo of the render's own play head, its notes frame for frame as
// a render after the load settled at that tempo plays them, whether the message thread runs
// meanwhile or not, and whether the state came on a thread of the host's own or on the thread
// that renders its blocks. What a load leaves for the offline blocks ends with any block.

#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/HostRenderThread.h"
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

// Nothing that the load or a tempo started is still to come: the loop is in, its offline stretch
// is rendered at the tempo the engine has, and new notes play it.
bool settled (VeltrinCutwynAudioProcessor& p)
{
    bool voicesPlayTheStretch = true;
    p.forEachSliceVoice ([&] (SliceSynthVoice& v) { voicesPlayTheStretch = voicesPlayTheStretch && ! v.isRealtimePending(); });

    return ! p.isSuspended() && ! p.offlineStretch.isRendering() && ! p.offlineStretch.isRestartPending()
        && p.offlineStretch.getProgress() >= 1.0f && p.loopSample.hasStretchedAudio() && voicesPlayTheStretch
        && ! p.getPluginState().getTempo().hasPendingChange();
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

// The tempo of the host's play head: none (the instrument keeps its own, the loop's), or another
// than the loop's.
struct HostTempo
{
    const char* what;
    double bpm; // 0: no play head
};

const HostTempo hostTempos[] { { "no play head (the loop's own tempo)", 0.0 }, { "a play head at 100 BPM", 100.0 } };

// Where the host restores the state before it renders: on a thread of its own while the message
// thread does nothing meanwhile (a host that runs it itself and does not pump it during an
// export) or runs and tells the loop to its listeners in the middle of the render, or on the
// thread that rendered its real-time blocks until then.
enum class Restore { noMessageLoop, messageLoopRuns, onTheAudioThread };

struct LoopNotices : Sample::Listener, OfflineZTXStretch::Listener
{
    std::atomic<int> onMessageThread { 0 }, reselections { 0 };
    std::atomic<juce::Thread::ThreadID> stretchStartedOn { nullptr };

    void stretchStarted (Sample*, OfflineZTXStretch*) override
    {
        if (stretchStartedOn.load() == nullptr)
            stretchStartedOn = juce::Thread::getCurrentThreadId();
    }

    void sampleChanged (Sample&) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++onMessageThread;
    }

    // Processing resumes with the loop's slice selected again, once per load.
    void selectedSliceChanged (Sample&) override { ++reselections; }
};
} // namespace

TEST (OfflineRenderAfterLoad, TheFirstBlockPlaysTheLoadedLoopAsARenderAfterTheLoadSettledAtThePlayHeadsTempo)
{
    const auto state = stateWithALoop();

    for (const auto& hostTempo : hostTempos)
    {
        SCOPED_TRACE (hostTempo.what);
        testsupport::HostPlayHead playHead;
        playHead.bpm = hostTempo.bpm;
        auto* const hostPlayHead = hostTempo.bpm > 0.0 ? &playHead : nullptr;

        // The reference: the state restored on the message thread, the host's tempo told there as
        // real-time play tells it, everything they started finished.
        OfflineRender reference;
        {
            auto p = preparedProcessor();
            p->setPlayHead (hostPlayHead);
            p->setStateInformation (state.getData(), (int) state.getSize());

            if (hostPlayHead != nullptr)
                p->getPluginState().getTempo().setTempo (hostTempo.bpm, 4, 4);

            ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
            {
                return settled (*p) && (hostPlayHead == nullptr || p->loopSample.targetBpm.load() == hostTempo.bpm);
            }, 60000));
            ASSERT_TRUE (testsupport::deliverPostedMessages());
            ASSERT_TRUE (settled (*p));
            reference.run (*p);
        }

        ASSERT_EQ (reference.suspendedBlocks, 0);
        ASSERT_GT (reference.output.getMagnitude (0, blockSize), 0.05f) << "the first note of the reference is silent";

        for (const auto restore : { Restore::noMessageLoop, Restore::messageLoopRuns, Restore::onTheAudioThread })
        {
            const bool messageThreadRuns = restore == Restore::messageLoopRuns;
            SCOPED_TRACE (messageThreadRuns ? "the message thread runs"
                          : restore == Restore::noMessageLoop ? "no message loop runs"
                                                              : "restored on the thread that rendered real-time blocks");
            auto p = preparedProcessor();
            p->setPlayHead (hostPlayHead);
            LoopNotices notices;
            p->loopSample.addListener (&notices);
            p->offlineStretch.addListener (&notices);

            OfflineRender render;
            std::atomic<bool> suspendedAfterRestore { true }, atNoticeBlock { false }, noticeDelivered { false }, done { false };
            std::atomic<juce::Thread::ThreadID> hostThread { nullptr };

            std::thread host ([&]
            {
                hostThread = juce::Thread::getCurrentThreadId();

                // A host plays the empty instrument in real time, then loads a project there.
                if (restore == Restore::onTheAudioThread)
                {
                    juce::AudioBuffer<float> block (2, blockSize);
                    juce::MidiBuffer midi;

                    for (int b = 0; b < 4; ++b)
                    {
                        const juce::ScopedLock sl (p->getCallbackLock());
                        p->processBlock (block, midi);
                    }
                }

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
            // The host's audio thread makes no thread and allocates for the stretch: another starts it.
            EXPECT_EQ (notices.stretchStartedOn.load() == hostThread.load(), restore != Restore::onTheAudioThread);
            EXPECT_EQ (firstDifference (render.output, reference.output), -1)
                << "peak of the first note " << render.output.getMagnitude (0, 20 * blockSize)
                << ", in the settled render " << reference.output.getMagnitude (0, 20 * blockSize);

            testsupport::deliverPostedMessages();
            p->offlineStretch.removeListener (&notices);
            p->loopSample.removeListener (&notices);
        }
    }
}

// A state loaded while the host plays in real time leaves nothing for an export made later: the
// first block after the load, in real time or bypassed, ends what the load left for an offline
// block to wait for (the render then in flight, or any later one).
TEST (OfflineRenderAfterLoad, AnyBlockEndsTheWaitThatALoadLeavesForTheNextOfflineBlock)
{
    const auto state = stateWithALoop();

    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "a bypassed block" : "a real-time block");
        auto p = preparedProcessor();
        p->setNonRealtime (false);
        p->setStateInformation (state.getData(), (int) state.getSize());

        // The load's stretch is in flight: an offline block now would wait for it.
        ASSERT_TRUE (p->offlineStretch.isRendering());
        ASSERT_TRUE (p->awaitLoadStretch.load());

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        {
            const juce::ScopedLock sl (p->getCallbackLock());

            if (bypassed)
                p->processBlockBypassed (block, midi);
            else
                p->processBlock (block, midi);
        }

        EXPECT_FALSE (p->awaitLoadStretch.load());
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return settled (*p); }, 60000));
    }
}

// A host tempo that moves on every block of an offline render (a ramp) restarts the loop's
// offline stretch at most once per restart interval of rendered audio, not for every block; the
// tempo the render ends at still gets its render, asked for by the real-time play that follows.
TEST (OfflineRenderAfterLoad, ATempoRampRestartsTheRenderAtMostOncePerIntervalOfAudio)
{
    const auto state = stateWithALoop();
    auto p = preparedProcessor();
    testsupport::HostPlayHead playHead;
    playHead.bpm = 120.0;
    p->setPlayHead (&playHead);
    p->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return settled (*p); }, 60000));

    struct Starts : OfflineZTXStretch::Listener
    {
        std::atomic<int> count { 0 };
        void stretchStarted (Sample*, OfflineZTXStretch*) override { ++count; }
    } starts;
    p->offlineStretch.addListener (&starts);

    OfflineRender render;
    double last = 0.0;
    render.run (*p, [&] (int b) { playHead.bpm = last = 100.0 + 0.25 * b; });

    const double interval = OfflineZTXStretch::minRestartIntervalMs / 1000.0 * rate;
    EXPECT_GE (starts.count.load(), 2);
    EXPECT_LE (starts.count.load(), (int) std::ceil (numBlocks * blockSize / interval) + 1);
    EXPECT_EQ (p->loopSample.targetBpm.load(), last);

    // Real-time play at the last tempo: the render for it comes, and new notes play it.
    p->setNonRealtime (false);
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const juce::ScopedLock sl (p->getCallbackLock());
        p->processBlock (block, midi);
    }

    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return settled (*p); }, 60000));
    EXPECT_DOUBLE_EQ (p->loopSample.timeRatio.load(), 120.0 / last);
    p->offlineStretch.removeListener (&starts);
}
