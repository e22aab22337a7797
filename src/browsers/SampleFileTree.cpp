/*
 * Shows a folder tree that is read piece by piece: a folder gets its own DirectoryContentsList
 * when it is opened, and its sub items are rebuilt whenever that list reports a change. The root
 * instead borrows the browser's list, which must outlive the tree. Folder scans and icon lookups
 * share one background thread, while items are built, painted and selected on the message thread.
 * Choosing a file previews it through the browser, and files dropped on the tree are copied by the
 * browser, after which the current bank is rescanned.
 */
#include "SampleFileTree.h"
#include "SampleBrowser.h"
#include "SampleFileFilter.h"

namespace juce
{
    // The framework's system file icon (none on this platform for most files).
    Image juce_createIconForFile (const File& file);
}

namespace veltrin
{

SampleFileListTreeItem::SampleFileListTreeItem (SampleFileTreeComponent& tree, juce::DirectoryContentsList* parentList,
                                                int indexInList, const juce::File& f, juce::TimeSliceThread& t,
                                                SampleBrowser* b)
    : file (f), owner (tree), parentContentsList (parentList), indexInContentsList (indexInList),
      thread (t), browser (b)
{
    // The root has no parent list to ask and counts as a folder; other items take this from the
    // scan.
    folder = true;
    juce::DirectoryContentsList::FileInfo info;

    if (parentList != nullptr && parentList->getFileInfo (indexInList, info))
    {
        fileSize = juce::File::descriptionOfSizeInBytes (info.fileSize);
        modTime = info.modificationTime.formatted ("%d %b '%y %H:%M");
        folder = info.isDirectory;
    }
}

SampleFileListTreeItem::~SampleFileListTreeItem()
{
    // Taking the item off the thread first waits for a running useTimeSlice, which uses its
    // members. The sub items then go before the list, as they hold plain pointers to it.
    thread.removeTimeSliceClient (this);
    clearSubItems();
    setSubContentsList (nullptr, false);
}

void SampleFileListTreeItem::setSubContentsList (juce::DirectoryContentsList* list, bool owned)
{
    // An owned list is deleted by the set() below, so the listener has to come off before that.
    if (subContentsList != nullptr)
        subContentsList->removeChangeListener (this);

    subContentsList.set (list, owned);

    if (list != nullptr)
        list->addChangeListener (this);
}

void SampleFileListTreeItem::itemOpennessChanged (bool isNowOpen)
{
    if (! isNowOpen)
        return;

    clearSubItems();

    // The root shows the browser's list whatever folder that lists.
    if (parentContentsList != nullptr)
        folder = file.isDirectory();

    // The list is made on the first opening and kept for later ones. The root got its list before
    // it was opened, so it does not come in here with its null parentContentsList.
    if (folder && subContentsList == nullptr)
    {
        auto* list = new juce::DirectoryContentsList (parentContentsList->getFilter(), thread);
        list->setDirectory (file, parentContentsList->isFindingDirectories(), parentContentsList->isFindingFiles());
        // What the scan finds before the listener is attached is picked up by rebuildSubItems
        // below; later finds arrive as change messages.
        setSubContentsList (list, true);
    }

    rebuildSubItems();
}

void SampleFileListTreeItem::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildSubItems();
}

void SampleFileListTreeItem::rebuildSubItems()
{
    // Sub items are deleted and made again, so pointers to them do not survive a change of the
    // list, and folders that were open below this one are closed.
    clearSubItems();

    if (! isOpen() || subContentsList == nullptr)
        return;

    for (int i = 0; i < subContentsList->getNumFiles(); ++i)
        addSubItem (new SampleFileListTreeItem (owner, subContentsList, i, subContentsList->getFile (i), thread, browser));
}

SampleFileListTreeItem::Search SampleFileListTreeItem::selectFile (const juce::File& target)
{
    if (target == file)
    {
        setSelected (true, true);
        return Search::found;
    }

    if (! target.isAChildOf (file))
        return Search::notHere;

    if (isOpen())
        rebuildSubItems();
    else
        setOpen (true);

    for (int i = 0; i < getNumSubItems(); ++i)
    {
        if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getSubItem (i)))
        {
            const auto r = item->selectFile (target);

            if (r != Search::notHere)
                return r;
        }
    }

    // An unfinished scan may still bring the target in, so the caller is told to try again rather
    // than to give up.
    return subContentsList != nullptr && subContentsList->isStillLoading() ? Search::stillLoading : Search::notHere;
}

