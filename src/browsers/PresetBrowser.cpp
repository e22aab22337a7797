/*
 * Lists the bank folders under a root and the presets of the current bank, and turns clicks,
 * arrows, drops and combo box choices into scans, loads and copies. The shared selection is
 * currentBank plus currentPreset, which is paired with the bank it was chosen in; scans fill the
 * name arrays from disk, and the lists and combo box are then set to match. selectBank and
 * selectPreset carry most choices and tell the listeners where asked. Zip jobs go to the processor
 * and folder copies to folderCopier, and failures are reported through showWarning.
 */
#include "PresetBrowser.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "storage/WholeFileWriter.h"
#include "widgets/Artwork.h"
#include "widgets/VeltrinLookAndFeels.h"

namespace veltrin
{

namespace
{
    juce::StringArray childFolderNames (const juce::File& folder, bool recursive)
    {
        juce::StringArray names;

        if (folder == juce::File())
            return names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", juce::File::findDirectories))
            names.add (entry.getFile().getFileName());

        return names;
    }

    // A reason on a line of its own, where there is one.
    juce::String lineOf (const juce::String& reason)
    {
        return reason.isNotEmpty() ? "\n" + reason : juce::String();
    }

    const char* const busyTitle = "Please Wait";
    const char* const zipBusyMessage = "A bank zip is being written or installed. Try again when it has finished.";
}

PresetBrowser::PresetBrowser (const juce::String& root, const juce::String& favourites, juce::Image star,
                              const juce::String& bank, const juce::String& preset)
{
    savePanel.owner = this;
    bankCreatePanel.owner = this;

    showMessageBox = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
    {
        juce::AlertWindow::showAsync (options.withAssociatedComponent (this), std::move (answer));
    };

    // An empty File stands for no library from here on: scans then list nothing, and exports, zip
    // installs and folder drops are turned away.
    presetsRoot = root.isNotEmpty() ? juce::File (root) : juce::File();
    // Banks are scanned before the stored one is looked up, because listedBankOr searches
    // bankNames. No refresh is asked for, as the lists do not exist yet.
    scanBanks (presetsRoot, false);
    favouritesRoot = favourites.isNotEmpty() ? juce::File (favourites) : juce::File();

    // A stored bank that no longer exists gives way to the first one. A preset row shows
    // only the preset that the state came from, never one it did not load.
    currentBank = listedBankOr (bank);
    // The presets have to be read before the next line can tell whether the stored one is there.
    // If the stored bank "Bass" is gone and "Arps" is first, "Arps" becomes current and the preset
    // stays empty, even if "Arps" holds one of that name.
    scanPresets (getBankFolder (currentBank), false);
    currentPreset = currentBank == bank && presetNames.contains (preset) ? preset : juce::String();
    currentPresetBank = currentBank;

    starImage = star;
    // Runs after currentBank is settled, since the favourites are looked up in the folder named
    // after that bank.
    scanFavourites();

    addAndMakeVisible (initButton);
    initButton.setButtonText ("Init");
    initButton.setClickingTogglesState (false);
    initButton.addListener (this);
    initButton.setTooltip ("Initialize Preset: Clear everything to start from a blank canvas.");

    addAndMakeVisible (authorLabel);
    authorLabel.setFont (juce::Font (26.0f, juce::Font::plain));
    authorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd37252));
    authorLabel.setJustificationType (juce::Justification::centredLeft);

    // Builds a push button that does not keep a toggle state. The browser gets only a plain
    // pointer as its parent, so the returned owner has to be stored in a member.
    const auto makeButton = [this] (const juce::String& text, const juce::String& tip)
    {
        auto b = std::make_unique<ImageToggleButton>();
        b->setClickingTogglesState (false);
        b->setButtonText (text);
        b->setTooltip (tip);
        addAndMakeVisible (*b);
        b->addListener (this);
        return b;
    };

    createBankButton = makeButton ("Create Bank", "Create a new bank");

    // Its text stays empty until the end of construction.
    bankSelector = std::make_unique<TymoComboBox>();
    // Added without being made visible, yet still in use: selectBank sets its text and its change
    // message comes back through comboBoxChanged.
    addChildComponent (*bankSelector);
    bankSelector->addItemList (bankNames, 1);
    bankSelector->addListener (this);

    nextBankButton = makeButton (">", "Next bank");
    previousBankButton = makeButton ("<", "Previous Bank");
    previousPresetButton = makeButton ("<", "Previous Preset");
    nextPresetButton = makeButton (">", "Next Preset");
    saveButton = makeButton ("Save...", "Save a custom preset.");

    presetList = std::make_unique<BrowserSection> (presetNames, *this);
    addAndMakeVisible (*presetList);
    presetList->rowActionsEnabled = true;
    // The list gets the address of the set, so scanPresets clears and refills beatRows in place.
    presetList->setBeatRows (&beatRows);
    presetList->setRowSelectedOnMouseDown (false);
    presetList->setDragEnabled (true);

    bankList = std::make_unique<BankSection> (bankNames, *this);
    addAndMakeVisible (*bankList);

    // Once the message loop runs, the selector's echo makes the bank current with notification.
    bankSelector->setText (currentBank, juce::sendNotificationAsync);
    bankList->selectByName (currentBank);
    presetList->selectByName (shownPreset());

    bankList->getVerticalScrollBar().addListener (this);
    presetList->getVerticalScrollBar().addListener (this);

    // Reads the button pointers, so all seven buttons have to be built above. The bank and preset
    // arrows share their picture sets.
    for (auto [button, set] : { std::pair { createBankButton.get(), Artwork::createBankButton },
                                std::pair { saveButton.get(), Artwork::savePresetButton },
                                std::pair { &initButton, Artwork::initPresetButton },
                                std::pair { previousBankButton.get(), Artwork::previousButton },
                                std::pair { previousPresetButton.get(), Artwork::previousButton },
                                std::pair { nextBankButton.get(), Artwork::nextButton },
                                std::pair { nextPresetButton.get(), Artwork::nextButton } })
    {
        const auto images = Artwork::getToggleImages (set);
        button->setImages (images.on, images.off, images.over);
    }

    // These three start hidden and are added after the lists whose areas they cover, which puts
    // them in front when shown.
    addChildComponent (savePanel);
    addChildComponent (bankCreatePanel);
    addChildComponent (dropOverlay);

    // The casts give both lists one type, which the braced range needs. The flags show the
    // vertical bar, hide the horizontal one and allow no scrolling without a bar.
    for (TymoListBox* list : { static_cast<TymoListBox*> (bankList.get()), static_cast<TymoListBox*> (presetList.get()) })
        list->getViewport()->setScrollBarsShown (true, false, false, false);

    presetList->setTooltip ("Click to load a basic preset with only the loop as a starting point. Can be Dragged and "
                            "dropped onto the sample display to change just the loop.");

    presetsLabel = std::make_unique<juce::Label>();
    presetsLabel->setText ("PRESETS", juce::dontSendNotification);
    presetsLabel->setFont (24.0f);
    addAndMakeVisible (*presetsLabel);
}

