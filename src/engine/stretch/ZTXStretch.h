#pragma once
// engine/stretch: the time-stretch kit, real-time and offline stretchers, the render-ahead worker.

#include <JuceHeader.h>

#include "engine/stretch/StretchAudioSource.h"
#include "engine/stretch/TimeStretcher.h"
#include "engine/stretch/ZtxKit.h"

#include <atomic>

// The real-time stretcher of a voice: pulls its source (the voice's slice player) through the
// time-stretch kit at the real-time quality and hands the output on block by block.
//
// Each fill() asks the kit for just the frames the block needs (at most ringCapacity), so a note
// start costs the stretcher's priming plus one block, not a whole ring. The output is one stream
// of frames and read() hands out its next frames, whoever produced them: frames not produced yet
// are silence that the reader owes, and they are dropped when they come, so what follows a
// shortfall plays at its own time (a late frame never delays the note). When the source ends,
// the kit delivers the rest of its output, and isFinished() turns true once all of it has been
// read, so a voice can play a slice to its full stretched length.
//
// A shortfall never becomes a click: where the producer has stalled, the frames before the gap
// fade out (read() is told; over fewer frames where fewer are left), and the first frames after
// any gap fade in, each over about 3 ms.
// Frames owed after a stall are skipped at once by the first fill() after it, so that the note
// comes back in that fill, in time, with that one fade: up to twice what the fill is asked for
// they are made and dropped (the note goes on exactly as it would have); more are jumped over
// (ZtxJump: the kit's stretcher starts again from the input the frame after them belongs to,
// which costs about a note start, whatever the length of the stall).
//
// Audio thread: fill(), read() and reset() neither allocate nor lock. The setters are plain
// stores that may come from other threads; they take effect at the next fill(). prepare()
// (re)creates the kit instance and runs where the voice is prepared.
//
// The ring is a single-producer, single-consumer queue: one thread at a time may produce
// (fill(), fillAhead(), skip(), the resets), handing that role on with a release/acquire pair
// of its own, while the audio thread reads; frame k of the stream lives at ring slot
// k % ringCapacity. The getters are for either side.
class ZTXStretch : public TimeStretcher::Instance
{
public:
    static constexpr int ringCapacity = 8192;
    // Owed frames a fill() makes and drops, at most, in multiples of the frames it is asked for;
    // it jumps over more. A jump costs the fill after it about what making this many frames
    // costs (a new run's start: measured, three hops' work or so).
    static constexpr int owedPerFill = 2;
    static constexpr int jumpCostFrames = 2048;

    explicit ZTXStretch (StretchAudioSource& source);
    ~ZTXStretch() override;

    void setTimeRatio (double ratio) override;
    void setPitch (double semitones) override;
    void setFormant (double semitones) override;
    void prepare (int channels, int blockSize, double sampleRate) override;
    void fill (float* const* channels, int startSample, int numSamples) override;
    void read (float* const* channels, int numSamples) override { read (channels, numSamples, false); }
    // With `producerStalled`, the frames made so far end in a fade-out, unless more come before
    // the fade begins.
    void read (float* const* channels, int numSamples, bool producerStalled);
    // The next frames handed out fade in (what played before them faded out elsewhere).
    void fadeInNext() noexcept { fadeInPending = true; }
    // The length of those fades, and the gain of a frame `k` frames from a fade's silent edge
    // (1 to the length).
    int getFadeFrames() const noexcept { return fadeFrames.load (std::memory_order_relaxed); }
    static float fadeGain (juce::int64 k, int length) noexcept { return (float) k * (1.0f / (float) (length + 1)); }
    int getNumInputFramesNeeded (int frames) const override { return frames; }
    int getLatencyFrames() const override { return 0; }
    void setFormantCorrection (bool shouldCorrect) override;
    // Takes another stretcher's time ratio, pitch, formant shift and formant correction (a note
    // started again in this stretcher).
    void copySettingsFrom (const ZTXStretch& other) noexcept;
    void reset() override;
    // A reset after which the output depends only on the settings and the source, whatever was
    // played before (see ZtxResetSettled); the extra work comes with the next fill() or skip().
    void resetSettled();
    bool isFinished() const override;

    // Frames produced beyond those handed out (negative while the reader is owed frames).
    int getFramesAhead() const noexcept
    {
        return (int) (produced.load (std::memory_order_acquire) - handedOut.load (std::memory_order_acquire));
    }
    // Frames produced and not yet read.
    int getNumBuffered() const noexcept { return juce::jmax (0, getFramesAhead()); }
    // The kit has delivered all it will (the rest of the stream is what the ring holds).
    bool isDrained() const noexcept { return kitDrained.load(); }
    // Frames handed out as silence since the stretcher was made, because they had not been
    // produced yet (the end of a finished stretch is not counted).
    juce::int64 getUnderrunFrames() const noexcept { return underrunFrames.load (std::memory_order_relaxed); }
    // Times the output fell silent short of the stream's end: a run of underrun frames began, or
    // a fade-out ran to its end before the producer came back. Each is silence (or nothing) and
    // at most a fade on either side.
    juce::int64 getShortfalls() const noexcept { return shortfalls.load (std::memory_order_relaxed); }

