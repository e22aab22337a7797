#pragma once

#include <JuceHeader.h>

namespace veltrin
{

class PluginState;
class PresetBrowser;

// The page that "Save..." opens over the preset list: overwrite the preset that the state
// came from ("Override", offered only while that preset exists), save under a typed name
// into the browser's bank ("Save New", or Return in the field), or save that preset's beat
// starter (only with the "BeatStarter" option). Before saving it fills in or extends the
// preset's author from the author of "Settings.txt".
class SavePresetComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::Button::Listener
{
public:
    SavePresetComponent();
    ~SavePresetComponent() override;

    // Called before the panel is shown: the state to save, the browser's current bank
    // (read at the moment of a "Save New"), the name the field starts with and the preset
    // extension.
    void setup (PluginState* state, const juce::String* bank, const juce::String& preset, const juce::String& extension);
    // The preset's "Author" from the author of "Settings.txt" (see appendAuthor in the .cpp).
    void appendAuthor();

    PresetBrowser* owner = nullptr;

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;

    juce::TextEditor& getNameEditor() noexcept          { return nameEditor; }
    juce::TextButton& getBackButton() noexcept          { return backButton2; }
    juce::TextButton& getOverrideButton() noexcept      { return overrideButton2; }
    juce::TextButton& getSaveNewButton() noexcept       { return saveNewButton; }
    juce::TextButton& getBeatStarterButton() noexcept   { return beatStarterButton2; }
    juce::Label& getOverrideLabel() noexcept            { return overrideLabel; }
    juce::Label& getSaveNewLabel() noexcept             { return saveNewLabel; }
    const juce::String& getPresetName() const noexcept  { return presetName; }

    static constexpr const char* replaceTitle = "Replace Preset?";

private:
    PluginState* ready() const;
    void overrideCurrent (bool withAuthor, bool selectAfter);
    void saveNew();
    void saveNamed (const juce::String& name);
    void saveBeatStarter (bool withAuthor);

    bool appendName = true;
    PluginState* pluginState = nullptr;
    const juce::String* currentBank = nullptr;
    juce::String presetName, presetExtension;

    juce::TextButton backButton1 { "< Cancel/Back" }, overrideButton1 { "Override" };
    juce::Label overrideLabel { "Override Current Preset?", "Override Current Preset?" };
    juce::TextButton saveButton { "Save" };
    juce::Label saveNewLabel { "Save New Preset", "Save New Preset" };
    juce::TextEditor nameEditor;
    juce::TextButton beatStarterButton1 { "Save As Beat Starter" }, backButton2 { "< Cancel/Back" },
                     beatStarterButton2 { "Save as Beat Starter" }, overrideButton2 { "Override" },
                     saveNewButton { "Save New" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SavePresetComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetComponent)
};

} // namespace veltrin
