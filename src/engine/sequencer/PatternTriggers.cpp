/*
 * Starts and stops twelve pattern players from buttons and from MIDI trigger keys. The three
 * button methods map a kind and a number to a table index and share setPatternPlaying;
 * processTriggerKeys walks the block's events in order, so the last event for a pattern decides
 * its state.
 */
#include "PatternTriggers.h"

SequenceData* PatternTriggers::getPatternPlayer (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, numPatterns) ? patterns[(size_t) index] : nullptr;
}

void PatternTriggers::setPatternPlaying (int index, bool play)
{
    if (auto* pattern = getPatternPlayer (index))
    {
        pattern->setPlaying (play, 0);
        pattern->setTriggerOffset (0);
    }
}

void PatternTriggers::setSlicePatternPlaying (int pattern, bool play)
{
    // Checked against four here: the table's own check would let 4 through to a drum pattern.
    if (juce::isPositiveAndBelow (pattern, 4))
        setPatternPlaying (pattern, play);
}

void PatternTriggers::setDrumPatternPlaying (int pattern, bool play)
{
    if (juce::isPositiveAndBelow (pattern, 4))
        setPatternPlaying (4 + pattern, play);
}

void PatternTriggers::setBassPatternPlaying (int pattern, bool play)
{
    if (juce::isPositiveAndBelow (pattern, 4))
        setPatternPlaying (8 + pattern, play);
}

void PatternTriggers::processTriggerKeys (const juce::MidiBuffer& midi, int numSamples,
                                          const juce::AudioPlayHead::CurrentPositionInfo& transport) noexcept
{
    const int base = baseNote.load();
    const bool latchSetting = latch.load();
    // At transport time 0 a pattern starts from its beginning, so no resync is asked for.
    const bool restrike = transport.isPlaying && transport.timeInSamples > 0;

    for (const auto event : midi)
    {
        const int offset = event.samplePosition;

        if (offset < 0 || offset >= numSamples)
            continue;

        // Each event inside the block puts the latch back to its setting, before a slice key may
        // turn it off below. The last such event therefore decides it.
        if (synth != nullptr)
            synth->setLatch (latchSetting);

        // Raw bytes: building a MidiMessage could allocate for a long system message.
        if (event.numBytes < 3)
            continue;

        const int status = event.data[0] & 0xf0;

        if (status != 0x90 && status != 0x80)
            continue;

        // With base note 60, key 65 gives index 5, the second drum pattern.
        const int index = event.data[1] - base;

        if (! juce::isPositiveAndBelow (index, numPatterns))
            continue;

        auto* pattern = patterns[(size_t) index];

        if (pattern == nullptr)
            continue;

        // A note-on of velocity 0 is a note-off.
        const bool start = status == 0x90 && event.data[2] > 0;

        if (index < 4)
        {
            if (synth != nullptr)
                synth->setLatch (false);

            pattern->setPlaying (start, -1);
        }
        else
        {
            pattern->setPlayingAt (start, offset);
        }

        pattern->setTriggerOffset (offset);

        if (restrike)
            pattern->setResync (true);
    }
}