PresetBrowser::~PresetBrowser()
{
    if (pluginState != nullptr)
        pluginState->removeListener (this);

    bankSelector->removeListener (this);
}

void PresetBrowser::setPluginState (PluginState* state)
{
    pluginState = state;
}

VeltrinCutwynAudioProcessor* PresetBrowser::getProcessor() const
{
    // Null without a state, and also when the state belongs to some other processor class, so
    // callers test the result before using it.
    return pluginState != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()) : nullptr;
}

juce::File PresetBrowser::getBankFolder (const juce::String& bank) const
{
    // Gives an empty File when there is no root or the name is empty, "." or "..", or holds a "/".
    // Callers can compare with that before touching the disk.
    return LibraryFolders::plainChild (presetsRoot, bank);
}

juce::File PresetBrowser::getPresetFolder (const juce::String& preset) const
{
    // Looks in the current bank, so a change of bank has to come first. With no bank folder the
    // result is an empty File too.
    return LibraryFolders::plainChild (getBankFolder (currentBank), preset);
}

//==============================================================================
void PresetBrowser::setRootFolder (const juce::String& root)
{
    presetsRoot = root.isNotEmpty() ? juce::File (root) : juce::File();
    // Favourites are read again because favouritesActive compares both roots, and a new presets
    // root can switch them on or off. currentBank is left as it was.
    scanFavourites();
    scanBanks (presetsRoot, true);
}

