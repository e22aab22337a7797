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

#include <array>
#include <map>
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

// Two bars (or the bars given) at 120 BPM: a hit on every beat over a tone, cut into a slice per
// beat, played pitched up (so that the offline stretch is a render of its own) on the main bus
// without effects. Where slicePitch is given, every other slice has that pitch of its own, so that
// its notes play the stretched audio through their stretchers.
juce::MemoryBlock stateWithALoop (float pitch = 3.0f, int bars = 2, double slicePitch = 0.0)
{
    auto source = testsupport::makeProcessor();
    auto& p = *source;
    constexpr int beat = 22050;
    const int beats = 4 * bars, frames = beats * beat;
    juce::Array<int> hits;

    for (int b = 0; b < beats; ++b)
        hits.add (b * beat);

    auto loop = testsupport::makeHits (hits, frames, rate, 2, 0.8f, 0.08);
    const auto tone = testsupport::makeSine (247.0, rate, frames / rate, 2, 0.2f);

    for (int c = 0; c < 2; ++c)
        loop.addFrom (c, 0, tone, c, 0, frames);

    juce::Array<double> points;
    for (int s = 0; s <= beats; ++s)
        points.add (s * 0.5);

    testsupport::giveAudio (p.loopSample, std::move (loop), points, "Hits 120 BPM", rate);

    for (int s = 1; s < beats && slicePitch != 0.0; s += 2)
        p.loopSample.getSliceSettings (s)->pitch = slicePitch;

    setParameter (p, "pitch", pitch);
    setParameter (p, "gain", 0.0f);
    setParameter (p, "gloFXRack", 0.0f);
    setParameter (p, "att", 0.0f);
    setParameter (p, "rel", 0.01f);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

std::unique_ptr<VeltrinCutwynAudioProcessor> preparedProcessor (double sampleRate = rate, int frames = blockSize)
{
    auto p = testsupport::makeProcessor();
    p->prepareToPlay (sampleRate, frames);
    return p;
}

// The notes of a render: slice k (of the loop's slices, in turn) from block first + k * every, for
// `length` blocks.
struct Notes
{
    int first = noteBlocks[0], every = noteBlocks[1] - noteBlocks[0], length = 20, slices = 8;
};

// The blocks as a host's wrapper renders them offline: under the callback lock, silence while
// the processor is suspended. beforeBlock runs on the rendering thread before each block.
struct OfflineRender
{
    explicit OfflineRender (int numberOfBlocks = numBlocks, int framesPerBlock = blockSize, Notes n = {}, double rateOfRender = rate)
        : blocks (numberOfBlocks), frames (framesPerBlock), notes (n), sampleRate (rateOfRender) {}

    const int blocks, frames;
    const Notes notes;
    const double sampleRate;
    juce::AudioBuffer<float> output { 2, blocks * frames };
    int suspendedBlocks = 0;

    void run (VeltrinCutwynAudioProcessor& p, const std::function<void (int)>& beforeBlock = {})
    {
        p.setNonRealtime (true);
        const int base = p.loopSample.baseNote.load();
        juce::AudioBuffer<float> block (2, frames);
        output.clear();

        for (int b = 0; b < blocks; ++b)
        {
            if (beforeBlock)
                beforeBlock (b);

            juce::MidiBuffer midi;
            const int k = (b - notes.first) / notes.every;

            if (b >= notes.first && (b - notes.first) % notes.every == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k % notes.slices, (juce::uint8) 100), 0);
            if (b >= notes.first + notes.length && (b - notes.first - notes.length) % notes.every == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, base + ((b - notes.first - notes.length) / notes.every) % notes.slices), 0);

            if (! testsupport::renderHostBlock (p, block, midi))
                ++suspendedBlocks;

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, b * frames, block, c, 0, frames);
        }
    }

    // The first block at or after `block` at which a note starts.
    int noteAtOrAfter (int block) const
    {
        return block <= notes.first ? notes.first : notes.first + (block - notes.first + notes.every - 1) / notes.every * notes.every;
    }

    // The render from that block on.
    juce::AudioBuffer<float> from (int block) const
    {
        const int start = juce::jlimit (0, output.getNumSamples(), block * frames);
        juce::AudioBuffer<float> tail (2, output.getNumSamples() - start);

        for (int c = 0; c < 2; ++c)
            tail.copyFrom (c, 0, output, c, start, tail.getNumSamples());

        return tail;
    }
};

