// Editing while playing: eight slice voices sound on a render thread that runs like a host's
// (256-frame blocks at 44.1 kHz, paced at the block period, the callback lock around each
// block, a note started now and then), while the message thread restarts the offline
// stretch (a pitch change) or opens the editor. The figure is the worst block time during
// each kind of edit, as a share of the block period, beside the worst block of windows of the
// same length with no edit, taken in turn with them in the same run.
//
// Needs a display for the editor (run it under xvfb-run where there is none).
#include <JuceHeader.h>

#include "core/VeltrinCutwynAudioProcessor.h"
#include "BenchSupport.h"

// The real-time probe of the tests (allocations, frees and lock waits of the render thread),
// compiled into this program.
#include "../tests/support/RealtimeProbe.cpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <time.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;
constexpr double loopBpm = 100.0, projectBpm = 120.0;
constexpr int numVoices = 8;
constexpr int rounds = 6;
constexpr int windowMs = 600;

using Clock = std::chrono::steady_clock;

using bench::print;

// Renders blocks at the pace of a device; keeps the worst block time of the current window.
class Renderer
{
public:
    Renderer (VeltrinCutwynAudioProcessor& p, int baseNote, bool restart)
        : processor (p), base (baseNote), restartNotes (restart) {}

    void start() { thread = std::thread ([this] { run(); }); }

    void stop()
    {
        stopRequested = true;
        thread.join();
    }

    // Starts a new window; returns the worst block (ms) of the one that ends.
    double nextWindow() { return worstMicros.exchange (0) / 1000.0; }
    // The same for the thread's own processor time in a block (what a busy machine's other
    // programs do not add to).
    double nextCpuWindow() { return worstCpuMicros.exchange (0) / 1000.0; }

    std::atomic<long long> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::atomic<bool> realtimePriority { false };

private:
    void run()
    {
        pthread_setname_np (pthread_self(), "bench render");
        // A host's audio thread runs at a real-time priority where the system allows it.
        sched_param realtime {};
        realtime.sched_priority = 40;
        realtimePriority = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto next = Clock::now();
        const testsupport::ScopedRealtimeProbe probe;

        for (long long b = 0; ! stopRequested.load(); ++b)
        {
            midi.clear();

            // All eight voices at first; then one of them starts again every 40 blocks.
            if (b == 0)
                for (int k = 0; k < numVoices; ++k)
                    midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
            else if (restartNotes && b % 40 == 0)
            {
                const int k = (int) (b / 40) % numVoices;
                midi.addEvent (juce::MidiMessage::noteOff (1, base + k), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 1);
            }

            const auto begin = Clock::now();
            const auto cpuBegin = threadCpuMicros();
            {
                const juce::ScopedLock sl (processor.getCallbackLock());

                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }
            const auto took = std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - begin).count();
            const auto cpu = threadCpuMicros() - cpuBegin;

            for (auto current = worstMicros.load(); took > current && ! worstMicros.compare_exchange_weak (current, took);) {}
            for (auto current = worstCpuMicros.load(); cpu > current && ! worstCpuMicros.compare_exchange_weak (current, cpu);) {}

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        nonFinite = true;

            ++blocks;
            next += period;
            std::this_thread::sleep_until (next);

            if (Clock::now() > next + period * 8)
                next = Clock::now(); // far behind (a stalled machine): no burst to catch up
        }

        report = probe.getReport();
    }

public:
    testsupport::ScopedRealtimeProbe::Report report;

private:

    VeltrinCutwynAudioProcessor& processor;
    const int base;
    const bool restartNotes;
    std::thread thread;
    std::atomic<bool> stopRequested { false };
    std::atomic<long long> worstMicros { 0 }, worstCpuMicros { 0 };

    static long long threadCpuMicros() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (long long) t.tv_sec * 1000000 + t.tv_nsec / 1000;
    }
};

