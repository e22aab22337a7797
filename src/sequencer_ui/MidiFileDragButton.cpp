/*
 * Exports a pattern by dragging the button outwards and imports one from a file dropped on it. On
 * the way out, mouseDrag() feeds startMidiDrag(), which writes the file and starts a JUCE drag;
 * the path left in tempFile is what the external drop callback later offers. The sequence is a
 * borrowed pointer and may be null, in which case neither direction does anything to a pattern.
 */
#include "sequencer_ui/MidiFileDragButton.h"
#include "core/DragOutFolder.h"
#include "engine/sequencer/SequenceData.h"

MidiFileDragButton::MidiFileDragButton (const juce::String& caption)
{
    setButtonText (caption);
    // A click must leave the toggle state alone, as this button only serves as a drag handle and
    // drop target.
    setClickingTogglesState (false);
}

MidiFileDragButton::~MidiFileDragButton() = default;

bool MidiFileDragButton::isMidiFilePath (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;

    // The comparison is case-sensitive: "a.mid" passes, "a.MID" does not.
    const auto extension = juce::File (path).getFileExtension();
    return extension == ".mid" || extension == ".midi";
}

void MidiFileDragButton::mouseDown (const juce::MouseEvent& e)
{
    wroteThisGesture = false;
    juce::ToggleButton::mouseDown (e);
}

void MidiFileDragButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::ToggleButton::mouseDrag (e);

    // An empty pattern starts no drag from the mouse.
    if (sequence != nullptr && sequence->getNumNotes() > 0 && e.mouseWasDraggedSinceMouseDown())
        startMidiDrag (e.x, e.y);
}

void MidiFileDragButton::startMidiDrag (int x, int y)
{
    // The edges count as inside: on a button 120 wide, x = 120 still waits and x = 121 starts the
    // drag.
    if (x >= 0 && x <= getWidth() && y >= 0 && y <= getHeight())
        return;

    if (wroteThisGesture || sequence == nullptr)
        return;

    // Set before writing, so a failed write is not repeated on every further mouse move. The next
    // mouseDown() clears it.
    wroteThisGesture = true;
    const auto image = createDragImage();

    // The name comes from the preset: the folder makes it a plain file name inside it.
    const auto file = veltrin::DragOutFolder::getFile (fileName);
    const bool written = file != juce::File() && sequence->writeMidiFile (file);
    // A failed write offers nothing, not an older file of the same name.
    tempFile = written ? file.getFullPathName() : juce::String();

    startDragging (file.getFullPathName(), this, juce::ScaledImage (image, 1.0), false, nullptr, nullptr);
}

juce::Image MidiFileDragButton::createDragImage() const
{
    // At least one pixel each way, so a button without a size still yields a valid image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    juce::Graphics g (image);
    const float h = (float) getHeight();

    g.fillAll (juce::Colours::black.brighter (0.2f).withAlpha (0.2f));

    juce::ColourGradient gradient (juce::Colours::orange.withAlpha (0.7f), 0.0f, h * 0.75f,
                                   juce::Colours::orangered.withAlpha (0.7f), 0.0f, h * 0.25f, false);
    // With a height of 40 the gradient runs from y = 30 up to y = 10. This stop lies at y = 15,
    // above which the colour stays orange-red.
    gradient.addColour (0.75, juce::Colours::orangered.withAlpha (0.7f));
    g.setGradientFill (gradient);
    g.drawRect (image.getBounds(), 1);
    g.drawFittedText (getButtonText(), image.getBounds(), juce::Justification::centred, 1);
    return image;
}

bool MidiFileDragButton::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                               juce::StringArray& files, bool& canMoveFiles)
{
    // The file is checked again at this point because it may have disappeared since it was
    // written.
    if (tempFile.isEmpty() || ! juce::File::isAbsolutePath (tempFile) || ! juce::File (tempFile).existsAsFile())
        return false;

    files.add (tempFile);
    canMoveFiles = true;
    return true;
}

void MidiFileDragButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawToggleButton (g, *this, highlighted, down);

    if (dropHover)
    {
        g.setColour (juce::Colour (dropOutlineColour));
        g.drawRect (getLocalBounds(), 2);
    }
}

bool MidiFileDragButton::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first file decides; filesDropped() likewise loads only that one.
    return ! files.isEmpty() && isMidiFilePath (files[0]);
}

void MidiFileDragButton::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHover = true;
    repaint();
}

void MidiFileDragButton::fileDragExit (const juce::StringArray&)
{
    dropHover = false;
    repaint();
}

void MidiFileDragButton::filesDropped (const juce::StringArray& files, int, int)
{
    if (sequence != nullptr && ! files.isEmpty() && isMidiFilePath (files[0]))
        sequence->loadMidiFile (juce::File (files[0]));

    // A drop ends the hover without relying on fileDragExit(), so the outline is cleared here too.
    dropHover = false;
    repaint();
}
