/*
 * Shows the bound playlist sequence as blocks in a scrollable grid and turns the controls above it
 * into calls on the grid, the sequence or the processor. setSequence registers the page as a
 * listener; a change the sequence reports ends in refreshGrid on the message thread, which
 * rebuilds the blocks from a copy of the notes. A dropped MIDI file is loaded into the sequence
 * and reaches the grid by that same path. The zoom factor links comboBoxChanged, which sets it,
 * with resized, which turns it into pixels per bar. The pointers to the sequence, plugin state and
 * play position may be null and are tested before they are followed.
 */
#include "sequencer_ui/PlaylistSequencerComponent.h"
#include "widgets/MessageThreadCall.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "sequencer_ui/SequencerPageParts.h"
#include "widgets/Artwork.h"

namespace
{
    // The ids start at 1 because a JUCE combo box uses 0 for "nothing selected".
    enum ZoomId { zoom50 = 1, zoom100, zoom200 };

    void setUpLabel (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (25.0f, juce::Font::plain));
    }
}

PlaylistSequencerComponent::PlaylistSequencerComponent()
{
    addAndMakeVisible (viewport);
    // The false keeps ownership here: the grid is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&grid, false);
    viewport.setScrollBarThickness (25);
    // The grid reports its own mouse events (the wheel among them) to the page.
    grid.addMouseListener (this, false);

    // Bars across, one row per pattern.
    grid.numBars = numBars;
    grid.setSize (grid.pixelsPerBar * numBars, grid.getHeight());
    // Half the beats per bar matches the starting zoom factor of 0.5 set further down;
    // comboBoxChanged uses the same formula for later choices.
    grid.divisionsPerBar = (int) ((float) grid.beatsPerBar * 0.5f);

    if (grid.stepMode)
        grid.defaultLength = 2.0f;

    grid.endRow = numRows;
    // Keeps the first row within 0 to 12, so it can't lie past the end row set just above.
    grid.firstRow = juce::jlimit (0, numRows, grid.firstRow);
    grid.setPatternRows();
    grid.header->barMode = true;
    // A new block is one bar long.
    grid.defaultLength = 4.0f;

    addAndMakeVisible (barsSlider);
    // An interval of 0 makes the slider continuous, so its value can fall between whole bars;
    // sliderValueChanged does the rounding.
    barsSlider.setRange (4.0, 64.0, 0.0);
    barsSlider.addListener (this);
    barsSlider.setVelocityModeParameters (2.0, 1, 0.02, false, (juce::ModifierKeys::Flags) (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier));

    clearAllButton.setClickingTogglesState (false);
    clearAllButton.setButtonText ("Clear All");
    clearAllButton.addListener (this);
    addAndMakeVisible (clearAllButton);

    bounceButton.setButtonText ("Bounce to Wav...");
    bounceButton.addListener (this);
    bounceButton.setClickingTogglesState (false);
    bounceButton.getProperties().set ("ShowLine", true);
    addAndMakeVisible (bounceButton);

    dragButton.getProperties().set ("ShowLine", true);
    dragButton.addListener (this);
    addAndMakeVisible (dragButton);
    clearAllButton.getProperties().set ("ShowLine", true);

    setUpLabel (barsLabel, "Bars:");
    addAndMakeVisible (barsLabel);
    loopButton.setButtonText ("Loop");
    loopButton.getProperties().set ("ShowLine", true);
    addAndMakeVisible (loopButton);

    zoomBox.addItem ("50%", zoom50);
    zoomBox.addItem ("100%", zoom100);
    zoomBox.addItem ("200%", zoom200);
    addAndMakeVisible (zoomBox);
    // Selects the starting entry before the listener is added and without a notification, so
    // comboBoxChanged does not run during construction. The entry and the zoomFactor of 0.5 below
    // have to agree, since nothing else ties them together here.
    zoomBox.setText ("200%", juce::dontSendNotification);
    zoomBox.addListener (this);
    setUpLabel (zoomLabel, "Zoom: ");
    addAndMakeVisible (zoomLabel);
    zoomFactor = 0.5f;
    background = Artwork::get (Artwork::sequencerPageBackground);
}

PlaylistSequencerComponent::~PlaylistSequencerComponent()
{
    stopTimer();

    // The sequence is not owned by the page, so it must not be left with a pointer to a destroyed
    // listener.
    if (sequence != nullptr)
        sequence->removeListener (this);

    grid.removeMouseListener (this);
    barsSlider.removeListener (this);
    zoomBox.removeListener (this);

    for (auto* b : { static_cast<juce::Button*> (&clearAllButton), static_cast<juce::Button*> (&bounceButton),
                     static_cast<juce::Button*> (&dragButton) })
        b->removeListener (this);
}

//==============================================================================
void PlaylistSequencerComponent::setSequence (SequenceData* s)
{
    // Leaves the previous sequence first, so that its later changes no longer refresh this page.
    // Passing null unbinds: refreshGrid then just empties the grid.
    if (sequence != nullptr && sequence != s)
        sequence->removeListener (this);

    sequence = s;

    if (sequence != nullptr)
        sequence->addListener (this);

    grid.addDropListener (this);
    refreshGrid();
    dragButton.setSequence (sequence);
}

void PlaylistSequencerComponent::refreshGrid()
{
    // The selection is emptied before the blocks go, so it can't keep hold of removed ones. Both
    // steps come before the null check, which is why an unbound page shows no blocks.
    grid.selection.deselectAll();
    grid.clear (false);

    if (sequence == nullptr)
        return;

    // A copy taken under the sequence's note lock.
    for (const auto& n : sequence->getNotes())
        grid.addNoteItem (n.pitch, n.start, n.length, n.velocity, n.slide != 0, n.pan, n.id);
}

