/*
 * Turns clicks on the save page into preset files. It needs owner set and setup() called first,
 * which stores the state and bank pointers and decides which controls show. buttonClicked() then
 * picks the override, save-new or beat-starter path. Each path hides the page before it saves,
 * writes the author into the state where wanted, and leaves the writing to PluginState. File
 * notices follow the attempt in either case, and a failure also raises a warning with the state's
 * own reason.
 */
#include "SavePresetComponent.h"
#include "BrowserDrawing.h"
#include "LibraryFolders.h"
#include "PresetBrowser.h"
#include "core/PluginState.h"
#include "core/VeltrinCutwynAudioProcessor.h"

namespace veltrin
{

namespace
{
    const char* const beatStarterTip =
        "What is a Beat Starter? This save feature can only be used for existing presets. When saving as a Beat "
        "Starter you end up with two presets of the same name. The first preset is usually a basic preset without "
        "any use of the sequencers or playlist. After creating this basic preset you now have the option to create "
        "a beat starter. The beat Starter should contain sequences and optionally can use the playlist to create a "
        "demo beat.";

    // What a failed save tells: that nothing was saved, and why when the save said so
    // (another program saving into the same folder, a full disk).
    juce::String notSavedMessage (const PluginState& state)
    {
        // An empty reason leaves just the first sentence; otherwise the reason follows on a second
        // line.
        const auto& reason = state.getLastSaveError();
        return "The preset could not be written." + (reason.isNotEmpty() ? "\n" + reason : juce::String());
    }
}

SavePresetComponent::SavePresetComponent()
{
    for (auto* c : std::initializer_list<juce::Component*> { &backButton1, &overrideButton1, &overrideLabel, &saveButton,
                                                             &saveNewLabel, &nameEditor, &beatStarterButton1, &backButton2,
                                                             &beatStarterButton2, &overrideButton2, &saveNewButton })
    {
        addAndMakeVisible (c);

        // Labels and the name editor fail this cast; the buttons pass it and report to
        // buttonClicked().
        if (auto* b = dynamic_cast<juce::Button*> (c))
            b->addListener (this);
    }

    for (auto* label : { &overrideLabel, &saveNewLabel })
    {
        BrowserDrawing::styleCaption (*label, 40.0f, "Regular");
        label->setColour (juce::Label::textColourId, juce::Colour (0xffd3d3d3));
    }

    BrowserDrawing::styleNameEditor (nameEditor, 40.0f, "Enter Name...", juce::Colour (0x00000000));
    nameEditor.addListener (this);

    beatStarterButton1.setTooltip (beatStarterTip);
    beatStarterButton2.setTooltip (beatStarterTip);

    for (auto* b : { &backButton2, &beatStarterButton2, &overrideButton2, &saveNewButton })
        b->setClickingTogglesState (false);

    // Comes last because a size change calls resized(), which lays out the children added above.
    setSize (350, 420);
}

SavePresetComponent::~SavePresetComponent() = default;

void SavePresetComponent::paint (juce::Graphics& g)
{
    BrowserDrawing::paintPanel (g, *this);
}

void SavePresetComponent::resized()
{
    using BrowserDrawing::place;
    // The numbers below are fractions of the panel's width and height: nameEditor ends at 0.0229 +
    // 0.6171 = 0.64 of the width, exactly where saveNewButton starts (224 of 350 pixels).
    const int w = getWidth(), h = getHeight();
    place (backButton2, w, h, 0.1971, 0.0619, 0.6629, 0.1);
    place (overrideLabel, w, h, 0.0, 0.1714, 1.0057, 0.1143);
    place (overrideButton2, w, h, 0.16, 0.3048, 0.6857, 0.0952);
    place (saveNewLabel, w, h, 0.0, 0.4571, 1.0057, 0.0762);
    place (nameEditor, w, h, 0.0229, 0.5905, 0.6171, 0.081);
    place (saveNewButton, w, h, 0.64, 0.5905, 0.3429, 0.0762);
    place (beatStarterButton2, w, h, 0.16, 0.8238, 0.7, 0.1);
    // Never seen: laid out beyond the panel; "Save" is reached through Return in the field.
    place (backButton1, w, h, 0.16, -0.2286, 0.6857, 0.0762);
    place (overrideButton1, w, h, 0.3429, -0.1524, 0.6857, 0.0762);
    place (saveButton, w, h, 1.0971, 0.5714, 0.32, 0.0762);
    place (beatStarterButton1, w, h, 0.0686, 1.1238, 0.8686, 0.1);
}

// Prepares the page for one state. It can run many times on the same component, so it first shows
// what an earlier call may have hidden and then hides what does not fit this state; the hiding
// steps must stay after the showing ones.
void SavePresetComponent::setup (PluginState* state, const juce::String* bank, const juce::String& preset,
                                 const juce::String& extension)
{
    // The beat-starter option is read from the processor, so a null state or another processor
    // type hides the button.
    auto* processor = state != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (&state->getProcessor()) : nullptr;
    beatStarterButton2.setVisible (processor != nullptr && processor->beatStarter);

    for (auto* c : std::initializer_list<juce::Component*> { &overrideLabel, &overrideButton2, &saveNewLabel })
        c->setVisible (true);

    pluginState = state;
    // Kept as a pointer, not a copy, so a later change of the browser's bank is seen when saving.
    // The string must outlive its use here.
    currentBank = bank;
    presetName = preset;
    presetExtension = extension;

    // false keeps the editor from sending a text-changed message for this preset name.
    nameEditor.setText (presetName, false);
    nameEditor.setVisible (true);
    saveNewButton.setVisible (true);

    // Without a current preset only a new one can be saved.
    if (presetName.isEmpty())
        saveNewLabel.setVisible (false);

    // Only the preset that the state came from can be overwritten, and only while it exists.
    if (state == nullptr || state->getSourcePresetFolder() == juce::File())
        for (auto* c : std::initializer_list<juce::Component*> { &beatStarterButton2, &overrideLabel, &overrideButton2 })
            c->setVisible (false);
}

// Merges the author from the settings into the state, which is why it must run before the save. An
// empty preset author is simply filled in. With "A" in the preset and "B" in the settings, the
// result is "A | B"; a second save finds "B" already there and adds nothing. When appendName is
// off, an existing author stays as it is.
void SavePresetComponent::appendAuthor()
{
    if (pluginState == nullptr)
        return;

    // Read afresh on each call, so a changed option takes effect at the next save. Without the
    // expected processor it becomes false, and then just an empty author can be filled.
    auto* processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor());
    appendName = processor != nullptr && processor->appendName;

