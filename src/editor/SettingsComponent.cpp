/*
 * Builds the global settings page, fills it from the stored settings and passes each change on to
 * the settings file, the processor or the editor. The constructor wires up the controls without
 * any plugin state; setPluginState then fills them and installs the author and quality callbacks.
 * Switch clicks arrive in buttonClicked, which finds the row of optionSpecs that belongs to the
 * toggle, and a new window size arrives in comboBoxChanged. The option table, the toggles, the
 * labels and the processor flags share the Option enum as their index, so their orders have to
 * stay in step. Positions are fractions of the page size, rounded to whole pixels by scaled().
 */
#include "SettingsComponent.h"
#include "MainUI.h"
#include "VeltrinCutwynAudioProcessorEditor.h"
#include "core/BounceListener.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/stretch/StretchEngine.h"
#include "widgets/Artwork.h"

#include <cmath>

// Rows are looked up by Option value, so a row that moves without the enum gives a toggle the
// wrong text and key. The last two fields are the attribute name in the settings file and the
// state used when that attribute is absent: Link Pitch then starts on, the other five off.
const SettingsComponent::OptionSpec SettingsComponent::optionSpecs[numOptions] = {
    { "Append Author Name to existing presets:", "Append",
      "Your Author name will be added after the original author name when overriding presets.", "AppendName", false },
    { "Enable OpenGL Rendering:", "Enable", "Enable OpenGL rendering. ", "EnableGUIRenderer", false },
    { "Link Pitch Shift with Bass Pitch:", "Link",
      "When linked, Changes in the pitch shift in the main editor will change the pitch in the Bass sequencer.",
      "LinkPitch", true },
    { "Enable Saving Beat starters:", "Enable",
      "This feature is designed specifically for content creators. With this feature you can save \"Beat\" presets. "
      "This is a second version of the same preset, but the idea is that in this version you use the sequencers and "
      "make a demo beat. The same loop is shared between the orignal and the Beat preset.",
      "BeatStarter", false },
    { "Link Sequencer and Drum keys to Slice Start Note:", "Link",
      "When enabled the 2 octaves below the current slice start note will be used for triggering the sequencers and "
      "drums. When off it reverts to the setting the first 2 octaves of the midi spec for the Sequencers and Drums.",
      "LinkSeqSliceStartNote", false },
    { "Export drums as stems when dragging out of cutwyn.", "Enable",
      "When enabled dragging the drum display out of cutwyn will export the pattern as an audio stem. When off just "
      "the raw drum sample is exported.",
      "ExportDrumStems", false },
};

namespace
{
    // The item texts double as data: scaleForGuiSizeItem() reads the number at the front, so each
    // item has to begin with its percentage.
    const char* const guiSizeItems[] = { "50%", "60%", "70%", "80%", "90%", "100%", "110%", "125%",
                                         "140%", "150%", "175%", "200%" };

    // What the program is built with; the page lists it below the options.
    const char* const credits[] = {
        "Veltrin Cutwyn by Veltrin Audio",
        "Built with the JUCE framework",
        "Onset detection: aubio",
        "Time stretching and pitch shifting: Rubber Band Library",
        "Audio codecs: FLAC, Ogg Vorbis (Xiph.Org)",
        "Typeface: Lato (SIL Open Font License)",
    };

    // Both are fractions of the page height. At 1768 pixels the step is about 45 pixels and a
    // credit line is 40 high, so the lines do not overlap; the sixth starts at 0.7376 + 5 * 0.0255
    // = 0.8651 of the height.
    constexpr float creditsTop = 0.7376f, creditsStep = 0.0255f;

    // A product of a size and a fraction, in single precision, to the nearest integer
    // (halves to even).
    int scaled (int size, float fraction)
    {
        // A plain cast would cut the fraction off: 2776 * 0.5014 is about 1391.89, which becomes
        // 1392 here and would be 1391 by truncation.
        return (int) std::nearbyint ((float) size * fraction);
    }

    void styleLabel (juce::Label& label, float height, bool bold, juce::Justification justification)
    {
        label.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain).withTypefaceStyle (bold ? "Bold" : "Regular"));
        label.setJustificationType (justification);
        label.setEditable (false, false, false);
    }
}

