#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "support/HeldCores.h"
#include "support/HostRenderThread.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <sched.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/ProcessorSupport.h"

namespace concurrencytest
{
using testsupport::HostRenderThread;

constexpr double rate = 44100.0;
constexpr int beat = 22050;          // one beat at 120 BPM
constexpr int loopFrames = 8 * beat; // two bars

// A two-bar 120 BPM loop: a hit on every beat over a steady tone, so every slice sounds.
inline juce::AudioBuffer<float> makeLoopAudio (double frequency = 330.0)
{
    juce::Array<int> hits;

    for (int b = 0; b < 8; ++b)
        hits.add (b * beat);

    auto loop = testsupport::makeHits (hits, loopFrames, rate, 2, 0.8f, 0.08);
    const auto tone = testsupport::makeSine (frequency, rate, loopFrames / rate, 2, 0.2f);

    for (int c = 0; c < 2; ++c)
        loop.addFrom (c, 0, tone, c, 0, loopFrames);

    return loop;
}

// The loop as a WAV file in the temporary home (made once per name).
inline juce::File writeLoopFile (const juce::String& name, double frequency = 330.0)
{
    auto file = testsupport::tempHome().getChildFile ("loops").getChildFile (name);

    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        testsupport::writeAudioFile (file, makeLoopAudio (frequency), rate, 16);
    }

    return file;
}

// A processor in plug-in mode with its own empty content folder, prepared at 44.1 kHz.
inline std::unique_ptr<VeltrinCutwynAudioProcessor> makeProcessor (int maximumBlock = 4096)
{
    auto p = testsupport::makeProcessor();
    p->prepareToPlay (rate, maximumBlock);
    return p;
}

// Loads a loop file the way a drop does and waits until it is in place and sliced.
inline ::testing::AssertionResult loadLoop (VeltrinCutwynAudioProcessor& p, const juce::File& file)
{
    p.loopSample.loadFile (file);

    if (! testsupport::runMessageLoopUntil ([&]
        {
            const auto report = p.loopSample.getLastLoadReport();
            return report.finished && report.file == file && p.loopSample.getNumSlicePoints() >= 2;
        }, 10000))
        return ::testing::AssertionFailure() << "the loop did not load";

    return ::testing::AssertionSuccess();
}

// Slice notes for the render thread: each block starts one slice (of the first `slices`)
// at a random frame and ends the note before it, on channel 1.
struct SliceNotes
{
    explicit SliceNotes (int baseNote, int numSlices = 8) : base (baseNote), slices (numSlices) {}

    void operator() (juce::MidiBuffer& midi, int numSamples, juce::Random& random)
    {
        const int at = random.nextInt (numSamples);

        if (last >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, last), at);

        last = base + random.nextInt (slices);
        midi.addEvent (juce::MidiMessage::noteOn (1, last, (juce::uint8) 100), at);
    }

    int base, slices, last = -1;
};
// After a run, on the calling thread as a host would: the notes the run left are let go and
// die away, then the key of the loop's first slice must sound. An edit that left the
// processor suspended or muted, or the slices unplayable, fails here. Blocks of 64 frames
// fit whatever block size a host last prepared the processor for.
inline ::testing::AssertionResult aNoteStillSounds (VeltrinCutwynAudioProcessor& p)
{
    constexpr int blockSize = 64;

    if (! testsupport::deliverPostedMessages())
        return ::testing::AssertionFailure() << "the message queue did not run";

    if (p.isSuspended())
        return ::testing::AssertionFailure() << "the processor is left suspended";

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int key = 0; key < 128; ++key)
        midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);

    // Quiet for 4096 frames in a row, within a minute of audio.
    int quietFrames = 0;

    for (int block = 0; block < 60 * 44100 / blockSize && quietFrames < 4096; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        quietFrames = buffer.getMagnitude (0, blockSize) == 0.0f ? quietFrames + blockSize : 0;
    }

    if (quietFrames < 4096)
        return ::testing::AssertionFailure() << "the notes of the run never died away";

    // Half a second of the first slice's key.
    midi.addEvent (juce::MidiMessage::noteOn (1, p.loopSample.baseNote.load(), 1.0f), 0);
    float loudest = 0.0f;

    for (int block = 0; block < 22050 / blockSize; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        loudest = juce::jmax (loudest, buffer.getMagnitude (0, blockSize));
    }

    if (loudest <= 0.05f)
        return ::testing::AssertionFailure() << "the first slice's note is silent after the run (peak " << loudest << ")";

    return ::testing::AssertionSuccess();
}

// Ends the test program with a message when a step takes far longer than it ever should
// (a deadlock), instead of waiting for the test runner's timeout.
class Watchdog
{
public:
    Watchdog (const char* what, int seconds)
    {
        thread = std::thread ([this, what, seconds]
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

            while (! done.load())
            {
                if (std::chrono::steady_clock::now() > end)
                {
                    std::fprintf (stderr, "\n*** %s has not finished after %d s: a deadlock. Aborting.\n", what, seconds);
                    std::fflush (stderr);
                    std::abort();
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    }

    ~Watchdog()
    {
        done = true;
        thread.join();
    }

private:
    std::thread thread;
    std::atomic<bool> done { false };
};

// Keeps the calling thread, and every thread it starts meanwhile, on two cores that it holds
// (see HeldCores).
class TwoCores : public testsupport::HeldCores
{
public:
    TwoCores() : HeldCores (2) {}
};

} // namespace concurrencytest
