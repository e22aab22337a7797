#pragma once

#include <JuceHeader.h>
#include <functional>
#include "core/PluginState.h"

namespace veltrin
{

// The page that covers the editor when the content folder was found neither at its
// default place nor where the data-location file points. The user picks the moved
// folder; a folder holding "Settings.txt" and "Preset Banks" is remembered in the
// data-location file and becomes the content folder, and the owner switches its
// browsers over to it.
class FindLibraryComponent : public juce::Component,
                             public juce::Button::Listener
{
public:
    FindLibraryComponent();
    ~FindLibraryComponent() override;

    void setPluginState (PluginState* state) noexcept { pluginState = state; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    // The folder chooser's accept step (the chooser is asynchronous): checks the folder,
    // writes the data-location file and switches the plug-in state over. True when the
    // folder was taken; otherwise a box tells why and nothing changed.
    bool folderChosen (const juce::File& folder);

    // A content folder holds "Settings.txt" as a file and "Preset Banks" as a folder.
    static bool isContentFolder (const juce::File& folder);
    // Writes the data-location file naming folder, replacing the old one whole.
    static bool writeLocationFile (const juce::File& locationFile, const juce::File& folder);

    // Called after a successful relocation, when the plug-in state already points at the
    // new folder: the owner reloads its browsers and takes the locator away.
    std::function<void()> onRelocated;

    // Messages to the user, shown asynchronously; tests replace it.
    std::function<void (const juce::MessageBoxOptions&)> showMessageBox;

    juce::TextButton& getLocateButton() noexcept { return *locateButton; }

    static constexpr const char* wrongFolderTitle = "Wrong Folder!";
    static constexpr const char* wrongFolderMessage = "Did not find the content at ...";
    static constexpr const char* saveFailedTitle = "Saving Location Data Failed!";
    static constexpr const char* saveFailedMessage =
        "Something when wrong, we tried to remember the location but failed!. Please try again.";

private:
    void showWarning (const juce::String& title, const juce::String& message);

    PluginState* pluginState = nullptr;
    std::unique_ptr<juce::TextButton> locateButton;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FindLibraryComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FindLibraryComponent)
};

} // namespace veltrin
