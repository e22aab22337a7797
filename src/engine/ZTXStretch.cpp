#include "ZTXStretch.h"

#include <cmath>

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

void ZTXStretch::createInstance (double rate)
{
    ZtxDestroy (kit);
    kit = ZtxCreate (ZtxLambdaGeneral, ZtxQualityRealTime, 2, (float) (int) rate, &ZTXStretch::readSource, this);
    writeIndex = readIndex = buffered = 0;
    kitDrained = false;
}

void ZTXStretch::prepare (int /*channels*/, int /*blockSize*/, double rate)
{
    if (kit != nullptr && rate == sampleRate)
        return;

    // A rate the kit can't run at leaves the current instance as it is.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return;

    sampleRate = rate;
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

int ZTXStretch::skip (int frames, int maxSteps)
{
    if (kit == nullptr || frames <= 0 || maxSteps <= 0 || kitDrained)
        return 0;

    applySettings();
    return juce::jmax (0, ZtxSkip (frames, maxSteps, kit));
}

void ZTXStretch::fill (float* const* /*channels*/, int /*startSample*/, int numSamples)
{
    if (kit == nullptr || numSamples <= 0)
        return;

    applySettings();

    // The frames ahead of the block are at most a quarter of the ring (a hop at the lowest pitch).
    const int ahead = juce::jlimit (0, ringCapacity / 4, (int) (hopPhase.load() * getHopOutputFrames()));
    const int needed = juce::jmin (numSamples + ahead, ringCapacity);

    produce (needed - getNumBuffered());
}

int ZTXStretch::fillAhead (int target, int maxFrames)
{
    if (kit == nullptr || maxFrames <= 0)
        return 0;

    applySettings();
    return produce (juce::jmin (maxFrames, juce::jmin (target, ringCapacity) - getNumBuffered()));
}

int ZTXStretch::produce (int wanted)
{
    // The kit writes straight into the ring, one contiguous stretch at a time. The reader only
    // ever shrinks what is buffered, so the free space seen here is there.
    int made = 0;

    while (made < wanted && ! kitDrained.load())
    {
        const int want = juce::jmin (wanted - made, ringCapacity - writeIndex);
        float* dest[2] { ring.getWritePointer (0, writeIndex), ring.getWritePointer (1, writeIndex) };
        const int got = ZtxProcess (dest, want, kit);

        if (got <= 0)
        {
            kitDrained = true;
            break;
        }

        writeIndex = (writeIndex + got) % ringCapacity;
        made += got;
        buffered.fetch_add (got, std::memory_order_release);
    }

    return made;
}

void ZTXStretch::read (float* const* channels, int numSamples)
{
    if (channels == nullptr || channels[0] == nullptr || channels[1] == nullptr || numSamples <= 0)
        return;

    const int n = juce::jmin (numSamples, getNumBuffered());
    const int first = juce::jmin (n, ringCapacity - readIndex);

    for (int c = 0; c < 2; ++c)
    {
        juce::FloatVectorOperations::copy (channels[c], ring.getReadPointer (c, readIndex), first);

        if (n > first)
            juce::FloatVectorOperations::copy (channels[c] + first, ring.getReadPointer (c, 0), n - first);

        if (numSamples > n)
            juce::FloatVectorOperations::clear (channels[c] + n, numSamples - n);
    }

    readIndex = (readIndex + n) % ringCapacity;
    buffered.fetch_sub (n, std::memory_order_release);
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
    // Old ring content is never read again (read() hands out only what fill() produced since),
    // so the indices are enough.
    if (kit != nullptr)
        ZtxReset (flags, kit);

    writeIndex = readIndex = buffered = 0;
    kitDrained = false;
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
