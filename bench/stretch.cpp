// Cost of the time-stretch layer against Rubber Band used directly with the same options, in
// the same run: the offline render of a 30 s stereo loop at the three offline qualities, and
// the real-time path per second of audio and per note start.
//
// Prints `name: value unit` lines; ratios are ours / direct (1.0 = the layer adds nothing).

#include <JuceHeader.h>

#include "engine/stretch/StretchEngine.h"
#include "engine/stretch/ZtxKit.h"
#include "engine/stretch/ZtxOptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double timeFactor = 1.25;
// Three semitones up: 2^(3/12), about 1.1892.
const double pitchFactor = std::pow (2.0, 3.0 / 12.0);
constexpr int repeats = 3;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t)
{
    return std::chrono::duration<double> (Clock::now() - t).count();
}

// Drums at 100 BPM (decaying sine kicks, noise snares and hats) over a held three-note chord.
juce::AudioBuffer<float> makeLoop (double seconds)
{
    const int frames = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    juce::Random rng (42);
    const double twoPi = juce::MathConstants<double>::twoPi;
    // One beat is 44100 * 60 / 100 = 26460 frames.
    const int beat = (int) (sampleRate * 60.0 / 100.0);

    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (double f : { 220.0, 277.18, 329.63 })
            v += 0.08 * std::sin (twoPi * f * i / sampleRate);

        const int inBeat = i % beat, beatIndex = i / beat;
        const double t = inBeat / sampleRate;

        // Even beats, counted from zero, get the kick, whose sine term falls quickly towards 50 Hz
        // as the inner exponential decays. Odd beats get the noise snare.
        if (beatIndex % 2 == 0)
            v += 0.6 * std::exp (-t * 25.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-t * 40.0)) * t);
        else
            v += 0.4 * std::exp (-t * 30.0) * (rng.nextFloat() * 2.0 - 1.0);

        // The hat restarts every half beat, 13230 frames, and is cut after 2000 frames. By then
        // its envelope is down to exp(-2000 / 300), about 0.001, so the cut makes no audible step.
        if (inBeat % (beat / 2) < 2000)
            v += 0.15 * std::exp (-(inBeat % (beat / 2)) / 300.0) * (rng.nextFloat() * 2.0 - 1.0);

        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (v * 0.9));
    }

    return b;
}

// Takes its argument by value so that sorting leaves the caller's list alone. The list must not be
// empty. The callers pass 3 or 21 times, odd counts, so index 1 or 10 is the true middle.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void print (const char* name, double value, const char* unit)
{
    std::printf ("%s: %.4g %s\n", name, value, unit);
}

//==============================================================================================
double offlineOurs (const juce::AudioBuffer<float>& loop, int quality)
{
    StretchEngine::Settings s;
    s.lambda = ZtxLambdaMelodic;
    s.quality = quality;
    s.timeFactor = timeFactor;
    s.pitchFactor = pitchFactor;
    s.formantCorrection = 1.0;
    StretchEngine engine (s);

    const auto start = Clock::now();
    auto outcome = engine.render (loop, sampleRate);
    const double t = secondsSince (start);

    // A failed render is reported on stderr only; its time is still returned and enters the
    // median, so a ratio means something only when stderr stayed quiet.
    if (outcome.status != StretchEngine::Outcome::finished)
        std::fprintf (stderr, "offline render failed: %s\n", outcome.error.toRawUTF8());

    return t;
}

