/*
 * Reads one slice of a loop at a fractional source position, interpolating between frames and
 * shaping the result with a fade and a gate. A start takes hold of the note's audio, copies the
 * slice points and works out the slice's geometry in source frames; rendering and skipping then
 * move that same state on. Both take each frame in one order, gate first and position second,
 * because the gate's decision belongs to the frame about to be read. A slice that ends stays
 * finished until the next start.
 */
#include "SlicerPlayer.h"

#include <cmath>

SlicerPlayer::SlicerPlayer (Sample& loopSample) : sample (loopSample)
{
    // The record pointer always has a target, so the start of a slice can return it even when no
    // slice was found.
    record = &defaultRecord;
    gateGain.reset (outputSampleRate, 0.05);
    gateGain.setCurrentAndTargetValue (1.0f);
}

SlicerPlayer::~SlicerPlayer()
{
    detachFromSample();
}

void SlicerPlayer::attachToSample()
{
    // The flag keeps the player registered at most once and lets the destructor detach whether or
    // not it was ever attached.
    if (! attached)
    {
        sample.addListener (this);
        attached = true;
    }
}

void SlicerPlayer::detachFromSample()
{
    if (attached)
    {
        sample.removeListener (this);
        attached = false;
    }
}

void SlicerPlayer::setOutputSampleRate (double rate)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    // The earlier rate then stays, which keeps the division for the increment valid.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return;

    outputSampleRate = rate;
    // floor (0.05 x rate) frames of ramp.
    const auto current = gateGain.getCurrentValue();
    // At 48000 Hz this is 2400 frames. The reset abandons a ramp under way, so the value read
    // before it is put back as both current value and target, and the level does not jump.
    gateGain.reset ((int) std::floor (0.05 * rate));
    gateGain.setCurrentAndTargetValue (current);
}

double SlicerPlayer::slicePointFrames (int index) const
{
    return points.get (index) * pointRate;
}

juce::int64 SlicerPlayer::roundedSlicePoint (int index) const
{
    return (juce::int64) std::llround (slicePointFrames (index));
}

//==============================================================================
SliceSettings* SlicerPlayer::startSlice (int note, const SlicerPlayer* audioOf)
{
    // Cleared first: a note outside the slice points leaves the player finished, and rendering and
    // skipping then return 0.
    started = false;

    if (! fixedAudio && audioOf != nullptr && audioOf != this)
    {
        // Sharing the other player's references makes both read the same audio, even if the
        // sample's audio has been replaced since that player started.
        noteUnstretched = audioOf->noteUnstretched;
        noteStretched = audioOf->noteStretched;
    }
    else if (! fixedAudio)
    {
        noteUnstretched = sample.audioForAudioThread();
        noteStretched = sample.acquireStretchedAudio();
    }

    // The gate looks up further points while the note plays, so it works from this copy and not
    // from points that may change under it.
    sample.copySlicePoints (points);
    pointRate = sample.sampleRate.load();
    // Source frames per output frame: a 44100 Hz loop played at 48000 Hz moves on by 0.91875 a
    // frame.
    increment = pointRate / outputSampleRate;

    // The points, the active range and the base note of one publish.
    const int k = note - points.baseNote;
    const int numPoints = points.count;
    const int s = points.firstActiveSlice;

    if (sample.getSliceSettings (0) != nullptr && k >= 0 && k < numPoints)
    {
        scale = positionScale.load();
        gateAmount = gate.load();
        const bool globalLoopOn = globalLoop.load();

        sliceIndex = k;
        crossings = 0;

        auto* r = sample.getSliceSettings (juce::jmax (0, s + k));
        record = r != nullptr ? r : &defaultRecord;

        loop = globalLoopOn || record->loop.load();
        reverse = globalReverse.load() || record->reverse.load();

        // Forward starts with the gate open. Backwards with a gate, the closed part of the region
        // comes first, so it starts shut. Backwards without a gate, the level left from before is
        // kept and ramps to full.
        if (! reverse)
            gateGain.setCurrentAndTargetValue (1.0f);
        else if (gateAmount > 0.0f)
            gateGain.setCurrentAndTargetValue (0.0f);

        // The first note also takes in everything before the first active slice. With s = 2, k = 0
        // runs from point 0 to point 3, while k = 1 runs from point 3 to point 4.
        const int a = k != 0 ? s : 0;
        const int b = k == 0 ? s : 0;

        const juce::int64 offset = juce::isPositiveAndBelow (note, (int) sample.noteStartOffsets.size())
                                     ? sample.noteStartOffsets[(size_t) note].load() : 0;

        // The note's offset moves only the start; the end below is worked out without it, so a
        // positive offset shortens the slice.
        sliceStart = offset + (juce::int64) std::llround ((double) scale * slicePointFrames (k + a));
        loopStartPoint = slicePointFrames (0) * scale;
        loopEndPoint = slicePointFrames (numPoints - 1) * scale;

        const auto e = (juce::int64) std::llround ((double) scale * slicePointFrames (k + 1 + a + b));
        sliceEnd = (double) e <= loopEndPoint ? e : (juce::int64) loopEndPoint;
        sliceLength = sliceEnd - sliceStart;
        segmentLength = (double) sliceLength;
        // The boundary is where the gate's current region ends. It starts at the slice end and
        // moves from region to region when a note plays on past its slice.
        boundary = sliceEnd;

        position = reverse ? (double) sliceEnd : (double) sliceStart;

        playsToEnd = playToEnd.load() && ! record->loop.load() && ! record->reverse.load() && ! globalLoopOn;

        if (playsToEnd)
        {
            // Only global reverse leads here, since a slice's own reverse rules out playing on.
            // The end stays put and the length grows, so that end minus length lands on the loop's
            // start.
            if (reverse)
                sliceLength = sliceEnd - (juce::int64) loopStartPoint;
            else
                sliceLength = (juce::int64) std::llround ((double) scale * slicePointFrames (numPoints - 1)) - sliceStart;
        }

        fadeInLength = (float) sliceLength * fadeInFraction.load();
        fadeOutLength = juce::jmax ((float) sliceLength * fadeOutFraction.load(), minimumFadeOut);
        // Lengths are in source frames but a step is taken per output frame. At an increment of 1,
        // a fade-in of 100 frames rises by 0.01 a frame. The lower limit of 1 avoids dividing by
        // zero when there is no fade-in.
        fadeInStep = 1.0f / juce::jmax (fadeInLength, 1.0f);
        fadeOutStep = 1.0f / fadeOutLength;

        reportPosition (0.0);
        reportSlice (sliceIndex);
        fadeGain = 0.0f;
        finished = false;

        gateGain.setTargetValue (1.0f);
        started = true;
    }

    if (! started)
        finished = true;

    return record;
}

