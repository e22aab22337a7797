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
juce::MemoryBlock stateWithALoop (float pitch = 3.0f)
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
    setParameter (p, "pitch", pitch);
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

            if (! testsupport::renderHostBlock (p, block, midi))
                ++suspendedBlocks;

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, b * blockSize, block, c, 0, blockSize);
        }
    }
};

// The reference: the state restored on the message thread, the host's tempo told there as
// real-time play tells it, everything they started finished, then rendered offline.
void renderSettled (const juce::MemoryBlock& state, testsupport::HostPlayHead* playHead, OfflineRender& reference)
{
    auto p = preparedProcessor();
    p->setPlayHead (playHead);
    p->setStateInformation (state.getData(), (int) state.getSize());

    if (playHead != nullptr)
        p->getPluginState().getTempo().setTempo (playHead->bpm.load(), 4, 4);

    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        return testsupport::isSettled (*p) && (playHead == nullptr || p->loopSample.targetBpm.load() == playHead->bpm.load());
    }, 60000));
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    ASSERT_TRUE (testsupport::isSettled (*p));
    reference.run (*p);

    ASSERT_EQ (reference.suspendedBlocks, 0);
    ASSERT_GT (reference.output.getMagnitude (0, blockSize), 0.05f) << "the first note of the reference is silent";
}

// Counts the renders of the loop's offline stretch started while it lives.
struct RenderStarts : OfflineZTXStretch::Listener
{
    explicit RenderStarts (VeltrinCutwynAudioProcessor& p) : stretch (p.offlineStretch) { stretch.addListener (this); }
    ~RenderStarts() override { stretch.removeListener (this); }

    void stretchStarted (Sample*, OfflineZTXStretch*) override { ++count; }

    OfflineZTXStretch& stretch;
    std::atomic<int> count { 0 };
};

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

        OfflineRender reference;
        ASSERT_NO_FATAL_FAILURE (renderSettled (state, hostPlayHead, reference));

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
            EXPECT_EQ (testsupport::firstDifference (render.output, reference.output), -1)
                << "peak of the first note " << render.output.getMagnitude (0, 20 * blockSize)
                << ", in the settled render " << reference.output.getMagnitude (0, 20 * blockSize);

            testsupport::deliverPostedMessages();
            p->offlineStretch.removeListener (&notices);
            p->loopSample.removeListener (&notices);
        }
    }
}

// A state loaded while the host plays in real time leaves nothing for an export made later: once
// the load's render is in, the export, after real-time or bypassed blocks, starts no render and
// plays the instrument as a render after the load settled does.
TEST (OfflineRenderAfterLoad, AnExportAfterTheLoadSettledStartsNoRender)
{
    const auto state = stateWithALoop();
    OfflineRender reference;
    ASSERT_NO_FATAL_FAILURE (renderSettled (state, nullptr, reference));

    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "a bypassed block" : "a real-time block");
        auto p = preparedProcessor();
        p->setNonRealtime (false);
        p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (p->offlineStretch.isRendering());

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        {
            const juce::ScopedLock sl (p->getCallbackLock());

            if (bypassed)
                p->processBlockBypassed (block, midi);
            else
                p->processBlock (block, midi);
        }

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return testsupport::isSettled (*p); }, 60000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());

        RenderStarts starts (*p);
        OfflineRender render;
        render.run (*p);

        EXPECT_EQ (starts.count.load(), 0);
        EXPECT_EQ (testsupport::firstDifference (render.output, reference.output), -1);
    }
}

// A host that exports one project after another on a thread of its own, with no real-time block
// between (a batch export): the second export plays its own state from its first block, although
// the loop's stretch settings differ from those of the last block of the first export.
TEST (OfflineRenderAfterLoad, AnExportRightAfterTheExportOfAnotherStatePlaysItsOwnState)
{
    const auto state = stateWithALoop(), other = stateWithALoop (-5.0f);
    OfflineRender reference;
    ASSERT_NO_FATAL_FAILURE (renderSettled (state, nullptr, reference));

    auto p = preparedProcessor();
    OfflineRender first, second;
    std::thread host ([&]
    {
        p->setStateInformation (other.getData(), (int) other.getSize());
        first.run (*p);
        p->setStateInformation (state.getData(), (int) state.getSize());
        second.run (*p);
    });
    host.join();

    EXPECT_EQ (second.suspendedBlocks, 0);
    EXPECT_EQ (testsupport::firstDifference (second.output, reference.output), -1);
    testsupport::deliverPostedMessages();
}

