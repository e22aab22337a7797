#include "ZTXStretch.h"

#include <cmath>
#include <limits>

ZTXStretch::ZTXStretch (StretchAudioSource& s) : source (s)
{
    ring.clear();

    // Made at 44.1 kHz; the stored rate stays 0 so that the first prepare() makes it again at
    // the voice's rate.
    kit = ZtxCreate (ZtxLambdaGeneral, ZtxQualityRealTime, 2, 44100.0f, &ZTXStretch::readSource, this);
}

ZTXStretch::~ZTXStretch()
{
    ZtxDestroy (kit);
}

void ZTXStretch::setTimeRatio (double ratio)                { timeRatio.store (ratio); }
void ZTXStretch::setPitch (double semitones)                { pitchFactor.store (std::pow (2.0, semitones / 12.0)); }
void ZTXStretch::setFormant (double semitones)              { formantFactor.store (std::pow (2.0, semitones / 12.0)); }
void ZTXStretch::setFormantCorrection (bool shouldCorrect)  { formantCorrection.store (shouldCorrect ? 1.0 : 0.0); }

void ZTXStretch::copySettingsFrom (const ZTXStretch& other) noexcept
{
    timeRatio.store (other.timeRatio.load());
    pitchFactor.store (other.pitchFactor.load());
    formantFactor.store (other.formantFactor.load());
    formantCorrection.store (other.formantCorrection.load());
}

void ZTXStretch::createInstance (double rate)
{
    ZtxDestroy (kit);
    kit = ZtxCreate (ZtxLambdaGeneral, ZtxQualityRealTime, 2, (float) (int) rate, &ZTXStretch::readSource, this);
    clearStream();
}

void ZTXStretch::clearStream() noexcept
{
    // Old ring content is never read again: only frames produced since are handed out.
    skipSteps = 0;
    produced = 0;
    handedOut = 0;
    kitDrained = false;
    fadeOutEnd = fadeInStart = -1;
    fadeInPending = lastReadShort = false;
}

void ZTXStretch::prepare (int /*channels*/, int /*blockSize*/, double rate)
{
    if (kit != nullptr && rate == sampleRate)
        return;

    // A rate the kit can't run at leaves the current instance as it is.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return;

    sampleRate = rate;
    fadeFrames = juce::jmax (16, (int) std::lround (0.003 * rate));
    createInstance (rate);
}

void ZTXStretch::applySettings()
{
    // Values the kit refuses (out of its range) leave the previous ones in force.
    ZtxSetProperty (ZtxPropertyTimeFactor, timeRatio.load(), kit);
    ZtxSetProperty (ZtxPropertyPitchFactor, pitchFactor.load(), kit);
    ZtxSetProperty (ZtxPropertyFormantFactor, formantFactor.load(), kit);
    ZtxSetProperty (ZtxPropertyFormantCorrection, formantCorrection.load(), kit);
}

int ZTXStretch::jump (int frames)
{
    if (kit == nullptr || frames <= 0 || kitDrained)
        return 0;

    applySettings();
    const int jumped = juce::jmax (0, ZtxJump (frames, kit));
    jumps.fetch_add (jumped > 0 ? 1 : 0, std::memory_order_relaxed);
    return jumped;
}

int ZTXStretch::skip (int frames, int maxSteps)
{
    if (kit == nullptr || frames <= 0 || maxSteps <= 0 || kitDrained)
        return 0;

    applySettings();
    int steps = 0;
    const int skipped = juce::jmax (0, ZtxSkip (frames, maxSteps, kit, &steps));
    skipSteps.fetch_add (steps, std::memory_order_relaxed);
    skipStepsMade.fetch_add (steps, std::memory_order_relaxed);
    return skipped;
}

void ZTXStretch::fill (float* const* /*channels*/, int /*startSample*/, int numSamples)
{
    if (kit == nullptr || numSamples <= 0)
        return;

    applySettings();

    // The frames ahead of the block are at most a quarter of the ring (a hop at the lowest pitch).
    const int needed = juce::jmin (numSamples + getPhaseLeadFrames(), ringCapacity);

    // Owed frames up to twice what the block asks for are made; more are jumped over.
    produceUntil (handedOut.load (std::memory_order_acquire) + needed, std::numeric_limits<int>::max(), owedPerFill * numSamples);
}

void ZTXStretch::fillWithoutLead (int numSamples)
{
    if (kit == nullptr || numSamples <= 0)
        return;

    applySettings();
    produceUntil (handedOut.load (std::memory_order_acquire) + juce::jmin (numSamples, ringCapacity),
                  std::numeric_limits<int>::max(), owedPerFill * numSamples);
}

int ZTXStretch::fillAhead (int target, int maxFrames)
{
    if (kit == nullptr || maxFrames <= 0)
        return 0;

    applySettings();
    return produceUntil (handedOut.load (std::memory_order_acquire) + juce::jmin (target, ringCapacity), maxFrames, maxFrames);
}