//==============================================================================
int SlicerPlayer::getNextAudioBlock (float* const* channels, int startSample, int numSamples)
{
    if (channels == nullptr || channels[0] == nullptr || channels[1] == nullptr)
        return 0;

    return renderSlice (channels[0], channels[1], startSample, numSamples);
}

// Returns the frames played before the slice ended. An end found inside the loop zeroes the rest
// of the block, but the early returns of 0 write nothing, so the caller must not expect silence in
// the buffers then.
int SlicerPlayer::renderSlice (float* left, float* right, int startSample, int numSamples)
{
    if (! started || finished || numSamples <= 0)
        return 0;

    const SampleAudio* source = currentSource();

    if (source == nullptr)
        return 0;

    const int frames = source->getNumFrames();
    // Interpolation also reads the frame after the current one, so the last frame can't be a
    // starting point.
    const juce::int64 last = (juce::int64) frames - 1;
    const float* srcL = source->getReadPointer (0);
    const float* srcR = source->getReadPointer (source->getNumChannels() > 1 ? 1 : 0);

    const bool isAudible = audible.load();
    const double display = displayScale.load();
    const int end = startSample + numSamples;

    for (int i = startSample; i < end; ++i)
    {
        const auto idx = (juce::int64) position;

        if ((double) idx > loopEndPoint || position - (double) sliceStart > (double) sliceLength
            || loopStartPoint > (double) idx || finished)
        {
            for (int j = i; j < end; ++j)
                left[j] = right[j] = 0.0f;

            finished = true;
            reportPosition (-1.0);
            return i - startSample;
        }

        // The gate moves on even for frames that come out silent, so a player made audible again
        // is still in time.
        const float g = nextGateGain (idx);
        const float f = (float) (position - (double) idx);

        if (isAudible && idx >= 0 && idx < last)
        {
            reportPosition ((double) idx * display);
            const float gain = fadeGain * g;
            // At position 10.25 this takes a quarter of frame 11 and three quarters of frame 10.
            left[i] = (f * srcL[idx + 1] + (1.0f - f) * srcL[idx]) * gain;
            right[i] = (f * srcR[idx + 1] + (1.0f - f) * srcR[idx]) * gain;
        }
        else
        {
            reportPosition (-1.0);
            left[i] = right[i] = 0.0f;
        }

        advancePosition();
    }

    return numSamples;
}

