#include "TymoAudioProcessor.h"

namespace veltrin
{

TymoAudioProcessor::TymoAudioProcessor (const BusesProperties& buses)
    : juce::AudioProcessor (buses), pluginState (*this)
{
    pluginState.addListener (this);
}

TymoAudioProcessor::~TymoAudioProcessor()
{
    pluginState.removeListener (this);
}

float TymoAudioProcessor::convertParameterValue (const juce::String&, float storedValue, int)
{
    return storedValue;
}

} // namespace veltrin
