/*
 * Reads and writes plugin parameters by ID in plain values; a write runs the message loop before
 * returning.
 */
#include "EffectsUiTestSupport.h"
#include "support/TestSupport.h"

namespace fxuitest
{
void setPlain (VeltrinCutwynAudioProcessor& p, const juce::String& id, float plainValue)
{
    // The ID must belong to an existing parameter.
    p.getPluginState().getParameter (id)->setPlainValueNotifyingHost (plainValue);
    settle();
}

float plain (VeltrinCutwynAudioProcessor& p, const juce::String& id)
{
    return p.getPluginState().getParameter (id)->getPlainValue();
}

void settle()
{
    testsupport::runMessageLoop (30);
}

} // namespace fxuitest
