// The instrument plays while a musician edits: a render thread behaves like a host (callback
// lock around each block, host parameter changes applied before each block, blocks of 32 to
// 4096 frames) and plays slice notes on both voice paths, the drum and bass patterns and the
// playlist; meanwhile the message thread and an automation thread edit everything there is to
// edit. The render thread must never allocate, free, write to a file or socket (posting a
// message does), or wait for a lock longer than half a millisecond (where it gets the
// real-time priority a host's audio thread has), and its output stays finite; afterwards
// the key of the first slice still sounds. Under ThreadSanitizer the same run must raise no
// report.

#include "ConcurrencyTestSupport.h"
#include "core/Identifiers.h"
#include "editor/SampleDisplay.h"
#include "engine/ProcessingSuspension.h"

using namespace concurrencytest;

namespace
{
constexpr int numSlices = 8;

using testsupport::mouseAt;

juce::File writeHitFile (const juce::String& name, double decaySeconds)
{
    auto file = testsupport::tempHome().getChildFile ("pads").getChildFile (name);

    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        testsupport::writeAudioFile (file, testsupport::makeHits ({ 0 }, 8000, rate, 2, 0.8f, decaySeconds), rate, 24);
    }

    return file;
}

juce::File writeToneFile (const juce::String& name, double frequency, double seconds)
{
    auto file = testsupport::tempHome().getChildFile ("tones").getChildFile (name);

    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        testsupport::writeAudioFile (file, testsupport::makeSine (frequency, rate, seconds, 2, 0.4f), rate, 16);
    }

    return file;
}

void addNote (SequenceData& sequence, int pitch, float start, float length)
{
    sequence.noteAdded (pitch, start, length, 0.9f, SequenceData::createNoteId());
}

// What the host plays: slice notes on every block, and now and then a pattern-trigger key
// (keys 0-11 start and stop the slice, drum and bass patterns).
struct HostNotes
{
    explicit HostNotes (int baseNote) : slices (baseNote, numSlices) {}

    void operator() (juce::MidiBuffer& midi, int numSamples, juce::Random& random)
    {
        slices (midi, numSamples, random);

        if (++blocks % 40 == 0)
        {
            const int key = random.nextInt (12);
            const bool on = ! triggers[(size_t) key];
            triggers[(size_t) key] = on;
            midi.addEvent (on ? juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, key), 0);
        }
    }

    SliceNotes slices;
    std::array<bool, 12> triggers {};
    int blocks = 0;
};

// Host automation from its own thread: the lane's changes reach the parameters on the
// render thread before the next block; the host tempo moves too.
class Automation
{
public:
    Automation (VeltrinCutwynAudioProcessor& p, HostRenderThread& r)
        : processor (p), render (r), lane (r.addParameterLane())
    {
        for (auto* id : { "pitch", "speed", "formantShift", ids::masterGain, "gain", "perserveForm", "folBPM",
                          "drumSeqGain", "samplerLevel", "sliceThresh", "sAtt", "gate" })
            if (auto* parameter = p.getPluginState().getParameter (id); parameter != nullptr && parameter->getParameterIndex() >= 0)
                indexes.add (parameter->getParameterIndex());
    }

    ~Automation() { stop(); }

    void start()
    {
        thread = std::thread ([this]
        {
            juce::Random random (99);

            for (int step = 0; ! stopRequested.load(); ++step)
            {
                lane.push (indexes[random.nextInt (indexes.size())], random.nextFloat());

                if (step % 25 == 0)
                    render.playHead.bpm = 90.0 + random.nextInt (60);

                std::this_thread::sleep_for (std::chrono::milliseconds (4));
            }
        });
    }

    void stop()
    {
        stopRequested = true;

        if (thread.joinable())
            thread.join();
    }

private:
    VeltrinCutwynAudioProcessor& processor;
    HostRenderThread& render;
    HostRenderThread::ParameterLane& lane;
    juce::Array<int> indexes;
    std::thread thread;
    std::atomic<bool> stopRequested { false };
};
} // namespace