double offlineDirect (const juce::AudioBuffer<float>& loop, int quality)
{
    const int n = loop.getNumSamples();
    // Room for the whole stretched result: 1323000 input frames * 1.25, plus one against rounding
    // down, is 1653751.
    juce::AudioBuffer<float> out (2, (int) (n * timeFactor) + 1);
    out.clear();

    const auto start = Clock::now();
    RubberBandStretcher rb ((size_t) sampleRate, 2, ztx::optionsFor (ZtxLambdaMelodic, quality, 1.0, true),
                            timeFactor, pitchFactor);
    rb.setExpectedInputDuration ((size_t) n);
    // Matches the largest piece the feeding loop below passes to process.
    rb.setMaxProcessSize (2048);
    // Offline mode studies the whole input before processing any of it; the last argument marks
    // this as the final piece.
    rb.study (loop.getArrayOfReadPointers(), (size_t) n, true);

    int fed = 0, written = 0;
    const int capacity = out.getNumSamples();

    // Output is drained before more input is fed. The loop ends when the buffer is full or when
    // Rubber Band reports that nothing more will come.
    for (;;)
    {
        const int avail = rb.available();

        if (avail > 0)
        {
            float* dest[2] = { out.getWritePointer (0, written), out.getWritePointer (1, written) };
            written += (int) rb.retrieve (dest, (size_t) std::min (avail, capacity - written));
            if (written >= capacity)
                break;
            continue;
        }

        // A negative count means that all input was processed and all output retrieved, unlike
        // zero, which means none is ready yet.
        if (avail < 0)
            break;

        if (fed < n)
        {
            const int k = std::min (2048, n - fed);
            const float* in[2] = { loop.getReadPointer (0, fed), loop.getReadPointer (1, fed) };
            // Advanced before the call so that the final flag is true exactly on the last piece.
            // Here 645 pieces of 2048 leave one of 2040, after which fed equals n.
            fed += k;
            rb.process (in, (size_t) k, fed >= n);
        }
        else
        {
            // All input is in but no output is ready, so wait briefly instead of spinning on a
            // core that the stretcher may need.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    return secondsSince (start);
}

//==============================================================================================
struct LoopReader
{
    const juce::AudioBuffer<float>* loop = nullptr;
    int position = 0;

    // Input callback for the kit: copies the next frames of the loop and moves position on. With
    // 100 frames left, a request for 256 returns 100, and the next one returns 0. It is static
    // because state arrives through the user pointer.
    static int read (float* const* ch, int frames, void* user)
    {
        auto& r = *static_cast<LoopReader*> (user);
        const int n = std::min (frames, r.loop->getNumSamples() - r.position);
        if (n <= 0)
            return 0;
        for (int c = 0; c < 2; ++c)
            std::copy (r.loop->getReadPointer (c, r.position), r.loop->getReadPointer (c, r.position) + n, ch[c]);
        r.position += n;
        return n;
    }
};

// Seconds of processing per second of output, over `outputFrames` frames in `block`-frame blocks.
double realTimeOurs (const juce::AudioBuffer<float>& loop, int block, int outputFrames)
{
    LoopReader reader { &loop, 0 };
    // The kit receives the address of the local reader, which therefore has to live until
    // ZtxDestroy.
    auto* z = ZtxCreate (ZtxLambdaGeneral, ZtxQualityRealTime, 2, (float) sampleRate, &LoopReader::read, &reader);
    ZtxSetProperty (ZtxPropertyTimeFactor, timeFactor, z);
    ZtxSetProperty (ZtxPropertyPitchFactor, pitchFactor, z);
    ZtxSetProperty (ZtxPropertyFormantFactor, 1.0, z);
    ZtxSetProperty (ZtxPropertyFormantCorrection, 1.0, z);
    juce::AudioBuffer<float> out (2, block);

    // Creation and property changes stay outside the clock, but the reset is inside it, because
    // the note start figures below are meant to include it.
    const auto start = Clock::now();
    ZtxReset (1, z);

    // Rounds up to whole blocks: 882000 frames at 256 take 3446 blocks.
    for (int done = 0; done < outputFrames; done += block)
        ZtxProcess (out.getArrayOfWritePointers(), block, z);

    const double t = secondsSince (start);
    ZtxDestroy (z);
    return t / (outputFrames / sampleRate);
}

// Rubber Band used directly in real time, the way an application would: `nativePitch` lets it
// shift the pitch itself with formant preservation (its usual use); otherwise it does only the
// stretch the kit asks of it (time factor x pitch factor at pitch 1, with the formant scale that
// preserves the envelope), which leaves out just the kit's own pitch step and bookkeeping.
double realTimeDirect (const juce::AudioBuffer<float>& loop, int block, int outputFrames, bool nativePitch)
{
    RubberBandStretcher rb ((size_t) sampleRate, 2, ztx::optionsFor (ZtxLambdaGeneral, ZtxQualityRealTime, 1.0, true));
    rb.setMaxProcessSize (2048);
    juce::AudioBuffer<float> out (2, 4096), in (2, 2048), discard (2, 2048);
    in.clear();
    // Without native pitch the stretch is 1.25 * 1.1892, about 1.4865: a later resampling step
    // would raise the pitch and shorten the audio back to 1.25.
    const double stretch = nativePitch ? timeFactor : timeFactor * pitchFactor;
    // That longer stretch must yield pitchFactor times as many frames for the same length of final
    // audio. Likewise a block of 256 becomes a chunk of 305.
    const int needed = nativePitch ? outputFrames : (int) std::ceil (outputFrames * pitchFactor);

    const auto start = Clock::now();
    rb.reset();
    rb.setTimeRatio (stretch);

    if (nativePitch)
        rb.setPitchScale (pitchFactor);
    else
        rb.setFormantScale (1.0 / pitchFactor);

    // Real-time mode wants silence ahead of the first sound. The `in` buffer stays cleared for
    // this and holds 2048 frames, hence the pieces.
    for (size_t pad = rb.getPreferredStartPad(); pad > 0;)
    {
        const size_t k = std::min<size_t> (pad, 2048);
        rb.process (in.getArrayOfReadPointers(), k, false);
        pad -= k;
    }

    // Read after the ratio and scales are set, since the delay depends on them. This many output
    // frames, caused by the padding, are thrown away.
    size_t drop = rb.getStartDelay();
    int position = 0;
    const int chunk = nativePitch ? block : (int) std::ceil (block * pitchFactor);

    for (int done = 0; done < needed; done += chunk)
    {
        int got = 0;

        while (got < chunk)
        {
            const int avail = rb.available();

            if (avail > 0)
            {
                // Discarded frames do not add to got, so the first chunk also pays for working
                // through the start delay, as a real note start would.
                if (drop > 0)
                {
                    const size_t k = std::min<size_t> ({ drop, (size_t) avail, 2048 });
                    rb.retrieve (discard.getArrayOfWritePointers(), k);
                    drop -= k;
                    continue;
                }

                float* dest[2] = { out.getWritePointer (0, got), out.getWritePointer (1, got) };
                got += (int) rb.retrieve (dest, (size_t) std::min (avail, chunk - got));
                continue;
            }

            // At least one frame is fed even when none is requested, so the loop makes progress,
            // and at most 2048, the size set above.
            const int k = (int) std::min<size_t> (std::max<size_t> (rb.getSamplesRequired(), 1), 2048);
            // The position is not wrapped, so the loop has to be longer than the input consumed:
            // 30 s against about 16 s for the longest run here.
            const float* src[2] = { loop.getReadPointer (0, position), loop.getReadPointer (1, position) };
            rb.process (src, (size_t) k, false);
            position += k;
        }
    }

    // Divides by the final audio's length in both modes, not by the longer intermediate stretch,
    // so the two figures compare directly.
    return secondsSince (start) / (outputFrames / sampleRate);
}
} // namespace

int main (int argc, char** argv)
{
    const bool realTimeOnly = argc > 1 && juce::String (argv[1]) == "--realtime";
    const auto loop = makeLoop (30.0);

    print ("loop_seconds", 30.0, "s");

    for (int quality : { 301, 302, 303 })
    {
        if (realTimeOnly)
            break;

        std::vector<double> ours, direct;

        // The two sides alternate within each repeat, so a slow drift in machine speed affects
        // both instead of skewing the ratio.
        for (int r = 0; r < repeats; ++r)
        {
            ours.push_back (offlineOurs (loop, quality));
            direct.push_back (offlineDirect (loop, quality));
        }

        const double o = median (ours), d = median (direct);
        const auto name = juce::String ("offline_") + juce::String (quality);
        print ((name + "_ours").toRawUTF8(), o * 1000.0, "ms");
        print ((name + "_direct").toRawUTF8(), d * 1000.0, "ms");
        print ((name + "_ratio").toRawUTF8(), o / d, "x");
    }

    // Real time: 20 s of output in 256-frame blocks (the input runs 16 s at factor 1.25), time
    // factor 1.25, pitch +3 semitones, formant correction on.
    {
        const int frames = (int) (20.0 * sampleRate);
        std::vector<double> ours, native, same;

        for (int r = 0; r < repeats; ++r)
        {
            ours.push_back (realTimeOurs (loop, 256, frames));
            native.push_back (realTimeDirect (loop, 256, frames, true));
            same.push_back (realTimeDirect (loop, 256, frames, false));
        }

        // The medians are seconds of work per second of audio; times 1000 they read as
        // milliseconds per second.
        const double o = median (ours), n = median (native), s = median (same);
        print ("realtime_cost_ours", o * 1000.0, "ms_per_s");
        print ("realtime_cost_direct_native_pitch", n * 1000.0, "ms_per_s");
        print ("realtime_cost_ratio_vs_native_pitch", o / n, "x");
        print ("realtime_cost_direct_same_stretch", s * 1000.0, "ms_per_s");
        print ("realtime_cost_ratio_vs_same_stretch", o / s, "x");
    }

    // A note start: reset and the first 256-frame block.
    {
        std::vector<double> ours, native, same;

        for (int r = 0; r < 21; ++r)
        {
            // One block of output is rendered, and multiplying by 256 / 44100 undoes the division
            // inside the function, leaving the plain seconds that the reset and first block took.
            ours.push_back (realTimeOurs (loop, 256, 256) * 256 / sampleRate);
            native.push_back (realTimeDirect (loop, 256, 256, true) * 256 / sampleRate);
            same.push_back (realTimeDirect (loop, 256, 256, false) * 256 / sampleRate);
        }

        const double o = median (ours), n = median (native), s = median (same);
        print ("realtime_note_start_ours", o * 1000.0, "ms");
        print ("realtime_note_start_direct_native_pitch", n * 1000.0, "ms");
        print ("realtime_note_start_ratio_vs_native_pitch", o / n, "x");
        print ("realtime_note_start_direct_same_stretch", s * 1000.0, "ms");
        print ("realtime_note_start_ratio_vs_same_stretch", o / s, "x");
    }

    return 0;
}