void PresetBrowser::refillBankSelector()
{
    // The selector's items follow the bank list, so its index always names a listed bank.
    if (bankSelector == nullptr)
        return;

    // Nothing here sends a notification: one would run comboBoxChanged and select a bank in the
    // middle of a scan. Item numbers start at 1 because a combo box uses 0 for no selection.
    bankSelector->clear (juce::dontSendNotification);
    bankSelector->addItemList (bankNames, 1);
    bankSelector->setText (currentBank, juce::dontSendNotification);
}

void PresetBrowser::scanBanks (const juce::File& root, bool refresh)
{
    dropOverlay.setVisible (false);
    // The preset names and beat rows belong to the bank shown before the scan. They stay empty
    // until scanPresets runs, which is why rescan calls the two in this order.
    presetNames.clear();
    beatRows.clear();

    bankNames = LibraryFolders::bankNames (root);

    // Set for an empty root folder named "Favourites"; paintOverChildren reads it to draw the hint
    // over the lists.
    favouritesHint = root.getFileName() == "Favourites" && bankNames.isEmpty();
    refillBankSelector();

    if (refresh && bankList != nullptr)
    {
        bankList->updateContent();
        bankList->selectByName (currentBank);
    }
}

// Fills presetNames and beatRows from the bank's folder on disk. With refresh the list is updated
// as well, and its row is chosen through shownPreset so that a preset loaded from another bank is
// not marked.
void PresetBrowser::scanPresets (const juce::File& bankFolder, bool refresh)
{
    presetNames.clear();
    beatRows.clear();

    // A preset's name is its folder's whole name ("Lead 1.5", ".hidden"). Only a folder that
    // holds its preset file is a preset: an empty or half-made one would not load.
    juce::StringArray beatNames;

    for (const auto& name : childFolderNames (bankFolder, bankFolder.getFileName() == "Favourites"))
    {
        const auto folder = LibraryFolders::plainChild (bankFolder, name);

        // A name that plainChild refuses gives an empty File, which does not exist either, so it
        // is skipped in the same way.
        if (! LibraryFolders::plainChild (folder, name + presetExtension).existsAsFile())
            continue;

        presetNames.add (name);

        if (LibraryFolders::plainChild (folder, name + ".cutwynBeat").existsAsFile())
            beatNames.add (name);
    }

    beatNames.sort (true);
    presetNames.sort (true);

    // Rows are numbers, so they are worked out after the names are sorted. With "Arp", "Bass" and
    // "Lead", where only "Lead" has a beat file, the set holds 2.
    for (int i = 0; i < presetNames.size(); ++i)
        if (beatNames.contains (presetNames[i]))
            beatRows.add (i);

    if (refresh && presetList != nullptr)
    {
        // The list takes in its new rows first; a name selected before that would be looked for
        // among the old ones.
        presetList->updateContent();
        presetList->selectByName (shownPreset());
        presetList->repaint();
    }
}

void PresetBrowser::rescan()
{
    // currentBank is kept. If its folder has gone from the disk, the preset list simply ends up
    // empty.
    scanBanks (presetsRoot, true);
    scanPresets (getBankFolder (currentBank), true);
}

//==============================================================================
void PresetBrowser::selectBank (const juce::String& name, bool notify)
{
    // Set before the scans below, because scanFavourites reads currentBank.
    currentBank = name;
    const auto folder = getBankFolder (name);

    // When the text changes, a later message reaches comboBoxChanged, which calls back here with
    // notify true. The text is then the same, so the combo box sends nothing more and the round
    // ends.
    bankSelector->setText (name, juce::sendNotificationAsync);
    scanPresets (folder, true);
    scanFavourites();
    bankList->selectByName (currentBank);

    // The state keeps the bank of the preset it came from: browsing names no save target.
    if (notify)
        for (auto* l : listeners)
            l->bankChanged (folder);
}