int SampleFileListTreeItem::getItemHeight() const
{
    return owner.getItemHeight();
}

juce::String SampleFileListTreeItem::iconCacheKey() const
{
    // Painting and the background slice must use the same key, so that a rebuilt item finds the
    // icon made earlier for its path.
    return juce::String (file.getFullPathName().hashCode()) + "_iconCacheSalt";
}

void SampleFileListTreeItem::paintItem (juce::Graphics& g, int width, int height)
{
    {
        const juce::ScopedLock sl (iconLock);

        if (! icon.isValid())
            icon = juce::ImageCache::getFromHashCode (iconCacheKey().hashCode64());

        // iconAsked is set by the slice itself, so a file without an icon is not queued again at
        // each repaint.
        if (! icon.isValid() && ! iconAsked.load())
            thread.addTimeSliceClient (this);
    }

    owner.getLookAndFeel().drawFileBrowserRow (g, width, height, file, file.getFileName(), &icon, fileSize, modTime,
                                               folder, isSelected(), indexInContentsList, owner);
}

int SampleFileListTreeItem::useTimeSlice()
{
    iconAsked = true;
    bool found = false;
    {
        const juce::ScopedLock sl (iconLock);
        found = icon.isValid();
    }

    if (! found)
    {
        const auto hash = iconCacheKey().hashCode64();
        auto image = juce::ImageCache::getFromHashCode (hash);

        if (! image.isValid())
        {
            // Made outside the lock, so that painting does not have to wait for it.
            image = juce::juce_createIconForFile (file);

            if (image.isValid())
                juce::ImageCache::addImageToCache (image, hash);
        }

        if (image.isValid())
        {
            {
                const juce::ScopedLock sl (iconLock);
                icon = image;
            }

            triggerAsyncUpdate();
        }
    }

    // A negative answer takes the item off the thread; one look is enough.
    return -1;
}

void SampleFileListTreeItem::handleAsyncUpdate()
{
    owner.repaint();
}

void SampleFileListTreeItem::itemClicked (const juce::MouseEvent&)
{
    // A click on a file that is selected already changes no selection, so the preview here is what
    // plays it again.
    if (folder)
        setOpen (! isOpen());
    else if (browser != nullptr)
        browser->previewFile (file.getFullPathName());
}

void SampleFileListTreeItem::itemSelectionChanged (bool isNowSelected)
{
    if (! suppressPreview && isNowSelected && ! folder && browser != nullptr)
        browser->previewFile (file.getFullPathName());

    owner.sendSelectionChangeMessage();
    // The mark holds for one change. If the item was selected already when fileDragMove set it,
    // its deselection uses the mark up, so a later choice is heard again.
    suppressPreview = false;
}

//==============================================================================
SampleFileTreeComponent::SampleFileTreeComponent (juce::DirectoryContentsList& list, SampleBrowser* b)
    : juce::TreeView (juce::String()), juce::DirectoryContentsDisplayComponent (list), browser (b)
{
    setRootItemVisible (false);
    auto* root = new SampleFileListTreeItem (*this, nullptr, 0, list.getDirectory(), list.getTimeSliceThread(), b);
    // The list has to be in place before setOpen, which runs itemOpennessChanged: that would
    // otherwise reach for the root's null parent list.
    root->setSubContentsList (&list, false);
    setRootItem (root);
    root->setOpen (true);
    setBufferedToImage (true);
}

SampleFileTreeComponent::~SampleFileTreeComponent()
{
    deleteRootItem();
}

void SampleFileTreeComponent::setItemHeight (int height)
{
    if (itemHeight == height)
        return;

    itemHeight = height;

    // Items ask this component for their height, so the tree has to lay out its rows again after a
    // change.
    if (auto* root = getRootItem())
        root->treeHasChanged();
}