SettingsComponent::SettingsComponent()
{
    styleLabel (titleLabel, 60.0f, true, juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff7f50));

    for (auto* label : { &authorLabel, &qualityLabel, &guiSizeLabel, &contentFolderLabel })
        styleLabel (*label, 40.0f, false, juce::Justification::centredLeft);

    styleLabel (versionLabel, 40.0f, false, juce::Justification::centred);
    styleLabel (openGLVersionLabel, 30.0f, false, juce::Justification::centred);

    authorEditor.setMultiLine (false);
    authorEditor.setReturnKeyStartsNewLine (false);
    authorEditor.setReadOnly (false);
    authorEditor.setScrollbarsShown (false);
    authorEditor.setCaretVisible (true);
    authorEditor.setPopupMenuEnabled (false);
    authorEditor.setFont (juce::Font (36.0f));
    authorEditor.setTooltip ("Your Author name. This is saved in your custom presets.");
    authorEditor.setTextToShowWhenEmpty ("Enter name and hit return.", juce::Colour (0xff808080));
    authorEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    authorEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xbf65c1ec));
    authorEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffd3d3d3));
    authorEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffd3d3d3));

    // The item text itself is what gets stored and what StretchEngine::qualityForSettingText()
    // receives, so rewording an item also changes the stored value. Ids start at 1 because a JUCE
    // combo box uses 0 for "nothing selected".
    qualityBox.addItem ("Good (Fast)", 1);
    qualityBox.addItem ("Better (Slower)", 2);
    qualityBox.addItem ("Best (Slow)", 3);
    qualityBox.setTooltip ("Set the quality of the offline time stretch and pitch shift. ");

    for (int i = 0; i < (int) std::size (guiSizeItems); ++i)
        guiSizeBox.addItem (guiSizeItems[i], i + 1);

    // Shown when no window size is stored. It agrees with the fallback scale of 0.5 in
    // setPluginState, since 100 / 200 = 0.5.
    guiSizeBox.setTextWhenNothingSelected ("100%");
    qualityBox.setTextWhenNothingSelected ({});

    for (auto* box : { &qualityBox, &guiSizeBox })
    {
        box->setEditableText (false);
        box->setJustificationType (juce::Justification::centredLeft);
        box->setTextWhenNoChoicesAvailable ("(no choices)");
        box->addListener (this);
    }

    // Back is an action rather than a switch, so a click must not leave it lit the next time the
    // page opens.
    backButton.setClickingTogglesState (false);

    for (int i = 0; i < numOptions; ++i)
    {
        optionToggles[i].setButtonText (optionSpecs[i].toggleText);
        optionToggles[i].setTooltip (optionSpecs[i].tooltip);
        optionLabels[i].setText (optionSpecs[i].label, juce::dontSendNotification);
        styleLabel (optionLabels[i], 40.0f, false, juce::Justification::centredLeft);
    }

    // The owned array keeps these labels alive. They have to exist before the loop below that adds
    // them to the page and before setSize(), whose layout pass places them.
    for (auto* text : credits)
    {
        auto* label = creditLabels.add (new juce::Label ({}, text));
        styleLabel (*label, 30.0f, false, juce::Justification::centred);
    }

    // The pointers have different types, so the list needs its element type spelled out; a plain
    // braced list would not compile here.
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &authorLabel, &authorEditor, &qualityLabel, &qualityBox,
                                                             &guiSizeLabel, &guiSizeBox, &backButton, &openButton,
                                                             &contentFolderLabel, &versionLabel, &openGLVersionLabel })
        addAndMakeVisible (c);

    for (auto* label : creditLabels)
        addAndMakeVisible (label);

    for (int i = 0; i < numOptions; ++i)
    {
        addAndMakeVisible (optionToggles[i]);
        addAndMakeVisible (optionLabels[i]);
        optionToggles[i].addListener (this);
    }

    backButton.addListener (this);
    openButton.addListener (this);

    // This label has fixed pixel bounds and no entry in the table of resized(), so it stays put if
    // the page size changes.
    openGLVersionLabel.setBounds (1096, 1632, 704, 88);
    background = Artwork::get (Artwork::settingsBackground);
    showInFileManager = [] (const juce::File& f) { veltrin::revealInFileManager (f); };

    // Setting the size calls resized() at once, so this comes last, when the controls and the
    // credit labels are in place.
    setSize (2776, 1768);
}