// The state restored on the message thread into a processor prepared as the render is, the
// host's tempo (bpm, 0: none) told there as real-time play tells it, and everything they started
// finished.
void settle (std::unique_ptr<VeltrinCutwynAudioProcessor>& p, const juce::MemoryBlock& state, juce::AudioPlayHead* playHead,
             double bpm, const OfflineRender& render)
{
    p = preparedProcessor (render.sampleRate, render.frames);
    p->setPlayHead (playHead);
    p->setStateInformation (state.getData(), (int) state.getSize());

    if (bpm > 0.0)
        p->getPluginState().getTempo().setTempo (bpm, 4, 4);

    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        return testsupport::isSettled (*p) && (bpm <= 0.0 || p->loopSample.targetBpm.load() == bpm);
    }, 60000));
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    ASSERT_TRUE (testsupport::isSettled (*p));
}

// The reference: the state settled so, then rendered offline.
void renderSettled (const juce::MemoryBlock& state, juce::AudioPlayHead* playHead, double bpm, OfflineRender& reference,
                    const std::function<void (int)>& beforeBlock = {})
{
    std::unique_ptr<VeltrinCutwynAudioProcessor> p;
    ASSERT_NO_FATAL_FAILURE (settle (p, state, playHead, bpm, reference));
    reference.run (*p, beforeBlock);

    ASSERT_EQ (reference.suspendedBlocks, 0);
    ASSERT_GT (reference.output.getMagnitude (0, reference.frames), 0.05f) << "the first note of the reference is silent";
}

void renderSettled (const juce::MemoryBlock& state, testsupport::HostPlayHead* playHead, OfflineRender& reference)
{
    renderSettled (state, playHead, playHead != nullptr ? playHead->bpm.load() : 0.0, reference);
}