class EditingWhilePlaying : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        auto& p = *processor;

        loopFiles = { writeLoopFile ("edit A 120BPM.wav", 330.0), writeLoopFile ("edit B 120BPM.wav", 220.0) };
        ASSERT_TRUE (loadLoop (p, loopFiles[0]));
        setPoints ({ 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0 - 1.0 / rate });

        for (int pad = 0; pad < 4; ++pad)
            p.drumSamples[pad].loadFile (writeHitFile ("pad" + juce::String (pad) + ".wav", 0.02 + 0.02 * pad));

        p.bassSample.loadFile (writeToneFile ("bass.wav", 110.0, 1.0));
        browserFiles = { writeToneFile ("browse A.wav", 440.0, 0.5), writeToneFile ("browse B.wav", 550.0, 0.5) };
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
        {
            return p.bassSample.hasAudio() && p.drumSamples[3].hasAudio()
                   && p.loopSample.getStretchedAudio() != nullptr;
        }, 20000));

        // Patterns with notes, and a playlist that starts them.
        for (int k = 0; k < numSlices; ++k)
            addNote (p.slicePlayers[0], k, (float) k * 0.5f, 0.5f);

        for (int step = 0; step < 16; ++step)
            addNote (p.drumPlayers[0], 9 - step % 4, (float) step * 0.25f, 0.25f);

        for (int step = 0; step < 8; ++step)
            addNote (p.bassPlayers[0], 36 + step % 5, (float) step * 0.5f, 0.4f);

        for (int row = 0; row < 12; row += 4)
            addNote (p.playlist, row, 0.0f, 4.0f);

        // Short patterns and a short playlist keep the bounces short.
        setFromUi ("playlistNumBeats", 0.0f);
        setFromUi ("drumNumBeats", 0.0f);
        setFromUi ("sampleSeqNumBeats", 0.0f);

        // Two slices with a pitch of their own play through the real-time stretcher.
        for (int slice : { 2, 5 })
            p.loopSample.getSliceSettings (slice)->pitch = 3.0;

        // A preset and a host state to go back to.
        const auto presetFolder = p.getPluginState().getPresetsRoot().getChildFile ("Harness").getChildFile ("Edit");
        ASSERT_TRUE (p.getPluginState().savePresetAs (presetFolder));
        presetFile = presetFolder.getChildFile ("Edit.cutwyn");
        p.getStateInformation (hostState);

        // The editor draws its artwork once and finds it in JUCE's image cache afterwards; the
        // cache keeps it for the whole run (by default it lets unused images go after a few
        // seconds, and drawing them again is slow in a sanitizer build).
        juce::ImageCache::setCacheTimeout (24 * 60 * 60 * 1000);
        std::unique_ptr<juce::AudioProcessorEditor> (p.createEditorIfNeeded()).reset();

        formats.registerBasicFormats();
        zoom.setRange (0.0, 1.0);
        display = std::make_unique<SampleDisplay> (formats, zoom);
        display->setSize (2212, 446);
        display->setSample (&p.loopSample);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return display->showsAudio(); }, 10000));

        render = std::make_unique<HostRenderThread> (p, 32, 4096, HostNotes (p.loopSample.baseNote.load()));
        testsupport::ScopedRealtimeProbe::traceLongHolds (&p.synth.getVoiceLock());
        testsupport::ScopedRealtimeProbe::traceLongHolds (&p.samplers[0].getLock());
        render->playHead.playing = true;
    }

    void TearDown() override
    {
        if (render != nullptr)
            render->stop();

        editor.reset();
        display.reset();
        render.reset();
        processor.reset();
    }

    void setPoints (const juce::Array<double>& seconds)
    {
        juce::Array<double, juce::CriticalSection> points;
        points.addArray (seconds);
        processor->loopSample.replaceSlicePoints (points);
    }

    void dragMarker (juce::Random& random)
    {
        auto& loop = processor->loopSample;
        const int n = loop.getNumSlicePoints();

        if (n < 3 || ! display->showsAudio())
            return;

        const int x = display->timeToX (loop.getSlicePoint (1 + random.nextInt (n - 2)));
        display->mouseDown (mouseAt (*display, x, 200));

        for (int step = 1; step <= 4; ++step)
            display->mouseDrag (mouseAt (*display, x + (random.nextInt (61) - 30), 200));

        display->mouseUp (mouseAt (*display, x, 200));
    }

    void dragRegion (juce::Random& random)
    {
        auto& loop = processor->loopSample;

        if (loop.getNumSlicePoints() < 3 || ! display->showsAudio())
            return;

        const int x = display->timeToX (loop.getSlicePoint (1));
        display->mouseDown (mouseAt (*display, x, 15));

        for (int step = 1; step <= 4; ++step)
            display->mouseDrag (mouseAt (*display, x + (random.nextInt (41) - 20), 15));

        display->mouseUp (mouseAt (*display, x, 15));
    }

    void setFromUi (const char* id, float normalised)
    {
        processor->getPluginState().getParameter (id)->setValueNotifyingHost (normalised);
    }

    // Blocks back to back (the render-ahead worker stays off), or at the pace of real time (it
    // runs, and the edits race it).
    void playWhileEditing (bool realTimePace);

    std::unique_ptr<VeltrinCutwynAudioProcessor> processor;
    std::unique_ptr<HostRenderThread> render;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioFormatManager formats;
    juce::Slider zoom;
    std::unique_ptr<SampleDisplay> display;
    juce::Array<juce::File> loopFiles, browserFiles;
    juce::File presetFile;
    juce::MemoryBlock hostState;
};

