/*
 * Draws a bar for each grid note it shows, for velocity or pan, and lets the user set values by
 * mouse. The grid's reports arrive in noteAdded, noteRemoved and the other handlers, which match
 * bars by note id; updateNotes rebuilds them from the grid. A press or drag goes the other way:
 * edit picks a bar, valueAt turns y into a value, and applyValue hands it to the grid. Bars must
 * stay ordered by start, because findBarAt compares neighbours.
 */
#include "sequencer_ui/PianoGridLanes.h"
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/PianoGridNote.h"

namespace
{
PianoGridNote* findNoteById (PianoGrid* grid, juce::int64 id)
{
    if (grid != nullptr)
        for (auto* item : grid->items)
            if (item->noteId == id)
                return dynamic_cast<PianoGridNote*> (item);
    return nullptr;
}
} // namespace

//==============================================================================
PianoGridLaneBar::PianoGridLaneBar (float defaultValue) : value (defaultValue)
{
    // Bars let clicks through, so the lane beneath gets the mouse events and picks the bar by x.
    setInterceptsMouseClicks (false, false);
}

juce::Colour PianoGridLaneBar::getBarColour() const
{
    if (hovered)
        return juce::Colour (0xff3d8ec9);
    return selected ? juce::Colour (0xffaf64ca) : juce::Colour (0xff73e6cd);
}

void VelocityNote::paint (juce::Graphics& g)
{
    g.setColour (getBarColour());
    g.fillEllipse (0.0f, 2.0f, 12.0f, 12.0f);
    g.drawRect (2, 12, 8, juce::jmax (getHeight() - 10, 0), 4);
}

void PanNote::paint (juce::Graphics& g)
{
    const int h = getHeight();
    // The knob sits at the value and the stem joins it to the middle: at height 100, 0.75 gives y
    // = 25 and a stem from 25 to 50, while 0.25 gives y = 75 and a stem from 50 to 75.
    const int y = (int) juce::jmax (juce::jmin ((1.0f - value) * (float) h, (float) h), 2.0f);
    const int middle = h / 2;

    g.setColour (getBarColour());
    g.fillEllipse ((float) 0, (float) y, 12.0f, 12.0f);
    if (y > middle)
        g.drawRect (2, middle, 8, y - middle, 4);
    else
        g.drawRect (2, y, 8, middle - y, 4);
}

//==============================================================================
PianoGridLane::PianoGridLane (PianoGrid* owner) : grid (owner)
{
    setOpaque (true);
}

// Looks the note up by pitch and start, so the grid must already hold it there; a miss gives 0.
int PianoGridLane::getNoteX (int pitch, float start) const
{
    if (grid != nullptr)
        if (auto* note = grid->findNoteAt (pitch, start))
            return grid->getNoteBounds (note, true).getX();
    return 0;
}

void PianoGridLane::placeBar (PianoGridLaneBar& bar, int x)
{
    // A velocity bar grows from the bottom: 0.75 in a 100-pixel lane is 75 high with its top at
    // 25. A pan bar fills the lane and PanNote draws the value inside it.
    const int h = getHeight();
    if (isPanLane())
    {
        bar.setBounds (x, 0, barWidth, h);
    }
    else
    {
        const int barHeight = (int) ((float) h * bar.value);
        bar.setBounds (x, h - barHeight, barWidth, barHeight);
    }
}

PianoGridLaneBar* PianoGridLane::makeBar (int pitch, float start, float length, float value, juce::int64 id, int x)
{
    PianoGridLaneBar* bar = isPanLane() ? static_cast<PianoGridLaneBar*> (new PanNote())
                                        : static_cast<PianoGridLaneBar*> (new VelocityNote());
    bar->pitch = pitch;
    bar->start = start;
    bar->length = length;
    bar->value = value;
    bar->noteId = id;
    placeBar (*bar, x);

    // After every bar with the same or an earlier start.
    int index = 0;
    while (index < bars.size() && bars.getUnchecked (index)->start <= start)
        ++index;
    bars.insert (index, bar);
    addAndMakeVisible (bar);
    return bar;
}