// A real-time block (the host plays on after an export), then whether everything it started
// finishes and new notes play the loop's stretch.
bool settlesAfterARealTimeBlock (VeltrinCutwynAudioProcessor& p)
{
    p.setNonRealtime (false);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    testsupport::renderHostBlock (p, block, midi);
    return testsupport::runMessageLoopUntil ([&] { return testsupport::isSettled (p); }, 60000);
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

// A host tempo or automation that moves during an export, at every block (a ramp) or in steps of
// several blocks (a tempo map's constant sections, automation that takes whole semitones), makes
// no render of the loop while it moves: the notes take every value through the voices' real-time
// stretchers. Only once a setting has held for a span of audio does the export wait for its render,
// once, so that an export through steps costs one render more than at a steady setting, and the
// notes from that block on play that render as a render after everything settled at that setting
// does. A ramp that moves to the end leaves its last tempo's render to the real-time play that
// follows.
TEST (OfflineRenderAfterLoad, AnExportThroughARampOrStepsRendersOnlyTheSettingItComesToRestAt)
{
    // A 2 s loop; a note every quarter second, for a fifth of one; the last setting holds 3 s.
    const auto state = stateWithALoop (3.0f, 1);
    constexpr double startBpm = 100.0, endBpm = 140.0;
    constexpr float startPitch = 3.0f, endPitch = 12.0f;
    const Notes notes { 0, 22, 17, 4 };
    const int holdBlocks = (int) (3.0 * rate / blockSize);
    // The settled renders at the settings the exports come to rest at, by tempo and pitch.
    std::map<std::pair<double, float>, std::unique_ptr<OfflineRender>> references;

    enum class Moves { nothing, tempo, pitch };
    // After its last step the setting holds, moves on to the end, or comes back to where it was.
    enum class Then { holds, toTheEnd, comesBack };
    const struct
    {
        const char* what;
        Moves moves;
        int stepBlocks, steps;
        Then then = Then::holds;
    } cases[] {
        { "a steady tempo", Moves::nothing, 1, 0 },
        { "the tempo at every block", Moves::tempo, 1, 86 },
        { "the tempo 1 BPM up every 4 blocks", Moves::tempo, 4, 40 },
        { "the pitch a semitone up every 0.25 s", Moves::pitch, 22, 9 },
        { "the tempo in steps of 0.25 s and back", Moves::tempo, 22, 16, Then::comesBack },
        { "the tempo at every block to the end", Moves::tempo, 1, 86, Then::toTheEnd },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int lastStepBlock = c.steps * c.stepBlocks;
        const bool comesBack = c.then == Then::comesBack;
        OfflineRender render (lastStepBlock + (c.then == Then::toTheEnd ? 1 : holdBlocks), blockSize, notes);
        const auto at = [&] (int b, double from, double to)
        {
            return comesBack && b >= lastStepBlock ? from : from + (to - from) * juce::jmin (b / c.stepBlocks, c.steps) / juce::jmax (1, c.steps);
        };
        const double lastBpm = c.moves == Moves::tempo && ! comesBack ? endBpm : startBpm;
        const float lastPitch = c.moves == Moves::pitch && ! comesBack ? endPitch : startPitch;

        // Settled at the export's first setting: only a setting it moves to needs a render.
        testsupport::HostPlayHead playHead;
        playHead.bpm = startBpm;
        std::unique_ptr<VeltrinCutwynAudioProcessor> p;
        ASSERT_NO_FATAL_FAILURE (settle (p, state, &playHead, startBpm, render));

        // The blocks in which renders started (in the blocks that waited for them).
        struct Starts : OfflineZTXStretch::Listener
        {
            void stretchStarted (Sample*, OfflineZTXStretch*) override
            {
                if (const int n = count++; n < (int) blocks.size())
                    blocks[(size_t) n] = block.load();
            }

            std::atomic<int> block { -1 }, count { 0 };
            std::array<std::atomic<int>, 64> blocks {};
        } starts;
        p->offlineStretch.addListener (&starts);

        render.run (*p, [&] (int b)
        {
            starts.block = b;

            if (c.moves == Moves::tempo)
                playHead.bpm = at (b, startBpm, endBpm);
            else if (c.moves == Moves::pitch)
                setParameter (*p, "pitch", (float) at (b, startPitch, endPitch));
        });

        p->offlineStretch.removeListener (&starts);
        EXPECT_EQ (render.suspendedBlocks, 0);
        EXPECT_EQ (p->loopSample.targetBpm.load(), lastBpm);

        if (c.then == Then::toTheEnd)
        {
            EXPECT_EQ (starts.count.load(), 0) << "the first in block " << starts.blocks[0];

            // Real-time play at the last tempo: the render for it comes, and new notes play it.
            EXPECT_TRUE (settlesAfterARealTimeBlock (*p));
            EXPECT_DOUBLE_EQ (p->loopSample.timeRatio.load(), 120.0 / lastBpm);
            continue;
        }

        // One render at most, for the last setting, once it held still: none while the steps go on,
        // and none for a setting whose render is in place.
        int compareFrom = 0;

        if (c.moves == Moves::nothing || comesBack)
        {
            EXPECT_EQ (starts.count.load(), 0) << "the first in block " << starts.blocks[0];
            compareFrom = render.noteAtOrAfter (comesBack ? lastStepBlock : 0);
        }
        else
        {
            const int renders = starts.count.load();
            EXPECT_EQ (renders, 1) << "the first in block " << starts.blocks[0] << ", the last step in block " << lastStepBlock;

            if (renders == 0)
                continue;

            // The last render, in the block that waited for it.
            const int lastRender = starts.blocks[(size_t) juce::jmin (renders, (int) starts.blocks.size()) - 1];
            EXPECT_GT (lastRender, lastStepBlock);
            compareFrom = render.noteAtOrAfter (lastRender);
            EXPECT_LT (compareFrom, render.blocks) << "no note starts after the render was waited for";
        }

        // From the notes that start once it waited for the render on, the settled render at that setting.
        auto& reference = references[{ lastBpm, lastPitch }];

        if (reference == nullptr)
        {
            int longest = 0;
            for (const auto& other : cases)
                longest = juce::jmax (longest, other.steps * other.stepBlocks + holdBlocks);

            testsupport::HostPlayHead settledHead;
            settledHead.bpm = lastBpm;
            reference = std::make_unique<OfflineRender> (longest, blockSize, notes);
            ASSERT_NO_FATAL_FAILURE (renderSettled (stateWithALoop (lastPitch, 1), &settledHead, lastBpm, *reference));
        }

        const auto expected = reference->from (compareFrom);
        juce::AudioBuffer<float> same (2, render.from (compareFrom).getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
            same.copyFrom (ch, 0, expected, ch, 0, same.getNumSamples());

        EXPECT_EQ (testsupport::firstDifference (render.from (compareFrom), same), -1)
            << "compared from block " << compareFrom << ", the last step in block " << lastStepBlock;

        // The real-time play that follows plays the render in place too.
        EXPECT_TRUE (settlesAfterARealTimeBlock (*p));
    }
}

namespace
{
// A host's play head that moves: its tempo, whether its transport plays and where.
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (position.load());
        return info;
    }

    std::atomic<double> bpm { 120.0 };
    std::atomic<bool> playing { false };
    std::atomic<juce::int64> position { 0 };
};
} // namespace

