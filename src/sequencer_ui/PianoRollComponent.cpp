/*
 * Builds a four-pattern note editor: a grid with value lanes below it, a row of controls above
 * and, on request, piano keys at its left. The sequences hold the notes and the grid shows a copy;
 * refreshPattern reloads it after a pattern switch, a paste, a zoom or a change reported by a
 * sequence. Control callbacks end in calls to the grid, the sequence or the processor. All
 * geometry comes from resized, which hands the scroll position to scrollBarMoved so that grid and
 * lanes shift together. Drum, bass and plain rolls share this code and differ by flags given to
 * the constructor.
 */
#include "sequencer_ui/PianoRollComponent.h"
#include "widgets/MessageThreadCall.h"
#include "sequencer_ui/PianoGridNote.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace
{
    // Ids start at 1 because a JUCE combo box uses 0 for "nothing selected".
    enum SnapId { snapNone = 1, snap16, snap8, snap6, snap5, snap4, snap3, snap2, snapBeat };
    enum ZoomId { zoom25 = 1, zoom50, zoom100 };

    void setUpLabel (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (25.0f));
    }

    int roundToNearest (double v)
    {
        // The small offset lifts values that floating-point error left just under a half:
        // 2.49999999 becomes 2.500000005 and rounds to 3 instead of 2.
        return (int) std::round (v + 0.000000015);
    }
}

//==============================================================================
PianoRollWindow::PianoRollWindow()
{
    // An opaque component has to cover its whole area, which paint does with a solid fill.
    setOpaque (true);
}

void PianoRollWindow::setScrollBarHeight (int h)
{
    scrollBarHeight = h;
    scrollBar.setVisible (true);
    addAndMakeVisible (scrollBar);
    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xb2ac6852));
    // Called directly, since a new bar height does not change the window's own size and so
    // triggers no layout.
    resized();
}

void PianoRollWindow::resized()
{
    scrollBar.setBounds (0, 0, getWidth(), scrollBarHeight);
}

void PianoRollWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

