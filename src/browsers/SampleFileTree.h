#pragma once

#include <JuceHeader.h>

namespace veltrin
{

class SampleBrowser;
class SampleFileTreeComponent;

// One entry of the sample tree: a file, or a folder that lists its own entries (through
// a contents list scanned on the browser's thread) once it is opened.
class SampleFileListTreeItem : public juce::TreeViewItem,
                               private juce::TimeSliceClient,
                               private juce::AsyncUpdater,
                               private juce::ChangeListener
{
public:
    SampleFileListTreeItem (SampleFileTreeComponent& tree, juce::DirectoryContentsList* parentList, int indexInList,
                            const juce::File& file, juce::TimeSliceThread& thread, SampleBrowser* browser);
    ~SampleFileListTreeItem() override;

    // The root item shows the browser's own list (not owned).
    void setSubContentsList (juce::DirectoryContentsList* list, bool owned);

    enum class Search { found, notHere, stillLoading };
    // Selects the item of target in this item's subtree, opening folders on the way.
    Search selectFile (const juce::File& target);

    const juce::File& getFile() const noexcept { return file; }
    bool isFolder() const noexcept { return folder; }
    bool suppressPreview = false;

    bool mightContainSubItems() override { return folder; }
    juce::String getUniqueName() const override { return file.getFullPathName(); }
    void itemOpennessChanged (bool isNowOpen) override;
    int getItemHeight() const override;
    void paintItem (juce::Graphics&, int width, int height) override;
    void itemClicked (const juce::MouseEvent&) override;
    void itemDoubleClicked (const juce::MouseEvent&) override {}
    void itemSelectionChanged (bool isNowSelected) override;
    juce::var getDragSourceDescription() override { return getUniqueName(); }

private:
    int useTimeSlice() override;
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void rebuildSubItems();
    juce::String iconCacheKey() const;

    const juce::File file;
    SampleFileTreeComponent& owner;
    juce::DirectoryContentsList* parentContentsList;
    int indexInContentsList;
    juce::OptionalScopedPointer<juce::DirectoryContentsList> subContentsList;
    bool folder = false;
    juce::TimeSliceThread& thread;
    SampleBrowser* browser;
    juce::CriticalSection iconLock;
    juce::Image icon;
    // The system gives no icon for most files here: asked once per item, not on each paint.
    std::atomic<bool> iconAsked { false };
    juce::String fileSize, modTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFileListTreeItem)
};

//==============================================================================
// The folder tree of the current sample bank. Rows play their file when chosen, take
// files and folders dropped from the desktop into the folder under the pointer, and
// drag their path to the editor's drop targets; dragged out of the window, a file row
// hands over a copy in the private drag-out folder.
class SampleFileTreeComponent : public juce::TreeView,
                                public juce::DirectoryContentsDisplayComponent,
                                public juce::DragAndDropContainer,
                                private juce::Timer
{
public:
    SampleFileTreeComponent (juce::DirectoryContentsList& list, SampleBrowser* browser);
    ~SampleFileTreeComponent() override;

    void setItemHeight (int height);
    int getItemHeight() const noexcept { return itemHeight; }
    SampleBrowser* getBrowser() const noexcept { return browser; }
    SampleFileListTreeItem* getRootFileItem() const;
    // Rebuilds the top level from the browser's list: every folder closed.
    void rebuildTopLevel();

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    int getNumSelectedFiles() const override { return getNumSelectedItems(); }
    juce::File getSelectedFile (int index = 0) const override;
    void deselectAllFiles() override { clearSelectedItems(); }
    void scrollToTop() override;
    // Selects the file's row; while a folder on the way is still being read, tries again
    // on a timer (for up to five seconds) instead of waiting.
    void setSelectedFile (const juce::File&) override;
    bool isSelectionPending() const noexcept { return pendingSelection != juce::File(); }

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    // The destination folder of a drop at row y.
    juce::File dropFolderAt (int y);

private:
    void timerCallback() override;

    SampleBrowser* browser;
    juce::String dragAndDropDescription;
    int itemHeight = 22;
    juce::File pendingSelection;
    int selectionTries = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleFileTreeComponent)
};

} // namespace veltrin