// A host that exports the same project twice in a row at different tempi, with no real-time block
// between (a batch export, or a second export right after the first): each export plays its own
// tempo's render from its first block, as a render after everything settled at that tempo does,
// whatever the host does to start the second one: its play head jumps back to the start, its
// transport stops and plays on, it resets or prepares the instrument, or it leaves offline
// rendering and takes it up again with no block between.
TEST (OfflineRenderAfterLoad, EachOfTwoExportsInARowPlaysItsOwnTempoFromItsFirstBlock)
{
    const auto state = stateWithALoop();
    constexpr double tempi[] { 100.0, 140.0 };
    enum class Between { jumpBack, stopAndPlay, reset, prepare, realTimeAndBack };
    const struct { const char* what; Between between; } cases[] {
        { "the play head jumps back to the start", Between::jumpBack },
        { "the transport stops for a block and plays on", Between::stopAndPlay },
        { "the host resets the instrument", Between::reset },
        { "the host prepares the instrument again", Between::prepare },
        { "the host leaves offline rendering and takes it up again", Between::realTimeAndBack },
    };

    std::array<OfflineRender, 2> references;

    for (int e = 0; e < 2; ++e)
    {
        testsupport::HostPlayHead settledHead;
        settledHead.bpm = tempi[e];
        ASSERT_NO_FATAL_FAILURE (renderSettled (state, &settledHead, references[(size_t) e]));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MovingPlayHead playHead;
        playHead.bpm = tempi[0];
        std::unique_ptr<VeltrinCutwynAudioProcessor> p;
        ASSERT_NO_FATAL_FAILURE (settle (p, state, &playHead, tempi[0], references[0]));

        std::array<OfflineRender, 2> exports;
        juce::int64 position = 0;

        for (int e = 0; e < 2; ++e)
        {
            playHead.bpm = tempi[e];

            if (e == 1)
            {
                juce::AudioBuffer<float> block (2, blockSize);
                juce::MidiBuffer midi;

                switch (c.between)
                {
                    case Between::jumpBack:        position = 0; break;
                    case Between::reset:           p->reset(); break;
                    case Between::prepare:         p->prepareToPlay (rate, blockSize); break;
                    case Between::realTimeAndBack: p->setNonRealtime (false); break; // the export sets it again
                    case Between::stopAndPlay:
                        playHead.playing = false;
                        testsupport::renderHostBlock (*p, block, midi);
                        break;
                }
            }

            playHead.playing = true;
            exports[(size_t) e].run (*p, [&] (int b) { playHead.position = position + (juce::int64) b * blockSize; });
            position += (juce::int64) exports[(size_t) e].blocks * blockSize;

            EXPECT_EQ (exports[(size_t) e].suspendedBlocks, 0);
            EXPECT_EQ (testsupport::firstDifference (exports[(size_t) e].output, references[(size_t) e].output), -1)
                << "export " << e + 1 << " at " << tempi[e] << " BPM";
        }
    }
}

