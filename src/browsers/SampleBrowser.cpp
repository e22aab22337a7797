/*
 * Shows the sample banks above the folder tree of the current bank, and copies dropped folders and
 * files into the library. Choosing a bank sets currentBank and points contentsList at its folder;
 * scanThread then reads that folder in slices, and the tree follows the list's change messages.
 * The bank list reads its rows from bankNames through a pointer, so scanBanks refills that same
 * array and updates the list afterwards. Copies and message boxes finish later, so their callbacks
 * hold weak references to the browser.
 */
#include "SampleBrowser.h"
#include "BrowserDrawing.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace veltrin
{

SampleBrowserSection::SampleBrowserSection (const juce::StringArray* rowNames, SampleBrowser* o)
    : TymoListBox ("Section", nullptr, false, false), names (rowNames), owner (o)
{
    setModel (this);
    BrowserLists::setUpSection (*this);
    getViewport()->setSingleStepSizes (20, 38);
}

SampleBrowserSection::~SampleBrowserSection() = default;

int SampleBrowserSection::getNumRows()
{
    return names->size();
}

void SampleBrowserSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    BrowserDrawing::paintRow (g, w, h, selected, row == getHoverRow(), (*names)[row]);
}

void SampleBrowserSection::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    owner->selectBank ((*names)[row]);
}

bool SampleBrowserSection::keyPressed (const juce::KeyPress& key)
{
    // The list moves its selection first, clamped to the rows.
    TymoListBox::keyPressed (key);

    // At either end the selection stays put and the same bank is chosen again; an empty list has
    // row -1 and chooses nothing.
    if ((key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey)) && getSelectedRow() >= 0)
        owner->selectBank ((*names)[getSelectedRow()]);

    return true;
}

bool SampleBrowserSection::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The first path decides for the whole drag; the others are sorted out in filesDropped.
    return ! files.isEmpty() && juce::File::isAbsolutePath (files[0]) && juce::File (files[0]).isDirectory();
}

void SampleBrowserSection::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isInterestedInFileDrag (files))
        return;

    // Loose files among the paths are left out: a drop of the folders Kicks and Snares with a text
    // file between them copies the two folders and then shows Kicks.
    juce::StringArray folders;

    for (auto& path : files)
        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            folders.add (path);

    const auto firstName = juce::File (folders[0]).getFileName();
    juce::WeakReference<SampleBrowser> browser (owner);

    owner->copyDropped (folders, juce::File (owner->getSamplesRoot()), [browser, firstName] (const auto&)
    {
        if (browser != nullptr)
        {
            // A new name is not in bankNames yet, so selectBank finds no row for it; the rescan
            // then adds the row and selects it by currentBank.
            browser->selectBank (firstName);
            browser->scanBanks (browser->getSamplesRoot(), true);
        }
    });
}

//==============================================================================
SampleBrowser::SampleBrowser (const juce::String& root, VeltrinCutwynAudioProcessor* p)
    : processor (p)
{
    showMessageBox = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
    {
        juce::AlertWindow::showAsync (options.withAssociatedComponent (this), std::move (answer));
    };

    samplesRoot = root;
    // The bank list does not exist yet, hence no refresh. Without banks, bankNames[0] is an empty
    // string, and getBankFolder then answers with the root itself.
    scanBanks (root, false);
    currentBank = bankNames[0];

    scanThread.startThread();
    contentsList.setDirectory (getBankFolder (currentBank), true, true);

    fileTree = std::make_unique<SampleFileTreeComponent> (contentsList, this);
    fileTree->setItemHeight (38);
    addAndMakeVisible (*fileTree);

    bankList = std::make_unique<SampleBrowserSection> (&bankNames, this);
    addAndMakeVisible (*bankList);

    closeFoldersButton = std::make_unique<ImageToggleButton>();
    closeFoldersButton->setButtonText ("Close Folders");
    addAndMakeVisible (*closeFoldersButton);
    closeFoldersButton->addListener (this);
    // It acts as a push button: a click calls buttonClicked but leaves no toggled state behind.
    closeFoldersButton->setClickingTogglesState (false);

    addAndMakeVisible (previewKnob);
    samplesLabel.setText ("SAMPLES", juce::dontSendNotification);
    samplesLabel.setFont (juce::Font (24.0f).withTypefaceStyle ("Regular"));
    addAndMakeVisible (samplesLabel);

    previewKnob.setFilmStrip (Artwork::get (Artwork::mixerKnobStrip), Artwork::mixerKnobFrames, true);
    const auto images = Artwork::getToggleImages (Artwork::closeFoldersButton);
    closeFoldersButton->setImages (images.on, images.off, images.over);
    closeFoldersButton->setSize (images.on.getWidth(), images.on.getHeight());
    background = Artwork::get (Artwork::sampleBrowserBackground);
}

SampleBrowser::~SampleBrowser()
{
    // A scan ends at its next slice: waiting without a limit is short, and the thread's own
    // destructor would cancel it where a busy machine kept it off its core.
    scanThread.stopThread (-1);
    closeFoldersButton->removeListener (this);
    closeFoldersButton.reset();
    bankList.reset();
    // The tree's items take themselves off scanThread and off the list's listeners as they go, so
    // the tree is deleted while both still exist.
    fileTree.reset();
}

juce::File SampleBrowser::getBankFolder (const juce::String& bank) const
{
    // juce::File expects an absolute path, so any other root is turned into an empty File first.
    const juce::File root = juce::File::isAbsolutePath (samplesRoot) ? juce::File (samplesRoot) : juce::File();
    return bank.isEmpty() ? root : LibraryFolders::plainChild (root, bank);
}