    // Produces output until `numSamples` frames lie ahead of the reader, without the hop
    // phase's lead (fill() with a phase of 0).
    void fillWithoutLead (int numSamples);

    // Produces output until `target` frames lie ahead of the reader, but at most `maxFrames` of
    // them in this call (a worker renders ahead of the reader in small pieces); returns how many.
    int fillAhead (int target, int maxFrames);

    // Rubber Band does its heavy work once per hop of its output (hopFrames, before the pitch
    // shift resamples it), so voices that start together would all do it in the same blocks.
    // A stretcher with a phase (0 to 1) fills that fraction of a hop ahead of what each block
    // needs: the output is the same, its heavy blocks come earlier. Setting changes reach the
    // frames after those already made, as they do after any fill().
    static constexpr int hopFrames = 512;
    void setHopPhase (double fraction) noexcept  { hopPhase.store (juce::jlimit (0.0, 1.0, fraction)); }
    double getHopPhase() const noexcept           { return hopPhase.load(); }
    // The frames each fill() makes beyond those it is asked for: the phase's share of a hop.
    int getPhaseLeadFrames() const noexcept
    {
        return juce::jlimit (0, ringCapacity / 4, (int) (hopPhase.load() * getHopOutputFrames()));
    }
    // Output frames per hop at the pitch in force.
    double getHopOutputFrames() const noexcept    { return hopFrames / pitchFactor.load(); }

    // Moves the stretch on by up to `frames` frames that are never handed out, feeding the kit
    // at most `maxSteps` blocks of input (the costly part); returns how many it skipped. Only
    // before anything was filled since the reset: a voice that plays a note's first frames from
    // elsewhere catches its stretcher up with it over several blocks.
    int skip (int frames, int maxSteps);
    // The steps skip() took since the reset (a settled reset's first steps skip no frame), and
    // since the stretcher was made.
    int getSkipSteps() const noexcept { return skipSteps.load (std::memory_order_relaxed); }
    juce::int64 getSkipStepsMade() const noexcept { return skipStepsMade.load (std::memory_order_relaxed); }
    // The same at once, without making the frames (ZtxJump: about a note start's work, whatever
    // `frames`, and what follows is not the exact continuation): for a note that can no longer
    // be played on exactly. Returns how many it moved on (0: none, where the kit cannot).
    int jump (int frames);
    // Times the stretch jumped (here or over owed frames in a fill) since it was made.
    juce::int64 getJumps() const noexcept { return jumps.load (std::memory_order_relaxed); }
    // Frames the kit made since the stretcher was made (owed frames it dropped included).
    juce::int64 getFramesMade() const noexcept { return framesMade.load (std::memory_order_relaxed); }

    // The values in force at the next fill() (as the kit takes them).
    double getTimeRatio() const noexcept         { return timeRatio.load(); }
    double getPitchFactor() const noexcept       { return pitchFactor.load(); }
    double getFormantFactor() const noexcept     { return formantFactor.load(); }
    bool getFormantCorrection() const noexcept   { return formantCorrection.load() != 0.0; }
    double getSampleRate() const noexcept        { return sampleRate; }

private:
    void applySettings();
    void resetWith (int flags);
    static int readSource (float* const* channels, int frames, void* stretcher);
    void createInstance (double rate);

    StretchAudioSource& source;
    ZtxInstance* kit = nullptr;

    std::atomic<double> timeRatio { 1.0 }, pitchFactor { 1.0 }, formantFactor { 1.0 }, formantCorrection { 0.0 };
    std::atomic<double> hopPhase { 0.0 };

    // Produces until the stream holds `target` frames, at most `maxFrames` in this call;
    // frames the reader has handed out as silence meanwhile are made and left out where they are
    // `maxOwed` or fewer, jumped over where more.
    int produceUntil (juce::int64 target, int maxFrames, int maxOwed);
    void clearStream() noexcept;
    void applyFades (float* const* channels, juce::int64 position, int numFrames) noexcept;

    juce::AudioBuffer<float> ring { 2, ringCapacity }, dropped { 2, 1024 };
    // Stream positions since the reset: frames produced (the producer's), frames handed out,
    // silent or not (the reader's).
    std::atomic<juce::int64> produced { 0 }, handedOut { 0 };
    std::atomic<juce::int64> underrunFrames { 0 }, shortfalls { 0 }, jumps { 0 }, framesMade { 0 };
    std::atomic<int> skipSteps { 0 };
    std::atomic<juce::int64> skipStepsMade { 0 };
    std::atomic<bool> kitDrained { false };

    double sampleRate = 0.0;
    // Set where the stretcher is prepared; the worker reads it without holding the note.
    std::atomic<int> fadeFrames { 128 };

    // The reader's: where a fade-out ends (the last frame made when the producer stalled) and
    // its length, and where a fade-in begins, as stream positions (-1: none); a fade-in waits
    // for the next frame handed out.
    juce::int64 fadeOutEnd = -1, fadeInStart = -1;
    int fadeOutFrames = 1;
    bool fadeInPending = false, lastReadShort = false;

    JUCE_DECLARE_NON_COPYABLE (ZTXStretch)
};
