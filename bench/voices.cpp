// Slice voice benchmark: the cost of eight voices on the real-time stretch path against eight
// Rubber Band real-time instances used directly for the same stretch, the cost of the
// stretched-audio path, the worst block when eight notes start at once (and the blocks after
// it), and the heap allocations made while rendering (which should be none).
#include <JuceHeader.h>

#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/ZtxKit.h"
#include "engine/ZtxOptions.h"
#include "BenchSupport.h"

// The malloc counter of the tests (the real-time probe), compiled into this program.
#include "../tests/support/RealtimeProbe.cpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double loopBpm = 100.0, projectBpm = 120.0;
constexpr int numVoices = 8;
const double pitchSemitones = 4.0;

using Clock = std::chrono::steady_clock;

using bench::print;

// Eight bars of drums at 100 BPM over a held chord.
juce::AudioBuffer<float> makeLoop() { return bench::makeLoop (sampleRate, loopBpm); }

struct Timing
{
    double meanPercent = 0.0, worstPercent = 0.0;
};

Timing timeBlocks (int block, int numBlocks, const std::function<void()>& renderOne)
{
    const double period = block / sampleRate;
    double total = 0.0, worst = 0.0;

    for (int i = 0; i < numBlocks; ++i)
    {
        const auto start = Clock::now();
        renderOne();
        const double s = std::chrono::duration<double> (Clock::now() - start).count();
        total += s;
        worst = std::max (worst, s);
    }

    return { 100.0 * total / numBlocks / period, 100.0 * worst / period };
}

struct Bench
{
    Bench()
    {
        processor.prepareToPlay (sampleRate, 1024);
        auto& loop = processor.loopSample;

        Sample::XmlContent content;
        content.audio = new SampleAudio (makeLoop(), sampleRate);
        loop.applyXmlContent (content, false);
        loop.fileBpm = loopBpm;

        const int beats = 32;
        juce::Array<double, juce::CriticalSection> points;
        for (int b = 0; b <= beats; ++b)
            points.add (b * 60.0 / loopBpm);
        loop.replaceSlicePoints (points);

        auto& state = processor.getPluginState();
        state.getTempo().setTempo (projectBpm, 4, 4);
        state.getTempo().timerCallback();
        state.getParameter ("pitch")->setPlainValueNotifyingHost ((float) pitchSemitones);
        state.getParameter ("perserveForm")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("folBPM")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("playToEnd")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("loop")->setPlainValueNotifyingHost (1.0f);
        state.getParameter ("gloFXRack")->setPlainValueNotifyingHost (0.0f);
        base = loop.baseNote.load();
    }

    void useRealtime()
    {
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (i))->stretchStarted();
    }

    void useStretchedAudio()
    {
        // A stand-in for the offline result: the loop at the project tempo's length.
        auto source = processor.loopSample.getAudio();
        const double ratio = processor.loopSample.timeRatio.load();
        const int frames = (int) (source->getNumFrames() * ratio);
        juce::AudioBuffer<float> stretched (2, frames);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                stretched.setSample (c, i, source->getReadPointer (c)[(int) (i / ratio)]);

        processor.loopSample.setStretchedAudio (new SampleAudio (std::move (stretched), sampleRate));

        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            dynamic_cast<SliceSynthVoice*> (processor.synth.getVoice (i))->stretchFinished();
    }

    juce::MidiBuffer eightNotes() const
    {
        juce::MidiBuffer m;
        for (int k = 0; k < numVoices; ++k)
            m.addEvent (juce::MidiMessage::noteOn (1, base + k, (juce::uint8) 100), 0);
        return m;
    }

    VeltrinCutwynAudioProcessor processor;
    juce::AudioBuffer<float> out { 2, 4096 };
    int base = 0;
};

