/*
 * Shows a loop's waveform with its slice markers above a scroll bar that doubles as a small
 * picture of the whole loop, and lets the mouse edit, select, play and drag out slices. setSample
 * fills the thumbnail and the first view. After that, wheel, scroll bar and zoom changes all end
 * in showRange, and timeToX and xToTime convert between pixels and the visible seconds. mouseDown
 * decides what a gesture is, mouseDrag carries it on, and mouseUp snaps a moved marker and clears
 * the gesture's flags. Slice points live in the sample and are read afresh for painting and hit
 * tests, while a timer polls playback, stretch progress and analysis.
 */
#include "SampleDisplay.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/stretch/OfflineZTXStretch.h"
#include "engine/sample/Sample.h"
#include "engine/slicing/ZeroCrossing.h"

namespace
{
const juce::Colour background       { 0xff171717 };
const juce::Colour waveformColour   { 0xff68d1ba };
const juce::Colour overviewColour   { 0xffb7b7b7 };
const juce::Colour greyColour       { 0xff555555 };
const juce::Colour startEndColour   { 0xffd37252 };
const juce::Colour labelBoxOutline  { 0xff27282f };
const juce::Colour shadeColour      { 0xb2000000 };

constexpr int labelStripY = 38;
constexpr int labelBoxWidth = 42;
constexpr int labelHeight = 30;
constexpr int waveformTop = 64;
constexpr int markerGrabWidth = 50;
constexpr int startHandleWidth = 62;
constexpr int endHandleWidth = 48;
constexpr int thumbnailSamplesPerBlock = 128;

// Extensions taken for both kinds of drop. The loop extension below is accepted just for drags
// that start inside the program.
const juce::StringArray audioExtensions { ".wav", ".aiff", ".aif", ".flac", ".ogg" };
const juce::String loopFileExtension { ".cutwynLoop" };
const juce::String beatFileExtension { ".cutwynBeat" };

juce::File fileForPath (const juce::String& path)
{
    // A juce::File must be built from an absolute path, so other text gives an empty File. That
    // one does not exist on disk, and isLoadableDropPath refuses it.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Fills an outline rectangle whose line is as thick as the rectangle is wide.
void fillBar (juce::Graphics& g, int x, int y, int w, int h)
{
    g.fillRect (x, y, w, h);
}
} // namespace

//==============================================================================
SampleDisplay::SampleDisplay (juce::AudioFormatManager& formatManager, juce::Slider& zoom)
    : zoomSlider (&zoom),
      thumbnail (thumbnailSamplesPerBlock, formatManager, *thumbnailCache)
{
    // paint fills the whole area first, so nothing behind this component has to be drawn.
    setOpaque (true);

    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x99000000));
    scrollBar.getProperties().set ("Display", true);
    // Without auto-hide the bar stays in place when the whole loop is in view; the overview
    // picture is drawn in its bounds.
    scrollBar.setAutoHide (false);
    scrollBar.addListener (this);
    addAndMakeVisible (scrollBar);

    addChildComponent (loadingOverlay);

    progressBar.setSliderStyle (juce::Slider::LinearBar);
    // Whole percent: timerCallback multiplies the stretcher's progress by 100 before setting it.
    progressBar.setRange (0.0, 100.0, 1.0);
    progressBar.setTextValueSuffix ("%");
    progressBar.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xffd3d3d3));
    addChildComponent (progressBar);

    offlineLabel.setText ("Offline Processing...", juce::dontSendNotification);
    offlineLabel.setFont (juce::Font (25.0f));
    offlineLabel.setJustificationType (juce::Justification::centred);
    offlineLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addChildComponent (offlineLabel);

    thumbnail.addChangeListener (this);
    // Builds the name table now, so the first paint does not have to.
    getNoteNames();
    startTimer (timerIntervalMs);
}

SampleDisplay::~SampleDisplay()
{
    stopTimer();
    thumbnail.removeChangeListener (this);
    scrollBar.removeListener (this);
}

const juce::StringArray& SampleDisplay::getNoteNames()
{
    // Built once, on the first call. The index is octave * 12 + pitch, so note 60 is 5 * 12 + 0,
    // "C5". Eleven octaves give 132 names, enough for the 128 MIDI notes.
    static const juce::StringArray names = []
    {
        const char* const pitchNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        juce::StringArray result;

        for (int octave = 0; octave <= 10; ++octave)
            for (auto* p : pitchNames)
                result.add (juce::String (p) + juce::String (octave));

        return result;
    }();

    return names;
}

//==============================================================================
void SampleDisplay::setSample (Sample* newSample)
{
    // The pointer is kept without taking ownership, so the sample must stay alive until another
    // one, or null, is set here.
    sample = newSample;

    // A cropped loop or another file under the same name never shows a stored picture: the
    // editors' thumbnail cache keeps none.
    if (sample == nullptr || ! sample->hasAudio())
    {
        thumbnail.clear();
        repaint();
        return;
    }

    const double rate = sample->sampleRate.load();
    const int frames = sample->length.load();
    // Kept for timerCallback, which turns the sample's play position in frames into seconds.
    secondsPerSample = 1.0 / rate;

    thumbnail.clear();
    thumbnail.reset (1, rate, frames);
    thumbnail.setSource (new Sample::SampleInputSource (*sample));

    const double seconds = frames / rate;
    // Set without a notification, because scrollBarMoved would otherwise work with the previous
    // loop's view before showRange has set the new one.
    scrollBar.setRangeLimits (0.0, seconds, juce::dontSendNotification);

    // n points bound n - 1 slices, so a loop without points gets its two ends and is one slice.
    // With 88200 frames at 44100 Hz the points are 0.0 and 2.0.
    if (sample->getNumSlicePoints() == 0)
    {
        sample->addSlicePoint (0.0);
        sample->addSlicePoint (seconds);
    }

    showRange (0.0, seconds);
}

void SampleDisplay::setStartNote (int note)
{
    // A negative note is raised to 0 because paintMarkers uses it as an index into the note names.
    startNote = juce::jmax (0, note);
    repaint();
}