void SampleBrowser::scanBanks (const juce::String& root, bool refresh)
{
    // Reads the root it is given but does not store it; getBankFolder goes by samplesRoot, so a
    // change of root needs setSamplesRoot as well.
    bankNames = juce::File::isAbsolutePath (root) ? LibraryFolders::bankNames (juce::File (root)) : juce::StringArray();

    if (refresh && bankList != nullptr)
    {
        // The row count is updated before the selection, and the row is found again by name
        // because a new bank can move it: B goes from row 0 to row 1 when A appears before it.
        bankList->updateContent();
        BrowserLists::selectRowNamed (*bankList, bankNames, currentBank);
    }
}

void SampleBrowser::selectBank (const juce::String& name)
{
    currentBank = name;
    // The list starts a new scan when the folder differs, so choosing the current bank again
    // rereads nothing; refreshContents does that.
    contentsList.setDirectory (getBankFolder (name), true, true);

    if (bankList != nullptr)
        BrowserLists::selectRowNamed (*bankList, bankNames, name);
}

void SampleBrowser::previewFile (const juce::String& path)
{
    if (processor != nullptr)
        processor->previewBrowserFile (path);
}

void SampleBrowser::refreshContents()
{
    contentsList.refresh();
}

void SampleBrowser::closeFolders()
{
    // Closing the top level is enough: folders deeper down disappear with their parent and are
    // built anew, closed, when it is opened again.
    if (auto* root = fileTree->getRootItem())
        for (int i = 0; i < root->getNumSubItems(); ++i)
            if (auto* item = root->getSubItem (i); item->isOpen())
                item->setOpen (false);
}

void SampleBrowser::showWarning (const juce::String& title, const juce::String& message)
{
    if (showMessageBox != nullptr)
        showMessageBox (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                                 .withTitle (title).withMessage (message).withButton ("Ok"),
                        [] (int) {});
}

void SampleBrowser::startCopy (const juce::Array<juce::File>& sources, const juce::File& destination,
                               std::function<void (const LibraryFolders::FolderCopier::Outcome&)> whenDone)
{
    juce::WeakReference<SampleBrowser> self (this);
    auto report = [self, whenDone] (const LibraryFolders::FolderCopier::Outcome& outcome)
    {
        // Runs even when the browser is gone, so whenDone must itself guard what it touches; the
        // box below needs the browser.
        if (whenDone != nullptr)
            whenDone (outcome);

        auto notCopied = outcome.failures;
        notCopied.addArray (outcome.notes);

        if (self != nullptr && ! notCopied.isEmpty())
            self->showWarning (notCopiedTitle, "These could not be copied:\n" + notCopied.joinIntoString ("\n"));
    };

    if (! copier.start (sources, destination, std::move (report), LibraryFolders::FolderCopier::Mode::replacing))
        showWarning (busyTitle, "Files are still being copied. Try again when that has finished.");
}

void SampleBrowser::copyDropped (const juce::StringArray& paths, const juce::File& destination,
                                 std::function<void (const LibraryFolders::FolderCopier::Outcome&)> whenDone)
{
    if (! destination.isDirectory())
        return;

    juce::Array<juce::File> sources;
    juce::StringArray taken;

    for (const auto& path : paths)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File source (path);

        if (LibraryFolders::replacingCopyRefused (source, destination))
            continue;

        sources.add (source);

        // Names that exist already are just collected here. With Kick.wav new and Loops taken, the
        // question names Loops, "Ok" copies both and "Cancel" copies neither.
        if (destination.getChildFile (source.getFileName()).exists())
            taken.add (source.getFileName());
    }

    if (sources.isEmpty())
        return;

    // Nothing to ask, or a copy still runs: that refusal comes at once, not after the question.
    if (taken.isEmpty() || copier.isBusy())
    {
        startCopy (sources, destination, whenDone);
        return;
    }

    juce::WeakReference<SampleBrowser> self (this);

    if (showMessageBox != nullptr)
        showMessageBox (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::QuestionIcon)
                                                 .withTitle (replaceTitle)
                                                 .withMessage (taken.joinIntoString (", ") + " exists already in "
                                                               + destination.getFullPathName() + ". Replace it?")
                                                 .withButton ("Ok").withButton ("Cancel"),
                        [self, sources, destination, whenDone] (int result)
                        {
                            if (result == 1 && self != nullptr)
                                self->startCopy (sources, destination, whenDone);
                        });
}

void SampleBrowser::buttonClicked (juce::Button* b)
{
    if (b == closeFoldersButton.get())
        closeFolders();
}

void SampleBrowser::paint (juce::Graphics& g)
{
    if (background.isValid())
        g.drawImageAt (background, 3, 740);
}

void SampleBrowser::resized()
{
    const int w = getWidth(), h = getHeight();
    // At a height of 1772 the bank list ends at 740, where the background is drawn, and the tree
    // runs from 840 to 1672. The button, the knob and the label start within the 100 pixels
    // between, at fixed positions, so these and the two list heights have to be changed together.
    bankList->setBounds (0, 246, w - 2, h / 2 - 392);
    closeFoldersButton->setTopLeftPosition (358, 759);
    previewKnob.setBounds (266, 761, 52, 52);
    samplesLabel.setBounds (26, 770, 100, 30);
    fileTree->setBounds (0, h / 2 - 46, w - 2, h / 2 - 54);
    bankList->getViewport()->setScrollBarThickness (14);
    fileTree->getViewport()->setScrollBarThickness (14);
}

} // namespace veltrin
