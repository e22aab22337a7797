#pragma once

#include "AudioComponent.h"

namespace veltrin
{

// Exponential attack-hold-decay-sustain-release envelope. Times are in seconds, levels
// linear. The rate is the base's sample rate; set it before the times, because changing
// the rate alone does not recompute the segments.
class ADSR : public AudioComponent
{
public:
    enum State { idleState = 0, attackState = 1, holdState = 2, decayState = 3, sustainState = 4, releaseState = 5 };

    ADSR();

    void setAttack (float seconds);
    void setDecay (float seconds);
    void setRelease (float seconds);
    void setSustain (float level);

    // Starts the attack from the current level.
    void trigger() noexcept;
    // Starts the attack from silence, as a new note does.
    void triggerFromSilence() noexcept;
    // Moves to the release segment unless the envelope is idle.
    void release() noexcept;

    float getNextSample() override;

    int getState() const noexcept { return state; }
    bool isIdle() const noexcept { return state == idleState; }
    bool hasStateChanged() const noexcept { return stateChanged; }
    float getLevel() const noexcept { return level; }
    float getOutput() const noexcept { return output; }
    float getSustain() const noexcept { return sustainLevel; }

    // Sets the level (and the output copy) directly, e.g. to restart from silence.
    void setLevel (float newLevel) noexcept { level = output = newLevel; }
    void setPreviousState (int newPreviousState) noexcept { previousState = newPreviousState; }

private:
    static float coefficient (float lengthInSamples, float targetRatio) noexcept;

    int state = attackState;
    int previousState = idleState;
    bool stateChanged = false;
    float level = 0.0f, output = 0.0f;

    float attackLength = 0.0f, holdLength = 0.0f, decayLength = 0.0f, releaseLength = 0.0f;
    float attackCoefficient = 0.0f, decayCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float attackBase = 0.0f, decayBase = 0.0f, releaseBase = 0.0f;
    float sustainLevel = 1.0f;

    float attackTargetRatio = 0.3f;
    float decayReleaseTargetRatio = 0.0001f;
    float holdCounter = 0.0f;
};

} // namespace veltrin
