/*
 * Draws the note grid with its ruler and handles snapping, seeking and lasso selection. Mouse
 * events on the ruler become a fraction of its width, which the grid passes on to its listeners.
 * The snap setting fixes the number of divisions per bar, and both the drawn lines and the
 * conversions between beats and cells are derived from it. The selection set reports its changes
 * through callbacks that mark the items and repaint them.
 */
#include "sequencer_ui/MidiGrid.h"

namespace
{
// Snap arithmetic tolerates this much float error below a cell edge, so a beat computed as
// k / s (1/3, 1/5, 1/6 snaps) lands in cell k and not in k - 1.
constexpr double snapEpsilon = 1.0e-4;
}

//==============================================================================
void MidiGridSelectedItems::itemSelected (MidiGridItem* item)
{
    // The flag mirrors membership in the selection set, so change the set and not the flag, or the
    // two will disagree.
    item->selected = true;
    item->repaint();
}

void MidiGridSelectedItems::itemDeselected (MidiGridItem* item)
{
    item->selected = false;
    item->repaint();
}

//==============================================================================
PianoGridHeader::PianoGridHeader (MidiGrid* owner) : grid (owner) {}

void PianoGridHeader::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromHSV (0.0f, 0.0f, 0.1f, 1.0f));

    if (grid == nullptr || grid->numBars <= 0 || grid->beatsPerBar <= 0)
        return;

    g.setColour (findColour (juce::ToggleButton::textColourId));
    g.setFont (juce::Font (18.0f, juce::Font::plain));

    // Whole-pixel widths: 1000 pixels over 3 bars give 333 per bar, and 83 per beat with 4 beats.
    const int barWidth = getWidth() / grid->numBars;
    const int beatWidth = barWidth / grid->beatsPerBar;
    int beatNumber = 1;

    for (int bar = 0; bar < grid->numBars; ++bar)
    {
        const int x = -2 + bar * barWidth;

        if (barMode)
        {
            g.drawText (juce::String (bar + 1), x, 0, 30, getHeight(), juce::Justification::centredLeft, false);
            continue;
        }

        // Beat numbers run on across bars: with 4 beats per bar the second bar starts at 5.
        for (int beat = 0; beat < grid->beatsPerBar; ++beat)
            g.drawText (juce::String (beatNumber++), x + beat * beatWidth, 0, 30, getHeight(),
                        juce::Justification::centredLeft, false);
    }
}

float PianoGridHeader::fractionAt (int x) const noexcept
{
    if (getWidth() <= 0)
        return 0.0f;
    // Clamped because a drag can leave the ruler. At width 800, x = 200 gives 0.25 and x = 900
    // gives 1.
    return juce::jlimit (0.0f, 1.0f, (float) x / (float) getWidth());
}

void PianoGridHeader::mouseDown (const juce::MouseEvent& e)
{
    // Press, drag and release report seekStarted, setPlayPosition and seekEnded in that order. The
    // clickable flag gates each of them separately.
    if (clickable && grid != nullptr)
        grid->sendSeekStarted (fractionAt (e.x));
}

void PianoGridHeader::mouseDrag (const juce::MouseEvent& e)
{
    if (clickable && grid != nullptr)
        grid->sendPlayPosition (fractionAt (e.x));
}

void PianoGridHeader::mouseUp (const juce::MouseEvent& e)
{
    if (clickable && grid != nullptr)
        grid->sendSeekEnded (fractionAt (e.x));
}

//==============================================================================
PianoGridIndicator::PianoGridIndicator (MidiGrid* owner) : grid (owner)
{
    // Clicks pass through to whatever lies beneath the play line. Being opaque obliges paint() to
    // cover the whole area, which its solid fill does.
    setInterceptsMouseClicks (false, false);
    setOpaque (true);
}

void PianoGridIndicator::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe97e5b));
}

//==============================================================================
MidiGrid::MidiGrid()
{
    header = std::make_unique<PianoGridHeader> (this);
    header->setOpaque (true);
    // Keeps the ruler in front of ordinary children that are added later.
    header->setAlwaysOnTop (true);
    addAndMakeVisible (*header);

    indicator = std::make_unique<PianoGridIndicator> (this);
    // Added without being shown; the play line stays hidden until it is made visible.
    addChildComponent (*indicator);

    lasso = std::make_unique<juce::LassoComponent<MidiGridItem*>>();
    addAndMakeVisible (*lasso);
    lasso->setSize (0, 0);
}

MidiGrid::~MidiGrid()
{
    // Deselecting calls itemDeselected(), which writes to the items, so it has to happen before
    // they are cleared.
    selection.deselectAll();
    items.clear();
}