SampleFileListTreeItem* SampleFileTreeComponent::getRootFileItem() const
{
    return dynamic_cast<SampleFileListTreeItem*> (getRootItem());
}

void SampleFileTreeComponent::rebuildTopLevel()
{
    // Called directly because setOpen does nothing on an item that is open already.
    if (auto* root = getRootFileItem())
        root->itemOpennessChanged (true);
}

juce::File SampleFileTreeComponent::getSelectedFile (int index) const
{
    if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getSelectedItem (index)))
        return item->getFile();

    return {};
}

void SampleFileTreeComponent::scrollToTop()
{
    getViewport()->getVerticalScrollBar().setCurrentRangeStart (0);
}

void SampleFileTreeComponent::setSelectedFile (const juce::File& target)
{
    stopTimer();
    pendingSelection = juce::File();
    auto* root = getRootFileItem();
    const auto r = root != nullptr ? root->selectFile (target) : SampleFileListTreeItem::Search::notHere;

    if (r == SampleFileListTreeItem::Search::notHere)
    {
        clearSelectedItems();
    }
    else if (r == SampleFileListTreeItem::Search::stillLoading)
    {
        pendingSelection = target;
        selectionTries = 0;
        startTimer (10);
    }
}

void SampleFileTreeComponent::timerCallback()
{
    auto* root = getRootFileItem();
    const auto r = root != nullptr ? root->selectFile (pendingSelection) : SampleFileListTreeItem::Search::notHere;

    // Tries again every 10 ms while the scan runs: counts 1 to 498 return here and the 499th gives
    // up, after about five seconds.
    if (r == SampleFileListTreeItem::Search::stillLoading && ++selectionTries < 499)
        return;

    stopTimer();
    pendingSelection = juce::File();

    if (r != SampleFileListTreeItem::Search::found)
        clearSelectedItems();
}

bool SampleFileTreeComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.isEmpty() || ! juce::File::isAbsolutePath (files[0]))
        return false;

    const juce::File first (files[0]);

    if (first.isDirectory())
        return true;

    const auto extension = SampleFileFilter::extensionOf (first);

    for (auto* audio : { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3" })
        if (extension == audio)
            return true;

    return false;
}

void SampleFileTreeComponent::fileDragMove (const juce::StringArray&, int, int y)
{
    if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getItemAt (y)))
    {
        // Set before the selection, since setSelected runs itemSelectionChanged at once; files
        // dragged across the rows then play nothing.
        item->suppressPreview = true;
        item->setSelected (true, true);
    }
}

juce::File SampleFileTreeComponent::dropFolderAt (int y)
{
    // A drop on a file's row goes into the folder that holds the file, one on empty space into the
    // current bank.
    if (auto* item = dynamic_cast<SampleFileListTreeItem*> (getItemAt (y)))
        return item->isFolder() ? item->getFile() : item->getFile().getParentDirectory();

    return browser != nullptr ? browser->getBankFolder (browser->getCurrentBank()) : juce::File();
}

void SampleFileTreeComponent::filesDropped (const juce::StringArray& files, int, int y)
{
    if (browser == nullptr || ! isInterestedInFileDrag (files))
        return;

    if (auto* item = getItemAt (y))
        item->setSelected (true, true);

    juce::Component::SafePointer<SampleFileTreeComponent> safe (this);
    browser->copyDropped (files, dropFolderAt (y), [safe] (const auto&)
    {
        if (safe != nullptr && safe->browser != nullptr)
            safe->browser->refreshContents();
    });
}

bool SampleFileTreeComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                                    juce::StringArray& files, bool& canMoveFiles)
{
    const auto path = details.description.toString();

    if (! juce::File::isAbsolutePath (path))
        return false;

    // The desktop gets a copy in the private folder; the library file stays where it is.
    const auto copy = SampleFileFilter::dragOutCopy (juce::File (path));

    if (copy == juce::File())
        return false;

    files.add (copy.getFullPathName());
    // Forbids a move, so the receiving program is asked to leave the copy in the private folder.
    canMoveFiles = false;
    return true;
}

} // namespace veltrin
