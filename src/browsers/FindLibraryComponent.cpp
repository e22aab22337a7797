/*
 * Shows a full-page notice with one button and turns the folder picked there into the plug-in's
 * content folder. A click opens an asynchronous chooser, whose result goes to folderChosen; that
 * checks the folder, writes the location file, switches the plug-in state over and then calls
 * onRelocated. A refusal at either of the first two steps goes to the user through showMessageBox
 * and leaves the state untouched. setPluginState has to be called before a folder can be taken,
 * since a missing state counts as a failed save.
 */
#include "FindLibraryComponent.h"
#include "storage/WholeFileWriter.h"

namespace veltrin
{

FindLibraryComponent::FindLibraryComponent()
{
    locateButton = std::make_unique<juce::TextButton> ("new button");
    locateButton->setButtonText ("Locate the folder containing the \"Cutwyn\" Content...");
    addAndMakeVisible (*locateButton);
    locateButton->addListener (this);

    showMessageBox = [this] (const juce::MessageBoxOptions& options)
    {
        juce::AlertWindow::showAsync (options.withAssociatedComponent (this), nullptr);
    };

    // setSize calls resized at once, and that dereferences locateButton, so the button has to
    // exist by this line.
    setSize (1700, 1100);
}

FindLibraryComponent::~FindLibraryComponent()
{
    locateButton->removeListener (this);
}

void FindLibraryComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Turns fractions of the page into pixels: at 1700 by 1100 the title's 0.1365 and 0.1236 give
    // x 232 and y 136.
    const auto area = [w, h] (float fx, float fy, float fw, float fh)
    {
        return juce::Rectangle<int> (juce::roundToInt (w * fx), juce::roundToInt (h * fy),
                                     juce::roundToInt (w * fw), juce::roundToInt (h * fh));
    };
    const auto text = [&g] (const juce::String& s, juce::Colour colour, float height, juce::Rectangle<int> r)
    {
        g.setColour (colour);
        g.setFont (juce::Font (height).withTypefaceStyle ("Regular"));
        g.drawText (s, r, juce::Justification::centred, true);
    };

    g.fillAll (juce::Colour (0xff0f0f0f));
    text ("Opps.. Cutwyns Content was not found!", juce::Colour (0xfff88413), 60.0f,
          area (0.1365f, 0.1236f, 0.7341f, 0.0727f));
    text ("The Content for Cutwyn was not found at the default location.", juce::Colours::white, 44.0f,
          area (0.0047f, 0.2982f, 0.9929f, 0.0436f));
    text ("Maybe you moved it or installed it to another location. ", juce::Colours::white, 44.0f,
          area (0.0047f, 0.4145f, 0.9929f, 0.0436f));
    text ("Click the button below to locate the Content Folder \"Cutwyn\" on your computer, then hit OK.",
          juce::Colours::white, 44.0f, area (0.0047f, 0.5236f, 0.9929f, 0.0436f));
}

void FindLibraryComponent::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    locateButton->setBounds (juce::roundToInt (w * 0.2682f), juce::roundToInt (h * 0.7564f),
                             juce::roundToInt (w * 0.4612f), juce::roundToInt (h * 0.0654f));
}

void FindLibraryComponent::buttonClicked (juce::Button* button)
{
    if (button != locateButton.get())
        return;

    // The chooser is a member because it has to outlive this call: destroying it would end the
    // dialog before it answers.
    chooser = std::make_unique<juce::FileChooser> ("Locate Content...", juce::File(), "*");
    // The page may be deleted while the dialog is open; the pointer then turns null and the
    // callback drops the result.
    juce::Component::SafePointer<FindLibraryComponent> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safe] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();

                              // A cancelled chooser gives no result.
                              if (safe != nullptr && result != juce::File())
                                  safe->folderChosen (result);
                          });
}

bool FindLibraryComponent::isContentFolder (const juce::File& folder)
{
    // The kind counts as well as the name: a folder called "Settings.txt" or a file called "Preset
    // Banks" does not pass.
    return folder != juce::File()
        && folder.getChildFile ("Settings.txt").existsAsFile()
        && folder.getChildFile ("Preset Banks").isDirectory();
}

bool FindLibraryComponent::writeLocationFile (const juce::File& locationFile, const juce::File& folder)
{
    juce::XmlElement data ("Data");
    data.setAttribute ("Location", folder.getFullPathName());

    if (! locationFile.getParentDirectory().createDirectory().wasOk())
        return false;

    // A failed write keeps whatever location was remembered before.
    return WholeFileWriter::writeXml (locationFile, data, juce::XmlElement::TextFormat()).wasOk();
}

bool FindLibraryComponent::folderChosen (const juce::File& folder)
{
    if (! isContentFolder (folder))
    {
        showWarning (wrongFolderTitle, wrongFolderMessage + folder.getFullPathName());
        return false;
    }

    // The null test comes first because the write asks the state for its file. The write comes
    // before the state changes, so a failure leaves the session on its old folder.
    if (pluginState == nullptr || ! writeLocationFile (pluginState->getContentLocationFile(), folder))
    {
        showWarning (saveFailedTitle, saveFailedMessage);
        return false;
    }

    pluginState->setContentFolder (folder);
    pluginState->setPresetFolder (folder.getChildFile ("Preset Banks"), pluginState->getPresetExtension());

    // onRelocated may delete this page, so the weak reference is taken before the call and tested
    // before touching the page again.
    juce::WeakReference<FindLibraryComponent> self (this);

    if (onRelocated != nullptr)
        onRelocated();

    if (self != nullptr)
        setVisible (false);

    return true;
}

void FindLibraryComponent::showWarning (const juce::String& title, const juce::String& message)
{
    if (showMessageBox != nullptr)
        showMessageBox (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                                 .withTitle (title).withMessage (message).withButton ("Ok"));
}

} // namespace veltrin