//==============================================================================
PianoRollComponent::PianoRollComponent (bool drum, bool bass, bool withPanLane)
    : drumMode (drum), bassMode (bass), panLaneShown (withPanLane)
{
    // Lanes: the velocity lane always, the pan lane only reported to when the roll has one.
    velocityLane = std::make_unique<PianoGridVelocity> (&grid);
    velocityLane->rowFilterMode = drumMode;
    grid.addLaneListener (velocityLane.get());
    // Created for every roll because scrollBarMoved and setZoom use it without a check. Without
    // panLaneShown it is not registered with the grid and resized gives it no bounds, so it stays
    // empty on screen.
    panLane = std::make_unique<PianoGridPanning> (&grid);
    panLane->rowFilterMode = drumMode;

    if (panLaneShown)
        grid.addLaneListener (panLane.get());

    window.addAndMakeVisible (*velocityLane);
    window.addAndMakeVisible (*panLane);

    addAndMakeVisible (window);
    window.addAndMakeVisible (grid);
    // Adds the scroll bar after the grid, which puts it in front: both start at the window's top
    // edge.
    window.setScrollBarHeight (drumMode ? 20 : 30);

    // The drum and bass pages show "Bounce to Wav..." (the bass page makes it visible).
    if (drumMode || bassMode)
    {
        bounceButton.setButtonText ("Bounce to Wav...");
        bounceButton.setClickingTogglesState (false);
        bounceButton.addListener (this);
        addChildComponent (bounceButton);
        bounceButton.setVisible (drumMode);
    }

    window.getScrollBar().addListener (this);
    grid.stepMode = drumMode;
    // Set before firstRow is clamped to the same limit. The drum branch further down replaces both
    // values with rows 0 to 10.
    grid.endRow = 138;
    grid.firstRow = juce::jlimit (0, 138, grid.firstRow);

    setUpLabel (patternLabel, "Pattern: ");
    addAndMakeVisible (patternLabel);

    for (int i = 0; i < 4; ++i)
    {
        auto& b = patternButtons[(size_t) i];
        b.setButtonText (juce::String (i + 1));
        // Sharing a radio group makes JUCE turn the other three off when one is turned on.
        b.setRadioGroupId (4);
        b.addListener (this);
        addAndMakeVisible (b);
    }

    patternButtons[0].setToggleState (true, juce::dontSendNotification);

    for (auto* b : { &copyButton, &pasteButton })
    {
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    copyButton.setButtonText ("Copy");
    pasteButton.setButtonText ("Paste");

    if (drumMode)
    {
        grid.numBars = 4;
        grid.setSize (grid.pixelsPerBar * 4, grid.getHeight());
        // Four divisions per beat, so 4 beats per bar give 16. The default length of 0.25 beats is
        // then exactly one division.
        grid.divisionsPerBar = grid.beatsPerBar * 4;
        grid.defaultLength = 0.25f;
        grid.endRow = 10;
        grid.firstRow = 0;
    }
    else
    {
        grid.numBars = 8;
        grid.setSize (grid.pixelsPerBar * 8, grid.getHeight());
        grid.divisionsPerBar = grid.beatsPerBar * 4;
        addAndMakeVisible (rowScrollBar);
        rowScrollBar.addListener (this);
        // The visible range spans 36 rows, from 60 to 96, and JUCE keeps it inside these limits,
        // so its start can lie between 24 and 103.
        rowScrollBar.setRangeLimits (24.0, 139.0, juce::dontSendNotification);
        rowScrollBar.setCurrentRange ({ 60.0, 96.0 }, juce::dontSendNotification);
        // Negative, so that a wheel turn upwards moves to higher rows.
        rowScrollBar.setSingleStepSize (-1.0);
    }

    addAndMakeVisible (snapBox);
    snapBox.addListener (this);
    setUpLabel (snapLabel, "Snap To Grid: ");
    addAndMakeVisible (snapLabel);
    // The wheel over the grid and its notes scrolls the rows.
    grid.addMouseListener (this, true);

    // Free placement, which sets divisionsPerBar to 0 in comboBoxChanged, is not offered on the
    // drum roll.
    if (! drumMode)
        snapBox.addItem ("None", snapNone);

    snapBox.addItem ("1/16", snap16);
    snapBox.addItem ("1/8", snap8);
    snapBox.addItem ("1/6", snap6);
    snapBox.addItem ("1/5", snap5);
    snapBox.addItem ("1/4", snap4);
    snapBox.addItem ("1/3", snap3);
    snapBox.addItem ("1/2", snap2);
    snapBox.addItem ("Beat", snapBeat);
    // Applied when the message loop runs.
    snapBox.setText (drumMode ? "1/4" : "1/2", juce::sendNotificationAsync);

    setUpLabel (beatsLabel, "Beats: ");
    addAndMakeVisible (beatsLabel);
    addAndMakeVisible (beatsSlider);
    beatsSlider.addListener (this);
    // Sensitivity 2, a threshold of 1 pixel and a speed offset of 0.05; the final false stops a
    // modifier key from swapping the drag mode.
    beatsSlider.setVelocityModeParameters (2.0, 1, 0.05, false);

    // The clear buttons act once per click, so they hold no toggle state. buttonClicked reads the
    // state of selectButton and slideButton, which therefore keep theirs.
    clearAllButton.setButtonText ("Clear All Notes");
    clearAllButton.setClickingTogglesState (false);
    selectButton.setButtonText ("Select Notes");
    clearSelectedButton.setButtonText ("Clear Selected");
    clearSelectedButton.setClickingTogglesState (false);
    slideButton.setButtonText ("Pitch Slide Note");

    for (auto* b : { &clearAllButton, &selectButton, &clearSelectedButton })
        addAndMakeVisible (*b);

    addChildComponent (slideButton);
    slideButton.setVisible (bassMode);

    for (auto* b : { &clearAllButton, &selectButton, &clearSelectedButton, &slideButton })
        b->addListener (this);

    // The casts give the braced list a single element type, which the loop needs when the buttons
    // are of different classes.
    for (juce::Component* c : { static_cast<juce::Component*> (&clearAllButton), static_cast<juce::Component*> (&selectButton),
                                static_cast<juce::Component*> (&clearSelectedButton), static_cast<juce::Component*> (&slideButton),
                                static_cast<juce::Component*> (&copyButton), static_cast<juce::Component*> (&pasteButton),
                                static_cast<juce::Component*> (&bounceButton), static_cast<juce::Component*> (&dragButton) })
        c->getProperties().set ("ShowLine", true);

    for (auto& b : patternButtons)
        b.getProperties().set ("ShowLine", true);

    zoomBox.addItem ("25%", zoom25);
    zoomBox.addItem ("50%", zoom50);
    zoomBox.addItem ("100%", zoom100);
    // The zoom controls start hidden; resized makes room for them only when zoomShown is set.
    addChildComponent (zoomBox);
    zoomBox.setText ("100%", juce::dontSendNotification);
    zoomBox.addListener (this);
    setUpLabel (zoomLabel, "Zoom: ");
    addChildComponent (zoomLabel);

    dragButton.setButtonText ("Drag Midi");
    dragButton.setClickingTogglesState (false);
    addChildComponent (dragButton);
    dragButton.addListener (this);
    dragButton.setTooltip ("Drag out of Cutwyn to export as a midi file.");
}

PianoRollComponent::~PianoRollComponent()
{
    // The roll only borrows its sequences, and they may outlive it, so it has to unregister from
    // each of them. Empty slots are null.
    for (auto* s : patterns)
    {
        if (s != nullptr)
        {
            s->removeListener (this);
            s->removeRecordListener (this);
        }
    }

    // Unhooked by hand so that no event or lane callback can arrive while the members are being
    // destroyed.
    grid.removeMouseListener (this);
    window.getScrollBar().removeListener (this);
    rowScrollBar.removeListener (this);
    grid.removeLaneListener (velocityLane.get());
    grid.removeLaneListener (panLane.get());
}

//==============================================================================
void PianoRollComponent::setPatternSequence (int pattern, SequenceData* s)
{
    // Pattern indices run from 0 to 3; anything else is ignored.
    if (! juce::isPositiveAndBelow (pattern, 4))
        return;

    auto& slot = patterns[(size_t) pattern];

    // The old sequence must stop calling this roll before the slot forgets it, as the destructor
    // only unregisters from sequences still in a slot.
    if (slot != nullptr && slot != s)
    {
        slot->removeListener (this);
        slot->removeRecordListener (this);
    }

    slot = s;

    if (s != nullptr)
    {
        s->addListener (this);
        s->addRecordListener (this);
    }

    // Reloads the current pattern whichever slot was set. A null sequence in the current slot
    // leaves the grid empty.
    refreshPattern();
}

SequenceData* PianoRollComponent::getPatternSequence (int pattern) const noexcept
{
    return juce::isPositiveAndBelow (pattern, 4) ? patterns[(size_t) pattern] : nullptr;
}

void PianoRollComponent::refreshPattern()
{
    auto* sequence = getPatternSequence (currentPattern);
    // A copy taken under the sequence's note lock: the list is never read while it changes.
    const auto notes = sequence != nullptr ? sequence->getNotes() : SequenceData::NoteList();

    const auto name = processor != nullptr ? processor->getPluginState().getPresetName() : juce::String();
    const auto number = juce::String (currentPattern + 1);

    // Numbers in file names count from 1: a preset called "Init" with pattern 0 gives "Init Slice
    // 1.mid".
    dragButton.setFileName (name + " Slice " + number + ".mid");
    dragButton.setSequence (sequence);

    // The drum and bass drag buttons are optional, and each follows the current pattern if
    // present.
    if (drumDragButton != nullptr)
    {
        drumDragButton->setFileName (name + " Drum " + number + ".mid");
        drumDragButton->setSequence (sequence);
    }

    if (bassDragButton != nullptr)
    {
        bassDragButton->setFileName (name + " Bass " + number + ".mid");
        bassDragButton->setSequence (sequence);
    }

    // Goes before the clear, because the selection points at the very items that the clear takes
    // away.
    grid.selection.deselectAll();
    // Passes false where "Clear All Notes" passes true: the items are only being replaced by a
    // fresh copy, and the sequence's notes have to stay.
    grid.clear (false);

    // Ids are carried over so that a later edit on the grid names the same note as the sequence
    // does.
    for (const auto& n : notes)
        grid.addNoteItem (n.pitch, n.start, n.length, n.velocity, n.slide != 0, n.pan, n.id);

    // Comes last, since the lanes build their bars from the notes now on the grid.
    updateLanes();
}

void PianoRollComponent::updateLanes()
{
    velocityLane->updateNotes (laneRow);

    if (panLaneShown)
        panLane->updateNotes (laneRow);
}

void PianoRollComponent::setCurrentPattern (int pattern, juce::NotificationType notification)
{
    if (! juce::isPositiveAndBelow (pattern, 4))
        return;

    // Both indices have to change before the reload: refreshPattern picks the sequence by the
    // first, while the grid keeps its own copy.
    currentPattern = pattern;
    grid.currentPattern = pattern;
    patternButtons[(size_t) pattern].setToggleState (true, juce::dontSendNotification);
    refreshPattern();

    // Any value other than dontSendNotification calls the listener at once, even an asynchronous
    // one.
    if (notification != juce::dontSendNotification && patternChangeListener != nullptr)
        patternChangeListener->patternChanged (pattern, this);
}

void PianoRollComponent::setStartNote (int note)
{
    startNote = note;
    // Keeps the number of visible rows: note 60 with a size of 36 gives 60 to 96. The synchronous
    // notification makes scrollBarMoved update the grid and keys before this returns; there is no
    // callback if the bar is already there, or on a drum roll, which does not listen to it.
    rowScrollBar.setCurrentRange ({ (double) note, (double) note + rowScrollBar.getCurrentRangeSize() },
                                  juce::sendNotificationSync);
}

void PianoRollComponent::addPianoKeys (veltrin::KeyboardState& state, bool fullVelocity)
{
    keys = std::make_unique<Keys> (state, juce::KeyboardComponentBase::verticalKeyboardFacingRight);
    addAndMakeVisible (*keys);
    keys->setNumKeys (127);
    keysShown = true;
    // Shifts the window and the left-hand controls to the right, which is why the method ends with
    // a layout.
    keysWidth = 80;

    auto& keyboard = keys->getKeyboard();
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xff23242c));
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour (0xff808080));
    keyboard.setColour (juce::MidiKeyboardComponent::textLabelColourId, juce::Colour (0xffffffff));

    // The false makes JUCE ignore where on a key the mouse strikes, so each click plays at full
    // velocity.
    if (fullVelocity)
        keyboard.setVelocity (1.0f, false);

    // The keys start where the rows do.
    keyboard.setLowestVisibleKey (grid.firstRow);
    resized();
}

