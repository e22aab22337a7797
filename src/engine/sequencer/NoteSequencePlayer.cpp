/*
 * Renders a block of a slice pattern as MIDI events. renderNextBlock answers a pending flush
 * first, then either leaves a pattern that cannot play to renderStoppedBlock or runs
 * renderNotePass, and moves the position only after that pass. The overrides below consult the
 * bound sample.
 */
#include "NoteSequencePlayer.h"

NoteSequencePlayer::NoteSequencePlayer (const juce::String& elementName) : SequenceData (elementName)
{
}

double NoteSequencePlayer::renderNextBlock (juce::MidiBuffer& midi, double secondsPerBeat, int numSamples,
                                            const juce::AudioPlayHead::CurrentPositionInfo& transport)
{
    storeTransport (transport.bpm, secondsPerBeat);
    const auto& list = getNotesForRendering();

    if (takePendingFlush())
    {
        releaseHeldKeys (midi, 0);
        sounding = false;
    }

    const auto loop = getLoopLength();

    if (! isPlaying() || list.isEmpty() || loop <= 0 || numSamples <= 0)
    {
        previousHostPlaying = transport.isPlaying;
        renderStoppedBlock (midi, numSamples, wasPlaying, sounding);
        return 0.0;
    }

    wasPlaying = true;
    const auto p = wrapPosition (getPosition(), loop);

    // At the loop's start no earlier note needs picking up, so a waiting resync is dropped. A host
    // that has just started elsewhere in the loop raises one for the pass below.
    if (p == 0)
        setResync (false);
    else if (transport.isPlaying != previousHostPlaying && transport.isPlaying)
        setResync (true);

    const double result = playPositionOf (p, getGridLength());

    if (renderNotePass (midi, list, numSamples, p, true, takeResync()))
        sounding = true;

    advancePosition (numSamples);
    previousHostPlaying = transport.isPlaying;
    return result;
}

bool NoteSequencePlayer::notePlays (const Note& note) const noexcept
{
    const auto* sample = getBoundSample();

    if (sample == nullptr)
        return false;

    const auto first = (juce::int64) sample->getFirstActiveSlice();
    const auto last = (juce::int64) sample->getLastActiveSlice();
    // With base note 36 and first active slice 2, pitch 37 addresses slice 3.
    const auto slice = (juce::int64) note.pitch - sample->getBaseNote() + first;
    return slice >= first && slice <= last;
}

void NoteSequencePlayer::noteRestarted (const Note&, juce::int64 key, double beginSamples, juce::int64 p) noexcept
{
    if (auto* sample = getBoundSample())
        if (key >= 0 && key < BoundSample::numNoteStartOffsets)
            sample->setNoteStartOffset ((int) key, (juce::int64) ((double) p - beginSamples));
}