juce::String PresetBrowser::shownPreset() const
{
    // A preset of the same name in another bank is not the one that was loaded.
    return currentPresetBank == currentBank ? currentPreset : juce::String();
}

void PresetBrowser::selectPreset (const juce::String& name, bool notify)
{
    // Preset and bank are stored as a pair, so shownPreset can tell a preset of this bank from a
    // namesake elsewhere. With notify false that mark and the author text are all that change;
    // nothing is loaded.
    currentPreset = name;
    currentPresetBank = currentBank;
    const auto folder = getPresetFolder (name);
    presetList->selectByName (currentPreset);

    if (notify && pluginState != nullptr && folder != juce::File())
    {
        // A preset whose files a crash's keeping took out of its folder is told of by that.
        if (! pluginState->loadPreset (folder)
            && (pluginState->getFileNotices().isEmpty() || folder.getChildFile (name + presetExtension).exists()))
            showWarning ("Preset Not Loaded", "The preset could not be read. Nothing was changed."
                                                  + lineOf (pluginState->getLastLoadError()));

        // May rescan the disk and rebuild presetNames; the row is then found again through
        // currentPreset, which was set above.
        showFileNotices();

        // Read from the state rather than the preset's folder, so it names the author of what the
        // state holds after the attempt.
        setAuthorText (pluginState->getStringValue ("Author"));

        for (auto* l : listeners)
            l->presetChanged (folder);

        return;
    }

    // Reached when no load was asked for, or when no folder could be named for the preset, as with
    // an empty name.
    if (pluginState != nullptr)
        setAuthorText (pluginState->getStringValue ("Author"));
}

juce::String PresetBrowser::listedBankOr (const juce::String& bank) const
{
    // With no banks at all, index 0 is out of range and StringArray answers with an empty string,
    // which then stands for no bank.
    return bankNames.contains (bank) ? bank : bankNames[0];
}

void PresetBrowser::selectStoredBank (const juce::String& bank)
{
    selectBank (listedBankOr (bank), true);
}

void PresetBrowser::showPreset (const juce::String& bank, const juce::String& preset)
{
    // A bank that is not listed here is not selected; the list then shows no preset.
    if (! bankNames.contains (bank))
    {
        selectPreset ({}, false);
        return;
    }

    // The bank goes first because selectPreset records currentBank beside the name. Staying in the
    // same bank saves a scan.
    if (bank != currentBank)
        selectBank (bank, false);

    // The preset is only marked: the state holds it already, and loading it again would read the
    // files over what was restored.
    selectPreset (preset, false);
}

void PresetBrowser::stateLoaded()
{
    if (pluginState == nullptr)
        return;

    // Both names are taken now and captured by value, so a call put off to the message thread
    // shows the preset of this load.
    const auto bank = pluginState->getBankName(), preset = pluginState->getPresetName();

    // A host may restore its state on a thread of its own.
    if (juce::MessageManager::existsAndIsCurrentThread())
        showPreset (bank, preset);
    else
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetBrowser> (this), bank, preset]
                                         {
                                             if (safe != nullptr)
                                                 safe->showPreset (bank, preset);
                                         });
}

void PresetBrowser::loadBeatStarter (const juce::String& name)
{
    const auto folder = getPresetFolder (name);

    if (pluginState == nullptr || folder == juce::File())
        return;

    // A row without a beat starter changes nothing; one that could not be read says so.
    if (! pluginState->loadBeatStarter (folder))
    {
        if (folder.getChildFile (name + ".cutwynBeat").exists())
            showWarning ("Preset Not Loaded", "The beat starter could not be read. Nothing was changed.");

        return;
    }

    // Marks the row without notification, since passing true would load the whole preset over the
    // beat starter. The listeners are told separately below.
    selectPreset (name, false);

    for (auto* l : listeners)
        l->presetChanged (folder);
}

void PresetBrowser::nextBank()
{
    const int i = bankNames.indexOf (currentBank);

    // An unlisted bank has index -1. Without the first test, -1 + 1 would give 0 and jump to the
    // first bank.
    if (i >= 0 && i + 1 < bankNames.size())
        selectBank (bankNames[i + 1], true);
}