void SampleDisplay::setSelectedSlice (int slice)
{
    // Changes just the picture, and does nothing while no waveform is shown. selectSlice is the
    // variant that also tells the sample.
    if (! showsAudio())
        return;

    selectedSlice = slice;
    repaint();
}

void SampleDisplay::setThresholdOverlayVisible (bool shouldBeVisible)
{
    if (! showsAudio())
        return;

    thresholdOverlayVisible = shouldBeVisible;
    repaint();
}

void SampleDisplay::addSlicerListener (SlicerListener* listener)
{
    // Null and repeated listeners are dropped here, so a listener added twice still gets one call
    // per event.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void SampleDisplay::removeSlicerListener (SlicerListener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

void SampleDisplay::setGateAmount (float amount)
{
    // The share of each slice, counted from its end, that paintWaveform covers with the background
    // colour.
    gateAmount = amount;
    repaint();
}

void SampleDisplay::setThreshold (float newThreshold)
{
    threshold = newThreshold;
    repaint();
}

void SampleDisplay::setStretcher (OfflineZTXStretch* newStretcher)
{
    // The pointer is stored before the flag, and timerCallback tests both, so a null pointer seen
    // while the flag is still set does no harm. The stretcher is not owned: pass null here before
    // it is deleted.
    stretcher = newStretcher;
    stretching = newStretcher != nullptr;
}

void SampleDisplay::setStretchProgressVisible (bool shouldBeVisible)
{
    progressBar.setVisible (shouldBeVisible);
    offlineLabel.setVisible (shouldBeVisible);
}

void SampleDisplay::setLoadingOverlayVisible (bool shouldBeVisible)
{
    loadingOverlay.setVisible (shouldBeVisible);
}

void SampleDisplay::loadFailed()
{
    // A failed load brings no thumbnail change to end the loading state, so it is ended here.
    loading = false;
    loadingOverlay.setVisible (false);
    repaint();
}

bool SampleDisplay::showsAudio() const
{
    // Asks the thumbnail rather than the sample. The mouse handlers, the zoom and the marker
    // painting all depend on this answer.
    return thumbnail.getTotalLength() > 0.0;
}

//==============================================================================
double SampleDisplay::totalLength() const
{
    return thumbnail.getTotalLength();
}

int SampleDisplay::getWaveformHeight() const
{
    const int h = getHeight();
    // What is left after the scroll bar and 76 fixed pixels, and not below 0 in a very low
    // component. A height of 447 with the 55-pixel bar gives 447 - 131 = 316.
    return h - juce::jmin (h, scrollBar.getHeight() + 76);
}

int SampleDisplay::timeToX (double seconds) const
{
    const double span = viewEnd - viewStart;

    // An empty view has no scale; this avoids a division by zero.
    if (span <= 0.0)
        return 0;

    // With a view from 1.0 to 3.0 s and a width of 1000, 1.5 s gives the ratio 0.25 and x = 250.
    // The result is not limited: times left of the view come out negative and later ones beyond
    // the width, which the shading in paintMarkers relies on.
    const float ratio = (float) ((seconds - viewStart) / span);
    return (int) std::floor ((double) ratio * getWidth() + 1.5e-8 + 0.5);
}

double SampleDisplay::xToTime (int x) const
{
    if (getWidth() <= 0)
        return viewStart;

    // The reverse of timeToX: x = 250 of 1000 in a view from 1.0 to 3.0 s is 1.5 s. An x outside
    // the component gives a time outside the view, so callers limit the result where it matters.
    const float ratio = (float) x / (float) getWidth();
    return ratio * (viewEnd - viewStart) + viewStart;
}

int SampleDisplay::overviewX (double seconds) const
{
    const double total = totalLength();

    if (viewEnd - viewStart <= 0.0 || total <= 0.0)
        return 0;

    // Places a time on the whole loop's width instead of the view's, so overview marks stay put
    // while the view zooms or scrolls.
    return juce::jlimit (0, getWidth(), juce::roundToInt ((float) (seconds / total) * getWidth()));
}

int SampleDisplay::numPoints() const
{
    if (sample == nullptr)
        return 0;

    return sample->getNumSlicePoints();
}

double SampleDisplay::pointTime (int index) const
{
    if (sample == nullptr)
        return 0.0;

    // The sample answers 0 for an index it does not hold.
    return sample->getSlicePoint (index);
}

int SampleDisplay::sliceX (int index) const
{
    if (sample == nullptr)
        return 0;

    // An index outside the list answers 0, so callers may pass -1 for "no slice" or n - 1 of an
    // empty list.
    if (! juce::isPositiveAndBelow (index, sample->getNumSlicePoints()))
        return 0;

    return timeToX (pointTime (index));
}

void SampleDisplay::setPoint (int index, double seconds)
{
    // The sample locks its points for itself; an outer lock here would be held while the
    // sample waits for the processor's callback lock, the opposite order of the audio thread.
    sample->setSlicePoint (index, seconds);
}

void SampleDisplay::setViewRange (double start, double end)
{
    showRange (start, end);
}

void SampleDisplay::showRange (double start, double end)
{
    // The one place that changes the view, which keeps the bar and the waveform in step. The bar
    // is moved without a notification because scrollBarMoved calls back into this method.
    viewStart = start;
    viewEnd = end;
    scrollBar.setCurrentRange (start, end - start, juce::dontSendNotification);
    repaint();
}

//==============================================================================
int SampleDisplay::markerAt (int x, int y) const
{
    // Returns the point under the mouse, or -1. The tests run from the top handles down to the
    // thin lines and the first hit wins, so with overlapping label boxes the lower index is taken.
    const int n = numPoints();

    if (n == 0)
        return -1;

    const int startX = sliceX (0), endX = sliceX (n - 1);

    if (startX <= x && x < startX + markerGrabWidth && y < 31)
        return 0;

    // The End point is found by its handle alone; both loops below stop at n - 2.
    if (endX - markerGrabWidth < x && x <= endX && y < 31)
        return n - 1;

    for (int i = 0; i <= n - 2; ++i)
    {
        const int xi = sliceX (i);

        // A label box is grabbed over 50 pixels to the right of its line: a marker at x = 200
        // answers from 200 to 249.
        if (xi <= x && x < xi + markerGrabWidth && 35 <= y && y <= waveformTop)
            return i;
    }

    for (int i = 0; i <= n - 2; ++i)
    {
        const int xi = sliceX (i);

        // The line itself has four pixels of reach on both sides, 196 to 204 for a marker at 200,
        // down to the bottom of the scroll bar's height.
        if (xi - 4 <= x && x <= xi + 4 && 34 < y && y <= getHeight() - scrollBar.getHeight())
            return i;
    }

    return -1;
}

int SampleDisplay::sliceAt (int x, int y) const
{
    const int n = numPoints();

    if (y <= 34 || n <= 1)
        return -1;

    // Both borders are excluded: between points at x = 100 and 300 the slice answers from 101 to
    // 299, and a click exactly on a point belongs to no slice.
    for (int i = 0; i <= n - 2; ++i)
        if (sliceX (i) < x && x < sliceX (i + 1))
            return i;

    return -1;
}

bool SampleDisplay::regionBarAt (int x, int y) const
{
    const int n = numPoints();

    if (n == 0)
        return false;

    // The bar between the two handles, which moves the whole region. With Start at 0 and End at
    // 500 it reaches from 63 to 449, leaving the handles to markerAt.
    return y < regionBarHeight && sliceX (0) + startHandleWidth < x && x < sliceX (n - 1) - endHandleWidth - 2;
}

//==============================================================================
void SampleDisplay::paint (juce::Graphics& g)
{
    g.fillAll (background);

    const int W = getWidth(), H = getHeight();

    if (showsAudio())
    {
        const int E = getWaveformHeight();
        paintWaveform (g, E);
        paintMarkers (g, E);
    }
    else if (sample != nullptr && sample->hasAudio())
    {
        // The sample has audio but the thumbnail has no length yet, so the file name stands in for
        // the waveform.
        g.setFont (32.0f);
        g.setColour (juce::Colours::white);
        g.drawSingleLineText (sample->fileName, 20, H - 10);
    }
    else if (! loading && ! dragOver)
    {
        g.setFont (30.0f);
        g.setColour (juce::Colours::white);
        g.drawFittedText ("Drag and drop an Audio Loop here, supported formats: WAV, AIFF, FLAC and OGG",
                          0, 0, W, H, juce::Justification::centred, 2);
    }

    // Drawn last, so the analysis text and the drop hints cover whichever picture is below.
    paintOverlays (g);
}

void SampleDisplay::paintWaveform (juce::Graphics& g, int E)
{
    const int W = getWidth();
    const auto sb = scrollBar.getBounds();
    const int n = numPoints();

    // A negative play position means nothing is playing. The value comes from the end of
    // timerCallback, and -1 is handed to the thumbnail in place of a playhead.
    if (lastPlayPosition < 0.0)
    {
        playheadX = -1;
        playheadTime = -1.0;
    }

    {
        const juce::ScopedLock sl (thumbnail.getLock());
        thumbnail.setPlayhead (playheadTime, playheadX);
    }

    g.setColour (waveformColour);
    // The waveform takes 24 pixels less than getWaveformHeight, which keeps it clear of the bar: a
    // value of 316 draws 292 rows from 64 to 356.
    thumbnail.drawChannel (g, { 0, waveformTop, W, E - juce::jmin (E, 24) }, viewStart, viewEnd, 0, 1.0f);

    if (gateAmount > 0.0f)
    {
        g.setColour (background);

        // Each point closes the slice before it, so the loop starts at 1. A slice from x = 100 to
        // 300 with a gate of 0.25 is covered for 50 pixels, from 250 to 300.
        for (int i = 1; i < n; ++i)
        {
            const int xi = sliceX (i);
            const int w = juce::jmax (0, juce::roundToInt ((xi - sliceX (i - 1)) * gateAmount));
            g.fillRect (xi - w, waveformTop, w, E);
        }
    }

    g.setColour (greyColour);
    g.drawRect (0, sb.getY(), W, 2, 1);

    g.setColour (overviewColour);

    {
        // One thumbnail draws both pictures, so the playhead's x is switched to the overview's
        // before the second drawing. The next paint sets the waveform's x again.
        const juce::ScopedLock sl (thumbnail.getLock());
        thumbnail.setPlayheadX (overviewPlayheadX);
    }

    thumbnail.drawChannel (g, { sb.getX() + 2, sb.getY() + 2, juce::jmax (0, sb.getWidth() - 4), juce::jmax (0, sb.getHeight() - 4) },
                           0.0, totalLength(), 0, 1.0f);
}

void SampleDisplay::paintMarkers (juce::Graphics& g, int E)
{
    const int W = getWidth(), H = getHeight();
    const auto sb = scrollBar.getBounds();
    const int n = numPoints();
    const int startX = sliceX (0), endX = sliceX (n - 1);
    // The sample is used without a null check: paint comes here just when the thumbnail has a
    // length, and setSample clears the thumbnail when it is given null.
    const int first = sample->firstActiveSlice.load(), last = sample->lastActiveSlice.load();
    const auto& names = getNoteNames();

    g.setColour (juce::Colour (regionBarHovered ? 0xff412e2e : 0xff2a2a32));
    g.fillRect (startX, 4, endX - startX, regionBarHeight);

    g.setColour (juce::Colour (0xff1b1c21));
    g.fillRect (0, labelStripY, W, labelHeight);

    // Markers, handles and the selection need at least one inner point. A loop with just Start and
    // End is a single slice and shows none of them.
    if (n > 2)
    {
        const int J = (int) (0.2 * E);
        const juce::ColourGradient markerFill (overviewColour, 0.0f, (float) J, waveformColour, 0.0f, (float) (H - J), false);
        g.setFont (20.0f);

        // Drawn from right to left, so where label boxes overlap the lower index ends up on top.
        // markerAt picks the lower index too, so the box that is seen is the one that is grabbed.
        for (int i = n - 2; i >= 1; --i)
        {
            const int x = sliceX (i);
            // Active slices take consecutive notes from startNote on, and there are 128 notes.
            // With startNote 60 and first active slice 2, slice 5 plays note 63, "D#5", and the
            // last slice that fits is 69 on note 127. Slices beyond that are drawn grey.
            const bool playable = i - first < 128 - startNote;

            if (playable)
                g.setGradientFill (markerFill);
            else
                g.setColour (greyColour);

            fillBar (g, x, labelStripY, 2, E);
            fillBar (g, overviewX (pointTime (i)), sb.getY(), 2, sb.getHeight());
            g.fillRect (x, labelStripY, labelBoxWidth, labelHeight);
            g.setColour (labelBoxOutline);
            g.drawRect (x, labelStripY, labelBoxWidth, labelHeight, 2);

            // Only slices in the active range get a name. Those before it keep the bright colour,
            // since the playable test looks at the upper limit alone.
            if (first <= i && i <= last && playable)
            {
                g.setColour (juce::Colours::black);
                g.drawFittedText (names[startNote + i - first], x, labelStripY, labelBoxWidth, labelHeight,
                                  juce::Justification::centred, 1);
            }
        }

        // Held at the left edge, so the Start handle stays visible when the point itself is
        // scrolled out of view.
        const int x0 = juce::jmax (0, startX);
        g.setColour (startEndColour);
        g.fillRect (x0, 4, startHandleWidth, regionBarHeight);
        g.fillRect (x0, labelStripY, labelBoxWidth, labelHeight);
        g.setColour (labelBoxOutline);
        g.drawRect (x0, labelStripY, labelBoxWidth, labelHeight, 2);
        g.setColour (juce::Colours::black);
        g.drawSingleLineText ("Start", x0 + 10, 24);
        g.drawSingleLineText (names[startNote], x0 + 6, 58);
        g.setColour (startEndColour);
        fillBar (g, x0, 32, 2, E + 32);
        fillBar (g, overviewX (pointTime (0)), sb.getY(), 4, sb.getHeight());

        // The same for End at the right edge.
        const int xe = juce::jmin (W, endX);
        fillBar (g, xe - 2, 32, 2, E + 32);
        g.drawRect (overviewX (pointTime (n - 1)) - 2, sb.getY(), 1, sb.getHeight(), 1);
        g.fillRect (xe - endHandleWidth, 4, endHandleWidth, regionBarHeight);
        g.setColour (juce::Colours::black);
        g.drawSingleLineText ("End", xe - 42, 24);

        // A negative index means no selection. Slices one pixel wide or less are not filled.
        if (selectedSlice >= 0)
        {
            const int w = sliceX (selectedSlice + 1) - sliceX (selectedSlice);

            if (w > 1)
            {
                g.setColour (juce::Colour (0x3368d1ba));
                g.fillRect (sliceX (selectedSlice), 68, w, E - 29);
                const int o0 = overviewX (pointTime (selectedSlice)), o1 = overviewX (pointTime (selectedSlice + 1));
                g.fillRect (o0, sb.getY(), o1 - o0, sb.getHeight());
            }
        }
    }

    if (hoveredSlice >= 0)
    {
        const int hx = sliceX (hoveredSlice);
        // A hovered last slice ends at the End point, so hoveredSlice + 1 is still a valid index.
        const int q = sliceX (hoveredSlice + 1) - hx;

        if (q > 1)
        {
            g.setColour (juce::Colour (0x1ab7b7b7));
            g.fillRect (hx, 68, q, E - 4);

            if (playStripHovered)
            {
                g.setColour (juce::Colour (0x4c68d1ba));
                g.fillRect (hx, E + 10, q, 30);
            }

            g.setColour (juce::Colour (0x80d37252));
            g.fillRect (hx + 1, E + 10, q, 30);
            g.setColour (juce::Colour (0xffd3d3d3));
            g.drawFittedText ("Play", hx + 1, E + 10, q, 30, juce::Justification::centred, 1);
        }
    }

    // Darkens what lies outside Start and End. This works because startX and endX are not limited
    // to the component, so a point scrolled out of view shades nothing or the full width on its
    // side.
    g.setColour (shadeColour);

    if (startX > 0)
        g.fillRect (0, 0, startX, E + sb.getHeight() - 18);

    if (endX < W)
        g.fillRect (endX, 0, std::abs (endX - W), E + sb.getHeight() - 18);

    if (thresholdOverlayVisible)
    {
        // The two lines lie mirrored around the middle of the waveform. With E = 316, (E - 88) / 2
        // is 114: a threshold of 1 gives q = 0 and lines at the edges, 64 and 356, while 0 gives q
        // = 114 and lines at 178 and 242.
        const int q = (int) ((1.0f - threshold) * (float) ((E - 88) / 2));
        g.setColour (juce::Colour (0x33000000));
        g.fillRect (0, waveformTop + q, W, E - 24 - 2 * q);
        g.setColour (juce::Colour (0xb2ffffff));
        fillBar (g, 0, waveformTop + q, W, 2);
        fillBar (g, 0, waveformTop + E - 24 - q, W, 2);
    }
}

void SampleDisplay::paintOverlays (juce::Graphics& g)
{
    const int W = getWidth();
    const bool audio = showsAudio();
    const int top = audio ? waveformTop : 0;
    const int E = audio ? getWaveformHeight() : getHeight();

    // loading covers the time from the drop until the thumbnail changes, and busy is the sample's
    // own flag, so the text shows for either.
    if (loading || (sample != nullptr && sample->busy.load()))
    {
        g.setFont (50.0f);
        g.setColour (juce::Colours::white);
        g.drawFittedText ("Analysing " + dragName + "...", 50, top + 20, juce::jmax (0, W - 100), juce::jmax (0, E - 40),
                          juce::Justification::centred, 2);
    }

    if (! dragOver)
        return;

    const juce::Rectangle<int> area (0, top + 10, juce::jmax (0, W), juce::jmax (0, E - 20));
    g.setColour (shadeColour);
    g.fillRect (area);
    g.setFont (34.0f);

    if (! loopFileDragOver)
    {
        g.setColour (juce::Colours::white);
        g.drawFittedText (dragName, area, juce::Justification::centred, 2);
        return;
    }

    // The split has to agree with itemDropped, which also loads the bass patterns when the drop
    // lies right of getWidth() / 2.
    const int hw = area.getWidth() / 2, h = area.getHeight() - 6;
    const juce::Rectangle<int> left (0, top + 10, hw, h), right (hw, top + 10, hw, h);
    g.setColour (juce::Colour (0x80e97e5b));
    g.drawRect (left, 6);
    g.drawRect (right, 6);
    g.setColour (juce::Colours::white);
    g.drawFittedText ("Drop here to load only the loop.", left, juce::Justification::centred, 2);
    g.drawFittedText ("Drop here to load the loop and bass sample/sequences if available.", right, juce::Justification::centred, 2);
    g.drawFittedText ("Warning! Will overwrite any existing bass sequences.", juce::Rectangle<int> (hw, top + 48, hw, h),
                      juce::Justification::centred, 2);
}

void SampleDisplay::resized()
{
    const int W = getWidth();
    scrollBar.setBounds (0, 355, W, 55);
    loadingOverlay.setBounds (getLocalBounds());
    progressBar.setBounds (W - 300, 78, 300, 30);
    offlineLabel.setBounds (W - 300, 105, 300, 30);
}

//==============================================================================
void SampleDisplay::mouseMove (const juce::MouseEvent& e)
{
    if (! showsAudio() || sample == nullptr)
        return;

    const int x = e.x, y = e.y, H = getHeight();
    // Set first, so leaving a marker or the region bar brings the normal cursor back.
    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (markerAt (x, y) != -1)
    {
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        return;
    }

    if (regionBarAt (x, y))
    {
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        regionBarHovered = true;
        repaint();
        return;
    }

    regionBarHovered = false;
    hoveredSlice = sliceAt (x, y);
    playStripHovered = H - 120 < y && y < H - 60;

    // With no slice hovered both calls of sliceX can still be made, as index -1 answers 0.
    if (playStripHovered)
        repaint (sliceX (hoveredSlice), H - 120, sliceX (hoveredSlice + 1) - sliceX (hoveredSlice), 30);

    // The mouse moves far more often than it changes slices, so the full repaint waits for a
    // change of slice.
    if (hoveredSlice != lastHoveredSlice)
        repaint();

    lastHoveredSlice = hoveredSlice;
}

void SampleDisplay::mouseExit (const juce::MouseEvent&)
{
    if (! showsAudio() || sample == nullptr)
        return;

    hoveredSlice = -1;
    playStripHovered = false;
    repaint();
}

void SampleDisplay::selectSlice (int slice)
{
    // Keeps the display's copy and the sample's selection equal. Selections made with the mouse
    // come through here.
    selectedSlice = slice;
    sample->setSelectedSlice (slice);
}

void SampleDisplay::mouseDown (const juce::MouseEvent& e)
{
    if (! showsAudio() || sample == nullptr)
        return;

    const int x = e.x, y = e.y, H = getHeight();
    const int n = numPoints();

    // The band around the pressed spot. The first dragMarker repaints it together with the new
    // band, which wipes the marker from its old place.
    dragRepaintArea = { x - 4, 0, 50, H - 60 };
    // Looked up before anything else: a marker takes the click, and the slice below it is selected
    // only when no marker was hit.
    dragMarkerIndex = markerAt (x, y);
    draggingMarker = dragMarkerIndex != -1;
    lastMouseX = x;
    draggingRegion = regionBarAt (x, y);

    // Inner points alone can be removed; Start and End stay, so the list keeps its two ends.
    if (0 < dragMarkerIndex && dragMarkerIndex < n - 1 && e.mods.isRightButtonDown())
    {
        // After the removal the same index names the next point. The flag keeps dragMarker and
        // mouseUp from moving that one until the button is released.
        markerRemoved = true;
        const int first = sample->firstActiveSlice.load(), last = sample->lastActiveSlice.load();

        // The removal is done on a copy and handed over in one call, so no reader meets a
        // half-changed list.
        juce::Array<double, juce::CriticalSection> points;
        points.addArray (sample->getSlicePoints());

        if (juce::isPositiveAndBelow (dragMarkerIndex, points.size()))
        {
            points.remove (dragMarkerIndex);

            // A removal keeps the active range, one slice shorter at its end; the list and the
            // range are published together, so a note never sees one without the other.
            sample->replaceSlicePoints (points, first, last > 1 ? last - 1 : last);
        }

        sample->refreshSliceMode();
        sample->sendSlicesChanged();
        repaint();
    }
    else if (dragMarkerIndex == -1)
    {
        const int s = sliceAt (x, y);

        // Slices outside the active range cannot be selected. A hit also sets sliceClicked, which
        // makes the following drag a drag-out of the slice.
        if (s >= 0 && sample->firstActiveSlice.load() <= s && s <= sample->lastActiveSlice.load())
        {
            selectSlice (s);
            repaint();
            sliceClicked = true;
        }
    }

    if (H - 130 < y && y < H - 60)
    {
        // Comes after the selection above, so a click in this strip plays the slice it has just
        // selected.
        playRequestSlice = selectedSlice;

        if (playRequestSlice >= 0)
            for (int i = listeners.size(); --i >= 0;)
                if (auto* l = listeners[i])
                    l->slicePlayRequested (playRequestSlice);
    }
    else
    {
        // mouseDoubleClick reads this: -1 lets it add a point, while a double-click in the play
        // strip adds none.
        playRequestSlice = -1;
    }
}

void SampleDisplay::dragRegion (int x)
{
    const int n = numPoints();
    const double total = totalLength();
    const int W = getWidth();

    if (n == 0 || W <= 0)
        return;

    // The whole region moves, but never so far that a point leaves the loop.
    const int startX = sliceX (0), endX = sliceX (n - 1);
    // In a 1000-pixel view of the whole loop, with Start at 100 and End at 700, dx may run from
    // -100 to 300, so a mouse step of -150 moves the region by -100. The inner 0 bounds keep the
    // lower limit at or below the upper one.
    const int dx = juce::jlimit (juce::jmin (0, timeToX (0.0) - startX), juce::jmax (0, timeToX (total) - endX), x - lastMouseX);

    if (dx != 0)
    {
        const double span = viewEnd - viewStart;
        juce::Array<double> moved;

        // All new times are worked out before the first setPoint, because each setPoint changes
        // what sliceX answers.
        for (int i = 0; i < n; ++i)
            moved.add (juce::jlimit (0.0, total, ((double) (sliceX (i) + dx) / W) * span + viewStart));

        // Inner points first, so the active range of Start and End sees the moved slices.
        for (int i = 1; i < n - 1; ++i)
            setPoint (i, moved[i]);

        setPoint (0, moved[0]);

        // With a single point, index 0 is also n - 1 and has already been set.
        if (n > 1)
            setPoint (n - 1, moved[n - 1]);

        // Read again after the points were set, since moving Start and End can change the active
        // range. A selection that fell out of it goes to its first slice.
        const int first = sample->firstActiveSlice.load();

        if (selectedSlice < first || selectedSlice > sample->lastActiveSlice.load())
            selectSlice (first);
    }

    lastMouseX = x;
    repaint();
}

void SampleDisplay::dragMarker (int x, int y)
{
    juce::ignoreUnused (y);
    const int n = numPoints();
    int m = dragMarkerIndex;

    // mouseDrag also comes here when no marker was hit; index -1 ends the drag at this point.
    if (m < 0 || m >= n)
        return;

    const int W = getWidth(), H = getHeight();
    // Adds the mouse's step since the last event to the marker's place, so the marker keeps its
    // distance from the mouse instead of jumping to it.
    int wanted = sliceX (m) + (x - lastMouseX);

    if (0 < m && m < n - 1)
    {
        wanted = juce::jlimit (sliceX (0), sliceX (n - 1), wanted);

        // Dragging past a neighbour hands the drag over to that neighbour. With points at x = 100,
        // 200, 300 and 400, pulling point 1 to 310 goes on with point 2 at 310 and leaves point 1
        // behind. Start and End are not taken over.
        if (wanted > sliceX (m + 1) && m + 1 < n - 1)
            ++m;
        else if (wanted < sliceX (m - 1) && m - 1 > 0)
            --m;

        dragMarkerIndex = m;

        if (! markerRemoved)
        {
            // The list stays sorted: a point never passes its neighbours.
            const double t = juce::jlimit (pointTime (m - 1), pointTime (m + 1), (double) (float) xToTime (wanted));
            setPoint (m, t);
        }
    }
    else if (m == 0)
    {
        // Start can move right as far as the last active slice's left edge. The jmax keeps the
        // upper limit from falling below 0 when that slice is scrolled out to the left.
        wanted = juce::jlimit (0, juce::jmax (0, sliceX (sample->lastActiveSlice.load())), wanted);
        setPoint (0, (double) (float) xToTime (wanted));
        const int first = sample->firstActiveSlice.load();

        // The selection follows Start when the slices before it drop out of the range.
        if (selectedSlice <= first)
            selectSlice (first);
    }
    else
    {
        // End can move left as far as the first active slice's left edge. The jmin keeps the lower
        // limit from passing W.
        wanted = juce::jlimit (juce::jmin (W, sliceX (sample->firstActiveSlice.load())), W, wanted);
        // At the right edge the float conversion can land slightly past the loop's end, so the
        // time is cut to the total length.
        setPoint (n - 1, juce::jmin (totalLength(), (double) (float) xToTime (wanted)));
        const int last = sample->lastActiveSlice.load();

        if (last <= selectedSlice)
            selectSlice (last);
    }

    // A band around the marker, full height (label boxes, handles, overview tick).
    const auto band = juce::Rectangle<int> (wanted - 4, 0, 50, H);
    // The union covers the old and the new place, and whatever lies between them, in one repaint.
    repaint (dragRepaintArea.getUnion (band));
    repaint (0, scrollBar.getY(), W, scrollBar.getHeight());
    dragRepaintArea = band;
}

void SampleDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (! showsAudio() || sample == nullptr)
        return;

    if (draggingRegion)
    {
        dragRegion (e.x);
        return;
    }

    // Once a slice was clicked, the whole gesture belongs to the drag-out and no marker moves.
    if (sliceClicked)
    {
        startSliceDragOut (e);
        return;
    }

    dragMarker (e.x, e.y);
    // Updated after dragMarker, which needs the previous value for its step; dragRegion updates it
    // by itself.
    lastMouseX = e.x;
}