SettingsComponent::~SettingsComponent()
{
    for (auto* box : { &qualityBox, &guiSizeBox })
        box->removeListener (this);
}

//==============================================================================
void SettingsComponent::setPluginState (veltrin::PluginState* state, MainUI* newMainUI)
{
    // Both pointers are kept even when null. The callbacks installed below read the member when
    // they run, so a later call with a null state turns them into no-ops.
    pluginState = state;
    mainUI = newMainUI;

    if (pluginState == nullptr)
        return;

    // A null result means there are no settings to show; the author field and the switches then
    // keep what they already display.
    auto settings = pluginState->loadSettings();

    if (settings != nullptr)
    {
        authorEditor.setText (settings->getStringAttribute ("Author"), false);

        // Sent with a notification, this would run buttonClicked() for each switch and write the
        // values just read straight back.
        for (int i = 0; i < numOptions; ++i)
            optionToggles[i].setToggleState (settings->getBoolAttribute (optionSpecs[i].settingsKey, optionSpecs[i].defaultOn),
                                             juce::dontSendNotification);
    }

    // The stored scale as a percentage of half the design size; no item carries such a
    // text, so the box shows it with nothing selected.
    const auto guiSizeFile = pluginState->getContentFolder().getChildFile ("GUISize.txt");
    std::unique_ptr<juce::XmlElement> guiSize;

    // A file of 64 KiB or more is not parsed and counts as no stored size.
    if (guiSizeFile.existsAsFile() && guiSizeFile.getSize() < 64 * 1024)
        guiSize = juce::parseXML (guiSizeFile);

    // A scale of 0.625 gives 0.625 * 200 = 125.0 and the text "125.0%", which differs from the
    // item "125%" because of its decimal. A missing attribute counts as 0.5 and shows "100.0%".
    if (guiSize != nullptr)
        guiSizeBox.setText (juce::String (guiSize->getDoubleAttribute ("scale", 0.5) * 200.0, 1) + "%", juce::dontSendNotification);
    else
        guiSizeBox.setSelectedId (0, juce::dontSendNotification);

    // The name is stored on Return, not while typing. An empty field is ignored, so the stored
    // name cannot be erased from here. The final true lets the write go ahead without a readable
    // settings file.
    authorEditor.onReturnKey = [this]
    {
        const auto author = authorEditor.getText();

        if (author.isNotEmpty() && pluginState != nullptr)
            pluginState->writeSettingsAttribute ("Author", author, true);
    };

    if (settings != nullptr)
        qualityBox.setText (settings->getStringAttribute ("Quality", "Good"), juce::dontSendNotification);

    // This runs besides the listener callback, which ignores the quality box. The text is stored
    // first, then the processor's stretcher is given the new quality, and start() is called after
    // that so that it finds the new value.
    qualityBox.onChange = [this]
    {
        if (pluginState == nullptr)
            return;

        const auto text = qualityBox.getText();
        pluginState->writeSettingsAttribute ("Quality", text, true);

        // The cast is to a reference, so a processor of another class would raise std::bad_cast
        // instead of giving null.
        auto& processor = dynamic_cast<VeltrinCutwynAudioProcessor&> (pluginState->getProcessor());
        processor.offlineStretch.setQuality (StretchEngine::qualityForSettingText (text));
        processor.offlineStretch.start();
    };
}

void SettingsComponent::setOpenGLVersion (int major, int minor)
{
    openGLVersionLabel.setText ("OpenGL Version: " + juce::String (major) + "." + juce::String (minor), juce::dontSendNotification);
}

double SettingsComponent::scaleForGuiSizeItem (const juce::String& itemText)
{
    // Reading the integer stops at the percent sign: "125%" gives 125 / 200.0 = 0.625. The divisor
    // has to be a floating-point number, or the sizes below 200% would all come out as 0.
    return itemText.getIntValue() / 200.0;
}