void PresetBrowser::previousBank()
{
    const int i = bankNames.indexOf (currentBank);

    // Starting at 1 rules out both the first bank and the -1 of an unlisted one.
    if (i >= 1)
        selectBank (bankNames[i - 1], true);
}

// Takes a step from either list. For presets the index may lie one past either end, and the name
// is then replaced by one from the bank where the step lands.
void PresetBrowser::navigate (juce::Component* list, const juce::String& name, int index)
{
    if (list == bankList.get())
    {
        selectBank (name, true);
        return;
    }

    if (list != presetList.get())
        return;

    // Past either end the choice goes on into the next or previous bank; at the last or
    // first bank, which does not change, it wraps within the bank.
    auto chosen = name;

    // With 12 presets, index 12 lands here. nextBank refills presetNames before it returns, so
    // entry 0 is the new bank's first preset, or this bank's first when there was no next bank.
    if (index >= presetNames.size())
    {
        nextBank();
        chosen = presetNames[0];
    }
    else if (index < 0)
    {
        previousBank();
        // The size is read after the bank has changed. An empty bank gives index -1 and so an
        // empty name, for which selectPreset finds no folder and loads nothing.
        chosen = presetNames[presetNames.size() - 1];
    }

    selectPreset (chosen, true);
}

void PresetBrowser::listItemClicked (juce::Component* list, const juce::String& name, int)
{
    if (list == presetList.get())
        selectPreset (name, true);
    else if (list == bankList.get())
        selectBank (name, true);
}

void PresetBrowser::setAuthorText (const juce::String& text)
{
    authorLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
bool PresetBrowser::favouritesActive() const
{
    // Favourites are off while the favourites root is itself the one being browsed, as marking a
    // preset would copy it onto itself. The paths are compared without regard to case.
    return favouritesRoot != juce::File()
           && ! favouritesRoot.getFullPathName().equalsIgnoreCase (presetsRoot.getFullPathName())
           && favouritesRoot.exists();
}

void PresetBrowser::scanFavourites()
{
    // Cleared before the tests, so switching to a root or bank without favourites leaves no names
    // from the one before.
    favouriteNames.clear();

    if (! favouritesActive())
        return;

    const auto folder = LibraryFolders::plainChild (favouritesRoot, currentBank);

    if (folder == juce::File())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*" + presetExtension, juce::File::findFiles))
        favouriteNames.add (entry.getFile().getFileNameWithoutExtension());

    favouriteNames.sort (true);
}

void PresetBrowser::toggleFavourite (const juce::String& name)
{
    const auto favourites = LibraryFolders::plainChild (favouritesRoot, currentBank);
    const auto fileName = name + presetExtension;
    const auto source = LibraryFolders::plainChild (getBankFolder (currentBank), fileName);
    const auto target = LibraryFolders::plainChild (favourites, fileName);

    // Tested before createDirectory, so a call that can't go ahead leaves no new folder behind.
    if (! favouritesActive() || source == juce::File() || target == juce::File())
        return;

    // Noted before the folder is made: after a failed copy, the folder is taken away only if this
    // call created it.
    const bool hadFolder = favourites.isDirectory();
    favourites.createDirectory();

    if (! favouriteNames.contains (name))
    {
        if (! source.getFullPathName().equalsIgnoreCase (target.getFullPathName()) && source.exists())
        {
            // A preset whose copy failed is no favourite, and the favourites stay as they were.
            if (const auto r = WholeFileWriter::copyFile (source, target); r.failed())
            {
                if (! hadFolder)
                    favourites.deleteFile();

                showWarning ("Favourite Not Saved", name + " could not be copied into the favourites. Nothing was changed.\n"
                                                        + r.getErrorMessage());
                return;
            }
        }

        favouriteNames.add (name);
        return;
    }

    target.deleteFile();
    favouriteNames.removeString (name);

    // Only an empty folder goes.
    if (favouriteNames.isEmpty())
        favourites.deleteFile();
}

//==============================================================================
void PresetBrowser::showFileNotices()
{
    // Told once: a later load or save that fails before it looks tells nothing of this.
    const auto notices = pluginState != nullptr ? pluginState->takeFileNotices() : juce::StringArray();

    if (notices.isEmpty())
        return;

    // What was kept may be presets of their own, listed beside the one they were kept from.
    rescan();
    showWarning ("Files Kept After A Crash",
                 "A save that a crash cut short left files that could not be told old or new for certain. Nothing of "
                 "them was deleted:\n" + notices.joinIntoString ("\n"));
}

void PresetBrowser::showWarning (const juce::String& title, const juce::String& message)
{
    // A box with one button has nothing to decide, so its answer is ignored. With no box function
    // set, the message is dropped.
    if (showMessageBox != nullptr)
        showMessageBox (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                                 .withTitle (title).withMessage (message).withButton ("Ok"),
                        [] (int) {});
}

void PresetBrowser::askOkCancel (const juce::String& title, const juce::String& message, const juce::String& okText,
                                 const juce::String& cancelText, std::function<void (bool)> answer)
{
    // The answer function is not called at all in this case, so a caller must not count on hearing
    // back.
    if (showMessageBox == nullptr)
        return;

    // The button order matters: result 1 stands for the first button, okText. Every other result,
    // such as a closed box, is passed on as false.
    showMessageBox (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::InfoIcon)
                                             .withTitle (title).withMessage (message)
                                             .withButton (okText).withButton (cancelText),
                    [answer = std::move (answer)] (int result) { answer (result == 1); });
}

