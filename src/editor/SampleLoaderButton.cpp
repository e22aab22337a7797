/*
 * Shows one sample as a toggle button with its waveform and an editable name, and moves audio in
 * and out of it by drag and drop. setSample is the centre: it listens to the sample, fills the
 * name box and gives the thumbnail its source. When the thumbnail reports a change, its length is
 * cached for the paint code and the drag picture. A change reported by the sample leads back into
 * setSample, which then acts as a refresh. One mouse gesture runs from mouseDown through mouseDrag
 * to mouseUp, tied together by dragStarted, and the path of the last file dragged out is kept so
 * that it is not loaded back.
 */
#include "SampleLoaderButton.h"
#include "SampleDisplay.h"
#include "core/VeltrinCutwynAudioProcessor.h"

namespace
{
// A relative or empty path gives an empty File, because JUCE's File constructor expects an
// absolute path. Callers then see a file that doesn't exist and has no extension.
juce::File fileForPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Null for a null sample and also when the sample's processor is of another type, so each caller
// needs a check.
VeltrinCutwynAudioProcessor* processorOf (Sample* s)
{
    return s != nullptr ? dynamic_cast<VeltrinCutwynAudioProcessor*> (s->getProcessor()) : nullptr;
}
} // namespace

SampleLoaderButton::SampleLoaderButton (juce::AudioFormatManager& formatManager)
    : thumbnail (512, formatManager, *thumbnailCache)
{
    setClickingTogglesState (true);
    thumbnail.addChangeListener (this);

    nameBox.setFont (juce::Font (22.0f));
    nameBox.onReturnKey = [this] { commitName(); };
    addAndMakeVisible (nameBox);
}

SampleLoaderButton::~SampleLoaderButton()
{
    if (sample != nullptr)
        sample->removeListener (this);

    thumbnail.removeChangeListener (this);
    thumbnail.setSource (nullptr);
}

// Passing the current sample again is allowed and rereads its name and audio; the old listener is
// removed only when the sample really differs.
void SampleLoaderButton::setSample (Sample* newSample)
{
    if (sample != newSample && sample != nullptr)
        sample->removeListener (this);

    sample = newSample;

    if (sample == nullptr)
    {
        nameBox.setText ({}, juce::dontSendNotification);
        thumbnail.setSource (nullptr);
        return;
    }

    sample->addListener (this);

    if (! sample->hasAudio())
    {
        nameBox.setText ({}, juce::dontSendNotification);
        thumbnail.setSource (nullptr);
    }
    else
    {
        nameBox.setText (sample->fileName, juce::dontSendNotification);
        thumbnail.setSource (new Sample::SampleInputSource (*sample));
    }

    repaint();
}

// Runs on the Return key only. An empty box leaves the stored name as it was.
void SampleLoaderButton::commitName()
{
    if (sample != nullptr && nameBox.getText().isNotEmpty())
        sample->fileName = nameBox.getText();
}

// Having at least one listener also changes what a right click does: mouseDown then tells the
// listeners and no longer clears the sample.
void SampleLoaderButton::addRightClickListener (RightClickListener* listener)
{
    if (listener != nullptr)
        rightClickListeners.addIfNotAlreadyThere (listener);
}

void SampleLoaderButton::sampleChanged (Sample& s)
{
    if (&s == sample)
        setSample (sample);
}

void SampleLoaderButton::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &thumbnail)
        return;

    length = thumbnail.getTotalLength();
    repaint();
}

//==============================================================================
void SampleLoaderButton::resized()
{
    nameBox.setBounds (4, getHeight() - 20, getWidth() - 8, 20);
}

void SampleLoaderButton::paintButton (juce::Graphics& g, bool isMouseOver, bool)
{
    const auto area = juce::Rectangle<int> (4, 4, getWidth() - 8, getHeight() - nameBox.getHeight());

    if (getToggleState())
    {
        g.setColour (findColour (juce::TextButton::buttonOnColourId));
        g.fillRect (area);
    }

    g.drawRect (getLocalBounds(), 1);

    if (isMouseOver || dragOver)
    {
        g.setColour (findColour (juce::ToggleButton::textColourId).withAlpha (0.3f));
        g.fillRect (area);
    }

    if (thumbnail.getNumChannels() == 0)
    {
        g.setColour (findColour (juce::Label::textColourId));
        g.setFont (20.0f);
        g.drawFittedText ("Drag a sample here...", area, juce::Justification::centred, 1);
    }
    else
    {
        g.setColour (findColour (juce::ToggleButton::textColourId));
        thumbnail.drawChannel (g, area, 0.0, length, 0, 1.0f);
    }
}

//==============================================================================
void SampleLoaderButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;

    // Only presses without the right button reach the base class, so a right click doesn't start a
    // toggle.
    if (! e.mods.isRightButtonDown())
    {
        juce::ToggleButton::mouseDown (e);
        return;
    }

    if (! rightClickListeners.isEmpty())
    {
        // Counting down keeps the remaining indexes valid if a listener takes itself off the list
        // while being called.
        for (int i = rightClickListeners.size(); --i >= 0;)
            rightClickListeners.getUnchecked (i)->rightClicked (this);

        return;
    }

    if (sample == nullptr)
        return;

    if (auto* processor = processorOf (sample))
        if (processor->instrumentPreview.on.load())
            processor->stopPreviews();

    sample->clear();
    setSample (sample);
}