// Moves the note on without reading audio or reporting a position. It refuses in the same cases as
// rendering and returns the frames passed, fewer than asked where the slice ends first.
juce::int64 SlicerPlayer::skip (juce::int64 frames)
{
    if (! started || finished || frames <= 0 || currentSource() == nullptr)
        return 0;

    // The state as a looped slice turns round: where two turns in a row find it alike, every
    // turn after them is the same, and whole ones are passed over at once.
    struct Turn
    {
        juce::int64 at = -1;
        float fade = 0.0f, gateNow = 0.0f, gateTarget = 0.0f;
        bool smoothing = false;

        bool sameAs (const Turn& o) const noexcept
        {
            // The position needs no comparing, because each turn puts it back exactly on the
            // slice's start or end.
            return fade == o.fade && gateNow == o.gateNow && gateTarget == o.gateTarget && smoothing == o.smoothing;
        }
    } lastTurn;

    juce::int64 done = 0;

    while (done < frames)
    {
        const auto idx = (juce::int64) position;

        if ((double) idx > loopEndPoint || position - (double) sliceStart > (double) sliceLength
            || loopStartPoint > (double) idx || finished)
        {
            finished = true;
            return done;
        }

        // Forward, between the fades, with the gate still and no slice point or gate threshold
        // ahead, a frame only moves the position on: those frames go at once (up to the frame
        // before the next change, which the frame-by-frame path below takes).
        if (! reverse && fadeGain == 1.0f && ! gateGain.isSmoothing())
        {
            const double end = (double) (sliceStart + sliceLength);
            const double lastPosition = juce::jmin (end - (double) fadeOutLength, loopEndPoint);
            double lastIndex = (double) boundary;

            // The gate tests the whole-frame index, so the threshold is rounded up. With a
            // boundary of 1000, a gate of 0.25 and a segment of 499, the threshold is 875.25 and
            // the gate first reacts at index 876.
            if (gateAmount > 0.0f)
                lastIndex = juce::jmin (lastIndex, std::ceil ((double) boundary - (double) gateAmount * segmentLength));

            const double room = juce::jmin (lastPosition - position, lastIndex - position) / increment;

            if (position > (double) sliceStart + (double) fadeInLength && room > 3.0)
            {
                // A room of 100.5 output frames gives a jump of 98. The margin leaves the change
                // itself to the single steps, and a room above 3 guarantees a jump of at least one
                // frame, so the loop always makes progress.
                const auto n = juce::jmin (frames - done, (juce::int64) room - 2);
                position += (double) n * increment;
                done += n;
                continue;
            }
        }

        nextGateGain (idx);
        const double before = position;
        advancePosition();
        ++done;

        // A position that moved against the direction of play means the slice has just turned
        // round.
        if (loop && ! finished && (reverse ? position > before : position < before))
        {
            const Turn now { done, fadeGain, gateGain.getCurrentValue(), gateGain.getTargetValue(), gateGain.isSmoothing() };

            if (lastTurn.at >= 0 && now.sameAs (lastTurn))
            {
                const auto length = done - lastTurn.at;
                // With turns at 600 and 1000 and 5100 frames asked for, ten whole turns of 400 are
                // added. That gives 5000, and the last 100 frames are stepped through.
                done += (frames - done) / length * length;
            }

            lastTurn = now;
        }
    }

    return done;
}

//==============================================================================
const SampleAudio* SlicerPlayer::currentSource() const noexcept
{
    const SampleAudio* unstretched = noteUnstretched.get();

    // Unstretched audio is required even for a note that plays the stretched audio; without it the
    // player has no source.
    if (unstretched == nullptr)
        return nullptr;

    // The stretched audio is read only when the note chose it; without it the unstretched
    // audio is all there is.
    const SampleAudio* stretched = noteStretched.get();
    return (useUnstretchedAudio.load() || stretched == nullptr) ? unstretched : stretched;
}

void SlicerPlayer::releaseNoteAudio() noexcept
{
    // Fixed audio outlives the note. Otherwise the player has no source from here until the next
    // start takes hold of audio again.
    if (! fixedAudio)
    {
        noteUnstretched = nullptr;
        noteStretched = nullptr;
    }
}

void SlicerPlayer::reportPosition (double value) noexcept
{
    // A player on fixed audio leaves the sample's reported position and slice alone, so it does
    // not overwrite what a sounding note reports.
    if (! fixedAudio)
        sample.playPosition = value;
}

void SlicerPlayer::reportSlice (int index) noexcept
{
    if (! fixedAudio)
        sample.playingSlice = index;
}

void SlicerPlayer::useFixedAudio (SampleAudio::Ptr unstretchedAudio, SampleAudio::Ptr stretchedAudio)
{
    // Later starts keep this audio but still take slice points and settings from the sample.
    fixedAudio = true;
    noteUnstretched = std::move (unstretchedAudio);
    noteStretched = std::move (stretchedAudio);
}