//==============================================================================
juce::File PresetBrowser::exportFolder (const juce::File& desktop, const juce::File& contentFolder)
{
    // A missing desktop folder is made if possible. If that fails, the export goes to "Exports" in
    // the content folder, which is made when needed.
    if (desktop != juce::File() && desktop.createDirectory().wasOk() && desktop.isDirectory())
        return desktop;

    const auto exports = contentFolder.getChildFile ("Exports");
    exports.createDirectory();
    return exports;
}

bool PresetBrowser::startBankExport (const juce::String& bankName)
{
    auto* processor = getProcessor();
    const auto source = getBankFolder (bankName);

    // A processor can only be had through pluginState, so this test also covers the use of
    // pluginState below.
    if (processor == nullptr || source == juce::File())
        return false;

    const auto destination = exportFolder (juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                           pluginState->getContentFolder());

    // The flag tells the two jobs apart: false writes a zip of the bank, true in startZipInstall
    // unpacks one. A start that is refused is told to the user as busy.
    if (processor->zipThread.start (source.getFullPathName(), false, destination.getFullPathName()))
        return true;

    showWarning (busyTitle, zipBusyMessage);
    return false;
}

bool PresetBrowser::startZipInstall (const juce::File& zipFile)
{
    auto* processor = getProcessor();

    if (processor == nullptr || presetsRoot == juce::File())
        return false;

    // The job tells the editor the bank it made, which selects it then.
    if (processor->zipThread.start (zipFile.getFullPathName(), true, presetsRoot.getFullPathName()))
        return true;

    showWarning (busyTitle, zipBusyMessage);
    return false;
}

//==============================================================================
juce::String PresetBrowser::extensionOf (const juce::String& path)
{
    // Looks at the last path part alone, so a dot in a folder name does not count:
    // "/tmp/my.bank/Pack.zip" gives ".zip" and "/tmp/my.bank/readme" gives an empty string.
    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (dot) : juce::String();
}

bool PresetBrowser::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The first entry decides for the whole drag. An empty list yields an empty string, which is
    // no absolute path, and that test comes before a File is made because File expects one.
    const auto& first = files[0];
    return juce::File::isAbsolutePath (first) && (juce::File (first).isDirectory() || extensionOf (first) == ".zip");
}

void PresetBrowser::fileDragEnter (const juce::StringArray& files, int, int)
{
    dropOverlay.text = juce::File (files[0]).getFileName();
    dropOverlay.setVisible (true);
    dropOverlay.toFront (false);
    dropOverlay.repaint();
}

void PresetBrowser::fileDragExit (const juce::StringArray&)
{
    dropOverlay.setVisible (false);
}