void SampleDisplay::mouseUp (const juce::MouseEvent&)
{
    if (! showsAudio() || sample == nullptr)
        return;

    const int n = numPoints();
    const int m = dragMarkerIndex;

    // A removed marker's index now names its neighbour, which stays where it is.
    if (draggingMarker && ! markerRemoved && juce::isPositiveAndBelow (m, n))
    {
        // The audio is held by this local for as long as the search reads its buffer.
        if (const auto audio = sample->getAudio())
        {
            const double rate = audio->getSampleRate();
            // On release the marker goes to a nearby zero crossing, where a cut makes less of a
            // click. At 44100 Hz a point at 0.5 s is frame 22050; if the crossing is at 22061, the
            // point becomes about 0.50025 s.
            const int frame = nearestZeroCrossing (audio->getBuffer(), juce::roundToInt (pointTime (m) * rate));
            double t = frame / rate;

            // The crossing may lie beyond a neighbour, so an inner point is limited again to keep
            // the list sorted.
            if (0 < m && m < n - 1)
                t = juce::jlimit (pointTime (m - 1), pointTime (m + 1), t);

            setPoint (m, t);
        }

        repaint();
    }

    // Cleared after the snapping, which still needs the marker's index and flags.
    sliceClicked = false;
    draggingMarker = false;
    markerRemoved = false;
    draggingRegion = false;
    dragMarkerIndex = -1;
}

void SampleDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! showsAudio() || sample == nullptr)
        return;

    const int n = numPoints();

    // The first press of the double-click has already set playRequestSlice, so double-clicking in
    // the play strip plays without adding a point.
    if (playRequestSlice != -1 || n < 2)
        return;

    const int x = e.x;

    if (sliceX (0) < x && x < sliceX (n - 1))
    {
        // Refused at the slice limit.
        if (sample->addSlicePoint (xToTime (x)))
        {
            repaint (x - 5, 0, 50, getHeight() - 60);
            repaint (0, scrollBar.getY(), getWidth(), scrollBar.getHeight());
        }
    }
}

void SampleDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! showsAudio() || sample == nullptr)
        return;

    // applyZoom takes its anchor from this x.
    lastMouseX = e.x;
    const double total = totalLength();

    if (total <= 0.0)
        return;

    if (wheel.deltaX != 0.0f)
    {
        const double span = viewEnd - viewStart;
        // A full unit of deltaX moves the view by its own width: with a span of 2 s, 0.5 scrolls
        // back by 1 s. The limits keep the view inside the loop without changing its span.
        const double newStart = juce::jlimit (0.0, juce::jmax (0.0, total - span), viewStart - span * wheel.deltaX);
        showRange (newStart, juce::jmax (newStart, newStart + span));
    }

    if (wheel.deltaY != 0.0f && zoomSlider != nullptr)
    {
        // The wheel turns the zoom slider instead of the view, so the slider shows the zoom in
        // use. The view follows when applyZoom is called.
        zoomSlider->setValue (zoomSlider->getValue() + wheel.deltaY, juce::sendNotificationAsync);
        repaint();
    }
}

