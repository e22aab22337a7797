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
        pluginState.addStringParameter ("UIWidth", juce::String (w), true);
        pluginState.addStringParameter ("UIHeight", juce::String (h), true);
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
    loadHostState (data, sizeInBytes);
}

bool TymoAudioProcessor::loadHostState (const void* data, int sizeInBytes)
{
    // The size properties exist before the load, so a saved size always comes back; they
    // are optional, so a state without a size leaves none to be written later.
    for (auto* name : { "UIWidth", "UIHeight" })
        if (! pluginState.hasStringParameter (name))
            pluginState.addStringParameter (name, {}, true);

    // A rejected block changes nothing, the editor size included.
    if (! pluginState.setStateFromBinary (data, sizeInBytes))
        return false;

    restoreEditorSize();
    return true;
}

} // namespace veltrin