// The drag-out starts once the pointer has left the button, so small movements inside it still
// count as a click.
void SampleLoaderButton::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted || getLocalBounds().contains (e.getPosition()) || sample == nullptr || isDragAndDropActive())
        return;

    // The file is written before the drag starts, so the operating system gets it at once.
    const auto image = createDragImage();
    auto* processor = processorOf (sample);
    const auto file = processor != nullptr ? processor->writeDrumStemTrack (*sample) : sample->writeAudioToTempFile();

    dragOutPath = file.getFullPathName();
    // Set even when no file was written: the write isn't tried again on each further mouse move,
    // and the release won't toggle the button.
    dragStarted = true;

    if (dragOutPath.isNotEmpty())
        startDragging (dragOutPath, this, juce::ScaledImage (image, 1.0), false);
}

void SampleLoaderButton::mouseUp (const juce::MouseEvent& e)
{
    if (dragStarted)
    {
        // The press ended a drag-out, not a click.
        setState (juce::Button::buttonNormal);
    }
    else
    {
        juce::ToggleButton::mouseUp (e);
    }

    dragStarted = false;
}

juce::Image SampleLoaderButton::createDragImage()
{
    // At least 1 by 1, since a button without a size would otherwise ask for an empty image.
    const int w = juce::jmax (1, getWidth()), h = juce::jmax (1, getHeight());
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);

    g.fillAll (juce::Colour (0x332a2a2a));

    // The gradient runs upwards between the quarter lines. With h = 100 it starts at y = 75 and
    // ends at y = 25; the stop at 0.75 lies at 75 - 0.75 * 50 = 37.5, and from there up the colour
    // stays the same.
    juce::ColourGradient gradient (juce::Colour (0xb2ffa500), 0.0f, (float) h - (float) h * 0.25f,
                                   juce::Colour (0xb2ff4500), 0.0f, (float) h * 0.25f, false);
    gradient.addColour (0.75, juce::Colour (0xb2ff4500));
    g.setGradientFill (gradient);
    g.drawRect (0, 0, w, h, 1);
    thumbnail.drawChannel (g, { 0, 0, w, h }, 0.0, length, 0, 1.0f);
    return image;
}

bool SampleLoaderButton::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                               juce::StringArray& files, bool& canMoveFiles)
{
    const auto file = fileForPath (dragOutPath);

    if (! dragStarted || ! file.existsAsFile())
        return false;

    files.add (file.getFullPathName());
    // Lets the receiving program move the file away instead of copying it, so the file may be gone
    // after the drop.
    canMoveFiles = true;
    return true;
}

//==============================================================================
void SampleLoaderButton::setDragOver (bool isOver)
{
    dragOver = isOver;
    repaint();
}

// Compares names without folder or extension: "Loop.wav" in one folder matches "Loop.aif" in
// another. dragOutPath outlives the gesture, so a drop that arrives after mouseUp is still
// recognised.
bool SampleLoaderButton::isOwnDragOutFile (const juce::File& file) const
{
    return dragOutPath.isNotEmpty()
        && file.getFileNameWithoutExtension() == fileForPath (dragOutPath).getFileNameWithoutExtension();
}

// Only the first file counts, here and in filesDropped; the others are ignored.
bool SampleLoaderButton::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty() && SampleDisplay::isLoadableAudioPath (files[0]);
}

void SampleLoaderButton::fileDragEnter (const juce::StringArray&, int, int) { setDragOver (true); }
void SampleLoaderButton::fileDragExit (const juce::StringArray&)            { setDragOver (false); }

void SampleLoaderButton::filesDropped (const juce::StringArray& files, int, int)
{
    // Cleared before the checks, so that a refused drop doesn't leave the highlight on.
    setDragOver (false);

    if (sample == nullptr || files.isEmpty() || ! SampleDisplay::isLoadableAudioPath (files[0]))
        return;

    const auto file = fileForPath (files[0]);

    if (isOwnDragOutFile (file))
        return;

    nameBox.setText (file.getFileNameWithoutExtension(), juce::dontSendNotification);
    sample->loadFile (file);
}

// An int description is a slice index and a string is a file path. A relative path passes here,
// but itemDropped turns it down because the resulting file doesn't exist.
bool SampleLoaderButton::isInterestedInDragSource (const SourceDetails& details)
{
    const auto& d = details.description;
    return d.isInt() || (d.isString() && fileForPath (d.toString()).getFileExtension() != ".mid");
}

void SampleLoaderButton::itemDragEnter (const SourceDetails&) { setDragOver (true); }
void SampleLoaderButton::itemDragExit (const SourceDetails&)  { setDragOver (false); }

void SampleLoaderButton::itemDropped (const SourceDetails& details)
{
    const auto& d = details.description;

    if (d.isInt())
    {
        setDragOver (false);

        if (sample == nullptr || sliceSource == nullptr)
            return;

        const int slice = (int) d;
        auto buffer = sliceSource->createSliceBuffer (slice);

        if (buffer == nullptr)
            return;

        // The slice was made at the loop's rate and is played at it. The name changes only
        // when the slice was taken.
        const auto previousName = sample->fileName;
        // Slice indexes count from 0, so index 0 is shown as "Slice 1". The name is set before the
        // audio is replaced and put back if replaceAudio returns false.
        sample->fileName = "Slice " + juce::String (slice + 1);

        if (! sample->replaceAudio (std::move (*buffer), sliceSource->sampleRate.load()))
        {
            sample->fileName = previousName;
            return;
        }

        setSample (sample);
        // A slice that was taken also switches the button on and notifies its listeners, as a
        // click would; a dropped file doesn't do this.
        setToggleState (true, juce::sendNotification);
        repaint();
        return;
    }

    setDragOver (false);
    const auto file = fileForPath (d.toString());

    if (sample == nullptr || ! file.existsAsFile() || isOwnDragOutFile (file))
        return;

    sample->loadFile (file);
}