//==============================================================================
void SettingsComponent::comboBoxChanged (juce::ComboBox* box)
{
    // Both combo boxes report here, but the quality box has its own callback. Id 0 means that the
    // text shown is no item, as after setPluginState, so there is no choice to apply.
    if (box != &guiSizeBox || guiSizeBox.getSelectedId() == 0 || mainUI == nullptr)
        return;

    // The editor holding the main layout sets the scale, its size and the stored size
    // together, so a reopened editor or a host state keeps the choice.
    if (auto* editor = dynamic_cast<veltrin::TymoAudioProcessorEditor*> (mainUI->getParentComponent()))
        editor->setGuiScale (scaleForGuiSizeItem (guiSizeBox.getText()));
}

// Needs a non-null pluginState, which buttonClicked() checks before it calls this. The state is
// read from the toggle, which has already flipped by the time its click is reported, and "1" or
// "0" is what getBoolAttribute() reads back on loading.
void SettingsComponent::storeOption (Option option)
{
    pluginState->writeSettingsAttribute (optionSpecs[option].settingsKey,
                                         optionToggles[option].getToggleState() ? "1" : "0", false);
}

// Back is handled before the check for a plugin state, so the page can be closed without one. Open
// and the six switches need the state.
void SettingsComponent::buttonClicked (juce::Button* b)
{
    if (b == &backButton)
    {
        setVisible (false);

        // The opening toggle is released without a notification, so its own listeners do not react
        // to the page closing itself.
        if (settingsButton != nullptr)
            settingsButton->setToggleState (false, juce::dontSendNotification);

        return;
    }

    if (pluginState == nullptr)
        return;

    auto& processor = dynamic_cast<VeltrinCutwynAudioProcessor&> (pluginState->getProcessor());

    if (b == &openButton)
    {
        // The folder holding the preset banks, the samples and the settings.
        if (showInFileManager != nullptr)
            showInFileManager (pluginState->getPresetsRoot().getParentDirectory());

        return;
    }

    // Stays -1 when the button is none of the switches, and the click is then dropped.
    int option = -1;

    for (int i = 0; i < numOptions; ++i)
        if (b == &optionToggles[i])
            option = i;

    if (option < 0)
        return;

    const bool on = b->getToggleState();

    if (option == linkPitch)
    {
        // The processor stores this one itself.
        processor.setLinkPitch (on);
        return;
    }

    // This choice goes to the settings file, to the processor and, if there is a main layout, to
    // its keys, so that what is shown agrees with what is played.
    if (option == linkKeys)
    {
        storeOption (linkKeys);
        processor.setLinkSeqSliceStartNote (on);

        if (mainUI != nullptr)
            mainUI->getKeys().setLinkStartNote (on);

        return;
    }

    // The others are plain flags of the processor.
    static bool VeltrinCutwynAudioProcessor::* const flags[numOptions] = {
        &VeltrinCutwynAudioProcessor::appendName, &VeltrinCutwynAudioProcessor::showGpuRenderer, nullptr,
        &VeltrinCutwynAudioProcessor::beatStarter, nullptr, &VeltrinCutwynAudioProcessor::exportDrumStems
    };

    // The null entries belong to linkPitch and linkKeys, which have returned above, so the member
    // pointer is valid here. For example, drumStems has index 5 and selects exportDrumStems. A new
    // option needs either an entry in the table or a branch of its own before this line.
    processor.*flags[option] = on;
    storeOption ((Option) option);

    if (option == openGL)
    {
        // The renderer is attached or detached at once on the open editor. With no main layout or
        // no editor, just the flag and the stored setting change.
        if (auto* editor = mainUI != nullptr ? mainUI->editor : nullptr)
        {
            if (on)
                editor->getOpenGLRender().attach (*editor);
            else
                editor->getOpenGLRender().detach();

            editor->repaint();
        }
    }
}