void PianoRollComponent::showBackground()
{
    backgroundShown = true;
    dragButton.setVisible (true);
    // Painted once and kept in the image cache; later rolls take it from there.
    background = Artwork::get (Artwork::sliceRollBackground);
    setOpaque (true);
    // Needed because backgroundShown takes a 12-pixel margin from the bottom of the layout.
    resized();
}

void PianoRollComponent::setZoom (float factor)
{
    zoom = factor;
    // At factor 1 the content is exactly as wide as the view, so there is nothing to scroll.
    window.getScrollBar().setVisible (factor != 1.0f);
    resized();
    // Note bounds depend on the pixels per bar that resized has just changed, so the notes are
    // laid out anew.
    refreshPattern();
    velocityLane->updateNotes (laneRow);
    panLane->updateNotes (laneRow);
}

void PianoRollComponent::fillRow (int row, int everySteps)
{
    // A step of 0 would keep the loop below from ever ending, and 0 beats per bar would divide by
    // zero.
    if (everySteps < 1 || grid.beatsPerBar < 1)
        return;

    // 16 divisions in a bar of 4 beats give 4 steps per beat. With snap at "None" this is 0, so
    // the row is emptied and not refilled.
    const int stepsPerBeat = grid.divisionsPerBar / grid.beatsPerBar;
    grid.deleteNotesInRow (row);
    float start = 0.0f;

    // Counts in steps while start advances in beats: with 4 steps per beat, 16 beats and
    // everySteps = 2, k runs from 0 to 62 and places 32 notes at 0, 0.5, 1.0 and so on.
    for (int k = 0; k < stepsPerBeat * grid.numBeats; k += everySteps)
    {
        auto* note = new PianoGridNote (&grid);
        note->pitch = row;
        note->start = start;
        note->length = grid.defaultLength;
        note->velocity = 1.0f;
        // Pitch, start and length must be set by now, as the bounds are derived from the note.
        note->setBounds (grid.getNoteBounds (note, true));
        grid.addNote (note);
        start += (float) everySteps * (1.0f / (float) stepsPerBeat);
    }
}

