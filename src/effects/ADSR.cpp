/*
 * Produces an envelope one sample at a time. Each moving segment multiplies the level by a
 * coefficient and adds a base, which curves it towards a target beyond the segment's end so that
 * the end is really reached. The setters recompute these numbers, trigger() and release() choose
 * the state, and getNextSample() advances the level and the state.
 */
#include "ADSR.h"

namespace veltrin
{

ADSR::ADSR()
{
    const float shortest = (float) (0.0001 * sampleRate);
    attackLength = decayLength = releaseLength = shortest;

    attackCoefficient = coefficient (attackLength, attackTargetRatio);
    attackBase = (1.0f - attackCoefficient) * (1.0f + attackTargetRatio);
    decayCoefficient = coefficient (decayLength, decayReleaseTargetRatio);
    decayBase = (sustainLevel - decayReleaseTargetRatio) * (1.0f - decayCoefficient);
    releaseCoefficient = coefficient (releaseLength, decayReleaseTargetRatio);
    releaseBase = -decayReleaseTargetRatio * (1.0f - releaseCoefficient);
}

// Gives the multiplier that shrinks the distance to the target from 1 + ratio to ratio in
// lengthInSamples steps. A ratio of 0.3 over 100 samples gives exp(-ln(4.333) / 100), about
// 0.9854. The ratio must be above 0.
float ADSR::coefficient (float lengthInSamples, float targetRatio) noexcept
{
    // A length of 0 gives exp(-inf) = 0: the segment completes in one step.
    return (float) std::exp (-std::log ((1.0 + targetRatio) / targetRatio) / (double) lengthInSamples);
}

void ADSR::setAttack (float seconds)
{
    // An infinite length would make the coefficient 1 and the base 0, freezing the level, so the
    // old setting stays.
    if (! std::isfinite (seconds))
        return;

    attackLength = (float) (juce::jmax (0.0f, seconds) * sampleRate);
    attackCoefficient = coefficient (attackLength, attackTargetRatio);
    attackBase = (1.0f - attackCoefficient) * (1.0f + attackTargetRatio);
}

void ADSR::setDecay (float seconds)
{
    if (! std::isfinite (seconds))
        return;

    decayLength = (float) (juce::jmax (0.0f, seconds) * sampleRate);
    decayCoefficient = coefficient (decayLength, decayReleaseTargetRatio);
    decayBase = (sustainLevel - decayReleaseTargetRatio) * (1.0f - decayCoefficient);
}

void ADSR::setRelease (float seconds)
{
    if (! std::isfinite (seconds))
        return;

    releaseLength = (float) (juce::jmax (0.0f, seconds) * sampleRate);
    releaseCoefficient = coefficient (releaseLength, decayReleaseTargetRatio);
    releaseBase = -decayReleaseTargetRatio * (1.0f - releaseCoefficient);
}

void ADSR::setSustain (float newLevel)
{
    if (! std::isfinite (newLevel))
        return;

    sustainLevel = newLevel;
    // The decay aims at sustainLevel - decayReleaseTargetRatio, so its base follows the sustain
    // level while its coefficient does not.
    decayBase = (sustainLevel - decayReleaseTargetRatio) * (1.0f - decayCoefficient);
}

void ADSR::trigger() noexcept
{
    // The level is left alone, so a retrigger climbs from where the envelope stands.
    state = attackState;
    stateChanged = true;
}

void ADSR::triggerFromSilence() noexcept
{
    setLevel (0.0f);
    // Makes the next sample report a state change even if an attack was already running.
    previousState = idleState;
    trigger();
}

void ADSR::release() noexcept
{
    if (state != idleState)
        state = releaseState;
}

float ADSR::getNextSample()
{
    switch (state)
    {
        case attackState:
            level = attackCoefficient * level + attackBase;
            if (level >= 1.0f)
            {
                level = 1.0f;
                state = holdState;
            }
            break;

        case holdState:
            holdCounter += 1.0f;
            // Counting comes before the test: from 0 with a holdLength of 2, the third sample ends
            // the hold.
            if (holdCounter > holdLength)
                state = decayState;
            break;

        case decayState:
            holdCounter = 0.0f;
            level = decayCoefficient * level + decayBase;
            if (level <= sustainLevel)
            {
                level = sustainLevel;
                state = sustainState;
            }
            break;

        case releaseState:
            level = releaseCoefficient * level + releaseBase;
            if (level <= 0.0f)
            {
                level = 0.0f;
                state = idleState;
            }
            break;

        case sustainState:
        case idleState:
        default:
            break;
    }

    stateChanged = state != previousState;
    previousState = state;
    output = level;
    return level;
}

} // namespace veltrin