void PresetBrowser::filesDropped (const juce::StringArray& files, int, int)
{
    // Hidden before the early return, so a drop that is turned down does not leave the overlay
    // standing.
    dropOverlay.setVisible (false);

    if (! isInterestedInFileDrag (files))
        return;

    // Folders are taken together, as many as were dropped, while of zips only the first is
    // installed.
    if (juce::File (files[0]).isDirectory())
        dropFolders (files);
    else
        startZipInstall (juce::File (files[0]));
}

// Sorts the dropped paths into those to copy and those to refuse, warns about the refused ones and
// hands the rest to folderCopier. One bad folder does not hold back the others.
void PresetBrowser::dropFolders (const juce::StringArray& paths)
{
    juce::Array<juce::File> sources;
    juce::StringArray taken;
    // Without a root there is nothing to compare with, so the drop is reported as overlapping and
    // no folder joins sources.
    bool overlapping = presetsRoot == juce::File();

    for (const auto& path : paths)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File folder (path);

        switch (presetsRoot == juce::File() ? LibraryFolders::DropRefusal::overlapsRoot
                                            : LibraryFolders::dropRefusal (folder, presetsRoot))
        {
            case LibraryFolders::DropRefusal::none:          sources.add (folder); break;
            case LibraryFolders::DropRefusal::overlapsRoot:  overlapping = true; break;
            case LibraryFolders::DropRefusal::nameTaken:     taken.add (folder.getFileName()); break;
            // A loose file, or a folder that has gone meanwhile, is passed over without a message.
            case LibraryFolders::DropRefusal::notAFolder:    break;
        }
    }

    if (overlapping)
        showWarning ("Folder Not Added",
                     "A folder that holds the preset banks, or lies inside them, can't be added as a bank.");

    // Of three folders where one name is taken, this names that one and the other two are still
    // copied below.
    if (! taken.isEmpty())
        showWarning ("Bank Exists", "A bank of this name exists already: " + taken.joinIntoString (", ")
                                        + ". Rename the folder to add it as a new bank.");

    if (sources.isEmpty())
        return;

    presetsRoot.createDirectory();

    // The worker checks each folder again before copying it. The callback arrives on the message
    // thread, and not at all once the copier is destroyed.
    if (! folderCopier.start (sources, presetsRoot, [this] (const auto& outcome) { foldersCopied (outcome); }))
        showWarning (busyTitle, "Banks are still being copied. Try again when that has finished.");
}

void PresetBrowser::foldersCopied (const LibraryFolders::FolderCopier::Outcome& outcome)
{
    // The new banks have to be in bankNames and the combo box before one of them is selected. A
    // drop may succeed in part, so a selection and the warnings below can come together.
    scanBanks (presetsRoot, true);

    // The copies are listed in the order dropped, so the first folder that was copied becomes the
    // current bank.
    if (! outcome.copied.isEmpty())
        selectBank (outcome.copied.getFirst().getFileName(), false);

    if (! outcome.failures.isEmpty())
        showWarning ("Bank Not Copied", outcome.failures.joinIntoString ("\n"));

    if (! outcome.notes.isEmpty())
        showWarning ("Bank Copy Notes", "Not everything was copied as it was:\n" + outcome.notes.joinIntoString ("\n"));
}

//==============================================================================
void PresetBrowser::buttonClicked (juce::Button* b)
{
    // The preset arrows are passed to the list as up and down keys, so a button and its key take
    // the same path.
    if (b == nextBankButton.get())
        nextBank();
    else if (b == previousBankButton.get())
        previousBank();
    else if (b == previousPresetButton.get())
        presetList->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    else if (b == nextPresetButton.get())
        presetList->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    else if (b == createBankButton.get())
        openBankCreatePanel();
    else if (b == saveButton.get())
        openSavePanel();
    else if (b == &initButton)
        initPreset();
}

void PresetBrowser::openBankCreatePanel()
{
    // The button works as a switch: a second press closes the panel without doing anything else.
    if (bankCreatePanel.isVisible())
    {
        bankCreatePanel.setVisible (false);
        return;
    }

    if (pluginState != nullptr)
    {
        // If the settings can't be loaded, the author field keeps what it held. The text is set
        // without a change message.
        if (const auto settings = pluginState->loadSettings())
        {
            bankCreatePanel.storedAuthor = settings->getStringAttribute ("Author");
            bankCreatePanel.getAuthorEditor().setText (bankCreatePanel.storedAuthor, false);
        }
    }

    // Handed over at each opening, because the browser may get its state after the panel was
    // built.
    bankCreatePanel.pluginState = pluginState;
    bankCreatePanel.setVisible (true);
    bankCreatePanel.toFront (false);
}