    const auto settings = pluginState->loadSettings();

    if (settings == nullptr)
        return;

    const auto settingsAuthor = settings->getStringAttribute ("Author");
    const auto presetAuthor = pluginState->getStringValue ("Author");

    if (settingsAuthor.isEmpty())
        return;

    if (presetAuthor.isEmpty())
        pluginState->setStringValue ("Author", settingsAuthor);
    else if (! presetAuthor.contains (settingsAuthor) && appendName)
        pluginState->setStringValue ("Author", presetAuthor + " | " + settingsAuthor);
}

void SavePresetComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // triggerClick() is asynchronous: the save starts from a later message through
    // buttonClicked(), after the editor has finished handling the key.
    if (&editor == &nameEditor)
        saveButton.triggerClick();
}

// The final branch serves both back buttons, which close the page without saving. The "1" buttons
// for override and beat starter save without touching the author, and the override one also leaves
// the browser's selection alone.
void SavePresetComponent::buttonClicked (juce::Button* b)
{
    if (b == &saveNewButton || b == &saveButton)
        saveNew();
    else if (b == &overrideButton2 || b == &overrideButton1)
        overrideCurrent (b == &overrideButton2, b == &overrideButton2);
    else if (b == &beatStarterButton2 || b == &beatStarterButton1)
        saveBeatStarter (b == &beatStarterButton2);
    else
        setVisible (false);
}