void PianoGridLane::sortBars()
{
    struct ByStart
    {
        static int compareElements (const PianoGridLaneBar* a, const PianoGridLaneBar* b)
        {
            return a->start < b->start ? -1 : (b->start < a->start ? 1 : 0);
        }
    } comparator;
    bars.sort (comparator, true);
}

void PianoGridLane::updateNotes (int row)
{
    // A row of -1 takes the notes of all rows.
    bars.clear();
    rowFilter = row;

    if (grid == nullptr)
        return;

    for (auto* item : grid->items)
    {
        auto* note = dynamic_cast<PianoGridNote*> (item);
        if (note == nullptr || (row != -1 && note->pitch != row))
            continue;

        makeBar (note->pitch, note->start, note->length, isPanLane() ? note->pan : note->velocity, note->noteId,
                 grid->getNoteBounds (note, true).getX());
    }
    repaint();
}

//==============================================================================
void PianoGridLane::noteAdded (int pitch, float start, float length, float velocity, juce::int64 id)
{
    // In filter mode the lane follows the row last touched: a different pitch rebuilds it for that
    // row. If the pitch is unchanged but the lane was set to another row meanwhile, the note gets
    // no bar.
    if (rowFilterMode)
    {
        if (pitch != lastRow)
            updateNotes (pitch);
        if (pitch != rowFilter)
        {
            lastRow = pitch;
            return;
        }
    }

    // A rebuild just above may already have made this note's bar.
    for (auto* bar : bars)
        if (bar->noteId == id)
        {
            lastRow = pitch;
            return;
        }

    // A new pan bar starts centred; a rebuild (updateNotes) reads the notes' own pans.
    makeBar (pitch, start, length, isPanLane() ? 0.5f : velocity, id, getNoteX (pitch, start));
    lastRow = pitch;
}

void PianoGridLane::noteRemoved (int, float, float, juce::int64 id)
{
    // Backwards, so a removal does not shift the bars still to be checked.
    for (int i = bars.size(); --i >= 0;)
        if (bars.getUnchecked (i)->noteId == id)
            bars.remove (i);
    repaint();
}

void PianoGridLane::noteMoved (int, float, int newPitch, float newStart, float newLength, juce::int64 id)
{
    for (auto* bar : bars)
    {
        if (bar->noteId != id)
            continue;
        bar->pitch = newPitch;
        bar->start = newStart;
        bar->length = newLength;
        placeBar (*bar, getNoteX (newPitch, newStart));
    }
    // The new start may have broken the order findBarAt relies on.
    sortBars();
}

void PianoGridLane::noteLengthChanged (int, float, float newLength, juce::int64 id)
{
    for (auto* bar : bars)
    {
        if (bar->noteId != id)
            continue;
        bar->length = newLength;
        placeBar (*bar, getNoteX (bar->pitch, bar->start));
    }
}

void PianoGridLane::noteVelocityChanged (int, float, float, float velocity, juce::int64 id)
{
    if (isPanLane())
        return;

    for (auto* bar : bars)
    {
        if (bar->noteId != id)
            continue;
        bar->value = velocity;
        // Velocity does not affect x, so the bar is resized where it stands.
        placeBar (*bar, bar->getX());
    }
}

void PianoGridLane::clearNotes()
{
    bars.clear();
    repaint();
}

void PianoGridLane::noteSelected (int pitch, juce::int64 id)
{
    bool select = ! bars.isEmpty();

    if (rowFilterMode)
    {
        if (pitch != lastRow)
            updateNotes (pitch);
        select = pitch == rowFilter && ! bars.isEmpty();
    }

    if (select)
    {
        // The selected bar comes to the front since bars may overlap; the array keeps its order.
        // An id without a bar deselects them all.
        for (auto* bar : bars)
        {
            bar->selected = bar->noteId == id;
            if (bar->selected)
                bar->toFront (false);
            bar->repaint();
        }
    }
    lastRow = pitch;
}

