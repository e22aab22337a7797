#pragma once

#include <JuceHeader.h>
#include "PluginState.h"

namespace veltrin
{

// The framework's processor base: holds the plug-in state and the editor size,
// suspends processing while a state loads, and answers as a one-program instrument.
class TymoAudioProcessor : public juce::AudioProcessor,
                           public PluginState::Listener
{
public:
    explicit TymoAudioProcessor (const BusesProperties& buses);
    ~TymoAudioProcessor() override;

    const juce::String getName() const override { return "Veltrin Cutwyn"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return pluginState.getPresetName(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    void releaseResources() override {}

    // Maps a value stored by an older preset version to the current meaning.
    virtual float convertParameterValue (const juce::String& identifier, float storedValue, int presetVersion);

    // Values that live outside their parameters travel in presets too: written into the
    // element a preset file is made from, and taken from the parameters a preset load has
    // just set, before the state's listeners hear of the load.
    virtual void writeValuesToPreset (juce::XmlElement&) {}
    virtual void readValuesFromPreset() {}

    void stateAboutToLoad() override { suspendProcessing (true); }
    void stateLoaded() override { suspendProcessing (false); }
    void stateRestoredFromHost() override {}

    PluginState& getPluginState() noexcept { return pluginState; }

protected:
    // Puts the open editor's size into the state's "UIWidth"/"UIHeight" properties,
    // so that the block written next carries it.
    void recordEditorSize();
    // Reads the editor size back from those properties (0 when absent or unreadable).
    void restoreEditorSize();
    // Writes an element into the host's block as JUCE's binary container.
    static void writeStateBlock (const juce::XmlElement& xml, juce::MemoryBlock& destData);
    // Loads a host's block into the plug-in state and reads the editor size back; false
    // when the block was rejected, which changes nothing.
    bool loadHostState (const void* data, int sizeInBytes);

public:

    PluginState pluginState;
    // Editor size recorded by the open editor (0 x 0: none recorded).
    std::atomic<int> editorWidth { 0 }, editorHeight { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TymoAudioProcessor)
};

} // namespace veltrin