int ZTXStretch::produceUntil (juce::int64 target, int maxFrames, int maxOwed)
{
    // The kit writes straight into the ring, one contiguous stretch at a time. A slot is free
    // once the reader has handed out the frame a ring earlier; the reader only moves on, so
    // the room seen here is there.
    int made = 0;

    while (made < maxFrames && ! kitDrained.load())
    {
        const auto at = produced.load (std::memory_order_relaxed);
        const auto reader = handedOut.load (std::memory_order_acquire);
        const auto left = juce::jmin ((juce::int64) (maxFrames - made), target - at);

        if (left <= 0)
            break;

        const bool owed = at < reader;

        // More owed than this call makes: the stretch jumps to the reader at once (the note comes
        // back in time in this fill, not after paying its debt in silence), where the kit can.
        if (owed && reader - at > maxOwed)
        {
            if (const int jumped = ZtxJump ((int) juce::jmin (reader - at, (juce::int64) std::numeric_limits<int>::max()), kit); jumped > 0)
            {
                produced.store (at + jumped, std::memory_order_release);
                jumps.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
        }

        const int slot = (int) (at % ringCapacity);
        const int want = owed ? (int) juce::jmin (left, reader - at, (juce::int64) dropped.getNumSamples())
                              : (int) juce::jmin (left, (juce::int64) (ringCapacity - slot), reader + ringCapacity - at);

        if (want <= 0)
            break;

        auto& dest = owed ? dropped : ring;
        const int offset = owed ? 0 : slot;
        float* channels[2] { dest.getWritePointer (0, offset), dest.getWritePointer (1, offset) };
        const int got = ZtxProcess (channels, want, kit);

        if (got <= 0)
        {
            kitDrained = true;
            break;
        }

        made += got;
        framesMade.fetch_add (got, std::memory_order_relaxed);
        produced.store (at + got, std::memory_order_release);
    }

    return made;
}

void ZTXStretch::read (float* const* channels, int numSamples, bool producerStalled)
{
    if (channels == nullptr || channels[0] == nullptr || channels[1] == nullptr || numSamples <= 0)
        return;

    const auto position = handedOut.load (std::memory_order_relaxed);
    const auto made = produced.load (std::memory_order_acquire);
    const int n = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, made - position);
    const int slot = (int) (position % ringCapacity);
    const int first = juce::jmin (n, ringCapacity - slot);

    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::copy (channels[c], ring.getReadPointer (c, slot), first);

        if (n > first)
            juce::FloatVectorOperations::copy (channels[c] + first, ring.getReadPointer (c, 0), n - first);

        if (numSamples > n)
            juce::FloatVectorOperations::clear (channels[c] + n, numSamples - n);
    }

    const bool drained = kitDrained.load();

    // A stalled producer: what it made ends in a fade-out, over a fade or the frames left to
    // hand out where fewer are. One that resumed before the fade began leaves the frames as they
    // are.
    if (producerStalled && ! drained && fadeOutEnd < 0)
    {
        fadeOutEnd = made;
        fadeOutFrames = (int) juce::jlimit ((juce::int64) 1, (juce::int64) getFadeFrames(), made - position);
    }
    else if (! producerStalled && fadeOutEnd >= 0 && position < fadeOutEnd - fadeOutFrames)
    {
        fadeOutEnd = -1;
    }

    if (fadeInPending && n > 0)
    {
        fadeInStart = position;
        fadeInPending = false;
    }

    if (fadeOutEnd >= 0 || fadeInStart >= 0)
        applyFades (channels, position, n);

    // Frames still to come are owed: the stream moves on all the same (they are left out when
    // they come), and the frames after them fade in. A finished stretch has none to come.
    const bool isShort = n < numSamples && ! drained;

    if (isShort)
    {
        underrunFrames.fetch_add (numSamples - n, std::memory_order_relaxed);
        fadeOutEnd = -1;
        fadeInPending = true;

        if (! lastReadShort || n > 0)
            shortfalls.fetch_add (1, std::memory_order_relaxed);
    }

    lastReadShort = isShort;

    handedOut.store (position + numSamples, std::memory_order_release);
}

void ZTXStretch::applyFades (float* const* channels, juce::int64 position, int numFrames) noexcept
{
    const int fade = getFadeFrames();

    for (int i = 0; i < numFrames; ++i)
    {
        const auto p = position + i;
        float gain = 1.0f;

        // Past the end of a fade-out (the producer came back meanwhile), the frames fade in.
        if (fadeOutEnd >= 0 && p >= fadeOutEnd)
        {
            fadeInStart = fadeOutEnd;
            fadeOutEnd = -1;
            shortfalls.fetch_add (1, std::memory_order_relaxed);
        }

        if (fadeOutEnd >= 0 && p >= fadeOutEnd - fadeOutFrames)
            gain = fadeGain (fadeOutEnd - p, fadeOutFrames);

        if (fadeInStart >= 0)
        {
            if (p - fadeInStart < fade)
                gain *= fadeGain (p - fadeInStart + 1, fade);
            else if (fadeOutEnd < 0)
                fadeInStart = -1;
        }

        channels[0][i] *= gain;
        channels[1][i] *= gain;
    }
}

void ZTXStretch::reset()
{
    resetWith (ZtxResetFull);
}

void ZTXStretch::resetSettled()
{
    resetWith (ZtxResetSettled);
}

void ZTXStretch::resetWith (int flags)
{
    if (kit != nullptr)
        ZtxReset (flags, kit);

    clearStream();
}

bool ZTXStretch::isFinished() const
{
    return (kit == nullptr || kitDrained.load()) && getNumBuffered() == 0;
}

int ZTXStretch::readSource (float* const* channels, int frames, void* user)
{
    auto* self = static_cast<ZTXStretch*> (user);

    if (self == nullptr || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr || frames <= 0)
        return 0;

    // Whatever the source leaves unwritten reaches the kit as silence.
    juce::FloatVectorOperations::clear (channels[0], frames);
    juce::FloatVectorOperations::clear (channels[1], frames);

    return juce::jlimit (0, frames, self->source.getNextAudioBlock (channels, 0, frames));
}