void MidiGrid::addListener (MidiGridListener* listener)
{
    // Null is ignored and a second registration has no effect, so a listener is not called twice
    // for one event.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void MidiGrid::removeListener (MidiGridListener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

void MidiGrid::setNumBeats (int beats)
{
    numBeats = beats;
    repaint();
    for (auto* item : items)
        item->repaint();
}

void MidiGrid::setSnap (float divisionsPerBeat)
{
    // NaN, infinite and negative values leave the old snap in place. Zero is accepted and gives no
    // divisions, which the code below handles separately.
    if (! std::isfinite (divisionsPerBeat) || divisionsPerBeat < 0.0f)
        return;

    // With 4 beats per bar, 3 divisions per beat give 12 per bar. The epsilon keeps a product just
    // under a whole number from losing a division.
    divisionsPerBar = (int) std::floor ((double) beatsPerBar * divisionsPerBeat + snapEpsilon);

    // In step mode new notes take the length of one cell: 4 divisions give 0.25 beats. A snap of
    // zero is excluded because it would divide by zero.
    if (stepMode && divisionsPerBeat > 0.0f)
        defaultLength = 1.0f / divisionsPerBeat;
}

void MidiGrid::sendPlayPosition (float fraction)
{
    callListeners ([fraction] (MidiGridListener& l) { l.setPlayPosition (fraction); });
}

void MidiGrid::sendSeekStarted (float fraction)
{
    callListeners ([fraction] (MidiGridListener& l) { l.seekStarted (fraction); });
}

void MidiGrid::sendSeekEnded (float fraction)
{
    callListeners ([fraction] (MidiGridListener& l) { l.seekEnded (fraction); });
}

float MidiGrid::getPixelsPerBeat() const noexcept
{
    return beatsPerBar > 0 ? (float) pixelsPerBar / (float) beatsPerBar : 0.0f;
}

int MidiGrid::getDivisionIndex (double beats) const noexcept
{
    if (divisionsPerBar <= 0 || beatsPerBar <= 0)
        return 0;
    // With 12 divisions in 4 beats, 0.3333333 beats gives 0.9999999, and the epsilon lifts it into
    // cell 1.
    return (int) std::floor (beats * divisionsPerBar / beatsPerBar + snapEpsilon);
}

float MidiGrid::getDivisionStart (int k) const noexcept
{
    if (divisionsPerBar <= 0)
        return 0.0f;
    // The inverse of getDivisionIndex(): cell 3 of 12 in a 4-beat bar starts at beat 1.
    return (float) ((double) k * beatsPerBar / divisionsPerBar);
}

//==============================================================================
void MidiGrid::findLassoItemsInArea (juce::Array<MidiGridItem*>& results, const juce::Rectangle<int>& area)
{
    // A lasso without area selects nothing.
    if (area.isEmpty())
        return;

    for (auto* item : items)
    {
        const auto bounds = item->getBounds();
        if (bounds.isEmpty() || ! bounds.intersects (area))
            continue;

        // A hit is both reported to the lasso and added to the selection at once, so
        // itemSelected() can highlight it.
        results.addIfNotAlreadyThere (item);
        if (! selection.isSelected (item))
            selection.addToSelection (item);
    }
}

juce::SelectedItemSet<MidiGridItem*>& MidiGrid::getLassoSelection()
{
    return selection;
}

//==============================================================================
void MidiGrid::paint (juce::Graphics& g)
{
    paintBeatLines (g);
}

void MidiGrid::paintBeatLines (juce::Graphics& g)
{
    const int headerHeight = getHeaderHeight();
    // Without a snap the grid falls back to 16 lines per bar. With 4 beats that makes every fourth
    // line a beat line. The lower limits avoid dividing by zero here and in the modulo below.
    const int linesPerBar = divisionsPerBar > 0 ? divisionsPerBar : 16;
    const int linesPerBeat = juce::jmax (1, linesPerBar / juce::jmax (1, beatsPerBar));
    const double spacing = (double) pixelsPerBar / linesPerBar;

    // Each x is computed from its index, so the lines do not drift on odd snaps.
    int index = 0;
    // Declared outside the loops because the closing line after them needs the last position.
    double x = 0.0;

    for (int bar = 0; bar < numBars && x <= getWidth(); ++bar)
    {
        for (int j = 0; j < linesPerBar; ++j)
        {
            x = index * spacing;
            const juce::Colour colour = j == 0 ? juce::Colour (0xff73e6ce)
                                      : (j % linesPerBeat != 0 ? juce::Colour (0xff67695b) : juce::Colour (0xffb3b4ad));
            if (headerHeight < getHeight())
            {
                g.setColour (colour);
                g.fillRect (juce::Rectangle<float> ((float) (int) x, (float) headerHeight, 1.0f,
                                                    (float) (getHeight() - headerHeight)));
            }
            ++index;
        }
        // Moves on to the start of the next bar, which the loop condition checks against the
        // width.
        x = index * spacing;
    }

    if (headerHeight < getHeight())
    {
        g.setColour (juce::Colour (0xffb3b4ad));
        g.fillRect (juce::Rectangle<float> ((float) (int) x, (float) headerHeight, 1.0f,
                                            (float) (getHeight() - headerHeight)));
    }

    // Darkens the part past the pattern's end, over the lines already drawn. With 12 of 16 beats
    // at 25 pixels each, the shade starts at 300 and is 100 wide.
    const float pixelsPerBeat = getPixelsPerBeat();
    g.setColour (juce::Colour (0x80000000));
    g.fillRect ((int) (numBeats * pixelsPerBeat), headerHeight,
                (int) ((getTotalBeats() - numBeats) * pixelsPerBeat), getHeight() - headerHeight);
}

void MidiGrid::resized()
{
    header->setBounds (0, 0, getWidth(), getHeaderHeight());
    // Only the height follows the grid; the play line keeps its position and width.
    indicator->setBounds (indicator->getX(), 0, indicator->getWidth(), getHeight());
    repaint();
}

void MidiGrid::mouseDown (const juce::MouseEvent& e)
{
    if ((e.mods.isCtrlDown() && e.mods.isLeftButtonDown()) || selectMode)
    {
        // Each new lasso starts from an empty selection, so it does not extend the previous one.
        selection.deselectAll();
        lasso->beginLasso (e, this);
    }
}

void MidiGrid::mouseDrag (const juce::MouseEvent& e)
{
    if ((e.mods.isCtrlDown() && e.mods.isLeftButtonDown()) || selectMode)
        lasso->dragLasso (e);
}

void MidiGrid::mouseUp (const juce::MouseEvent&)
{
    // Runs whatever the modifiers are, so the lasso also ends when Ctrl was released during the
    // drag.
    lasso->endLasso();
}
