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

void TymoAudioProcessor::recordEditorSize()
{
    const int w = editorWidth.load(), h = editorHeight.load();

    if (w > 0 && h > 0)
    {
        pluginState.addStringParameter ("UIWidth", juce::String (w));
        pluginState.addStringParameter ("UIHeight", juce::String (h));
    }
}

void TymoAudioProcessor::restoreEditorSize()
{
    editorWidth = pluginState.getStringValue ("UIWidth").getIntValue();
    editorHeight = pluginState.getStringValue ("UIHeight").getIntValue();
}

void TymoAudioProcessor::writeStateBlock (const juce::XmlElement& xml, juce::MemoryBlock& destData)
{
    copyXmlToBinary (xml, destData);
}

void TymoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    recordEditorSize();
    writeStateBlock (*pluginState.createStateXml (true), destData);
}

void TymoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The size properties exist before the load, so a saved size always comes back.
    for (auto* name : { "UIWidth", "UIHeight" })
        if (! pluginState.hasStringParameter (name))
            pluginState.addStringParameter (name, {});

    pluginState.setStateFromBinary (data, sizeInBytes);
    restoreEditorSize();
}

} // namespace veltrin