namespace
{
// Holds the slice-start cache's worker while set: it renders no start meanwhile.
std::atomic<bool> startCacheHeld { false };

void holdStartCache (const std::function<bool()>& exitRequested)
{
    while (startCacheHeld.load() && ! exitRequested())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Holds every render of the loop's offline stretch back where it starts and where it finishes.
struct LateRenders : OfflineZTXStretch::Listener
{
    explicit LateRenders (std::chrono::milliseconds d) : delay (d) {}
    void stretchStarted (Sample*, OfflineZTXStretch*) override  { std::this_thread::sleep_for (delay); }
    void stretchFinished (Sample*, OfflineZTXStretch*) override { std::this_thread::sleep_for (delay); }
    const std::chrono::milliseconds delay;
};
} // namespace

// An export through a tempo ramp, with notes that sound across its end and start right after it,
// among them slices with a pitch of their own (they play the loop's stretch through their
// stretchers, as a factory session's do), gives the same file on every render, whatever the
// threads beside the blocks do meanwhile: the renders of the loop late, the slice-start cache's
// worker held off or current before each note after the ramp (a host that renders slowly there),
// the message thread running or not, real-time blocks at another tempo before it or none; at three
// block sizes and at 48 kHz.
TEST (OfflineRenderAfterLoad, TheEndOfARampIsTheSameOnEveryRenderWhateverTheThreadsBesideTheBlocksDo)
{
    const auto state = stateWithALoop (3.0f, 1, 2.0);
    const struct { int block; double rate; } sizes[] { { 512, 44100.0 }, { 1024, 48000.0 }, { 160, 44100.0 } };

    enum class Cache { free, held, currentAtTheNotesAfterTheRamp };
    const struct
    {
        Cache cache;
        int lateMs;
        bool messageLoopRuns;
        int realtimeBlocks;
    } timings[] {
        { Cache::free, 0, false, 0 },
        { Cache::currentAtTheNotesAfterTheRamp, 0, false, 0 },
        { Cache::held, 25, true, 6 },
    };

    SliceStartCache::renderBlockHook = holdStartCache;

    for (const auto& size : sizes)
    {
        // A ramp from 100 to 140 BPM over a second, then the tempo holds for 3 s; a note every
        // quarter second for a fifth of one.
        const int rampBlocks = (int) (size.rate / size.block);
        const int every = (int) std::lround (0.25 * size.rate / size.block);
        const Notes notes { 0, every, juce::jmax (1, every * 4 / 5), 4 };
        juce::AudioBuffer<float> first;

        for (int t = 0; t < (int) std::size (timings); ++t)
        {
            const auto& timing = timings[t];
            SCOPED_TRACE ("blocks of " + std::to_string (size.block) + " at " + std::to_string ((int) size.rate)
                          + " Hz, timing " + std::to_string (t));
            OfflineRender render (rampBlocks + (int) (3.0 * size.rate / size.block), size.block, notes, size.rate);
            MovingPlayHead playHead;
            playHead.bpm = 100.0;
            std::unique_ptr<VeltrinCutwynAudioProcessor> p;
            ASSERT_NO_FATAL_FAILURE (settle (p, state, &playHead, 100.0, render));

            LateRenders late (std::chrono::milliseconds (timing.lateMs));
            p->offlineStretch.addListener (&late);
            SliceStartCache* cache = nullptr; // the loop's, shared by its voices
            p->forEachSliceVoice ([&cache] (SliceSynthVoice& v) { cache = &v.getStartCache(); });
            startCacheHeld = timing.cache == Cache::held;
            std::atomic<bool> done { false };

            std::thread host ([&]
            {
                // The host plays in real time for a moment at another tempo, then exports at once.
                juce::AudioBuffer<float> block (2, size.block);
                juce::MidiBuffer none;
                playHead.bpm = 90.0;
                p->setNonRealtime (false);

                for (int b = 0; b < timing.realtimeBlocks; ++b)
                    testsupport::renderHostBlock (*p, block, none);

                playHead.playing = true;
                render.run (*p, [&] (int b)
                {
                    playHead.bpm = 100.0 + 40.0 * juce::jmin (b, rampBlocks) / rampBlocks;
                    playHead.position = (juce::int64) b * size.block;

                    if (timing.cache == Cache::currentAtTheNotesAfterTheRamp && b > rampBlocks && b % notes.every == 0)
                        EXPECT_TRUE (cache->waitUntilCurrent (60000));
                });

                done = true;
            });

            if (timing.messageLoopRuns)
                EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return done.load(); }, 120000));

            host.join();
            startCacheHeld = false;
            testsupport::deliverPostedMessages();
            p->offlineStretch.removeListener (&late);
            EXPECT_EQ (render.suspendedBlocks, 0);

            if (t == 0)
                first = render.output;
            else if (const int d = testsupport::firstDifference (render.output, first); d >= 0)
                ADD_FAILURE() << "differs from the first render at " << d / size.rate << " s; the ramp ends at "
                              << rampBlocks * size.block / size.rate << " s";
        }
    }

    SliceStartCache::renderBlockHook = nullptr;
}