//==============================================================================
void SampleDisplay::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    // The bar gives just a new start; the span is taken from the current view, so scrolling does
    // not zoom.
    const double span = viewEnd - viewStart;
    showRange (newRangeStart, juce::jmax (newRangeStart, newRangeStart + span));
}

void SampleDisplay::applyZoom (double amount)
{
    if (! showsAudio())
        return;

    const double total = totalLength();
    // At most 96 percent of the loop is zoomed away, and the view is not made shorter than 4 ms
    // unless the loop itself is.
    const double a = juce::jlimit (0.0, 0.96, amount);
    const double span = juce::jmin (total, juce::jmax (0.004, (1.0 - a) * total));
    const double anchor = xToTime (lastMouseX);
    const double f = anchor / total;
    // The anchor takes the same share of the new view as it has of the whole loop. In a 4 s loop
    // with amount 0.75 the span is 1 s; an anchor at 3 s has f = 0.75, so the view runs from 2.25
    // to 3.25 s.
    const double newStart = juce::jlimit (0.0, juce::jmax (0.0, total - span), anchor - f * span);
    showRange (newStart, juce::jmin (total, juce::jmax (newStart, newStart + span)));
}

//==============================================================================
void SampleDisplay::timerCallback()
{
    // Ahead of the sample check, so the progress is shown even when no sample is set.
    if (stretching.load())
        if (auto* s = stretcher.load())
            progressBar.setValue (s->getProgress() * 100.0, juce::dontSendNotification);

    if (sample == nullptr)
        return;

    playPosition = sample->playPosition.load();

    if (playPosition != lastPlayPosition)
    {
        const int W = getWidth(), H = getHeight();
        const double total = totalLength();
        // The position counts frames: 22050 at 44100 Hz is 0.5 s, which in a 2 s loop and a width
        // of 1000 puts the overview's playhead at x = 250.
        playheadTime = (float) (playPosition * secondsPerSample);
        playheadX = viewEnd - viewStart > 0.0 ? juce::jlimit (0, W, timeToX (playheadTime)) : 0;
        overviewPlayheadX = total > 0.0 ? juce::jlimit (0, W, juce::roundToInt (playheadTime / total * W)) : 0;

        // Narrow strips at the old and the new place are repainted instead of the whole waveform,
        // since this runs on each tick during playback.
        const juce::Rectangle<int> view (juce::jmax (0, playheadX - 6), 68, 6, H - 160);
        const juce::Rectangle<int> overview (juce::jmax (0, overviewPlayheadX - 6), H - 92, 6, 55);
        repaint (playheadArea.getUnion (view));
        repaint (overviewPlayheadArea.getUnion (overview));
        playheadArea = view;
        overviewPlayheadArea = overview;
    }

    const bool analysing = sample->busy.load();

    // busy is a flag without a notice of its own, so its change is noticed here and the analysis
    // text appears or goes.
    if (analysing != lastAnalysing)
        repaint();

    lastAnalysing = analysing;
    // Stored last: the comparison above needs the old value, and paintWaveform reads the new one
    // to decide whether to hide the playhead.
    lastPlayPosition = playPosition;
}

