#pragma once

#include <JuceHeader.h>
#include "BankScreens.h"
#include "LibraryFolders.h"
#include "PresetLists.h"
#include "SavePresetComponent.h"
#include "core/PluginState.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/TymoComboBox.h"

class VeltrinCutwynAudioProcessor;

namespace veltrin
{

// Asked for what a preset row dragged out of the preset list carries.
struct PresetDragStartListener
{
    virtual ~PresetDragStartListener() = default;
    virtual juce::String presetDragStarted (juce::String presetName) = 0;
};

// The "PRESETS" page of the browser column: the banks (the folders of the presets root)
// above, the presets of the current bank (its folders, each holding <name>.cutwyn and
// maybe <name>.cutwynBeat) below. A click on a bank makes it current, a click on a preset
// loads it. Buttons step through banks and presets, open the save panel and the bank
// creation panel and reset the instrument to the empty state. A folder dropped from the
// desktop is copied in as a new bank; a dropped ".zip" is installed by the zip job.
class PresetBrowser : public juce::Component,
                      public juce::KeyListener,
                      public juce::ScrollBar::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener,
                      public juce::TextEditor::Listener,
                      public juce::FileDragAndDropTarget,
                      public PluginState::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // A bank was made current with notification; the argument is <root>/<bank>.
        virtual void bankChanged (const juce::File& bankFolder) = 0;
        // A preset (or its beat starter) was loaded; the argument is <root>/<bank>/<preset>.
        virtual void presetChanged (const juce::File& presetFolder) = 0;
        // The save panel was just set up and shown.
        virtual void presetAboutToSave (juce::String bank, juce::String preset, juce::String extension) = 0;
        // Either list's vertical scroll bar moved: (0, the preset list's scroll position).
        virtual void presetListScrolled (double, double) {}
    };

    PresetBrowser (const juce::String& presetsRoot, const juce::String& favouritesRoot, juce::Image starImage,
                   const juce::String& bank, const juce::String& preset);
    ~PresetBrowser() override;

    void addListener (Listener* l)    { listeners.addIfNotAlreadyThere (l); }
    void removeListener (Listener* l) { listeners.removeFirstMatchingValue (l); }

    void setPluginState (PluginState* state);
    PluginState* getPluginState() const noexcept { return pluginState; }

    //==============================================================================
    void setRootFolder (const juce::String& presetsRoot);
    void scanBanks (const juce::File& root, bool refresh);
    void scanPresets (const juce::File& bankFolder, bool refresh);
    void scanFavourites();
    void rescan();

    void selectBank (const juce::String& name, bool notify);
    void selectPreset (const juce::String& name, bool notify);
    // Selects the bank when it is listed, else the first listed bank (after the content
    // folder moved, the stored bank may be gone, or be the presets root's own name).
    void selectStoredBank (const juce::String& bank);
    // Shows a preset as current without loading it: its bank and row when listed.
    void showPreset (const juce::String& bank, const juce::String& preset);
    void nextBank();
    void previousBank();
    void navigate (juce::Component* list, const juce::String& name, int index);
    void listItemClicked (juce::Component* list, const juce::String& name, int row);
    void loadBeatStarter (const juce::String& presetName);
    void toggleFavourite (const juce::String& presetName);
    bool favouritesActive() const;
    void setAuthorText (const juce::String& text);

    // The folder of a bank, or of a preset in the current bank, under the presets root;
    // an empty File for a name that is not one plain folder name.
    juce::File getBankFolder (const juce::String& bank) const;
    juce::File getPresetFolder (const juce::String& preset) const;

    //==============================================================================
    // Bank zips: the export of a listed bank and the install of a dropped zip. False, with
    // a box, when the zip job is still busy with another one.
    bool startBankExport (const juce::String& bankName);
    bool startZipInstall (const juce::File& zipFile);
    // Where exported zips go: the desktop, made when missing, or "Exports" in the
    // content folder when there is no usable desktop.
    static juce::File exportFolder (const juce::File& desktop, const juce::File& contentFolder);

    //==============================================================================
    // Messages to the user. The box is shown through showMessageBox (asynchronous; the
    // answer is the index of the button, 1 for the first); tests replace it.
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showMessageBox;
    void showWarning (const juce::String& title, const juce::String& message);
    // Tells, once, what the last load or save of the state kept of a crash's files, if
    // anything (every kept folder not told of before, and a kept preset loaded with no
    // loop), and lists the presets again: what was kept are presets of their own.
    void showFileNotices();
    void askOkCancel (const juce::String& title, const juce::String& message, const juce::String& okText,
                      const juce::String& cancelText, std::function<void (bool)> answer);

    static constexpr const char* invalidNameTitle = "Invalid Name";
    static constexpr const char* invalidNameMessage = "This name can't be used for a preset or bank.";

    //==============================================================================
    // What the other parts of the editor read.
    const juce::File& getPresetsRoot() const noexcept          { return presetsRoot; }
    const juce::StringArray& getBankNames() const noexcept     { return bankNames; }
    const juce::StringArray& getPresetNames() const noexcept   { return presetNames; }
    const juce::StringArray& getFavouriteNames() const noexcept { return favouriteNames; }
    const juce::Image& getStarImage() const noexcept           { return starImage; }
    const juce::Array<int>& getBeatRows() const noexcept       { return beatRows; }
    const juce::String& getCurrentBank() const noexcept        { return currentBank; }
    const juce::String& getCurrentPreset() const noexcept      { return currentPreset; }
    const juce::String& getPresetExtension() const noexcept    { return presetExtension; }
    TymoComboBox& getBankSelector() noexcept                   { return *bankSelector; }
    BrowserSection& getPresetList() noexcept                   { return *presetList; }
    BankSection& getBankList() noexcept                        { return *bankList; }
    SavePresetComponent& getSavePanel() noexcept               { return savePanel; }
    BankCreateComponent& getBankCreatePanel() noexcept         { return bankCreatePanel; }
    FileOverComponent& getDropOverlay() noexcept               { return dropOverlay; }
    juce::Label& getAuthorLabel() noexcept                     { return authorLabel; }
    juce::Label& getPresetsLabel() noexcept                    { return *presetsLabel; }
    ImageToggleButton& getInitButton() noexcept                { return initButton; }
    ImageToggleButton& getCreateBankButton() noexcept          { return *createBankButton; }
    ImageToggleButton& getSaveButton() noexcept                { return *saveButton; }
    ImageToggleButton& getNextBankButton() noexcept            { return *nextBankButton; }
    ImageToggleButton& getPreviousBankButton() noexcept        { return *previousBankButton; }
    ImageToggleButton& getNextPresetButton() noexcept          { return *nextPresetButton; }
    ImageToggleButton& getPreviousPresetButton() noexcept      { return *previousPresetButton; }
    bool isCopyingFolders() const                              { return folderCopier.isBusy(); }

    //==============================================================================
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar*, double) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // A loaded state shows the preset it came from, without loading it again.
    void stateLoaded() override;