void PlaylistSequencerComponent::setMidiFileName (const juce::String& name)
{
    midiFileName = name;
    dragButton.setFileName (name);
}

void PlaylistSequencerComponent::updatePlayhead (bool playing)
{
    // When playback stops, the playhead stays where the last tick put it.
    if (! playing || ! isVisible() || playPosition == nullptr)
        return;

    // The processor counts the playlist's position over 300 beats; the grid spans 600.
    const double p = playPosition->load() * 0.5;
    // With the position at 0.5 the song is at beat 150 of 300, which is a quarter of the 600 beats
    // in the grid (150 bars of 4), so p is 0.25.
    grid.setPlayheadPosition ((float) p);

    const int x = (int) (grid.getWidth() * p);
    // The last argument limits the scroll to the distance the playhead moved since the previous
    // tick, so the view moves at the playhead's pace and a tick without movement scrolls nothing.
    viewport.autoScroll (x, 210, viewport.getWidth() / 2 + 50, std::abs (x - lastPlayheadX));
    lastPlayheadX = x;
}

//==============================================================================
void PlaylistSequencerComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only what the grid reports; the page's own area does not scroll.
    if (e.eventComponent == this)
        return;

    auto& bar = viewport.getHorizontalScrollBar();
    // The event arrives in the grid's coordinates and is converted to the scroll bar's. Turning
    // the wheel over the grid thus moves along the song.
    bar.mouseWheelMove (e.getEventRelativeTo (&bar), wheel);
}

void PlaylistSequencerComponent::paint (juce::Graphics& g)
{
    sequencerpage::paintBackground (g, *this, background);
}

void PlaylistSequencerComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const float z = zoomFactor;

    grid.setBounds (0, 0, (int) ((float) (w - 30) * z), h - 120);
    // At factor 1 about 16 bars fill the view, at 0.5 about 32. The division is on integers and
    // comes before the scaling: with w = 1000, 980 / 16 gives 61, times 0.5 gives 30 pixels per
    // bar. The grid's width is then set again as a whole number of bars, here 30 * 150 = 4500.
    grid.pixelsPerBar = (int) ((float) ((w - 20) / 16) * z);
    grid.setBounds (grid.getX(), grid.getY(), grid.pixelsPerBar * grid.numBars, grid.getHeight());
    // Integer division, so up to 11 pixels stay unused below the twelve rows; a height of 729
    // gives rows of 50.
    grid.baseRowHeight = (h - 129) / numRows;
    // The blocks follow the new bar width and row height.
    grid.resized();

    viewport.setBounds (6, 78, w - 20, h - 90);
    zoomLabel.setBounds (8, 18, 60, 50);
    zoomBox.setBounds (68, 18, 80, 50);
    barsLabel.setBounds (160, 18, 70, 50);
    barsSlider.setBounds (230, 18, 80, 50);
    loopButton.setBounds (330, 18, 80, 50);
    dragButton.setBounds (w - 600, 18, 160, 50);
    bounceButton.setBounds (w - 420, 18, 230, 50);
    clearAllButton.setBounds (w - 180, 18, 160, 50);
}

//==============================================================================
void PlaylistSequencerComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &barsSlider)
        grid.setNumBeats ((int) std::round (barsSlider.getValue() * 4.0 + 0.000000015));
}

void PlaylistSequencerComponent::genericParameterChanged (veltrin::GenericParameter*)
{
    // The playlist changes on the thread that loads a state, which may be a host's own.
    veltrin::callOnMessageThread (*this, [] (PlaylistSequencerComponent& page) { page.refreshGrid(); });
}

void PlaylistSequencerComponent::buttonClicked (juce::Button* b)
{
    if (b == &clearAllButton)
    {
        grid.clear (true);
    }
    else if (b == &bounceButton)
    {
        // Without a plugin state, or with a processor of another type, the click does nothing.
        if (pluginState != nullptr)
            if (auto* processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (&pluginState->getProcessor()))
                processor->startPlaylistBounce();
    }
}

void PlaylistSequencerComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &zoomBox)
        return;

    float s = 0.0f;

    switch (zoomBox.getSelectedId())
    {
        case zoom50:  s = 2.0f; break;
        case zoom100: s = 1.0f; break;
        case zoom200: s = 0.5f; break;
        // An id outside the list, such as 0 for no selection, leaves the current zoom untouched.
        default: return;
    }

    zoomFactor = s;
    // With four beats per bar, the factors 2, 1 and 0.5 give 8, 4 and 2 divisions, so wider bars
    // get a finer raster.
    grid.divisionsPerBar = (int) ((float) grid.beatsPerBar * s);

    if (grid.stepMode)
        grid.defaultLength = 1.0f / s;

    // The page's own size has not changed, so JUCE would not call this by itself; the new factor
    // takes effect only through this layout pass.
    resized();
}

void PlaylistSequencerComponent::midiFileDropped (const juce::String& path)
{
    // The playlist tells this page it changed, which shows the new blocks.
    if (sequence != nullptr)
        sequence->loadMidiFile (juce::File (path));
}

void PlaylistSequencerComponent::timerCallback()
{
    // Acts once: the first tick enables the button again and ends the timer.
    bounceButton.setEnabled (true);
    stopTimer();
}
