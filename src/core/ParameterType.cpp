/*
 * Turns a parameter's position from 0 to 1 into a note division, as text and as a rate in Hz.
 * Names and lengths share one table of 33 entries, longest first, of which positions reach only
 * indices 8 to 28. A tempo change makes the owner run its value callbacks, since the same position
 * now means another rate.
 */
#include "ParameterType.h"
#include "TymoAudioParameter.h"

namespace veltrin
{

juce::String ParameterType::getText() const
{
    return owner != nullptr ? getTextFor (owner->getValue()) : juce::String();
}

float ParameterType::getValue() const
{
    return owner != nullptr ? getValueFor (owner->getValue()) : 0.0f;
}

//==============================================================================
namespace
{
    struct BeatFractionTables
    {
        juce::StringArray names;
        double lengths[BeatFractionParameterType::numDivisions] {};

        BeatFractionTables()
        {
            names.addArray ({ "8/1D", "8/1", "4/1D", "8/1T", "4/1", "2/1D", "4/1T", "2/1",
                              "1/1D", "2/1T", "1/1", "1/2D", "1/1T", "1/2", "1/4D", "1/2T",
                              "1/4", "1/8D", "1/4T", "1/8", "1/16D", "1/8T", "1/16", "1/32D",
                              "1/16T", "1/32", "1/64D", "1/32T", "1/64", "1/128D", "1/64T", "1/128", "1/256" });

            for (int i = 0; i < names.size(); ++i)
            {
                auto n = names[i];
                double factor = 1.0;

                // The suffix is cut off before the fraction is split: "1/8D" gives 1 / 8 * 1.5 =
                // 0.1875 whole notes.
                if (n.endsWithChar ('D'))      { factor = 1.5;       n = n.dropLastCharacters (1); }
                else if (n.endsWithChar ('T')) { factor = 2.0 / 3.0; n = n.dropLastCharacters (1); }

                lengths[i] = n.upToFirstOccurrenceOf ("/", false, false).getDoubleValue()
                             / n.fromFirstOccurrenceOf ("/", false, false).getDoubleValue() * factor;
            }
        }
    };

    const BeatFractionTables& beatTables()
    {
        static const BeatFractionTables tables;
        return tables;
    }
}

BeatFractionParameterType::BeatFractionParameterType (BPMAndTimeSignature& tempoSource) : source (&tempoSource)
{
    // Builds the shared table now, so that no later caller has to wait while its strings are made.
    beatTables();
    range = juce::NormalisableRange<float> (0.0f, 20.0f, 0.0f, 1.0f);
    source->addListener (this);
}

BeatFractionParameterType::~BeatFractionParameterType()
{
    detach();
}

int BeatFractionParameterType::indexFor (float normalised) noexcept
{
    // Rounds to the nearest entry, with halves going down: 0 gives 8 ("1/1D"), 0.4 gives 16
    // ("1/4") and 1 gives 28 ("1/64").
    return (int) ((double) normalised * 20.0 + 8.0 + 0.4999);
}

const juce::StringArray& BeatFractionParameterType::getNames()
{
    return beatTables().names;
}

double BeatFractionParameterType::lengthInWholeNotes (int index) noexcept
{
    return juce::isPositiveAndBelow (index, numDivisions) ? beatTables().lengths[index] : 0.0;
}

juce::String BeatFractionParameterType::getTextFor (float normalised) const
{
    return getNames()[indexFor (normalised)];
}

float BeatFractionParameterType::getValueFor (float normalised) const
{
    const double length = lengthInWholeNotes (indexFor (normalised));

    if (length <= 0.0 || source == nullptr)
        return 0.0f;

    const double secondsPerBeat = 60.0 / source->getBpm();
    // At 120 BPM with denominator 4, a whole note lasts 0.5 * 4 = 2 seconds, so "1/4" lasts 0.5
    // seconds and gives 2 Hz.
    return (float) (1.0 / (secondsPerBeat * (double) source->getDenominator() * length));
}

float BeatFractionParameterType::getNormalisedForText (const juce::String& text) const
{
    const int index = getNames().indexOf (text.trim());

    // Refuses unknown names (index -1) and also table entries that no position can reach, such as
    // "8/1".
    if (index < 8 || index > 28)
        return -1.0f;

    return (float) (index - 8) / 20.0f;
}

void BeatFractionParameterType::detach()
{
    if (source != nullptr)
        source->removeListener (this);

    // Makes a second call harmless, as when the destructor follows an earlier detach; getValueFor
    // returns 0 from here on.
    source = nullptr;
}

void BeatFractionParameterType::tempoChanged (double, int, int)
{
    if (owner != nullptr)
        owner->callValueCallbacks();
}

} // namespace veltrin