//==============================================================================
void SampleDisplay::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &thumbnail)
        return;

    // A change of the thumbnail ends the loading state begun by a drop, before the listeners hear
    // of it.
    loading = false;
    repaint();

    for (int i = listeners.size(); --i >= 0;)
        if (auto* l = listeners[i])
            l->thumbnailChanged();
}

//==============================================================================
bool SampleDisplay::isLoadableDropPath (const juce::String& path, bool allowLoopFiles)
{
    const auto file = fileForPath (path);

    // The file has to exist at the time of asking, and a folder does not count.
    if (! file.existsAsFile())
        return false;

    const auto extension = file.getFileExtension();
    return audioExtensions.contains (extension, false) || (allowLoopFiles && extension == loopFileExtension);
}

bool SampleDisplay::isLoadableAudioPath (const juce::String& path)
{
    return isLoadableDropPath (path, false);
}

bool SampleDisplay::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The first file alone decides; the rest of a multiple selection is ignored, as it is in
    // filesDropped.
    return ! files.isEmpty() && isLoadableAudioPath (files[0]);
}

void SampleDisplay::fileDragEnter (const juce::StringArray& files, int, int)
{
    dragOver = true;
    dragName = fileForPath (files[0]).getFileName();
    repaint();
}

void SampleDisplay::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void SampleDisplay::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;

    // The file may have gone between the drag and the drop.
    if (files.isEmpty() || ! isLoadableAudioPath (files[0]))
    {
        repaint();
        return;
    }

    loading = true;
    droppedPath = files[0];
    // Files from outside are not loaded here: the path is left in droppedPath and the change
    // message goes out asynchronously to whoever listens. The loading text stays until the
    // thumbnail changes or loadFailed is called.
    sendChangeMessage();
    repaint();
}

