/*
 * Draws and runs three panels: one that creates a bank, one that reports a finished export and one
 * that is shown during a drag. In the first, clicks and the Return key both end in createBank,
 * which reads the two editors, creates the folder and then has the owning browser rescan and
 * select. Child bounds are fractions of the panel's size and are worked out again in resized,
 * while font heights stay fixed. The first two panels close by hiding themselves, so their texts
 * and state last until they are shown again.
 */
#include "BankScreens.h"
#include "BrowserDrawing.h"
#include "LibraryFolders.h"
#include "PresetBrowser.h"
#include "core/PluginState.h"
#include "widgets/VeltrinLookAndFeels.h"

namespace veltrin
{

using BrowserDrawing::place;

//==============================================================================
BankCreateComponent::BankCreateComponent()
{
    BrowserDrawing::styleCaption (titleLabel, 40.0f, "Bold");
    addAndMakeVisible (titleLabel);

    returnButton.addListener (this);
    addAndMakeVisible (returnButton);

    BrowserDrawing::styleNameEditor (bankNameEditor, 38.0f, "Enter Bank Name...", juce::Colour (0xb7484747));
    BrowserDrawing::styleNameEditor (authorEditor, 38.0f, "Enter Author Name...", juce::Colour (0xa7000000));
    bankNameEditor.addListener (this);
    addAndMakeVisible (bankNameEditor);
    addAndMakeVisible (authorEditor);

    BrowserDrawing::styleCaption (authorLabel, 30.0f, "Regular");
    BrowserDrawing::styleCaption (bankNameLabel, 38.0f, "Bold");
    addAndMakeVisible (authorLabel);
    addAndMakeVisible (bankNameLabel);

    for (auto* b : { &backButton1, &backButton2, &createButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }

    backButton2.setClickingTogglesState (false);
    createButton.setClickingTogglesState (false);
    // Setting the size calls resized at once, which gives the children their first bounds.
    setSize (350, 420);
}

BankCreateComponent::~BankCreateComponent() = default;

void BankCreateComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
    BrowserDrawing::paintPanel (g, *this);
}

void BankCreateComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // The fractions are x, y, width and height. At 350 by 420 this button gets 64, 16, 232 and 42.
    place (backButton2, w, h, 0.1829, 0.0381, 0.6629, 0.1);
    place (titleLabel, w, h, 0.0229, 0.1714, 0.96, 0.0762);
    place (authorLabel, w, h, 0.0229, 0.3048, 0.96, 0.0762);
    place (authorEditor, w, h, 0.0914, 0.4, 0.8229, 0.0905);
    place (bankNameLabel, w, h, 0.0229, 0.5333, 0.96, 0.0762);
    place (bankNameEditor, w, h, 0.0914, 0.6476, 0.8229, 0.0905);
    place (createButton, w, h, 0.16, 0.8, 0.6857, 0.119);
    // Reached only through Return in the bank-name field.
    place (returnButton, w, h, 0.0686, 1.1238, 0.8686, 0.0952);
    // These bounds end above the panel: at a height of 420 the top is -64 and the height 32. The
    // cancel button seen inside the panel is backButton2.
    place (backButton1, w, h, 0.1371, -0.1524, 0.6857, 0.0762);
}

void BankCreateComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return in the author field does nothing here. triggerClick posts the click, so createBank
    // runs from the message loop after this callback has returned, not inside the editor's key
    // handling.
    if (&editor == &bankNameEditor)
        returnButton.triggerClick();
}

void BankCreateComponent::buttonClicked (juce::Button* b)
{
    if (b == &createButton || b == &returnButton)
        createBank();
    else if (b == &backButton1 || b == &backButton2)
        setVisible (false);
}

void BankCreateComponent::createBank()
{
    // The owner is a plain pointer that starts as null and must be set before the panel is used;
    // without it a click has no effect. A null pluginState only skips saving the author.
    if (owner == nullptr)
        return;

    const auto name = LibraryFolders::typedName (bankNameEditor.getText());
    const auto folder = owner->getBankFolder (name);

    // Both refusals come before anything is written, and the panel stays open with the typed text
    // so the name can be corrected.
    if (name.isEmpty() || folder == juce::File())
    {
        owner->showWarning (PresetBrowser::invalidNameTitle, PresetBrowser::invalidNameMessage);
        return;
    }

    // An unreadable "Settings.txt" is kept aside as a ".bak" before it is replaced.
    const auto author = authorEditor.getText();

    // Only a changed author is written, and clearing a stored one counts as a change. This comes
    // before the folder is made, so the author is written even if that step then fails.
    if (author != storedAuthor && pluginState != nullptr)
        pluginState->writeSettingsAttribute ("Author", author, true);

    // createDirectory also succeeds when the folder already exists, so typing the name of an
    // existing bank goes on to select that bank.
    if (const auto made = folder.createDirectory(); made.failed())
    {
        owner->showWarning ("Bank Not Created", "The bank folder could not be created.\n" + made.getErrorMessage());
        return;
    }

    // The scan has to come before the selection, so that the new folder can be found by its name.
    owner->scanBanks (owner->getPresetsRoot(), true);
    owner->selectBank (name, true);
    owner->setAuthorText (author);
    setVisible (false);
}