private:
    juce::String listedBankOr (const juce::String& bank) const;
    // The current preset while its own bank is shown; empty in any other bank.
    juce::String shownPreset() const;
    VeltrinCutwynAudioProcessor* getProcessor() const;
    void openBankCreatePanel();
    void openSavePanel();
    void initPreset();
    void dropFolders (const juce::StringArray& paths);
    void foldersCopied (const LibraryFolders::FolderCopier::Outcome&);
    void refillBankSelector();
    static juce::String extensionOf (const juce::String& path);

    juce::StringArray favouriteNames;
    juce::Image starImage;
    juce::File presetsRoot, favouritesRoot;
    FileOverComponent dropOverlay;
    ImageToggleButton initButton;
    juce::Label authorLabel;
    SavePresetComponent savePanel;
    BankCreateComponent bankCreatePanel;
    PluginState* pluginState = nullptr;
    bool favouritesHint = false;
    juce::Array<Listener*> listeners;
    juce::StringArray bankNames, presetNames;
    juce::Array<int> beatRows;
    // The current preset and the bank it is in, which need not be the bank shown.
    juce::String currentPreset, currentPresetBank, currentBank;
    juce::String presetExtension { ".cutwyn" };
    std::unique_ptr<BankSection> bankList;
    std::unique_ptr<TymoComboBox> bankSelector;
    std::unique_ptr<ImageToggleButton> nextBankButton, previousBankButton, nextPresetButton, previousPresetButton, saveButton;
    std::unique_ptr<juce::Label> presetsLabel;
    std::unique_ptr<BrowserSection> presetList;
    std::unique_ptr<ImageToggleButton> createBankButton;
    LibraryFolders::FolderCopier folderCopier { "Bank Copy" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

} // namespace veltrin