// Eight Rubber Band real-time instances doing the voices' stretch (time factor x pitch factor
// at pitch 1, envelope kept), fed straight from the loop.
Timing directEight (const juce::AudioBuffer<float>& loop, int block, int numBlocks, double timeFactor, double pitchFactor)
{
    std::vector<std::unique_ptr<RubberBandStretcher>> rbs;
    std::vector<int> positions ((size_t) numVoices, 0);

    for (int v = 0; v < numVoices; ++v)
    {
        auto rb = std::make_unique<RubberBandStretcher> ((size_t) sampleRate, 2,
                                                         ztx::optionsFor (ZtxLambdaGeneral, ZtxQualityRealTime, 1.0, true));
        rb->setMaxProcessSize (2048);
        rb->setTimeRatio (timeFactor * pitchFactor);
        rb->setFormantScale (1.0 / pitchFactor);
        positions[(size_t) v] = v * (loop.getNumSamples() / 32);
        rbs.push_back (std::move (rb));
    }

    juce::AudioBuffer<float> out (2, 8192);
    const int chunk = (int) std::ceil (block * pitchFactor);

    return timeBlocks (block, numBlocks, [&]
    {
        for (int v = 0; v < numVoices; ++v)
        {
            auto& rb = *rbs[(size_t) v];
            int got = 0;

            while (got < chunk)
            {
                const int avail = rb.available();

                if (avail > 0)
                {
                    float* dest[2] = { out.getWritePointer (0, 0), out.getWritePointer (1, 0) };
                    got += (int) rb.retrieve (dest, (size_t) std::min ({ avail, chunk - got, 8192 }));
                    continue;
                }

                const int k = (int) std::min<size_t> (std::max<size_t> (rb.getSamplesRequired(), 1), 2048);
                auto& pos = positions[(size_t) v];
                if (pos + k >= loop.getNumSamples())
                    pos = 0;
                const float* src[2] = { loop.getReadPointer (0, pos), loop.getReadPointer (1, pos) };
                rb.process (src, (size_t) k, false);
                pos += k;
            }
        }
    });
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    Bench bench;
    const double timeFactor = loopBpm / projectBpm;
    const double pitchFactor = std::pow (2.0, pitchSemitones / 12.0);
    const auto loop = makeLoop();
    std::size_t allocations = 0;

    // B1: eight held voices on the real-time path.
    for (int block : { 64, 256, 1024 })
    {
        bench.useRealtime();
        bench.processor.synth.turnOffAllVoices (false);
        auto notes = bench.eightNotes();
        bench.processor.synth.renderNextBlock (bench.out, notes, 0, block);

        const int numBlocks = (int) (4.0 * sampleRate / block);
        Timing ours;
        {
            testsupport::ScopedMallocCounter counter;
            ours = timeBlocks (block, numBlocks, [&] { bench.processor.synth.renderNextBlock (bench.out, {}, 0, block); });
            allocations += counter.getCount();
        }
        const auto direct = directEight (loop, block, numBlocks, timeFactor, pitchFactor);

        const juce::String b (block);
        print ("b1_realtime_" + b + "_mean_ours", ours.meanPercent, "%");
        print ("b1_realtime_" + b + "_worst_ours", ours.worstPercent, "%");
        print ("b1_realtime_" + b + "_mean_direct", direct.meanPercent, "%");
        print ("b1_realtime_" + b + "_worst_direct", direct.worstPercent, "%");
        print ("b1_realtime_" + b + "_ratio", ours.meanPercent / direct.meanPercent, "x");
    }

    // B1: the stretched-audio path, against the real-time path at 256 frames.
    {
        bench.useStretchedAudio();
        bench.processor.synth.turnOffAllVoices (false);
        auto notes = bench.eightNotes();
        bench.processor.synth.renderNextBlock (bench.out, notes, 0, 256);
        Timing stretched;
        {
            testsupport::ScopedMallocCounter counter;
            stretched = timeBlocks (256, (int) (4.0 * sampleRate / 256), [&] { bench.processor.synth.renderNextBlock (bench.out, {}, 0, 256); });
            allocations += counter.getCount();
        }
        print ("b1_stretched_256_mean_ours", stretched.meanPercent, "%");
    }

    // B2: eight note-ons in one 256-frame block on the real-time path.
    {
        bench.useRealtime();
        double worst = 0.0, following = 0.0, followingMean = 0.0;

        for (int r = 0; r < 20; ++r)
        {
            bench.processor.synth.turnOffAllVoices (false);
            auto notes = bench.eightNotes();
            Timing t;
            {
                testsupport::ScopedMallocCounter counter;
                t = timeBlocks (256, 1, [&] { bench.processor.synth.renderNextBlock (bench.out, notes, 0, 256); });
                allocations += counter.getCount();
            }
            worst = std::max (worst, t.worstPercent);

            // The blocks after the note-ons, while the voices' stretchers catch up.
            testsupport::ScopedMallocCounter counter;
            const auto next = timeBlocks (256, 24, [&] { bench.processor.synth.renderNextBlock (bench.out, {}, 0, 256); });
            allocations += counter.getCount();
            following = std::max (following, next.worstPercent);
            followingMean += next.meanPercent / 20.0;
        }

        const auto oneBlock = directEight (loop, 256, 200, timeFactor, pitchFactor);
        print ("b2_eight_note_ons_worst_ours", worst, "%");
        print ("b2_next_24_blocks_worst_ours", following, "%");
        print ("b2_next_24_blocks_mean_ours", followingMean, "%");
        print ("b2_reference_direct_block_mean", oneBlock.meanPercent, "%");
        print ("b2_ratio", worst / oneBlock.meanPercent, "x");
    }

    // Where a note start's cost goes on the real-time path: the stretcher's reset, its first
    // 256 frames after the reset, and 256 frames of a running note.
    {
        bench.useRealtime();
        bench.processor.synth.turnOffAllVoices (false);
        auto* voice = dynamic_cast<SliceSynthVoice*> (bench.processor.synth.getVoice (0));
        auto& stretcher = voice->getStretcher();
        juce::AudioBuffer<float> buf (2, 256);
        float* ch[2] { buf.getWritePointer (0), buf.getWritePointer (1) };
        double resetSeconds = 0.0, firstSeconds = 0.0, steadySeconds = 0.0;
        const int reps = 20;

        for (int r = 0; r < reps; ++r)
        {
            voice->getPlayer().startSlice (bench.base + r % 8);
            auto t0 = Clock::now();
            stretcher.reset();
            auto t1 = Clock::now();
            stretcher.fill (ch, 0, 256);
            stretcher.read (ch, 256);
            auto t2 = Clock::now();
            stretcher.fill (ch, 0, 256);
            stretcher.read (ch, 256);
            auto t3 = Clock::now();
            resetSeconds += std::chrono::duration<double> (t1 - t0).count();
            firstSeconds += std::chrono::duration<double> (t2 - t1).count();
            steadySeconds += std::chrono::duration<double> (t3 - t2).count();
        }

        const double period = 256.0 / sampleRate / 100.0;
        print ("note_start_reset", resetSeconds / reps / period, "%");
        print ("note_start_first_256", firstSeconds / reps / period, "%");
        print ("note_running_256", steadySeconds / reps / period, "%");
        print ("note_start_ratio", (resetSeconds + firstSeconds) / steadySeconds, "x");
    }

    // B7: heap allocations on the rendering thread during B1 and B2.
    print ("b7_allocations", (double) allocations, "calls");
    print ("b7_malloc_counter_available", testsupport::ScopedMallocCounter::isAvailable() ? 1.0 : 0.0, "bool");
    return 0;
}
