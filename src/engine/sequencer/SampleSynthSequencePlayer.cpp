/*
 * Plays a note pattern through a sampler into a stereo bus. renderNextBlock writes the pattern's
 * events into the MIDI buffer, lets the sampler render them into scratch, and adds the result to
 * the bus. startGlide reaches the sampler through blockSampler, which is set only around the note
 * pass.
 */
#include "SampleSynthSequencePlayer.h"

SampleSynthSequencePlayer::SampleSynthSequencePlayer (const juce::String& elementName) : SequenceData (elementName)
{
    scratch.clear();
}

double SampleSynthSequencePlayer::renderNextBlock (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus,
                                                   double secondsPerBeat, int numSamples, Sampler* sampler,
                                                   const juce::AudioPlayHead::CurrentPositionInfo& transport,
                                                   bool hostDrivesPosition)
{
    // Drops the incoming events, so the sampler hears only this pattern.
    midi.clear();
    storeTransport (transport.bpm, secondsPerBeat);
    const auto& list = getNotesForRendering();

    // The processor never hands over more than its buses hold.
    jassert (numSamples <= maxBlockSize);
    const int n = juce::jlimit (0, maxBlockSize, numSamples);
    const auto loop = getLoopLength();
    double result = 0.0;

    if (isPlaying() && loop > 0 && n > 0)
    {
        blockSampler = sampler;

        if (sampler != nullptr)
            sampler->clearGlides();

        const auto source = hostDrivesPosition ? juce::jmax ((juce::int64) 0, transport.timeInSamples) : getPosition();
        const auto p = wrapPosition (source, loop);
        result = playPositionOf (p, positionScale);

        if (renderNotePass (midi, list, n, p, true, false))
            sounding = true;

        advancePosition (n);
        blockSampler = nullptr;
    }
    else
    {
        // Held keys are released at the trigger offset, so the notes end where the stop fell in
        // the block.
        releaseHeldKeys (midi, clampOffset (getTriggerOffset(), n));
        sounding = false;
    }

    if (n > 0)
    {
        scratch.clear (0, n);

        // Rendered even when stopped or muted, so the sampler still receives the note-offs.
        if (sampler != nullptr)
            sampler->renderNextBlock (scratch, midi, n);

        if (! muted.load() && bus.getNumChannels() >= 2)
        {
            // The bus may be shorter than the block.
            const int count = juce::jmin (n, bus.getNumSamples());
            bus.addFrom (0, 0, scratch, 0, 0, count);
            bus.addFrom (1, 0, scratch, 1, 0, count);
        }
    }

    return result;
}

void SampleSynthSequencePlayer::startGlide (const Note& note, int exactOffset) noexcept
{
    if (blockSampler == nullptr)
        return;

    const double frames = (double) note.length * getSecondsPerBeat() * getSampleRate();
    // Half a beat at 0.5 seconds per beat and 48000 Hz is 12000 frames, hence 12001 steps. The cap
    // keeps the cast within int.
    const int steps = (int) juce::jlimit (0.0, (double) (1 << 30), frames) + 1;
    blockSampler->startGlide (exactOffset, steps, (double) note.pitch);
}