bool SampleDisplay::isInterestedInDragSource (const SourceDetails& details)
{
    // Preset rows are dragged as a path in a string. This component's own slice drags carry a
    // number, so a slice cannot be dropped back as a file.
    return details.description.isString() && isLoadableDropPath (details.description.toString(), true);
}

void SampleDisplay::itemDragEnter (const SourceDetails& details)
{
    const auto file = fileForPath (details.description.toString());
    dragOver = true;
    dragName = file.getFileNameWithoutExtension();
    // Chooses the two-halves hint in paintOverlays over the plain file name.
    loopFileDragOver = file.getFileExtension() == loopFileExtension;
    repaint();
}

void SampleDisplay::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    loopFileDragOver = false;
    repaint();
}

void SampleDisplay::itemDropped (const SourceDetails& details)
{
    dragOver = false;
    loopFileDragOver = false;

    const auto path = details.description.toString();

    // Asked again at the drop, as the file can disappear while it is dragged.
    if (sample == nullptr || ! isInterestedInDragSource (details))
    {
        repaint();
        return;
    }

    // Comes before the load, so that a notice arriving during it clears the loading flag instead
    // of being overwritten by it.
    beginDropLoad (path);

    const auto file = fileForPath (path);

    if (file.getFileExtension() == loopFileExtension)
    {
        sample->loadXmlFile (file, true);

        // The right half also loads the pattern file that has the same name and folder but the
        // .cutwynBeat extension.
        if (details.localPosition.x > getWidth() / 2)
            if (auto* processor = dynamic_cast<VeltrinCutwynAudioProcessor*> (sample->getProcessor()))
                processor->loadBassPatternsFromPreset (file.withFileExtension (beatFileExtension));
    }
    else
    {
        sample->loadFile (file);
    }

    // A load that did not start (the file went away meanwhile) sends no notice at all.
    const auto report = sample->getLastLoadReport();

    // A report about another file means this load did not begin, and a finished one means it is
    // already over. In both cases the loading text is taken down at once.
    if (report.file != file || report.finished)
        loadFailed();
}