//==============================================================================
int PianoGridLane::findBarAt (int x) const
{
    // Each bar claims the space from halfway to its left neighbour to halfway to its right one.
    // Bars at 0, 40 and 100 in a lane 200 wide claim 1..20, 21..70 and 71..150. The last reaches
    // halfway to the lane's right edge; beyond that, or up to the first bar's x, the result is -1.
    const int n = bars.size();
    for (int i = 0; i < n; ++i)
    {
        const int xi = bars.getUnchecked (i)->getX();
        const int xPrevious = i == 0 ? xi : bars.getUnchecked (i - 1)->getX();
        const int xNext = i == n - 1 ? getWidth() : bars.getUnchecked (i + 1)->getX();
        const int leftEdge = xi - (xi - xPrevious) / 2;
        const int rightEdge = xNext - (xNext - xi) / 2;
        if (leftEdge < x && x <= rightEdge)
            return i;
    }
    return -1;
}

void PianoGridLane::mouseMove (const juce::MouseEvent& event)
{
    const int hit = findBarAt (event.getEventRelativeTo (this).x);
    for (int i = 0; i < bars.size(); ++i)
    {
        auto* bar = bars.getUnchecked (i);
        const bool nowHovered = i == hit;
        if (bar->hovered != nowHovered)
        {
            bar->hovered = nowHovered;
            bar->repaint();
        }
    }
}

void PianoGridLane::mouseExit (const juce::MouseEvent&)
{
    for (auto* bar : bars)
    {
        bar->hovered = false;
        bar->repaint();
    }
}

void PianoGridLane::mouseDown (const juce::MouseEvent& e) { edit (e); }
void PianoGridLane::mouseDrag (const juce::MouseEvent& e) { edit (e); }

void PianoGridLane::edit (const juce::MouseEvent& event)
{
    const auto e = event.getEventRelativeTo (this);
    const int hit = findBarAt (e.x);
    if (hit < 0)
        return;

    const float value = valueAt (e.y);
    for (int i = 0; i < bars.size(); ++i)
    {
        auto* bar = bars.getUnchecked (i);
        const bool isHit = i == hit;
        if (bar->selected != isHit)
        {
            bar->selected = isHit;
            bar->repaint();
        }
    }

    // The bar may be deleted or re-placed by the grid's reports.
    applyValue (*bars.getUnchecked (hit), value);
}

void PianoGridLane::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff171717));
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (0, 0, getWidth(), getHeight(), 2);
}

//==============================================================================
float PianoGridVelocity::valueAt (int y) const
{
    // The early return avoids a zero or negative divisor. In a lane 110 high, y = 50 gives 0.5,
    // and y stops at 90, so the lowest value is 0.1. Under 20 pixels y turns negative and the
    // value exceeds 1, which clampVelocity brings back to 1.
    const int h = getHeight();
    if (h <= 10)
        return 1.0f;
    const int clampedY = juce::jmin (juce::jmax (y, 0), h - 20);
    return 1.0f - (float) clampedY / (float) (h - 10);
}

void PianoGridVelocity::applyValue (PianoGridLaneBar& bar, float value)
{
    // Shown as the note will keep it; the grid tells this lane the same value back.
    bar.value = PianoGrid::clampVelocity (value);
    bar.repaint();
    if (auto* note = findNoteById (grid, bar.noteId))
        grid->changeNoteVelocity (note, value);
}

float PianoGridPanning::valueAt (int y) const
{
    const int h = getHeight();
    if (h <= 0)
        return 0.5f;
    // The limit of h - 12 keeps the 12-pixel knob inside the lane: at height 100, y = 25 gives
    // 0.75 and y goes no further than 88.
    const int clampedY = juce::jmin (juce::jmax (y, 0), h - 12);
    return 1.0f - (float) clampedY / (float) h;
}

void PianoGridPanning::applyValue (PianoGridLaneBar& bar, float value)
{
    bar.value = juce::jlimit (0.0f, 1.0f, value);
    // A pan bar is as high as the lane whatever its value, so a repaint is enough.
    bar.repaint();
    if (auto* note = findNoteById (grid, bar.noteId))
        grid->changeNotePan (note, value);
}

void PianoGridPanning::paint (juce::Graphics& g)
{
    PianoGridLane::paint (g);
    g.setColour (juce::Colour (0xff808080));
    // The line starts at h / 2, the same middle from which PanNote draws its stem.
    g.drawRect (0, getHeight() / 2, getWidth(), 2, 1);
}