void PresetBrowser::openSavePanel()
{
    // Closing returns here, so the listeners hear of a coming save only when the panel opens.
    if (savePanel.isVisible())
    {
        savePanel.setVisible (false);
        return;
    }

    // Save New proposes the current preset's name only in its own bank.
    savePanel.setup (pluginState, &currentBank, shownPreset(), presetExtension);
    savePanel.setVisible (true);
    savePanel.toFront (false);

    for (auto* l : listeners)
        l->presetAboutToSave (currentBank, shownPreset(), presetExtension);
}

void PresetBrowser::initPreset()
{
    // The empty state belongs to no preset: nothing may be saved over the last one.
    currentPreset.clear();
    // shownPreset is empty by now, so this takes the mark off the row.
    presetList->selectByName (shownPreset());

    if (pluginState != nullptr)
    {
        pluginState->setPresetName ({});
        pluginState->setCurrentPresetFile ({});
    }

    // getProcessor gives null without a state, so in that case only the browser's own selection is
    // cleared.
    if (auto* processor = getProcessor())
        processor->resetToInitPreset();
}

void PresetBrowser::comboBoxChanged (juce::ComboBox* box)
{
    if (box != bankSelector.get())
        return;

    // Runs for a user's choice and for the delayed change message of selectBank or the
    // constructor; both end in the same call.
    currentBank = bankSelector->getText();
    selectBank (currentBank, true);
}

void PresetBrowser::scrollBarMoved (juce::ScrollBar*, double)
{
    // Both lists' bars report here, and the position passed on is the preset list's whichever of
    // them moved.
    const double position = presetList->getVerticalScrollBar().getCurrentRangeStart();

    for (auto* l : listeners)
        l->presetListScrolled (0.0, position);
}

//==============================================================================
void PresetBrowser::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children because the lists fill this area and would cover anything painted
    // beneath them.
    if (! favouritesHint)
        return;

    g.setColour (findColour (veltrinDefaultLookAndFeel::accentColourId));
    g.setFont (30.0f);
    g.drawFittedText ("Right Click a preset to add it to your favorites...", 0, 0, getWidth(), getHeight() / 2,
                      juce::Justification::centred, 2, 0.0f);
}

void PresetBrowser::resized()
{
    const int w = getWidth(), h = getHeight();
    // The button rows stand at fixed heights while the lists follow h. At 1750 the bank list runs
    // from 246 to 729 and the preset list starts at 828, leaving the row at 757 to 819 free
    // between them; below 1732 the preset list would reach into that row.
    const juce::Rectangle<int> bankArea (0, 246, w - 2, h / 2 - 392);

    createBankButton->setBounds (176, 166, 120, 62);
    previousBankButton->setBounds (410, 166, 49, 62);
    nextBankButton->setBounds (459, 166, 56, 62);
    bankList->setBounds (bankArea);
    bankList->getViewport()->setScrollBarThickness (14);
    // The create panel and the drop overlay share the bank list's area, as the save panel below
    // shares the preset list's, so changing one means changing its partners.
    bankCreatePanel.setBounds (bankArea);
    dropOverlay.setBounds (bankArea);
    saveButton->setBounds (176, 757, 120, 62);
    initButton.setBounds (296, 757, 114, 62);
    previousPresetButton->setBounds (410, 757, 49, 62);
    nextPresetButton->setBounds (459, 757, 56, 62);
    presetsLabel->setBounds (26, 770, 100, 30);
    presetList->setBounds (0, h / 2 - 47, w - 2, h / 2 - 54);
    presetList->getViewport()->setScrollBarThickness (14);
    savePanel.setBounds (0, h / 2 - 47, w, h / 2 - 54);
    authorLabel.setBounds (122, h - 86, w - 125, 40);
}

} // namespace veltrin