TEST_F (EditingWhilePlaying, TheRenderThreadNeverWaitsAllocatesOrReadsFreedAudio)
{
    playWhileEditing (false);
}

TEST_F (EditingWhilePlaying, AtTheHostsPaceTheEditsRaceTheRenderAheadWorker)
{
    playWhileEditing (true);
}

void EditingWhilePlaying::playWhileEditing (bool realTimePace)
{
    auto& p = *processor;
    juce::Random random (1234);
    int loads = 0, bounceRounds = 0;

    // Every edit the musician makes, taken in turn.
    const std::vector<std::pair<const char*, std::function<void()>>> edits {
        { "drag a marker",        [&] { dragMarker (random); } },
        { "drag the region",      [&] { dragRegion (random); } },
        { "add a slice",          [&] { p.loopSample.addSlicePoint (0.1 + random.nextDouble() * 3.5); } },
        { "remove a slice",       [&]
            {
                auto points = p.loopSample.getSlicePoints();

                if (points.size() > 4)
                {
                    points.remove (1 + random.nextInt (points.size() - 2));
                    setPoints (points);
                }
            } },
        { "pitch",                [&] { setFromUi ("pitch", random.nextFloat()); } },
        { "speed",                [&] { setFromUi ("speed", random.nextFloat()); } },
        { "formant",              [&] { setFromUi ("formantShift", random.nextFloat()); } },
        { "follow tempo",         [&] { setFromUi ("folBPM", random.nextBool() ? 1.0f : 0.0f); } },
        { "open or close editor", [&]
            {
                if (editor == nullptr)
                    editor.reset (p.createEditorIfNeeded());
                else
                    editor.reset();
            } },
        { "audition a pad",       [&] { p.previewInstrumentSample (p.drumSamples[random.nextInt (4)], -6.0f); } },
        { "audition a file",      [&] { p.previewBrowserFile (browserFiles[random.nextInt (2)].getFullPathName()); } },
        { "preview a slice",      [&] { p.previewSlice (random.nextInt (numSlices)); } },
        { "space bar",            [&] { p.setPlaying (random.nextBool()); } },
        { "bypass",               [&]
            {
                render->bypassed = true;
                render->waitForBlocks (3, 1000);
                render->bypassed = false;
            } },
        { "bounce",               [&]
            {
                // A bounce keeps the audio thread out for its whole length: one round in four.
                if (++bounceRounds % 4 != 1)
                    return;

                switch (random.nextInt (3))
                {
                    case 0:  p.startDrumBounce(); break;
                    case 1:  p.startBassBounce(); break;
                    default: p.startPlaylistBounce(); break;
                }
            } },
        { "load a loop",          [&] { p.loopSample.loadFile (loopFiles[++loads % 2]); } },
        { "crop",                 [&] { p.loopSample.crop(); } },
        { "host state",           [&] { p.setStateInformation (hostState.getData(), (int) hostState.getSize()); } },
        { "save host state",      [&] { juce::MemoryBlock block; p.getStateInformation (block); } },
        { "load preset",          [&] { p.getPluginState().loadPresetFile (presetFile, true); } },
        { "play mode",            [&] { p.setPlayMode (random.nextInt (2)); } },
        { "host prepares",        [&]
            {
                // Another rate and block size, as a host that changes its device: it prepares
                // while its audio thread is kept out.
                const ScopedProcessingSuspension suspension (&p);
                p.prepareToPlay (random.nextBool() ? 48000.0 : rate, 64 << random.nextInt (6));
            } },
    };

    if (realTimePace)
        render->realtimePaceRate = rate;

    Automation automation (p, *render);
    render->start();
    automation.start();
    ASSERT_TRUE (render->waitForBlocks (10));

    {
        // Every edit at least once, and for four seconds.
        const Watchdog watchdog ("Editing while playing", 300);
        const auto end = juce::Time::getMillisecondCounter() + 4000;

        for (size_t i = 0; juce::Time::getMillisecondCounter() < end || i < edits.size(); ++i)
        {
            edits[i % edits.size()].second();
            testsupport::runMessageLoop (2 + random.nextInt (4));
        }

        editor.reset();
        render->bypassed = false;
        EXPECT_TRUE (render->waitForBlocks (10));
    }

    // The host's last tempo reaches the engine: no tempo the audio thread reported is lost.
    automation.stop();
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        return p.getPluginState().getTempo().getBpm() == render->playHead.bpm.load()
               && p.loopSample.targetBpm.load() == render->playHead.bpm.load();
    }, 5000));

    render->stop();

    const auto summary = render->getSummary();
    std::printf ("blocks %lld (%.0f ms rendering, %.0f ms silent, %.0f ms bypassed), parameter changes %lld, "
                 "longest block %.2f ms, locks %zu (%zu waited, longest %.3f ms)%s\n",
                 (long long) summary.blocks, summary.renderingMs, summary.silentMs, summary.bypassedMs,
                 (long long) summary.parameterChanges, summary.longestBlockMs,
                 summary.probe.locks, summary.probe.contendedLocks, summary.probe.longestLockWaitMs,
                 summary.realtimePriority ? "" : "; no real-time priority");

    // The edits overlapped with playing: a state load, a bounce or a load keeps the audio
    // thread out for a while each, but not for the whole run.
    EXPECT_GT (summary.renderingMs, 1000.0);
    EXPECT_GT (summary.parameterChanges, 100);
    EXPECT_EQ (summary.nonFiniteSamples, 0);

    if (testsupport::ScopedRealtimeProbe::isAvailable())
    {
        const auto& probe = summary.probe;
        EXPECT_EQ (probe.allocations, 0u);
        EXPECT_EQ (probe.frees, 0u);
        EXPECT_EQ (probe.writes, 0u);
        // No wait of any other kind either (a spin, a yield, a sleep).
        EXPECT_EQ (probe.yields + probe.sleeps + probe.spinLocks + probe.futexWaits, 0u)
            << probe.yields << " yields, " << probe.sleeps << " sleeps, " << probe.spinLocks << " spins, "
            << probe.futexWaits << " futex waits";

        // A lock the render thread waits for lends its holder the thread's real-time priority,
        // so the holder's few microseconds of work cannot be pushed back by other threads.
        // Where the system grants no such priority (a container without the right to it), a
        // holder may be preempted for milliseconds, as in a host denied the priority: the
        // waits are printed above but not bounded.
        if (summary.realtimePriority)
            EXPECT_LT (probe.longestLockWaitMs, 0.5)
                << "the render thread waited " << juce::String (probe.longestLockWaitMs, 3).toStdString()
                << " ms for one lock, over the bound of 0.5 ms; " << probe.contendedLocks << " of "
                << probe.locks << " locks waited, the longest block took "
                << juce::String (summary.longestBlockMs, 2).toStdString() << " ms";
    }

    // Afterwards a note still sounds: whatever the edits left, the instance is neither muted
    // nor suspended. First the host stops and the levels the automation and the edits moved
    // go back to their defaults. Then the loop is loaded once more: loads run one after
    // another, so once it is in, no load an edit started can swap the loop during the
    // check. Last, what the edits started has finished: a bounce (which keeps the audio
    // thread out while it runs) and the offline stretch of the loop.
    render->playHead.playing = false;
    p.setPlaying (false);

    for (auto* id : { "pitch", "speed", "formantShift", ids::masterGain, "gain", "perserveForm", "folBPM",
                      "drumSeqGain", "samplerLevel", "sliceThresh", "sAtt", "gate" })
        if (auto* parameter = p.getPluginState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    ASSERT_TRUE (loadLoop (p, loopFiles[0]));
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        return ! p.isSuspended() && ! p.offlineStretch.isRestartPending() && p.offlineStretch.getProgress() >= 1.0f;
    }, 60000)) << "suspended " << p.isSuspended() << ", stretch progress " << p.offlineStretch.getProgress();

    EXPECT_TRUE (aNoteStillSounds (p));
}
