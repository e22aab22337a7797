#pragma once

#include <JuceHeader.h>
#include "BankListBox.h"
#include "LibraryFolders.h"
#include "SampleFileFilter.h"
#include "SampleFileTree.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Knob.h"

class VeltrinCutwynAudioProcessor;

namespace veltrin
{

class SampleBrowser;

// The list of the sample banks: a click, or Up and Down, makes a bank current; folders
// dropped from the desktop are copied in as new banks.
class SampleBrowserSection : public TymoListBox,
                             public juce::ListBoxModel,
                             public juce::FileDragAndDropTarget
{
public:
    SampleBrowserSection (const juce::StringArray* names, SampleBrowser* owner);
    ~SampleBrowserSection() override;

    bool keyPressed (const juce::KeyPress&) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    const juce::StringArray* names;
    SampleBrowser* owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowserSection)
};

//==============================================================================
// The "SAMPLES" page of the browser column: the sample banks (the folders of the samples
// root) above, the folder tree of the current bank's audio files below. A file chosen in
// the tree plays once through the processor's browser preview at the level of the knob.
class SampleBrowser : public juce::Component,
                      public juce::Button::Listener
{
public:
    SampleBrowser (const juce::String& samplesRoot, VeltrinCutwynAudioProcessor* processor);
    ~SampleBrowser() override;

    void setSamplesRoot (const juce::String& root) { samplesRoot = root; }
    void scanBanks (const juce::String& root, bool refresh);
    void selectBank (const juce::String& name);
    void previewFile (const juce::String& path);

    // The folder of a bank under the samples root; the samples root itself for an empty
    // name; an empty File for a name that is not one plain folder name.
    juce::File getBankFolder (const juce::String& bank) const;

    // Copies dropped files and folders into a folder on a worker. Names that exist there
    // already are replaced only after the user says "Ok" (a folder merges into the folder
    // of its name); a folder is never copied into itself. whenDone runs on the message
    // thread after the copy (not on cancel); what could not be copied, and a drop while a
    // copy still runs, are told in a box.
    void copyDropped (const juce::StringArray& paths, const juce::File& destination,
                      std::function<void (const LibraryFolders::FolderCopier::Outcome&)> whenDone);
    bool isCopying() const { return copier.isBusy(); }

    // The replace question and the copy warnings, shown asynchronously; the answer is 1
    // for "Ok". Tests replace it.
    std::function<void (const juce::MessageBoxOptions&, std::function<void (int)>)> showMessageBox;
    static constexpr const char* replaceTitle = "Replace?";
    static constexpr const char* notCopiedTitle = "Not Copied";
    static constexpr const char* busyTitle = "Please Wait";

    void closeFolders();
    // Rescans the current bank; the tree rebuilds with every folder closed.
    void refreshContents();

    const juce::String& getSamplesRoot() const noexcept     { return samplesRoot; }
    const juce::String& getCurrentBank() const noexcept     { return currentBank; }
    const juce::StringArray& getBankNames() const noexcept  { return bankNames; }
    juce::DirectoryContentsList& getContentsList() noexcept { return contentsList; }
    juce::TimeSliceThread& getScanThread() noexcept         { return scanThread; }
    SampleFileTreeComponent& getFileTree() noexcept         { return *fileTree; }
    SampleBrowserSection& getBankList() noexcept            { return *bankList; }
    ImageToggleButton& getCloseFoldersButton() noexcept     { return *closeFoldersButton; }
    Knob& getPreviewKnob() noexcept                         { return previewKnob; }
    juce::Label& getSamplesLabel() noexcept                 { return samplesLabel; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

private:
    void showWarning (const juce::String& title, const juce::String& message);
    void startCopy (const juce::Array<juce::File>& sources, const juce::File& destination,
                    std::function<void (const LibraryFolders::FolderCopier::Outcome&)> whenDone);

    juce::String samplesRoot;
    Knob previewKnob;
    juce::Image background;
    SampleFileFilter audioFilter;
    VeltrinCutwynAudioProcessor* processor;
    juce::StringArray bankNames;
    juce::String currentBank;
    juce::Label samplesLabel;
    juce::TimeSliceThread scanThread { "Sample Scan" };
    juce::DirectoryContentsList contentsList { &audioFilter, scanThread };
    std::unique_ptr<SampleFileTreeComponent> fileTree;
    std::unique_ptr<SampleBrowserSection> bankList;
    std::unique_ptr<ImageToggleButton> closeFoldersButton;
    LibraryFolders::FolderCopier copier { "Sample Copy" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowser)
};

} // namespace veltrin