void PianoRollComponent::updatePlayhead (bool playing)
{
    // The position is an atomic, so it can be read here while another thread writes it.
    if (playing && isVisible() && patternPositions != nullptr)
        grid.setPlayheadPosition ((float) patternPositions[currentPattern].load());
    else if (wasPlaying && isVisible())
        grid.setPlayheadPosition (-1.0f);

    // Remembering the last state lets the first update after a stop reset the position to -1,
    // while later idle updates leave the grid alone.
    wasPlaying = playing;
}

void PianoRollComponent::setBounceTooltip()
{
    bounceButton.setTooltip (bassMode
        ? "This will bounce all the Bass patterns as audio loops to a folder called \"Veltrin Cutwyn Bass export\"."
        : "This will bounce all the drum patterns as audio drum loops to a folder called \"Veltrin Cutwyn Drum export\".");
}

//==============================================================================
void PianoRollComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int k = keysWidth;
    const int g = zoomShown ? 160 : 0;
    const int f = backgroundShown ? 12 : 0;
    const int lanes = laneHeight - f;
    const int header = drumMode ? 20 : 32;
    // This is the window's top, 78, plus the header height, so the keys and the row scroll bar
    // start level with each other below the header.
    const int sideTop = drumMode ? 98 : 110;
    // What remains beside the keys on the left and the 30-pixel row scroll bar on the right: 1100
    // wide with 80 for keys leaves 990.
    const int visible = w - k - 30;
    const int sideHeight = h - header - lanes - 78 - f;

    zoomBox.setBounds (68, 18, 80, 50);
    zoomLabel.setBounds (8, 18, 60, 50);
    snapLabel.setBounds (k + g, 18, 140, 50);
    snapBox.setBounds (k + g + 140, 18, 80, 50);
    window.setBounds (k, 78, visible, h - 78 - f);

    // Whole pixels per bar, so that the bars fill the grid exactly; the rows fill its height.
    grid.pixelsPerBar = juce::jmax (0, (int) ((float) (visible / juce::jmax (1, grid.numBars)) * zoom));
    // Divides the height among 10 drum rows or 24 note rows: a sideHeight of 475 gives 480 / 24 +
    // 1 = 21. The keys further down use one pixel less.
    grid.baseRowHeight = (sideHeight + 5) / (drumMode ? 10 : 24) + 1;
    // The bar width is cut to whole pixels before zooming: 990 over 8 bars is 123, or 492 at zoom
    // 4, for a grid 3936 wide. The height leaves exactly the lanes' share of the window.
    grid.setBounds (gridX, 0, grid.pixelsPerBar * grid.numBars, h - lanes - 78 - f);
    // setBounds skips the grid's layout when its size stays the same, yet the row height or bar
    // width may have changed.
    grid.resized();

    rowScrollBar.setBounds (w - 30, sideTop, 30, sideHeight);

    const int laneWidth = (int) ((float) (w - 30) * zoom);
    // Reads the grid's height, so the grid has to be placed first. The pan lane, when shown, takes
    // the same rectangle.
    velocityLane->setBounds (gridX, grid.getHeight(), laneWidth, lanes);

    if (panLaneShown)
        panLane->setBounds (gridX, grid.getHeight(), laneWidth, lanes);

    if (keys != nullptr)
        keys->setBounds (0, sideTop, 80, sideHeight);

    beatsLabel.setBounds (k + g + 230, 18, 80, 50);
    beatsSlider.setBounds (k + g + 310, 18, 80, 50);
    dragButton.setBounds (k + g + 450, 18, 140, 50);
    // From here on the controls are measured from the right edge; those above follow the keys and
    // the zoom controls from the left.
    clearAllButton.setBounds (w - 190, 18, 160, 50);
    clearSelectedButton.setBounds (w - 360, 18, 160, 50);
    selectButton.setBounds (w - 505, 18, 140, 50);
    slideButton.setBounds (w - 685, 18, 170, 50);
    // The bass roll also shows "Pitch Slide Note": its bounce button takes the gap between
    // "Paste" and that button instead of covering it.
    bounceButton.setBounds (bassMode ? juce::Rectangle<int> (w - 843, 18, 153, 50) : juce::Rectangle<int> (w - 820, 18, 190, 50));
    patternLabel.setBounds (w - 1320, 18, 120, 50);

    for (int i = 0; i < 4; ++i)
        patternButtons[(size_t) i].setBounds (w - 1220 + 50 * i, 18, 50, 50);

    copyButton.setBounds (w - 1010, 18, 80, 50);
    pasteButton.setBounds (w - 928, 18, 80, 50);

    // Every layout scrolls back to the start.
    auto& bar = window.getScrollBar();
    // The content width at the current zoom: 990 * 4 = 3960, of which the thumb covers 990, a
    // quarter.
    const double total = juce::jmax ((double) visible * zoom, 0.0);

    if (bar.getRangeLimit() != juce::Range<double> (0.0, total))
        bar.setRangeLimits (0.0, total, juce::dontSendNotification);

    bar.setCurrentRange ({ 0.0, (double) juce::jmax (visible, 0) }, juce::dontSendNotification);
    // Called by hand because the silent update above sends no callback, and gridX must return to 0
    // along with the bar.
    scrollBarMoved (&bar, bar.getCurrentRangeStart());

    // Each key on the row of its note.
    if (keys != nullptr && grid.baseRowHeight > 1)
    {
        // The check on baseRowHeight keeps the key width at 1 pixel or more.
        keys->setFixedKeyWidth ((float) (grid.baseRowHeight - 1));
        keys->getKeyboard().setKeyWidth ((float) (grid.baseRowHeight - 1));
    }
}