// A host that plays a restored project in real time for a moment at a tempo of its own and then
// exports it at once (an engine that runs between opening a session and exporting it): the
// export plays the loop's stretch at that tempo from its first block, as a render after
// everything settled does, whatever the message thread made of the tempo meanwhile: not heard of
// it yet, told it with the restart of the render still to come, or started that render.
TEST (OfflineRenderAfterLoad, AnExportAfterRealTimeBlocksAtAnotherTempoPlaysTheStretchOfThatTempo)
{
    const auto state = stateWithALoop();
    testsupport::HostPlayHead playHead;
    playHead.bpm = 100.0;
    OfflineRender reference;
    ASSERT_NO_FATAL_FAILURE (renderSettled (state, &playHead, reference));

    enum class Notice { notYetTold, toldRestartToCome, toldRenderStarted };
    const struct { const char* what; Notice notice; } cases[] {
        { "the message thread has not told the tempo yet", Notice::notYetTold },
        { "the tempo told, the render's restart still to come", Notice::toldRestartToCome },
        { "the tempo told and its render started", Notice::toldRenderStarted },
    };

    // Five real-time blocks: 58 ms.
    constexpr int realtimeBlocks = 5;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = preparedProcessor();
        p->setPlayHead (&playHead);

        struct Starts : OfflineZTXStretch::Listener
        {
            explicit Starts (Sample& s) : loop (s) {}
            void stretchStarted (Sample*, OfflineZTXStretch*) override { atTempo += loop.targetBpm.load() == 100.0 ? 1 : 0; }
            Sample& loop;
            std::atomic<int> atTempo { 0 };
        } starts (p->loopSample);
        p->offlineStretch.addListener (&starts);

        OfflineRender render;
        std::atomic<bool> played { false }, exportNow { false }, done { false };

        std::thread host ([&]
        {
            p->setStateInformation (state.getData(), (int) state.getSize());
            p->setNonRealtime (false);
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < realtimeBlocks; ++b)
            {
                const juce::ScopedLock sl (p->getCallbackLock());
                p->processBlock (block, midi);
            }

            played = true;

            while (! exportNow.load())
                std::this_thread::yield();

            render.run (*p);
            done = true;
        });

        while (! played.load())
            std::this_thread::yield();

        if (c.notice == Notice::toldRestartToCome)
        {
            p->getPluginState().getTempo().timerCallback();
            EXPECT_EQ (p->loopSample.targetBpm.load(), 100.0);
            EXPECT_TRUE (p->offlineStretch.isRestartPending());
        }
        else if (c.notice == Notice::toldRenderStarted)
        {
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return starts.atTempo.load() > 0; }, 60000));
        }

        // The message thread runs on while the export renders.
        exportNow = true;
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return done.load(); }, 120000));
        host.join();

        EXPECT_EQ (render.suspendedBlocks, 0);
        EXPECT_EQ (testsupport::firstDifference (render.output, reference.output), -1)
            << "peak of the first note " << render.output.getMagnitude (0, 20 * blockSize)
            << ", in the settled render " << reference.output.getMagnitude (0, 20 * blockSize);

        testsupport::deliverPostedMessages();
        p->offlineStretch.removeListener (&starts);
    }
}

// A host tempo that moves from block to block of an offline render (a ramp) makes no render of
// the loop while it moves: the notes take every tempo through the voices' real-time stretchers.
// The export's first block waits for the render at its tempo, as a steady export's does, and
// where the tempo then holds still, the render for it is made once and the notes that follow
// play it as a render after everything settled at that tempo does. A ramp that moves to the
// end leaves its last tempo's render to the real-time play that follows.
TEST (OfflineRenderAfterLoad, ATempoRampRendersOnlyWhereTheTempoHoldsStill)
{
    const auto state = stateWithALoop();
    constexpr double startBpm = 100.0, step = 0.25;
    constexpr int lastRampBlock = 55, comparedFrom = noteBlocks[2] * blockSize;

    const struct
    {
        const char* what;
        int rampBlocks;     // blocks whose tempo moves on from the one before
        int renders;
    } cases[] {
        { "a steady tempo", 0, 1 },
        { "a ramp, then the tempo holds", lastRampBlock, 2 },
        { "a ramp to the end", numBlocks - 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double lastBpm = startBpm + step * c.rampBlocks;

        auto p = preparedProcessor();
        testsupport::HostPlayHead playHead;
        playHead.bpm = 120.0;
        p->setPlayHead (&playHead);
        p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return testsupport::isSettled (*p); }, 60000));

        RenderStarts starts (*p);
        OfflineRender render;
        render.run (*p, [&] (int b) { playHead.bpm = startBpm + step * juce::jmin (b, c.rampBlocks); });

        EXPECT_EQ (starts.count.load(), c.renders);
        EXPECT_EQ (p->loopSample.targetBpm.load(), lastBpm);

        if (c.rampBlocks < numBlocks - 1)
        {
            // From the notes after the tempo held on, the settled render at that tempo.
            testsupport::HostPlayHead settledHead;
            settledHead.bpm = lastBpm;
            OfflineRender reference;
            ASSERT_NO_FATAL_FAILURE (renderSettled (state, &settledHead, reference));
            const int from = c.rampBlocks == 0 ? 0 : comparedFrom;
            juce::AudioBuffer<float> after (2, render.output.getNumSamples() - from), expected (2, after.getNumSamples());

            for (int ch = 0; ch < 2; ++ch)
            {
                after.copyFrom (ch, 0, render.output, ch, from, after.getNumSamples());
                expected.copyFrom (ch, 0, reference.output, ch, from, after.getNumSamples());
            }

            EXPECT_EQ (testsupport::firstDifference (after, expected), -1);
            continue;
        }

        // Real-time play at the last tempo: the render for it comes, and new notes play it.
        p->setNonRealtime (false);
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const juce::ScopedLock sl (p->getCallbackLock());
            p->processBlock (block, midi);
        }

        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return testsupport::isSettled (*p); }, 60000));
        EXPECT_DOUBLE_EQ (p->loopSample.timeRatio.load(), 120.0 / lastBpm);
    }
}
