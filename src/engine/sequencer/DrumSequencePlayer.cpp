/*
 * Turns the notes of a drum pattern and live MIDI keys into timed events on ten sample pads, then
 * mixes the pads into a stereo bus. renderNextBlock stores the transport, queues live hits, and
 * walks the block in windows that end at the loop point; queueNotes and queueSwung pick each
 * window's hits and pass them to queueHit. sampleOf depends on blockSamplesPerBeat, so that value
 * has to be set before a window is queued. Changes of swing and level wait in atomics until a
 * block begins.
 */
#include "DrumSequencePlayer.h"
#include <cmath>

DrumSequencePlayer::DrumSequencePlayer (const juce::String& elementName) : SequenceData (elementName)
{
    scratch.clear();
}

DrumSequencePlayer::~DrumSequencePlayer() = default;

void DrumSequencePlayer::setSampleRate (double rate)
{
    SequenceData::setSampleRate (rate);

    // Written as a negation so that NaN is turned away too. The base class has taken the rate by
    // now; the ramp and the pads keep their former one.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return;

    // Preparation takes the pattern's level at once: the first hits after it (the first block
    // of a bounce among them) sound at their level rather than from silence.
    level.setTarget (levelTarget.load());
    // 20 ms: 960 samples at 48000 Hz.
    level.setRampLength ((int) std::floor (rate * 0.02));

    // Each pad takes up the new output rate, and its playback step with it, at its
    // next block.
    for (auto& pad : pads)
        pad.setOutputRate (rate);
}

void DrumSequencePlayer::setMuted (bool shouldBeMuted) noexcept
{
    muted = shouldBeMuted;

    for (auto& pad : pads)
        pad.setOutputEnabled (! shouldBeMuted);
}

void DrumSequencePlayer::setTrackMuted (bool shouldBeMuted, int track) noexcept
{
    if (juce::isPositiveAndBelow (track, numPads))
        pads[(size_t) track].setVoiceEnabled (! shouldBeMuted);
}

// Call restoreTrackMutes before soloing another pad: a second solo would save the first one's
// states over the user's mutes. An index outside the ten pads silences them all.
void DrumSequencePlayer::soloTrack (int pad) noexcept
{
    for (int i = 0; i < numPads; ++i)
    {
        savedTrackEnabled[i] = pads[(size_t) i].isVoiceEnabled();
        pads[(size_t) i].setVoiceEnabled (i == pad);
    }
}

// Without an earlier solo this enables every pad, since the saved states start out true.
void DrumSequencePlayer::restoreTrackMutes() noexcept
{
    for (int i = 0; i < numPads; ++i)
        pads[(size_t) i].setVoiceEnabled (savedTrackEnabled[i]);
}

void DrumSequencePlayer::setSwing (double amount) noexcept
{
    if (! std::isfinite (amount))
        return;

    swing = amount;
    // Hits waiting in the queue carry start times moved by the old amount, so the next block drops
    // them. The amount is stored before the request: a block that sees the request also sees the
    // new swing.
    swingQueueClearRequested = true;
}

void DrumSequencePlayer::setPlaybackMode (int mode) noexcept
{
    playbackMode = mode;

    switch (mode)
    {
        case 0: setLengthMultiplier (2.0); break;
        case 1: setLengthMultiplier (1.0); break;
        case 2: setLengthMultiplier (0.5); break;
        default: break;
    }
}

void DrumSequencePlayer::setLiveKeyRange (int firstKey, int endKey) noexcept
{
    // A block may read one new bound and one old. It also checks the pad index itself, so no mix
    // of bounds reaches past the ten pads.
    firstLiveKey = firstKey;
    endLiveKey = endKey;
}

void DrumSequencePlayer::setSideChainBuffer (juce::AudioBuffer<float>* buffer) noexcept
{
    for (auto& pad : pads)
        pad.setSideChainBuffer (buffer);
}

void DrumSequencePlayer::setReverbSendBuffer (juce::AudioBuffer<float>* buffer) noexcept
{
    for (auto& pad : pads)
        pad.setReverbSendBuffer (buffer);
}

