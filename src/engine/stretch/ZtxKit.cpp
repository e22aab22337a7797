#include "ZtxKit.h"
#include "engine/stretch/ZtxOptions.h"
#include "engine/stretch/ZtxPitchResampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace
{
// Largest block handed to Rubber Band at once; everything the real-time path needs is sized for
// it when the instance is created.
constexpr int blockFrames = 2048;

// An offline run keeps its whole input; beyond this it refuses (about 50 minutes at 44.1 kHz).
constexpr long long maxOfflineInputFrames = 1LL << 27;

// Offline runs on more than one thread may momentarily have no output ready after the last
// input; they are waited for this long at most before the run counts as ended.
constexpr int maxOfflineWaitMilliseconds = 60000;

constexpr int maxChannels = 2;

// Silence that a settled reset feeds through Rubber Band before the run: enough that nothing of
// the previous run is left in its state (measured: 2048 frames leave differences, 3072 none).
constexpr int settleFrames = 4096;
constexpr int settleStep = 512;

// Silence fed to a real-time run after its input has ended before the stretcher counts as
// drained (several times its start delay).
constexpr long long maxFlushFrames = 16 * blockFrames;

// The last input frames a real-time run fed, kept so that a jump can start the stretcher again
// from input it has already read (what the stretcher holds in flight is a few thousand frames at
// most).
constexpr int historyFrames = 4 * blockFrames;
} // namespace

struct ZtxInstance
{
    int lambda = 0, quality = 0, channels = 0, sampleRate = 0;
    ZtxReadCallback read = nullptr;
    void* userData = nullptr;

    // Requested values.
    double pitchFactor = 1.0, timeFactor = 1.0, formantFactor = 1.0;
    bool formantCorrection = false;

    bool isRealTime() const { return quality == ZtxQualityRealTime; }

    std::unique_ptr<RubberBandStretcher> stretcher;

    // Channel blocks for input to Rubber Band, silence and discarded output.
    std::vector<float> inputStore, silenceStore, discardStore;
    float* inputChannels[maxChannels] {};
    float* silenceChannels[maxChannels] {};
    float* discardChannels[maxChannels] {};

    // State of the current run.
    bool runStarted = false;      // the first ZtxProcess after a reset has happened
    bool inputEnded = false;      // the read callback reported the end, or all stored input went in
    bool stretcherDone = false;   // Rubber Band has given all its output
    bool finished = false;        // nothing more to give until a reset
    long long framesToDrop = 0;
    long long target = 0, delivered = 0;   // exact output length of the run, once known

    // Real time: the values last handed over, the pitch step after Rubber Band, and the output
    // length that the input fed so far stands for (each input frame counts at the time factor
    // in force when it went in).
    double appliedPitch = 1.0, appliedTime = 1.0, appliedFormantScale = 0.0;
    ZtxPitchResampler resampler;
    double realTimeExpected = 0.0;
    long long flushFrames = 0;   // silence fed after the input ended
    long long settleLeft = 0;    // silence still to go through before the run (settled reset)
    // The input read since the reset (ring slot: frame % historyFrames), and the part of it that a
    // jump put back to be fed again before the read callback is asked for more.
    std::vector<float> historyStore;
    float* historyChannels[maxChannels] {};
    long long inputRead = 0, replayLeft = 0;

    // Offline: the whole input of the run and the part of it already processed.
    std::vector<std::vector<float>> offlineInput;
    long long offlineInputFrames = 0, offlineFed = 0;
};

