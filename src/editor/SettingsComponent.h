#pragma once

#include <JuceHeader.h>
#include "core/PluginState.h"

class MainUI;

// The global settings page: a full-size overlay of the main layout, opened by its
// "Settings..." toggle. It edits the program-wide options kept in "Settings.txt" (author
// name, offline stretch quality and six switches) and the window size kept in
// "GUISize.txt", and shows the content folder in the file manager.
//
// The author and the quality are written even where no readable "Settings.txt" exists
// (an unreadable one is kept aside as "Settings.txt.bak"); the switches are stored only
// into a file that can be read, and otherwise last until the program ends.
class SettingsComponent : public juce::Component,
                          public juce::ComboBox::Listener,
                          public juce::Button::Listener
{
public:
    SettingsComponent();
    ~SettingsComponent() override;

    // Keeps both and fills the controls from "Settings.txt" and "GUISize.txt".
    void setPluginState (veltrin::PluginState* state, MainUI* mainUI);
    void setOpenGLVersion (int major, int minor);
    // The "Settings..." toggle, released when the page closes itself.
    void setSettingsButton (juce::Button* b) noexcept { settingsButton = b; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    // The six switches, in the order of the option table.
    enum Option { append, openGL, linkPitch, beatStarters, linkKeys, drumStems, numOptions };

    struct OptionSpec
    {
        const char* label;
        const char* toggleText;
        const char* tooltip;
        const char* settingsKey;
        bool defaultOn;
    };

    static const OptionSpec optionSpecs[numOptions];

    // The window scale that a GUI-size item stands for (the item's percentage / 200).
    static double scaleForGuiSizeItem (const juce::String& itemText);

    juce::Label titleLabel { {}, "Global Settings" };
    juce::Label authorLabel { {}, "Your Author Name: " };
    juce::TextEditor authorEditor;
    juce::Label qualityLabel { {}, "Time/Pitch Quality:" };
    juce::ComboBox qualityBox;
    juce::Label guiSizeLabel { {}, "GUI Size:" };
    juce::ComboBox guiSizeBox;
    juce::OwnedArray<juce::Label> creditLabels;
    juce::ToggleButton backButton { "< Cancel/Back" };
    juce::ToggleButton openButton { "Open..." };
    juce::ToggleButton optionToggles[numOptions];
    juce::Label optionLabels[numOptions];
    juce::Label contentFolderLabel { {}, "Open Cutwyn content folder:" };
    juce::Label versionLabel { {}, "Version 1.3.0" };
    juce::Label openGLVersionLabel;

    // Shows a folder in the system's file manager (replaceable for tests).
    std::function<void (const juce::File&)> showInFileManager;

private:
    void storeOption (Option option);

    MainUI* mainUI = nullptr;
    veltrin::PluginState* pluginState = nullptr;
    juce::Button* settingsButton = nullptr;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