int DrumSequencePlayer::midiFileKeyForNote (const Note& note) const noexcept
{
    // With note offset 12, row 0 becomes key 21 and row 9 key 12. The sum is made in 64 bits, so
    // an extreme pitch cannot overflow it.
    return midiKey ((juce::int64) getNoteOffset() - note.pitch + 9);
}

bool DrumSequencePlayer::pitchForMidiFileKey (int key, int& pitch) const noexcept
{
    // The inverse of midiFileKeyForNote: with note offset 12, key 21 gives row 0 and key 22 gives
    // -1, which is refused.
    pitch = getNoteOffset() - key + 9;
    return pitch >= 0;
}

//==============================================================================
juce::int64 DrumSequencePlayer::sampleOf (double beats) const noexcept
{
    // Rounded to the nearest sample, halves to even, after the same tiny lift as the
    // other players so that exact grid times never fall a sample short.
    const double s = beats * blockSamplesPerBeat + 1.5e-8;
    // The range test comes before the cast, which is undefined for NaN or values too large. The -1
    // lies before any window that starts at 0 or later, so such a note is not played.
    return std::isfinite (s) && std::abs (s) < 9.0e15 ? (juce::int64) std::nearbyint (s) : -1;
}

void DrumSequencePlayer::queueHit (const Note& note, int offset) noexcept
{
    const int pad = padForRow (note.pitch);

    if (pad >= 0)
        pads[(size_t) pad].addNoteEvent (offset, note.velocity, note.pan);
}

void DrumSequencePlayer::queueNotes (const NoteList& notes, juce::int64 windowStart, juce::int64 windowEnd,
                                     int offset) noexcept
{
    const double swingAmount = swing.load();

    for (const auto& note : notes)
    {
        const auto s = sampleOf ((double) note.start);

        if (s < windowStart || s >= windowEnd)
            continue;

        const double fraction = (double) note.start - std::floor ((double) note.start);
        // A quarter beat is a sixteenth, so starts such as 1.25 and 1.75 count as off-beat while
        // 1.0 and 1.5 do not. The tolerance absorbs rounding in the stored float.
        const bool offBeat = std::abs (fraction - 0.25) < 0.0001 || std::abs (fraction - 0.75) < 0.0001;

        if (offBeat && swingAmount > 0.0)
        {
            // Waits for its swung time; dropped when the queue is full.
            if (swingQueueCount < swingQueueSize)
            {
                auto copy = note;
                // Swing 0.5 moves a start of 1.25 beats to 1.3125.
                copy.start = (float) ((double) note.start + swingAmount * 0.125);
                swingQueue[(size_t) swingQueueCount++] = copy;
            }

            continue;
        }

        queueHit (note, offset + (int) (s - windowStart));
    }
}

void DrumSequencePlayer::queueSwung (juce::int64 windowStart, juce::int64 windowEnd, int offset) noexcept
{
    int kept = 0;

    for (int i = 0; i < swingQueueCount; ++i)
    {
        const auto& note = swingQueue[(size_t) i];
        const auto s = sampleOf ((double) note.start);

        if (s >= windowStart && s < windowEnd)
        {
            queueHit (note, offset + (int) (s - windowStart));
            continue;
        }

        // Compacts the queue in place and keeps its order. kept never runs ahead of i, so no
        // unread entry is overwritten.
        swingQueue[(size_t) kept++] = note;
    }

    swingQueueCount = kept;
}