namespace
{
bool isAllowed (int property, double value)
{
    if (! std::isfinite (value))
        return false;

    switch (property)
    {
        case ZtxPropertyTimeFactor:        return value >= ztx::minTimeFactor && value <= ztx::maxTimeFactor;
        case ZtxPropertyPitchFactor:
        case ZtxPropertyFormantFactor:     return value >= ztx::minPitchFactor && value <= ztx::maxPitchFactor;
        case ZtxPropertyFormantCorrection: return true;
        default:                           return false;
    }
}

void pointInto (std::vector<float>& store, float** pointers, int channels)
{
    store.assign ((size_t) channels * blockFrames, 0.0f);

    for (int c = 0; c < channels; ++c)
        pointers[c] = store.data() + (size_t) c * blockFrames;
}

int pullInput (ZtxInstance& z, int frames)
{
    const int got = z.read (z.inputChannels, frames, z.userData);
    return std::clamp (got, 0, frames);
}

// The next input of a real-time run into the input channels, at most `frames`: what a jump put
// back first, then the read callback's (kept in the history).
int nextRealTimeInput (ZtxInstance& z, int frames)
{
    auto copy = [&z] (float* const* from, float* const* to, long long frame, int n, bool intoHistory)
    {
        for (int done = 0; done < n;)
        {
            const int slot = (int) ((frame + done) % historyFrames);
            const int run = std::min (n - done, historyFrames - slot);

            for (int c = 0; c < z.channels; ++c)
            {
                if (intoHistory)
                    std::copy (from[c] + done, from[c] + done + run, to[c] + slot);
                else
                    std::copy (from[c] + slot, from[c] + slot + run, to[c] + done);
            }

            done += run;
        }
    };

    if (z.replayLeft > 0)
    {
        const int n = (int) std::min<long long> (frames, z.replayLeft);
        copy (z.historyChannels, z.inputChannels, z.inputRead - z.replayLeft, n, false);
        z.replayLeft -= n;
        return n;
    }

    const int got = pullInput (z, frames);
    copy (z.inputChannels, z.historyChannels, z.inputRead, got, true);
    z.inputRead += got;
    return got;
}

// Pads the output with silence up to the run's exact length.
int padToTarget (ZtxInstance& z, float* const* out, int offset, int frames)
{
    const int n = (int) std::min<long long> (frames, z.target - z.delivered);

    if (n <= 0)
        return 0;

    for (int c = 0; c < z.channels; ++c)
        std::fill (out[c] + offset, out[c] + offset + n, 0.0f);

    z.delivered += n;
    return n;
}

//==============================================================================================
// Real time.
//
// Rubber Band stretches at the time factor times the pitch factor and leaves the pitch alone;
// the kit's own resampler then reads its output at the pitch factor. Rubber Band's real-time
// resampler sizes its tables for the most extreme ratio it has met and keeps them, which both
// allocates inside process() when a new extreme comes and adds a delay that it does not report
// (measured: 8 to 20 ms once it had met pitch factors of 1/16 and 16). Stretching at pitch 1
// never allocates after creation and keeps the output aligned; the kit's resampler adds no
// delay. Formants: Rubber Band shifts the spectral envelope by the formant scale while
// stretching (only in its "preserved" formant mode, which is on exactly while a shift is asked
// for); the resampler then moves everything by the pitch factor, so correction asks for
// f / pitch and no correction for f.

double realTimeFormantScale (const ZtxInstance& z)
{
    const double scale = z.formantCorrection ? z.formantFactor / z.pitchFactor : z.formantFactor;
    return std::abs (scale - 1.0) < 1.0e-9 ? 0.0 : scale;
}

void applyRealTimeValues (ZtxInstance& z)
{
    auto& rb = *z.stretcher;

    if (z.timeFactor != z.appliedTime || z.pitchFactor != z.appliedPitch)
    {
        rb.setTimeRatio (z.timeFactor * z.pitchFactor);
        z.appliedTime = z.timeFactor;
        z.appliedPitch = z.pitchFactor;
    }

    if (const double scale = realTimeFormantScale (z); scale != z.appliedFormantScale)
    {
        rb.setFormantOption (ztx::formantOption (scale != 0.0));
        rb.setFormantScale (scale);
        z.appliedFormantScale = scale;
    }
}

// A settled reset: silence through the stretcher (its output dropped), then a reset, so that
// the run depends only on its values and input. With a feed budget, each block of silence
// spends one; false when the budget ran out first.
bool settle (ZtxInstance& z, int* feedBudget)
{
    auto& rb = *z.stretcher;

    while (z.settleLeft > 0)
    {
        if (feedBudget != nullptr)
        {
            if (*feedBudget <= 0)
                return false;

            --*feedBudget;
        }

        const int n = (int) std::min<long long> (z.settleLeft, settleStep);
        rb.process (z.silenceChannels, (size_t) n, false);
        z.settleLeft -= n;

        while (rb.available() > 0)
            rb.retrieve (z.discardChannels, (size_t) std::min (rb.available(), blockFrames));

        if (z.settleLeft <= 0)
            rb.reset();
    }

    return true;
}

// A run starts with the stretcher's preferred amount of silence, and its start delay is dropped
// from the output, so that the first output frame belongs to the first input frame.
void startRealTimeRun (ZtxInstance& z)
{
    auto& rb = *z.stretcher;
    long long pad = (long long) rb.getPreferredStartPad();
    z.framesToDrop = (long long) rb.getStartDelay();

    while (pad > 0)
    {
        const int n = (int) std::min<long long> (pad, blockFrames);
        rb.process (z.silenceChannels, (size_t) n, false);
        pad -= n;
    }
}

void feedRealTime (ZtxInstance& z)
{
    auto& rb = *z.stretcher;
    const size_t required = rb.getSamplesRequired();
    const int want = required == 0 ? blockFrames / 4 : (int) std::min<size_t> (required, blockFrames);

    // After the end the stretcher is flushed with silence rather than told that the input has
    // ended: on its final call it drops the last window or so of output (measured: 2000 input
    // frames), which is the end of the note. Silence delivers it; the run is cut at its exact
    // length anyway.
    if (z.inputEnded)
    {
        rb.process (z.silenceChannels, (size_t) want, false);
        z.flushFrames += want;
        return;
    }

    const int got = nextRealTimeInput (z, want);

    if (got <= 0)
    {
        z.inputEnded = true;
        z.target = std::llround (z.realTimeExpected);
        return;
    }

    rb.process (z.inputChannels, (size_t) got, false);
    z.realTimeExpected += got * z.appliedTime;
}

// Moves Rubber Band's output into the resampler (after dropping the start delay), feeding it
// input when it has none ready. With a feed budget, feeding spends one from it; an empty
// budget stops short and gives false.
bool refillResampler (ZtxInstance& z, int* feedBudget)
{
    auto& rb = *z.stretcher;

    // Flushing longer than the stretcher's delay allows would mean it is holding nothing more.
    if (z.inputEnded && z.flushFrames > maxFlushFrames)
        z.stretcherDone = true;

    if (z.stretcherDone)
    {
        // The kernel's right half reaches past the end: silence.
        z.resampler.appendSilence (std::max (1, z.resampler.missingFrames (z.appliedPitch)));
        return true;
    }

    const int available = rb.available();

    if (available > 0)
    {
        if (z.framesToDrop > 0)
        {
            const int n = (int) std::min<long long> ({ (long long) available, z.framesToDrop, (long long) blockFrames });
            rb.retrieve (z.discardChannels, (size_t) n);
            z.framesToDrop -= n;
            return true;
        }

        int space = 0;
        float* const* dest = z.resampler.inputSpace (space);
        z.resampler.commitInput ((int) rb.retrieve (dest, (size_t) std::min (available, space)));
        return true;
    }

    if (available < 0)
    {
        z.stretcherDone = true;
        return true;
    }

    if (feedBudget != nullptr)
    {
        if (*feedBudget <= 0)
            return false;

        --*feedBudget;
    }

    feedRealTime (z);
    return true;
}

int processRealTime (ZtxInstance& z, float* const* out, int frames, int* feedBudget = nullptr)
{
    int written = 0;

    while (written < frames)
    {
        int limit = frames - written;

        if (z.inputEnded)
        {
            const long long left = z.target - z.delivered;

            if (left <= 0)
            {
                z.finished = true;
                break;
            }

            limit = (int) std::min<long long> (limit, left);
        }

        const int made = z.resampler.process (out, written, limit, z.appliedPitch);
        written += made;
        z.delivered += made;

        if (made < limit && ! refillResampler (z, feedBudget))
            break;
    }

    return written;
}

//==============================================================================================
// Offline.

bool startOfflineRun (ZtxInstance& z)
{
    // The whole input is read first: the stretcher studies all of it before processing, which
    // also lets it deliver exactly the expected length.
    z.offlineInput.assign ((size_t) z.channels, {});
    long long total = 0;

    for (;;)
    {
        const int got = pullInput (z, blockFrames);

        if (got <= 0)
            break;

        if (total + got > maxOfflineInputFrames)
            return false;

        for (int c = 0; c < z.channels; ++c)
            z.offlineInput[(size_t) c].insert (z.offlineInput[(size_t) c].end(),
                                               z.inputChannels[c], z.inputChannels[c] + got);
        total += got;
    }

    z.offlineInputFrames = total;
    z.offlineFed = 0;
    z.target = std::llround ((double) total * z.timeFactor);

    if (total == 0)
        return false;

    const auto options = ztx::optionsFor (z.lambda, z.quality, z.formantFactor, z.formantCorrection);
    z.stretcher = std::make_unique<RubberBandStretcher> ((size_t) z.sampleRate, (size_t) z.channels, options,
                                                         z.timeFactor, z.pitchFactor);
    auto& rb = *z.stretcher;

    if (ztx::usesFinerEngine (z.quality, z.formantFactor))
        if (const double scale = ztx::formantScaleFor (z.pitchFactor, z.formantFactor, z.formantCorrection); scale > 0.0)
            rb.setFormantScale (scale);

    rb.setExpectedInputDuration ((size_t) total);
    rb.setMaxProcessSize ((size_t) blockFrames);

    const float* study[maxChannels] {};
    for (int c = 0; c < z.channels; ++c)
        study[c] = z.offlineInput[(size_t) c].data();

    rb.study (study, (size_t) total, true);
    return true;
}

void feedOffline (ZtxInstance& z)
{
    auto& rb = *z.stretcher;
    const long long left = z.offlineInputFrames - z.offlineFed;
    const int n = (int) std::min<long long> (left, blockFrames);
    const float* in[maxChannels] {};

    for (int c = 0; c < z.channels; ++c)
        in[c] = z.offlineInput[(size_t) c].data() + z.offlineFed;

    z.offlineFed += n;
    z.inputEnded = z.offlineFed >= z.offlineInputFrames;
    rb.process (in, (size_t) n, z.inputEnded);

    if (z.inputEnded)
        z.offlineInput.clear();   // no longer needed by this run
}

int processOffline (ZtxInstance& z, float* const* out, int frames)
{
    auto& rb = *z.stretcher;
    int written = 0;
    int idleRounds = 0;

    while (written < frames && ! z.stretcherDone)
    {
        const int available = rb.available();

        if (available > 0)
        {
            idleRounds = 0;
            const int n = (int) std::min<long long> (std::min (available, frames - written), z.target - z.delivered);

            if (n <= 0)
            {
                z.stretcherDone = true;   // anything beyond the exact length is the stretcher's ringing
                break;
            }

            float* dest[maxChannels] {};
            for (int c = 0; c < z.channels; ++c)
                dest[c] = out[c] + written;

            const int got = (int) rb.retrieve (dest, (size_t) n);
            written += got;
            z.delivered += got;
            continue;
        }

        if (available < 0)
        {
            z.stretcherDone = true;
            break;
        }

        if (! z.inputEnded)
        {
            feedOffline (z);
            continue;
        }

        // All input is in and nothing is ready: a stretcher on several threads may still be
        // working.
        if (++idleRounds > maxOfflineWaitMilliseconds)
        {
            z.stretcherDone = true;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // A stretcher that ends a few frames short of the exact length is made up with silence.
    if (z.stretcherDone)
    {
        written += padToTarget (z, out, written, frames - written);
        z.finished = z.delivered >= z.target;
    }

    return written;
}
} // namespace

//==============================================================================================
ZtxInstance* ZtxCreate (int lambda, int quality, int channels, float sampleRate,
                        ZtxReadCallback readCallback, void* userData)
{
    if (! ztx::isKnownLambda (lambda) || ! ztx::isKnownQuality (quality)
        || channels < 1 || channels > maxChannels || readCallback == nullptr
        || ! std::isfinite (sampleRate) || sampleRate < 8000.0f || sampleRate > 384000.0f)
        return nullptr;

    auto z = std::make_unique<ZtxInstance>();
    z->lambda = lambda;
    z->quality = quality;
    z->channels = channels;
    z->sampleRate = (int) std::lround (sampleRate);
    z->read = readCallback;
    z->userData = userData;

    pointInto (z->inputStore, z->inputChannels, channels);
    pointInto (z->silenceStore, z->silenceChannels, channels);
    pointInto (z->discardStore, z->discardChannels, channels);

    if (z->isRealTime())
    {
        const auto options = ztx::optionsFor (lambda, quality, 1.0, true);
        z->stretcher = std::make_unique<RubberBandStretcher> ((size_t) z->sampleRate, (size_t) channels, options);
        z->stretcher->setMaxProcessSize ((size_t) blockFrames);
        z->stretcher->setFormantOption (ztx::formantOption (false));
        z->resampler.prepare (channels, blockFrames);
        z->historyStore.assign ((size_t) channels * historyFrames, 0.0f);

        for (int c = 0; c < channels; ++c)
            z->historyChannels[c] = z->historyStore.data() + (size_t) c * historyFrames;
    }

    return z.release();
}

int ZtxSetProperty (int property, double value, ZtxInstance* z)
{
    if (z == nullptr)
        return ZtxNoInstance;

    if (property != ZtxPropertyPitchFactor && property != ZtxPropertyTimeFactor
        && property != ZtxPropertyFormantFactor && property != ZtxPropertyFormantCorrection)
        return ZtxUnknownProperty;

    if (! isAllowed (property, value))
        return ZtxBadValue;

    switch (property)
    {
        case ZtxPropertyPitchFactor:       z->pitchFactor = value; break;
        case ZtxPropertyTimeFactor:        z->timeFactor = value; break;
        case ZtxPropertyFormantFactor:     z->formantFactor = value; break;
        case ZtxPropertyFormantCorrection: z->formantCorrection = value != 0.0; break;
        default: break;
    }

    return ZtxOk;
}

int ZtxProcess (float* const* channels, int frames, ZtxInstance* z)
{
    if (z == nullptr)
        return ZtxNoInstance;

    if (channels == nullptr || frames <= 0 || z->finished)
        return 0;

    for (int c = 0; c < z->channels; ++c)
        if (channels[c] == nullptr)
            return 0;

    if (z->isRealTime())
    {
        applyRealTimeValues (*z);
        settle (*z, nullptr);

        if (! z->runStarted)
        {
            z->runStarted = true;
            startRealTimeRun (*z);
        }

        return processRealTime (*z, channels, frames);
    }

    if (! z->runStarted)
    {
        z->runStarted = true;

        if (! startOfflineRun (*z))
        {
            z->offlineInput.clear();
            z->finished = true;
            return 0;
        }
    }

    return processOffline (*z, channels, frames);
}

int ZtxSkip (int frames, int maxSteps, ZtxInstance* z, int* stepsTaken)
{
    if (stepsTaken != nullptr)
        *stepsTaken = 0;

    if (z == nullptr)
        return ZtxNoInstance;

    if (! z->isRealTime() || frames <= 0 || maxSteps <= 0 || z->finished)
        return 0;

    applyRealTimeValues (*z);
    int budget = maxSteps;
    struct Taken
    {
        int* into;
        const int& left;
        int from;
        ~Taken() { if (into != nullptr) *into = from - left; }
    } taken { stepsTaken, budget, maxSteps };

    if (! settle (*z, &budget))
        return 0;

    if (! z->runStarted)
    {
        z->runStarted = true;
        startRealTimeRun (*z);
    }

    // The discarded frames go where the dropped start delay goes: nobody reads that block.
    int skipped = 0;

    while (skipped < frames)
    {
        const int n = std::min (frames - skipped, blockFrames);
        const int made = processRealTime (*z, z->discardChannels, n, &budget);
        skipped += made;

        if (made < n)
            break;
    }

    return skipped;
}

int ZtxReset (int flags, ZtxInstance* z)
{
    if (z == nullptr)
        return ZtxNoInstance;

    if (z->isRealTime())
    {
        z->stretcher->reset();
        z->resampler.reset();
    }
    else
    {
        z->stretcher.reset();
        z->offlineInput.clear();
        z->offlineInput.shrink_to_fit();
        z->offlineInputFrames = z->offlineFed = 0;
    }

    z->settleLeft = (flags == ZtxResetSettled && z->isRealTime()) ? settleFrames : 0;
    z->realTimeExpected = 0.0;
    z->flushFrames = 0;
    z->target = z->delivered = 0;
    z->framesToDrop = 0;
    z->runStarted = false;
    z->inputEnded = false;
    z->stretcherDone = false;
    z->finished = false;
    z->inputRead = z->replayLeft = 0;
    return ZtxOk;
}

int ZtxJump (int frames, ZtxInstance* z)
{
    if (z == nullptr)
        return ZtxNoInstance;

    if (! z->isRealTime() || frames <= 0 || z->finished)
        return 0;

    applyRealTimeValues (*z);
    const double time = z->appliedTime;
    const long long to = z->delivered + frames;

    // After the input's end the rest of the run is in flight: making it costs no more than the
    // stretcher's delay. Past the run's end, the run is over.
    if (z->inputEnded)
    {
        if (to < z->target)
            return 0;

        z->delivered = z->target;
        z->finished = true;
        return frames;
    }

    // The input fed so far stands for `fed` output frames: where `to` lies beyond, the input up to
    // it is read and dropped; where before, the stretcher starts again from the history.
    const double fed = z->realTimeExpected;

    if ((double) to >= fed)
    {
        for (auto drop = (long long) std::ceil (((double) to - fed) / time); drop > 0;)
        {
            const int got = nextRealTimeInput (*z, (int) std::min<long long> (drop, blockFrames));

            // The input ends within the jump: so does the run.
            if (got <= 0)
            {
                z->inputEnded = z->finished = true;
                z->delivered = z->target = to;
                return frames;
            }

            z->realTimeExpected += got * time;
            drop -= got;
        }
    }
    else
    {
        const auto back = (long long) std::floor ((fed - (double) to) / time);

        if (back + z->replayLeft > std::min<long long> (historyFrames, z->inputRead))
            return 0;

        z->replayLeft += back;
        z->realTimeExpected -= back * time;
    }

    // A new run from there; its first output frame belongs to that input frame. (No settled
    // start: the note lost frames, and what follows is its own run.)
    z->stretcher->reset();
    z->resampler.reset();
    z->settleLeft = 0;
    z->runStarted = false;
    z->framesToDrop = 0;
    z->flushFrames = 0;
    z->stretcherDone = false;
    z->delivered = to;
    return frames;
}

void ZtxDestroy (ZtxInstance* z)
{
    delete z;
}

int ZtxInputSize (double factor, int frames)
{
    if (! std::isfinite (factor) || factor < 0.0 || frames < 0)
        return 0;

    const double n = (double) frames * factor + 1.0;
    return n >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) n;
}
