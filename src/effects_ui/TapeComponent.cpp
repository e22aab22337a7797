/*
 * Fills the tape panel and runs its noise chooser. A click on the button lists the folder's
 * recordings in a menu, and a choice updates the name and goes to the processor with the rack
 * number. The owning rack supplies noiseFolder, processor and rackNumber when it binds the panel;
 * until then the menu holds only "---" and a choice changes just the name and label.
 */
#include "TapeComponent.h"
#include "core/VeltrinCutwynAudioProcessor.h"

TapeComponent::TapeComponent()
{
    addKnob ("wowRate", 0.13f, 0.3467f);
    addKnob ("wowDepth", 0.57f, 0.3467f);
    addKnob ("flutRate", 0.13f, 0.7f);
    addKnob ("flutDepth", 0.57f, 0.7f);
    addAndMakeVisible (noiseButton);
    placeProportional (noiseButton, 0.12f, 0.08f, 0.44f, 0.08f);
    auto& gain = addKnob ("anaNoiseGain", 0.64f, 0.0533f);
    // Keeps the position given to addKnob but sets the knob's size explicitly.
    placeProportional (gain, 0.64f, 0.0533f, 0.2f, 0.1333f);
    addCaption ("Noise", 0.12f, 0.1867f, 88, 24, 20.0f);
    addCaption ("Gain", 0.6f, 0.1867f, 56, 24, 20.0f);
    addCaption ("Rate", 0.12f, 0.5333f, 64, 24);
    addCaption ("Depth", 0.56f, 0.5333f, 64, 24);
    addCaption ("Rate", 0.12f, 0.89f, 66, 24);
    addCaption ("Depth", 0.56f, 0.89f, 66, 24);
    addCaption ("Wow", 0.32f, 0.2667f, 72, 24);
    addCaption ("Flutter", 0.24f, 0.6133f, 104, 24);
    finishConstruction();

    noiseButton.addListener (this);
    noiseButton.setClickingTogglesState (false);
    bindingOrder = { "anaNoiseGain", "wowRate", "wowDepth", "flutRate", "flutDepth" };
}

TapeComponent::~TapeComponent()
{
    noiseButton.removeListener (this);
}

// Changes only the stored name and the button text, so the rack can use it to show a name from the
// state without asking the processor to load anything.
void TapeComponent::setNoiseName (const juce::String& newName)
{
    noiseName = newName;
    noiseButton.setButtonText (newName);
}

void TapeComponent::buttonClicked (juce::Button* button)
{
    if (button == &noiseButton)
        showNoiseMenu();
}

void TapeComponent::listNoiseFiles (const juce::String& folderPath, juce::StringArray& out, const juce::String& wildcard)
{
    if (folderPath.isEmpty() || ! juce::File::isAbsolutePath (folderPath))
        return;

    const juce::File folder (folderPath);

    if (! folder.isDirectory())
        return;

    out.clear();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        // The iterator fetches all files and the match is made here, so case is ignored on every
        // platform: Rain.WAV passes *.wav and is added as Rain.
        if (file.getFileName().matchesWildcard (wildcard, true))
            out.add (file.getFileNameWithoutExtension());
    }
}

juce::StringArray TapeComponent::getNoiseMenuEntries() const
{
    juce::StringArray found;
    listNoiseFiles (noiseFolder.getFullPathName(), found, "*.wav");

    // The processor loads "<name>.wav" by that exact, plain name: a recording whose
    // extension differs in case, or whose name is no plain file name, could be listed but
    // never loaded, so it is left out.
    juce::StringArray entries;

    // Where file names are case-sensitive, Rain.wav and Rain.WAV both arrive as Rain and make one
    // entry, while a lone Rain.WAV fails the first test. createLegalFileName strips characters
    // such as #, so Hiss#1 differs from its legal form and is dropped.
    for (auto& n : found)
        if (noiseFolder.getChildFile (n + ".wav").existsAsFile()
            && noiseFolder.getChildFile (n + ".wav").getFileName() == n + ".wav"
            && juce::File::createLegalFileName (n) == n && ! n.containsOnly ("."))
            entries.addIfNotAlreadyThere (n);

    entries.sort (true);
    // Inserted after sorting so that it stays at the top.
    entries.insert (0, "---");
    return entries;
}

void TapeComponent::showNoiseMenu()
{
    const auto entries = getNoiseMenuEntries();
    juce::PopupMenu menu;

    // getLookAndFeel walks up the parents and ends at the default look-and-feel.
    menu.setLookAndFeel (&noiseButton.getLookAndFeel());

    for (int i = 0; i < entries.size(); ++i)
        menu.addItem (i + 1, entries[i], true, entries[i] == noiseName);

    juce::Component::SafePointer<TapeComponent> safe (this);
    // The lambda's copy of the entries keeps the numbering right even if files come or go while
    // the menu is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safe, entries] (int result)
                        {
                            if (safe != nullptr)
                                safe->noiseMenuResult (result, entries);
                        });
}

void TapeComponent::noiseMenuResult (int result, const juce::StringArray& entries)
{
    // A dismissed menu leaves the choice (and the loaded recording) alone.
    if (result < 1 || result > entries.size())
        return;

    // With "---", Hiss and Rain listed, result 3 picks Rain; result 1 passes "---" on as the name.
    // The name is set first because the call below sends noiseName.
    setNoiseName (entries[result - 1]);

    if (processor != nullptr)
        processor->setNoiseSample (rackNumber, noiseName, true);
}