void PianoRollComponent::paint (juce::Graphics& g)
{
    if (! backgroundShown)
        return;

    // Copies just the part being repainted, at its original size; source and target rectangles are
    // the same, so the image is not stretched.
    const auto clip = g.getClipBounds().getIntersection (background.getBounds());

    if (! clip.isEmpty())
        g.drawImage (background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                     clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());

    g.setColour (findColour (0x99002020));
    g.fillRect (6, 19, getWidth() - 12, 48);
}

void PianoRollComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only what comes from the grid and its notes, not the roll's own area.
    if (drumMode || e.eventComponent == this)
        return;

    // Passing the event on lets the bar apply its own step size and report the move through
    // scrollBarMoved.
    rowScrollBar.mouseWheelMove (e.getEventRelativeTo (&rowScrollBar), wheel);
}

//==============================================================================
void PianoRollComponent::scrollBarMoved (juce::ScrollBar* bar, double start)
{
    if (bar == &window.getScrollBar())
    {
        // Scrolling right moves the content left: a start of 990 gives -990. The value is kept
        // because resized places the grid and lanes with it.
        gridX = (int) -start;
        grid.setTopLeftPosition (gridX, grid.getY());
        velocityLane->setTopLeftPosition (gridX, velocityLane->getY());
        // Takes its y from the velocity lane, so the two stay aligned even though this lane may
        // have no bounds of its own.
        panLane->setTopLeftPosition (gridX, velocityLane->getY());
        repaint();
    }
    else if (bar == &rowScrollBar)
    {
        const int row = roundToNearest (start);
        grid.firstRow = juce::jmin (grid.endRow, juce::jmax (0, row));

        if (keys != nullptr)
            keys->getKeyboard().setLowestVisibleKey (row);

        // Moving to other rows leaves the grid's size as it was, so the layout has to be asked
        // for.
        grid.resized();
        grid.repaint();
    }
}

void PianoRollComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &snapBox)
    {
        switch (snapBox.getSelectedId())
        {
            // No divisions means no snapping. The other choices pass the denominator of their
            // fraction, with 1 for a whole beat.
            case snapNone: grid.divisionsPerBar = 0; break;
            case snap16:   grid.setSnap (16.0f); break;
            case snap8:    grid.setSnap (8.0f); break;
            case snap6:    grid.setSnap (6.0f); break;
            case snap5:    grid.setSnap (5.0f); break;
            case snap4:    grid.setSnap (4.0f); break;
            case snap3:    grid.setSnap (3.0f); break;
            case snap2:    grid.setSnap (2.0f); break;
            case snapBeat: grid.setSnap (1.0f); break;
            default: break;
        }
    }
    else if (box == &zoomBox)
    {
        switch (zoomBox.getSelectedId())
        {
            // The percentage is the share of the pattern in view, so the factor is its inverse:
            // 25% makes the content 4 times as wide.
            case zoom25:  setZoom (4.0f); break;
            case zoom50:  setZoom (2.0f); break;
            case zoom100: setZoom (1.0f); break;
            default: break;
        }
    }

    grid.repaint();
}

// The parameter is ignored: whichever pattern changed, the one on display is reloaded.
void PianoRollComponent::genericParameterChanged (veltrin::GenericParameter*)
{
    // A pattern changes on the thread that loads a state, which may be a host's own.
    veltrin::callOnMessageThread (*this, [] (PianoRollComponent& roll) { roll.refreshPattern(); });
}

void PianoRollComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &beatsSlider)
        grid.setNumBeats (roundToNearest (beatsSlider.getValue()));
}

void PianoRollComponent::buttonClicked (juce::Button* b)
{
    for (int i = 0; i < 4; ++i)
    {
        // A pattern button switches once, when a click turns it on (not on hover, not
        // when the radio group turns it off, not when it is on already).
        if (b == &patternButtons[(size_t) i])
        {
            if (b->getToggleState() && i != currentPattern)
                setCurrentPattern (i, juce::sendNotification);

            return;
        }
    }

    // Null when the current slot is empty; copy and paste each check for that.
    auto* sequence = getPatternSequence (currentPattern);

    if (b == &clearAllButton)
    {
        grid.clear (true);
    }
    else if (b == &selectButton)
    {
        grid.selectMode = selectButton.getToggleState();
    }
    else if (b == &clearSelectedButton)
    {
        grid.deleteSelectedNotes();
    }
    else if (b == &slideButton)
    {
        grid.slideMode = slideButton.getToggleState();
    }
    else if (b == &copyButton)
    {
        // Holds its own list, so later edits to the pattern do not alter it. Copying from an empty
        // slot empties the clipboard.
        clipboard = sequence != nullptr ? sequence->getNotes() : SequenceData::NoteList();
    }
    else if (b == &pasteButton)
    {
        // An empty clipboard leaves the pattern as it is instead of wiping it.
        if (clipboard.isEmpty() || sequence == nullptr)
            return;

        // Takes the clipboard's notes and leaves it empty.
        sequence->setNotes (clipboard);
        clipboard.clear();
        refreshPattern();

        // Sent although the index is the same, because the pattern's content is new.
        if (patternChangeListener != nullptr)
            patternChangeListener->patternChanged (currentPattern, this);
    }
    else if (b == &bounceButton)
    {
        if (processor == nullptr)
            return;

        if (bassMode)
            processor->startBassBounce();
        else
            processor->startDrumBounce();
    }
}

void PianoRollComponent::noteRecorded (const SequenceData::Note& n)
{
    // Adds the one new item, with the id it has in the sequence, instead of reloading the pattern,
    // so the items already shown and their selection are left in place.
    grid.addNoteItem (n.pitch, n.start, n.length, n.velocity, n.slide != 0, n.pan, n.id);
}
