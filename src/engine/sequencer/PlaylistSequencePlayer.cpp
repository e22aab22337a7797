/*
 * Plays the song as trigger keys in the block's MIDI. renderNextBlock takes its place from the
 * transport, runs renderNotePass over the playlist's notes, and leaves a stopped or empty playlist
 * to renderStoppedBlock. noteRestarted tells the pattern behind a row how far in to begin.
 */
#include "PlaylistSequencePlayer.h"

PlaylistSequencePlayer::PlaylistSequencePlayer (const juce::String& elementName) : SequenceData (elementName)
{
}

SequenceData* PlaylistSequencePlayer::getPatternPlayer (int row) const noexcept
{
    return juce::isPositiveAndBelow (row, numPatterns) ? patterns[(size_t) row] : nullptr;
}

double PlaylistSequencePlayer::renderNextBlock (juce::MidiBuffer& midi, double secondsPerBeat, int numSamples,
                                                const juce::AudioPlayHead::CurrentPositionInfo& transport)
{
    storeTransport (transport.bpm, secondsPerBeat);
    const auto& list = getNotesForRendering();

    if (takePendingFlush())
    {
        releaseHeldKeys (midi, 0);
        soundingNotes = false;
    }

    const auto loop = getLoopLength();

    if (! isPlaying() || list.isEmpty() || loop <= 0 || numSamples <= 0)
    {
        previousHostPlaying = transport.isPlaying;
        // The call works on a plain bool and may change it, so the atomic is copied out and
        // written back.
        bool sounding = soundingNotes.load();
        renderStoppedBlock (midi, numSamples, wasPlaying, sounding);
        soundingNotes = sounding;
        return 0.0;
    }

    wasPlaying = true;

    // The transport's position; a playlist that does not loop ends at its length.
    const auto source = juce::jmax ((juce::int64) 0, transport.timeInSamples);
    const bool wraps = isLooping();
    // Without looping, p may lie past the playlist's length; the pass is told so through wraps.
    const auto p = wraps ? wrapPosition (source, loop) : source;

    if (p == 0)
        setResync (false);
    else if (transport.isPlaying != previousHostPlaying && transport.isPlaying)
        setResync (true);

    const double result = playPositionOf (p, getGridLength());

    if (renderNotePass (midi, list, numSamples, p, wraps, takeResync()))
        soundingNotes = true;

    advancePosition (numSamples);
    previousHostPlaying = transport.isPlaying;
    return result;
}

void PlaylistSequencePlayer::noteRestarted (const Note& note, juce::int64, double beginSamples, juce::int64 p) noexcept
{
    // A block already under way: its pattern starts as far in as the transport is.
    // Rows outside the twelve patterns address nothing.
    if (auto* pattern = getPatternPlayer (note.pitch))
    {
        // A block begun at sample 48000 and met at 50000 gives 2000. At exactly 0 the pattern
        // starts normally, without a resync.
        const auto start = p - (juce::int64) beginSamples;
        pattern->setStartPosition (start);

        if (start > 0)
            pattern->setResync (true);
    }
}