//==============================================================================
void SettingsComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.fillAll (juce::Colour (0xc3000000));

    const juce::Rectangle<float> panel ((float) scaled (w, 0.0728f), (float) scaled (h, 0.0192f),
                                        (float) scaled (w, 0.8516f), (float) scaled (h, 0.9615f));
    g.setColour (juce::Colours::black.withBrightness (0.08f));
    g.fillRoundedRectangle (panel, 5.0f);
    g.setColour (juce::Colour (0xff313131));
    g.drawRoundedRectangle (panel, 5.0f, 2.0f);

    g.setColour (juce::Colour (0xff3e3e3e));

    for (float fy : { 0.3077f, 0.3846f })
        g.fillRect (scaled (w, 0.5014f), scaled (h, fy), scaled (w, 0.1729f), scaled (h, 0.0362f));

    // Images are drawn with the alpha of the current colour, so an opaque one has to be set before
    // the artwork.
    g.setColour (juce::Colours::black);
    // The artwork goes over the panel and the two bars at fixed pixels, chosen for the 2776 by
    // 1768 page that the constructor sets. The shapes before it follow the actual size.
    g.drawImage (background, 208, 40, 2352, 1688, 0, 0, background.getWidth(), background.getHeight());
}

void SettingsComponent::resized()
{
    struct Place { juce::Component* c; float fx, fy, fw, fh; };

    // Left, top, width and height as fractions of the page. At 2776 by 1768 the back button lands
    // at x 1968, y 64, with a size of 568 by 104. A new switch needs two rows, one for its toggle
    // and one for its label, or both stay at zero size.
    const Place places[] = {
        { &titleLabel, 0.3487f, 0.0588f, 0.3001f, 0.0407f },
        { &backButton, 0.7089f, 0.0362f, 0.2046f, 0.0588f },
        { &versionLabel, 0.4294f, 0.1131f, 0.1293f, 0.0204f },
        { &authorLabel, 0.3631f, 0.1629f, 0.1297f, 0.0198f },
        { &authorEditor, 0.5014f, 0.1584f, 0.1729f, 0.0305f },
        { &optionLabels[append], 0.2306f, 0.2127f, 0.2655f, 0.0277f },
        { &optionToggles[append], 0.5014f, 0.2127f, 0.1729f, 0.0317f },
        { &qualityLabel, 0.3635f, 0.2624f, 0.1329f, 0.0277f },
        { &qualityBox, 0.5014f, 0.2624f, 0.1729f, 0.0362f },
        { &guiSizeLabel, 0.4265f, 0.3213f, 0.0749f, 0.0277f },
        { &guiSizeBox, 0.5043f, 0.3213f, 0.1729f, 0.0362f },
        { &optionLabels[openGL], 0.3199f, 0.3891f, 0.1639f, 0.0277f },
        { &optionToggles[openGL], 0.5014f, 0.3891f, 0.1729f, 0.0362f },
        { &optionLabels[linkPitch], 0.2939f, 0.4434f, 0.196f, 0.0277f },
        { &optionToggles[linkPitch], 0.5014f, 0.4434f, 0.1729f, 0.0362f },
        { &optionToggles[beatStarters], 0.5014f, 0.4977f, 0.1729f, 0.0362f },
        { &optionLabels[beatStarters], 0.3141f, 0.5023f, 0.1729f, 0.0277f },
        { &optionToggles[linkKeys], 0.5014f, 0.5537f, 0.1729f, 0.0362f },
        { &optionLabels[linkKeys], 0.1816f, 0.5583f, 0.3076f, 0.0277f },
        { &optionToggles[drumStems], 0.5018f, 0.6142f, 0.1729f, 0.0362f },
        { &optionLabels[drumStems], 0.1816f, 0.6193f, 0.3076f, 0.0277f },
        { &openButton, 0.5014f, 0.6833f, 0.1729f, 0.0362f },
        { &contentFolderLabel, 0.3228f, 0.6878f, 0.1671f, 0.0277f },
    };

    const int w = getWidth(), h = getHeight();

    for (const auto& p : places)
        p.c->setBounds (scaled (w, p.fx), scaled (h, p.fy), scaled (w, p.fw), scaled (h, p.fh));

    // The credits are a loop because their number comes from the text list. At a height of 1768
    // the first sits at y 1304 and the second at 1349.
    for (int i = 0; i < creditLabels.size(); ++i)
        creditLabels[i]->setBounds (scaled (w, 0.2f), scaled (h, creditsTop + (float) i * creditsStep),
                                    scaled (w, 0.6f), scaled (h, 0.0226f));
}