void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool runMessagesUntil (const std::function<bool()>& done, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        runMessages (5);
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // --held: the eight notes start once and are held (no note starts during the edits).
    const bool held = argc > 1 && juce::String (argv[1]) == "--held";
    juce::ScopedJuceInitialiser_GUI juce;
    VeltrinCutwynAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    auto& loop = processor.loopSample;

    // The loop is loaded from a file as a drop loads it (the tempo comes from its name).
    const juce::TemporaryFile wav ("editing bench 100BPM.wav");
    {
        std::unique_ptr<juce::OutputStream> stream (wav.getFile().createOutputStream());
        juce::WavAudioFormat format;
        const auto audio = bench::makeLoop (sampleRate, loopBpm);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

        if (writer == nullptr)
            return 1;

        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    loop.loadFile (wav.getFile());
    if (! runMessagesUntil ([&] { return loop.getLastLoadReport().finished && loop.getStretchedAudio() != nullptr; }, 30000))
    {
        std::printf ("the loop did not load and stretch\n");
        return 1;
    }

    juce::Array<double, juce::CriticalSection> points;
    for (int b = 0; b <= 32; ++b)
        points.add (b * 60.0 / loopBpm);
    loop.replaceSlicePoints (points);

    auto& state = processor.getPluginState();
    state.getTempo().setTempo (projectBpm, 4, 4);
    state.getTempo().timerCallback();
    state.getParameter ("folBPM")->setPlainValueNotifyingHost (1.0f);
    state.getParameter ("playToEnd")->setPlainValueNotifyingHost (1.0f);
    state.getParameter ("loop")->setPlainValueNotifyingHost (1.0f);
    state.getParameter ("pitch")->setPlainValueNotifyingHost (4.0f);

    // The editor's artwork is drawn once before the measurement (JUCE's image cache keeps it),
    // as in a session where the editor was open before.
    juce::ImageCache::setCacheTimeout (24 * 60 * 60 * 1000);
    delete processor.createEditorIfNeeded();

    // The settings above restarted the stretch: its result is in before the measurement.
    const auto* first = loop.getStretchedAudio().get();
    runMessagesUntil ([&] { return loop.getStretchedAudio().get() != first; }, 30000);
    runMessages (200);

    Renderer renderer (processor, loop.baseNote.load(), ! held);
    renderer.start();
    runMessages (500);
    renderer.nextWindow();
    renderer.nextCpuWindow();

    double quiet = 0.0, restretch = 0.0, editorOpen = 0.0;
    double quietCpu = 0.0, restretchCpu = 0.0, editorOpenCpu = 0.0;
    int restretchesFinished = 0;

    for (int r = 0; r < rounds; ++r)
    {
        // A window with no edit.
        runMessages (windowMs);
        quiet = std::max (quiet, renderer.nextWindow());
        quietCpu = std::max (quietCpu, renderer.nextCpuWindow());

        // A restretch: the pitch moves, the offline render starts again; the window lasts
        // until its result is in (or the window's length, whichever is longer).
        const auto* before = loop.getStretchedAudio().get();
        const auto began = juce::Time::getMillisecondCounter();
        state.getParameter ("pitch")->setPlainValueNotifyingHost (r % 2 == 0 ? 5.0f : 4.0f);
        if (runMessagesUntil ([&] { return loop.getStretchedAudio().get() != before; }, 30000))
            ++restretchesFinished;
        if (const auto elapsed = (int) (juce::Time::getMillisecondCounter() - began); elapsed < windowMs)
            runMessages (windowMs - elapsed);
        restretch = std::max (restretch, renderer.nextWindow());
        restretchCpu = std::max (restretchCpu, renderer.nextCpuWindow());

        // The editor opens (and shows for the rest of the window), then closes outside it.
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            runMessages (windowMs);
            editorOpen = std::max (editorOpen, renderer.nextWindow());
            editorOpenCpu = std::max (editorOpenCpu, renderer.nextCpuWindow());
        }
        runMessages (100);
        renderer.nextWindow();
        renderer.nextCpuWindow();
    }

    renderer.stop();

    const double periodMs = 1000.0 * blockSize / sampleRate;
    auto share = [&] (double ms) { return 100.0 * ms / periodMs; };

    print ("editing_block_period", periodMs, "ms");
    print ("editing_no_edit_worst", share (quiet), "%");
    print ("editing_restretch_worst", share (restretch), "%");
    print ("editing_restretch_ratio", restretch / quiet, "x");
    print ("editing_editor_open_worst", share (editorOpen), "%");
    print ("editing_editor_open_ratio", editorOpen / quiet, "x");
    print ("editing_cpu_no_edit_worst", share (quietCpu), "%");
    print ("editing_cpu_restretch_worst", share (restretchCpu), "%");
    print ("editing_cpu_restretch_ratio", restretchCpu / quietCpu, "x");
    print ("editing_cpu_editor_open_worst", share (editorOpenCpu), "%");
    print ("editing_cpu_editor_open_ratio", editorOpenCpu / quietCpu, "x");
    print ("editing_render_thread_allocations", (double) (renderer.report.allocations + renderer.report.frees), "calls");
    print ("editing_render_thread_longest_lock_wait", renderer.report.longestLockWaitMs, "ms");
    print ("editing_restretches_finished", (double) restretchesFinished, "of 6");
    print ("editing_non_finite_output", renderer.nonFinite.load() ? 1.0 : 0.0, "bool");
    print ("editing_render_thread_realtime_priority", renderer.realtimePriority.load() ? 1.0 : 0.0, "bool");
    return 0;
}