void SampleDisplay::beginDropLoad (const juce::String& path)
{
    // Like filesDropped but without the change message, because itemDropped loads the file itself.
    loading = true;
    droppedPath = path;
    repaint();
}

//==============================================================================
void SampleDisplay::startSliceDragOut (const juce::MouseEvent& e)
{
    // mouseDrag calls this for each mouse step, so a drag that is already running must not be
    // started again. No slice leaves while the loop is being stretched.
    if (stretching.load() || isDragAndDropActive())
        return;

    const int x0 = sliceX (selectedSlice), x1 = sliceX (selectedSlice + 1);

    // The drag-out begins once the mouse has left the slice's own area, so small movements inside
    // it remain a click.
    if (x0 <= e.x && e.x <= x1 && 0 <= e.y && e.y <= getHeight())
        return;

    // Half the slice's width, at most 300 pixels: a 200-pixel slice gives a 100-pixel image. The
    // lower limit of 1 keeps the image valid for very thin slices.
    const int iw = juce::jmax (1, juce::jmin (300, (x1 - x0) / 2));
    const int ih = juce::jmax (1, getHeight() / 8);
    juce::Image image (juce::Image::ARGB, iw, ih, true);

    {
        // The block ends the Graphics before the image is handed on to the drag.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0x332a2a2a));

        juce::ColourGradient gradient (juce::Colour (0xb2ffa500), 0.0f, ih - ih * 0.25f,
                                       juce::Colour (0xb2ff4500), 0.0f, ih * 0.25f, false);
        gradient.addColour (0.75, juce::Colour (0xb2ff4500));
        g.setGradientFill (gradient);
        g.drawRect (0, 0, iw, ih, 1);

        const double span = viewEnd - viewStart;
        // A double, so that x0 / W below is not an integer division, and at least 1 to avoid
        // dividing by zero.
        const double W = juce::jmax (1, getWidth());
        thumbnail.drawChannel (g, { 2, 2, juce::jmax (0, iw - 4), juce::jmax (0, ih - 4) },
                               viewStart + (x0 / W) * span, viewStart + (x1 / W) * span, 0, 1.0f);
    }

    // The description is the slice's index. Its file is written later, when the drag leaves the
    // program's windows and shouldDropFilesWhenDraggedExternally is asked.
    startDragging (selectedSlice, this, juce::ScaledImage (image, 1.0), false);
}

bool SampleDisplay::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                          juce::StringArray& files, bool& canMoveFiles)
{
    if (sample == nullptr)
        return false;

    // The slice is written to a temporary file at this moment; if that gives no file on disk, the
    // answer is false and nothing is dropped.
    const auto file = sample->writeSliceToTempFile (selectedSlice);

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    files.add (file.getFullPathName());
    // Lets the receiving program move the file instead of copying it, as it is a temporary one
    // written for this drag.
    canMoveFiles = true;
    return true;
}
