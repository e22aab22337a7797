// The play mode and the latch as a host sets them through their parameters, and the
// parameters kept showing what the instrument does.
#include "VeltrinCutwynAudioProcessor.h"
#include "Identifiers.h"

using namespace veltrin;

void VeltrinCutwynAudioProcessor::keepModeParametersInStep()
{
    // The host hears of a change here (the editor's, or a preset's); a value the host set
    // itself is already shown and is not sent back.
    auto show = [] (TymoAudioParameter* p, float plain)
    {
        const float v = p->convertToNormalised (plain);

        if (v != p->getValue())
        {
            p->setValueQuietly (v);
            p->sendValueChangedMessageToListeners (v);
        }
    };

    show (pluginState.getParameter (ids::playMode), (float) (playMode.load() + 1));
    show (pluginState.getParameter (ids::latch), latch ? 1.0f : 0.0f);
}

// Any thread, the audio thread included: only stores the value and never posts a message.
void VeltrinCutwynAudioProcessor::setModeFromHost (HostMode which, float plainValue)
{
    // The numbers a state load writes are no host choice: the load brings its own modes.
    if (loadingState.load())
        return;

    hostModeValues.post (which, plainValue);

    if (veltrin::RealtimeAsyncUpdater::isMessageThread())
        hostModeValues.applyPending();
}

void VeltrinCutwynAudioProcessor::applyModeFromHost (HostMode which, float plainValue)
{
    if (which == hostLatch)
    {
        if ((plainValue != 0.0f) != latch)
            setLatch (plainValue != 0.0f);

        return;
    }

    // List items count from 1; a value that names no item leaves the mode as it is.
    const int mode = juce::roundToInt (plainValue) - 1;

    if (mode != 0 && mode != 1)
        keepModeParametersInStep();
    else if (mode != playMode.load())
        setPlayMode (mode);
}

void VeltrinCutwynAudioProcessor::HostModeValues::post (HostMode which, float plainValue) noexcept
{
    values[which].store (plainValue);
    pending[which].store (true);
}

void VeltrinCutwynAudioProcessor::HostModeValues::dropPending() noexcept
{
    for (auto& p : pending)
        p.store (false);
}

void VeltrinCutwynAudioProcessor::HostModeValues::applyPending()
{
    for (auto which : { hostPlayMode, hostLatch })
        if (pending[which].exchange (false))
            owner.applyModeFromHost (which, values[which].load());
}