// Precondition check for saving into the current bank: returns the state, or null when the save
// must stop. A missing state or owner stops it silently, a missing bank with a warning.
PluginState* SavePresetComponent::ready() const
{
    if (pluginState == nullptr || owner == nullptr)
        return nullptr;

    // Presets are saved into a bank: without one there is nowhere to put them.
    if (currentBank == nullptr || owner->getBankFolder (*currentBank) == juce::File())
    {
        owner->showWarning ("No Bank Selected", "Create or choose a bank to save the preset into.");
        return nullptr;
    }

    return pluginState;
}

void SavePresetComponent::overrideCurrent (bool withAuthor, bool selectAfter)
{
    setVisible (false);
    auto* state = pluginState;

    // ready() is not used here because an override needs no current bank.
    if (state == nullptr || owner == nullptr)
        return;

    // The target is the preset the state came from, whatever bank the browser shows now;
    // a state that came from no existing preset overwrites nothing.
    const auto folder = state->getSourcePresetFolder();

    if (folder == juce::File())
    {
        owner->showWarning ("Preset Not Saved", "There is no preset of this state to override. Save it as a new preset.");
        return;
    }

    if (withAuthor)
        appendAuthor();

    // A state loaded as a beat starter goes back into the beat-starter file.
    const bool ok = state->isBeatStarter() ? state->saveBeatStarter() : state->savePresetAs (folder);
    owner->showFileNotices();

    // The selection uses the state's own bank and name, as the overridden preset may lie in a bank
    // other than the one on display.
    if (! ok)
        owner->showWarning ("Preset Not Saved", notSavedMessage (*state));
    else if (selectAfter)
        owner->showPreset (state->getBankName(), state->getPresetName());
}

// Checks the typed name and asks before replacing; the writing itself is in saveNamed(). The page
// stays open on a refused name or a cancelled question, so the name can be corrected.
void SavePresetComponent::saveNew()
{
    if (ready() == nullptr)
        return;

    const auto name = LibraryFolders::typedName (nameEditor.getText());

    // A name must survive the clean-up, give a folder in the bank and be accepted by the state;
    // failing one of these gives the same warning.
    if (name.isEmpty() || owner->getPresetFolder (name) == juce::File() || ! pluginState->isLegalPresetName (name))
    {
        owner->showWarning (PresetBrowser::invalidNameTitle, PresetBrowser::invalidNameMessage);
        return;
    }

    if (! owner->getPresetFolder (name).exists())
    {
        saveNamed (name);
        return;
    }

    // The answer may come after this page is gone, hence the weak reference, and name is captured
    // by copy because the local ends with this call.
    owner->askOkCancel (replaceTitle, "A preset named \"" + name + "\" exists in this bank. Replace it?", "Replace", "Cancel",
                        [safe = juce::WeakReference<SavePresetComponent> (this), name] (bool replace)
                        {
                            if (auto* self = safe.get(); self != nullptr && replace)
                                self->saveNamed (name);
                        });
}

void SavePresetComponent::saveNamed (const juce::String& name)
{
    setVisible (false);
    // Checked again, since the state or the bank may have changed while the question was open.
    auto* state = ready();

    if (state == nullptr)
        return;

    appendAuthor();

    const bool ok = state->savePresetAs (owner->getPresetFolder (name));
    owner->showFileNotices();

    if (! ok)
    {
        owner->showWarning ("Preset Not Saved", notSavedMessage (*state));
        return;
    }

    // The rescan has to come first, so that the list knows a newly saved preset before it is
    // selected by name.
    owner->rescan();
    owner->selectPreset (name, false);
}

// Takes no name and checks no bank, because PluginState::saveBeatStarter() is given no target.
void SavePresetComponent::saveBeatStarter (bool withAuthor)
{
    setVisible (false);

    if (pluginState == nullptr || owner == nullptr)
        return;

    if (withAuthor)
        appendAuthor();

    const bool ok = pluginState->saveBeatStarter();
    owner->showFileNotices();

    if (! ok)
    {
        owner->showWarning ("Preset Not Saved", notSavedMessage (*pluginState));
        return;
    }

    // The selected row is read after the rescan, so the beat mark refers to the refreshed list.
    owner->rescan();
    auto& list = owner->getPresetList();
    list.setBeatRow (list.getSelectedRow());
}

} // namespace veltrin