double DrumSequencePlayer::renderNextBlock (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, double secondsPerBeat,
                                           int blockLength, const juce::AudioPlayHead::CurrentPositionInfo& transport,
                                           bool liveKeys)
{
    storeTransport (transport.bpm, secondsPerBeat);
    const auto& notes = getNotesForRendering();

    // The exchange takes the request exactly once, on the thread that owns the queue, before this
    // block reads it.
    if (swingQueueClearRequested.exchange (false))
        swingQueueCount = 0;

    level.setTarget (levelTarget.load());

    // The processor never hands over more than its buses hold.
    jassert (blockLength <= maxBlockSize);
    // The assertion does nothing in a release build, so the length is also limited to what the
    // scratch and the bus can hold.
    blockLength = juce::jlimit (0, juce::jmin (maxBlockSize, bus.getNumSamples()), blockLength);

    if (blockLength == 0)
        return 0.0;

    // Live pads (pattern 1).
    if (liveKeys)
    {
        const int first = firstLiveKey.load(), end = endLiveKey.load();

        for (auto it = midi.findNextSamplePosition (0); it != midi.cend(); ++it)
        {
            const auto meta = *it;

            if (meta.numBytes < 3 || (meta.data[0] & 0xf0) != 0x90 || meta.data[2] == 0)
                continue;

            const int key = meta.data[1];

            // The pad takes a velocity from 0 to 1: 127 becomes 1.0.
            if (key >= first && key < end && juce::isPositiveAndBelow (key - first, numPads))
                pads[(size_t) (key - first)].addNoteEvent (meta.samplePosition, (float) meta.data[2] / 127.0f, 0.5f);
        }
    }

    // The pattern's audio begins at the trigger offset: a trigger at 100 in a block of 512 gives k
    // = 100 and n = 412.
    const int k = clampOffset (getTriggerOffset(), blockLength);
    const int n = blockLength - k;
    scratch.clear (0, n);

    const auto loop = getLoopLength();
    const double multiplier = getLengthMultiplier();
    double result = 0.0;

    if (isPlaying() && loop > 0 && n > 0)
    {
        const double tempo = getTempo();
        // Samples per written beat: 24000 at 120 bpm, 48000 Hz and multiplier 1; half time doubles
        // it.
        blockSamplesPerBeat = 60.0 / tempo * multiplier * getSampleRate();
        const auto p = wrapPosition (getPosition(), loop);
        result = playPositionOf (p, positionScale * multiplier);

        // The block is split at every loop point: up to the loop's end from offset 0,
        // then from the loop's start at the loop point's offset.
        juce::int64 windowStart = p;
        int offset = 0;

        while (offset < n)
        {
            // With loop 96000, position 95900 and n = 256, the first window is 95900 to 96000 at
            // offset 0, the second 0 to 156 at offset 100.
            const auto windowEnd = juce::jmin (loop, windowStart + (juce::int64) (n - offset));
            queueNotes (notes, windowStart, windowEnd, offset);
            // Runs after queueNotes, so a hit whose swung time still falls in this window is
            // played in it.
            queueSwung (windowStart, windowEnd, offset);
            offset += (int) (windowEnd - windowStart);
            windowStart = 0;
        }

        // Counts only the samples from the trigger offset on, so the pattern starts there and not
        // at the block's start.
        advancePosition (n);
    }

    // Runs for a stopped or muted pattern too, so live keys sound without playback and the pads
    // keep their place under the mute.
    for (int pad = 0; pad < numPads; ++pad)
        pads[(size_t) pad].renderNextBlock (scratch.getWritePointer (pad * 2), scratch.getWritePointer (pad * 2 + 1), n, k);

    if (! muted.load() && bus.getNumChannels() >= 2 && n > 0)
    {
        auto* outL = bus.getWritePointer (0, k);
        auto* outR = bus.getWritePointer (1, k);
        std::array<const float*, numPads * 2> channels {};

        for (int c = 0; c < numPads * 2; ++c)
            channels[(size_t) c] = scratch.getReadPointer (c);

        for (int j = 0; j < n; ++j)
        {
            // One step for each output sample, shared by both sides. The ramp stands still while
            // the pattern is muted.
            const float gain = level.getNextValue();
            float sumL = 0.0f, sumR = 0.0f;

            for (int pad = 0; pad < numPads; ++pad)
            {
                sumL += channels[(size_t) (pad * 2)][j];
                sumR += channels[(size_t) (pad * 2 + 1)][j];
            }

            // Added to the bus, so what it already holds stays.
            outL[j] += sumL * gain;
            outR[j] += sumR * gain;
        }
    }

    return result;
}