//==============================================================================
ZipSuccessComponent::ZipSuccessComponent()
{
    const auto sans = [] (float height)
    {
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain).withTypefaceStyle ("Regular");
    };

    titleLabel.setFont (sans (50.0f));
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setEditable (false, false, false);
    addAndMakeVisible (titleLabel);

    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    const char* const texts[] = { "The Bank has been exported to your Desktop as a Zip file.",
                                  "You can now share your content easily with others.",
                                  "To install the bank on another system the zip file can be dragged and dropped onto the Library Browser." };

    // Index -1 stands for messageLabel, which shares the style of the three info labels but gets
    // no text here. It stays blank until setBankName is called, so call that before showing the
    // panel.
    for (int i = -1; i < 3; ++i)
    {
        auto& label = i < 0 ? messageLabel : infoLabels[i];

        if (i >= 0)
            label.setText (texts[i], juce::dontSendNotification);

        label.setFont (sans (45.0f));
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (false, false, false);
        addAndMakeVisible (label);
    }

    setSize (2000, 1200);
}

ZipSuccessComponent::~ZipSuccessComponent() = default;

void ZipSuccessComponent::setBankName (const juce::String& name)
{
    bankName = name;
    messageLabel.setText (name + ".zip  was successfully saved to your Desktop", juce::dontSendNotification);
}

void ZipSuccessComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xd6000000));
    g.setColour (findColour (veltrinDefaultLookAndFeel::accentColourId));
    // At 2000 by 1200 the ring starts at (859, 131) and is 274 wide and 258 high. Width and height
    // scale separately, so its shape follows that of the panel.
    g.drawEllipse ((float) juce::roundToInt (w * 0.4295), (float) juce::roundToInt (h * 0.1092),
                   (float) juce::roundToInt (w * 0.137), (float) juce::roundToInt (h * 0.215), 5.0f);
    g.setColour (juce::Colours::white);
    g.fillPath (tick);
}

void ZipSuccessComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    place (titleLabel, w, h, 0.372, 0.38, 0.252, 0.0867);
    place (messageLabel, w, h, 0.276, 0.4733, 0.444, 0.0742);
    place (infoLabels[0], w, h, 0.0, 0.5867, 1.0, 0.0742);
    place (infoLabels[1], w, h, 0.0, 0.68, 1.0, 0.0742);
    place (infoLabels[2], w, h, 0.0, 0.78, 1.0, 0.0742);
    place (closeButton, w, h, 0.424, 0.9067, 0.136, 0.0467);

    // Six corners in order around the outline of the tick, as fractions of the panel. At 2000 by
    // 1200 the first is (912, 280) and the last, the lowest, is (968, 336), all inside the ring
    // drawn by paint.
    const double points[][2] = { { 0.456, 0.2333 }, { 0.468, 0.2133 }, { 0.484, 0.24 },
                                 { 0.532, 0.1533 }, { 0.544, 0.1733 }, { 0.484, 0.28 } };
    const auto at = [w, h] (const double* p)
    {
        return juce::Point<float> ((float) juce::roundToInt (w * p[0]), (float) juce::roundToInt (h * p[1]));
    };

    // resized can run many times, and without clearing, each run would add another outline to the
    // old ones.
    tick.clear();
    tick.startNewSubPath (at (points[0]));

    for (int i = 1; i < 6; ++i)
        tick.lineTo (at (points[i]));

    tick.closeSubPath();
}

void ZipSuccessComponent::buttonClicked (juce::Button* b)
{
    if (b == &closeButton)
        setVisible (false);
}

//==============================================================================
void FileOverComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0x99000000));
    g.setColour (juce::Colours::white);
    g.drawRect (0, 0, w, h, 2);
    g.setFont (32.0f);
    // Taking 100 off the height centres the text 50 pixels above the middle. The text is a plain
    // public field, so changing it while the panel is visible needs a repaint from the caller.
    g.drawText (text, 0, 0, w, h - 100, juce::Justification::centred, true);
}

} // namespace veltrin