SlicerPlayer::StartState SlicerPlayer::getStartState() const noexcept
{
    StartState s;
    s.source = currentSource();
    // False once the slice has finished, as well as when it never started.
    s.started = started && ! finished;
    s.loop = loop;
    s.reverse = reverse;
    s.playsToEnd = playsToEnd;
    s.audible = audible.load();
    s.sliceIndex = sliceIndex;
    s.pointsGeneration = points.generation;
    s.sliceStart = sliceStart;
    s.sliceEnd = sliceEnd;
    s.sliceLength = sliceLength;
    s.boundary = boundary;
    s.position = position;
    s.increment = increment;
    s.loopStartPoint = loopStartPoint;
    s.loopEndPoint = loopEndPoint;
    s.segmentLength = segmentLength;
    s.outputSampleRate = outputSampleRate;
    s.scale = scale;
    s.gateAmount = gateAmount;
    s.fadeInLength = fadeInLength;
    s.fadeOutLength = fadeOutLength;
    s.gateCurrent = gateGain.getCurrentValue();
    s.gateTarget = gateGain.getTargetValue();
    return s;
}

//==============================================================================
void SlicerPlayer::advancePosition()
{
    if (! reverse)
    {
        position += increment;

        if (position <= (double) sliceStart + fadeInLength)
            fadeGain = juce::jmin (fadeGain + fadeInStep, 1.0f);

        // Tested separately from the fade-in, so in a slice short enough for the fades to overlap
        // both steps apply to the same frame.
        if (position >= (double) (sliceStart + sliceLength) - fadeOutLength)
            fadeGain = juce::jmax (fadeGain - fadeOutStep, 0.0f);
        else if (position > (double) sliceStart + fadeInLength)
            fadeGain = 1.0f;   // between the fades: full level, whatever the steps left over

        if (position >= (double) (sliceStart + sliceLength) || position >= loopEndPoint)
        {
            if (loop)
            {
                // Any overshoot past the end is dropped. The fade level is not reset, so the next
                // pass starts from wherever the fade-out left it.
                position = (double) sliceStart;
                gateGain.setTargetValue (1.0f);
            }
            else
            {
                finished = true;
            }
        }
    }
    else
    {
        position -= increment;

        // Backwards the fades swap roles: the level rises by the fade-out step just below the
        // slice end and falls by the fade-in step near the low end.
        if (position <= (double) (sliceEnd - sliceLength) + fadeInLength)
            fadeGain = juce::jmax (fadeGain - fadeInStep, 0.0f);

        if (position >= (double) sliceEnd - fadeOutLength)
            fadeGain = juce::jmin (fadeGain + fadeOutStep, 1.0f);
        else if (position > (double) (sliceEnd - sliceLength) + fadeInLength)
            fadeGain = 1.0f;

        if (position <= (double) (sliceEnd - sliceLength) || position <= loopStartPoint)
        {
            if (loop)
                position = (double) sliceEnd;
            else
                finished = true;
        }
    }
}

float SlicerPlayer::nextGateGain (juce::int64 idx)
{
    // With a boundary of 2000, a gate of 0.25 and a segment of 1000, the threshold is 1750:
    // forward, the gate closes from there and reopens at 2000.
    const double threshold = (double) boundary - (double) gateAmount * segmentLength;
    const int k = sliceIndex;

    if (! reverse)
    {
        if ((double) idx >= threshold && gateAmount > 0.0f)
            gateGain.setTargetValue (0.0f);

        // Must come after the closing test: an index at the boundary is past the threshold too,
        // and the target set last wins.
        if (idx >= boundary)
        {
            // A looped slice keeps its boundary, since the position returns to the same region on
            // each pass.
            if (! loop)
            {
                const int c = crossings;
                segmentLength = (double) (roundedSlicePoint (k + c + 2) - roundedSlicePoint (k + c + 1)) * scale;
                crossings = c + 1;
                boundary += (juce::int64) segmentLength;
            }

            gateGain.setTargetValue (1.0f);
        }
    }
    else if (gateAmount <= 0.0f)
    {
        // Without a gate the region bookkeeping has no effect on the output: only the
        // opening of the gate remains.
        gateGain.setTargetValue (1.0f);
    }
    else
    {
        // Backwards the gate is shut from the boundary down and opens at the threshold. The
        // boundary then drops to the region below, where the gate shuts again once the index
        // reaches it.
        if (threshold >= (double) idx)
        {
            if (! loop)
            {
                const int c = crossings;
                boundary -= (juce::int64) ((double) (roundedSlicePoint (k + c + 1) - roundedSlicePoint (k + c)) * scale);
                segmentLength = (double) (roundedSlicePoint (k + c) - roundedSlicePoint (k + c - 1)) * scale;
                crossings = c - 1;
            }

            gateGain.setTargetValue (1.0f);
        }

        // Works the threshold out afresh, because the block above may just have moved the boundary
        // and the segment.
        if (idx <= boundary && (double) idx > (double) boundary - (double) gateAmount * segmentLength && gateAmount > 0.0f)
            gateGain.setTargetValue (0.0f);
    }

    // Moves the ramp on by one step, so this method must run exactly once for each output frame.
    return gateGain.getNextValue();
}
