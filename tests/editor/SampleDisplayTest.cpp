/*
 * Drives a SampleDisplay with synthetic mouse, wheel and drag-and-drop events and checks the
 * resulting slice points, view range, loading state and painted pixels. A dropped file travels
 * from the display to a small listener as a change message, from there into the Sample's loader,
 * and back to the display as a sample or failure notice, so tests must pump the message loop
 * before they look at results. Each test begins with such a drop through the fixture, then sets
 * its own slice points where it needs them. Positions are mostly computed with the display's own
 * time and pixel conversion, while colours and a few heights are fixed numbers that must match
 * what the display paints.
 */
#include "EditorTestSupport.h"
#include "editor/SampleDisplay.h"
#include "engine/sample/Sample.h"
#include "engine/slicing/ZeroCrossing.h"

using namespace editortest;

namespace
{
constexpr double rate = 44100.0;
// 88200 / 44100 = 2.0 s, so the case tables below can write plain seconds between 0.0 and 2.0.
constexpr int loopFrames = 88200;   // two seconds
constexpr int W = 2212, H = 446;
constexpr int waveY = 200;          // inside the waveform, below the label strip

// These repeat the colours the display paints instead of asking it for them, so a change of its
// palette has to be made here too.
const juce::Colour waveformColour { 0xff68d1ba };
const juce::Colour labelStripColour { 0xff1b1c21 };
const juce::Colour regionBarColour { 0xff2a2a32 };
const juce::Colour startEndColour { 0xffd37252 };
const juce::Colour greyColour { 0xff555555 };

juce::File testFolder()
{
    // Inside the HOME of the running test (each test has its own).
    const auto folder = testsupport::tempHome().getChildFile ("sampledisplay");
    folder.createDirectory();
    return folder;
}

// Writing again under a name already used puts new audio at the same path, which the reload test
// relies on. The check is an EXPECT because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns a File.
juce::File writeLoop (const juce::String& name, double seconds)
{
    auto file = testFolder().getChildFile (name);
    const auto tone = testsupport::makeSine (220.0, rate, seconds, 2, 0.5f);
    EXPECT_TRUE (testsupport::writeAudioFile (file, tone, rate, 16)) << name;
    return file;
}

using testsupport::mouseAt;

juce::MouseWheelDetails wheel (float dx, float dy)
{
    // Value initialisation clears the remaining fields, such as the inertia and reversed flags, so
    // only the two deltas can influence the display.
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    return w;
}

// What the slicer panel does with the display: loads the dropped path and hands the
// sample's notices back.
struct PanelStandIn : public juce::ChangeListener, public Sample::Listener
{
    PanelStandIn (SampleDisplay& d, Sample& s) : display (d), sample (s) {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // Counted before loading, so a drop whose file turns out to be unreadable counts too.
        // Tests of refused drops compare this number to show that no notice was sent.
        ++dropsHeard;
        sample.loadFile (juce::File (display.getDroppedPath()));
    }

    void sampleChanged (Sample&) override                            { display.setSample (&sample); }
    void sampleLoadFailed (Sample&, const juce::String&) override    { display.loadFailed(); }

    SampleDisplay& display;
    Sample& sample;
    int dropsHeard = 0;
};

// Keeps the requested slices in order, repeats included, so that comparing the whole array also
// reveals surplus calls.
struct RecordingSlicerListener : public SlicerListener
{
    void slicePlayRequested (int slice) override { requests.add (slice); }
    void thumbnailChanged() override             { ++thumbnailNotices; }

    juce::Array<int> requests;
    int thumbnailNotices = 0;
};

// The right and bottom edges are exclusive, as in juce::Rectangle. A pixel counts when colourNear
// accepts it with a tolerance of 2, which leaves room for small rounding differences in blending.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourNear (image.getPixelAt (x, y), colour, 2))
                ++n;

    return n;
}
} // namespace

//==============================================================================
class SampleDisplayTest : public ::testing::Test
{
protected:
    // The order matters: the formats must be registered before a file can be opened, and the panel
    // takes a reference to the finished display. The listeners come last, once both ends of the
    // exchange exist.
    void SetUp() override
    {
        formats.registerBasicFormats();
        // The wheel test expects the slider to hold 0.25 after a vertical wheel move, so the range
        // must contain that value.
        zoom.setRange (0.0, 1.0);
        display = std::make_unique<SampleDisplay> (formats, zoom);
        display->setSize (W, H);
        panel = std::make_unique<PanelStandIn> (*display, loop);
        display->addChangeListener (panel.get());
        loop.addListener (panel.get());
    }

    // Both registrations are undone while display and loop are still alive. The panel itself lives
    // until the fixture is destroyed and then holds a reference to a display that is gone, so no
    // notice may reach it after this point.
    void TearDown() override
    {
        loop.removeListener (panel.get());
        display->removeChangeListener (panel.get());
        display.reset();
    }

    // Drops a file from outside and waits for the loop and its waveform.
    void dropAndWait (const juce::File& file)
    {
        display->filesDropped ({ file.getFullPathName() }, 100, 100);
        // The loading state must begin inside the drop call itself, before any message is
        // delivered. The wait below depends on that.
        EXPECT_TRUE (display->isLoading());
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([this, file]
        {
            // The load report alone is not enough: when the same path is dropped twice, the report
            // of the first load already matches. The isLoading() condition holds the wait until
            // the new load has ended, and isFullyLoaded() until the thumbnail has read the whole
            // file.
            return loop.getLastLoadReport().finished && loop.getLastLoadReport().file == file && display->showsAudio()
                   && display->getThumbnail().isFullyLoaded() && ! display->isLoading();
        }, 10000));
    }

    void loadLoop()
    {
        dropAndWait (writeLoop ("loop.wav", loopFrames / rate));
    }

    // Derived from the length the sample holds now, in frames, so it follows a crop or a reload:
    // 88200 frames give 2.0 s.
    double total() const { return loop.length.load() / rate; }

    void setPoints (std::initializer_list<double> seconds)
    {
        juce::Array<double, juce::CriticalSection> points;

        for (auto s : seconds)
            points.add (s);

        loop.replaceSlicePoints (points);
        // Lets messages posted by the change be delivered before the test goes on.
        testsupport::runMessageLoop (5);
    }

    juce::Array<double> points() const { return loop.getSlicePoints(); }

    // The same modifiers go into press and release, so a right click stays a right click in both
    // handlers.
    void click (int x, int y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        display->mouseDown (mouseAt (*display, x, y, mods));
        display->mouseUp (mouseAt (*display, x, y, mods));
    }

    // Sends one drag event that jumps straight to the target. The display therefore has to work
    // from the pointer's position and not count on small steps in between.
    void dragFromTo (int x0, int y0, int x1, int y1)
    {
        display->mouseDown (mouseAt (*display, x0, y0));
        display->mouseDrag (mouseAt (*display, x1, y1));
        display->mouseUp (mouseAt (*display, x1, y1));
    }

    // Members are destroyed in reverse order, so formats, zoom and loop outlive the display that
    // was built on them or shows them. Keep them declared above it.
    juce::AudioFormatManager formats;
    juce::Slider zoom;
    Sample loop { true };
    std::unique_ptr<SampleDisplay> display;
    std::unique_ptr<PanelStandIn> panel;
};

//==============================================================================
TEST_F (SampleDisplayTest, DroppedWavLoadsAndItsWaveformIsDrawn)
{
    RecordingSlicerListener listener;
    display->addSlicerListener (&listener);
    loadLoop();

    EXPECT_EQ (panel->dropsHeard, 1);
    EXPECT_TRUE (loop.hasAudio());
    EXPECT_NEAR (display->getThumbnail().getTotalLength(), total(), 1.0e-9);
    // A freshly loaded file has just its Start and End points, which makes one slice over the
    // whole loop.
    EXPECT_EQ (loop.getNumSlicePoints(), 2);
    EXPECT_DOUBLE_EQ (display->getViewStart(), 0.0);
    EXPECT_DOUBLE_EQ (display->getViewEnd(), total());
    EXPECT_GT (listener.thumbnailNotices, 0);

    const auto image = paint (*display);
    writePng (image, "SampleDisplay-loaded");
    const int E = display->getWaveformHeight();
    EXPECT_EQ (E, 315);

    // A sine draws into every column of the waveform band.
    int columns = 0;

    for (int x = 0; x < W; ++x)
        if (countPixels (image, { x, 64, 1, E - 24 }, waveformColour) > 0)
            ++columns;

    // 2212 * 9 / 10 = 1990, so at least 1991 columns must show the waveform colour. The margin
    // allows for columns where other things are drawn over it or edges are blended.
    EXPECT_GT (columns, W * 9 / 10);
    // The overview under the scroll bar draws it too, in its own colour (dimmed under the thumb).
    const juce::Colour overview (0xffb7b7b7);
    const auto overviewArea = display->getScrollBar().getBounds().reduced (2);
    // The overlay has alpha 0x99 = 153, that is 60 % black, so a channel of 183 drops to about 73.
    // Counting both shades makes the result independent of how much of the overview the thumb
    // covers.
    EXPECT_GT (countPixels (image, overviewArea, overview)
                 + countPixels (image, overviewArea, overview.overlaidWith (juce::Colour (0x99000000))), W);

    // The listener is a local object while the display lives until TearDown, so it has to be
    // removed before it goes out of scope.
    display->removeSlicerListener (&listener);
}

TEST_F (SampleDisplayTest, MarkersAreDrawnOnlyWithSliceMarkers)
{
    loadLoop();

    // The points assume a loop of two seconds and are scaled to the real length below. A
    // transparent innerBar, which is what {} gives, means that the bar colour is not checked.
    struct Case { std::vector<double> points; int startNote; bool markers; juce::Colour innerBar; };
    const Case cases[] = {
        { { 0.0, 2.0 },           0,   false, {} },
        { { 0.0, 1.0, 2.0 },      0,   true,  {} },
        // The slice at note 128 has no key: a grey bar and no label.
        { { 0.0, 1.0, 2.0 },      127, true,  greyColour },
    };

    for (const auto& c : cases)
    {
        juce::Array<double, juce::CriticalSection> p;

        for (auto s : c.points)
            p.add (s * total() / 2.0);

        loop.replaceSlicePoints (p);
        display->setStartNote (c.startNote);
        const auto image = paint (*display);
        writePng (image, "SampleDisplay-points" + juce::String ((int) c.points.size()) + "-note" + juce::String (c.startNote));
        // The middle of the loop, about x = 1106, is where the inner marker stands in the cases
        // with three points. With two points nothing stands there, so the same pixels must show
        // the plain strip.
        const int x1 = display->timeToX (total() / 2.0);
        SCOPED_TRACE (juce::String ((int) c.points.size()) + " points, start note " + juce::String (c.startNote));

        // The Start handle and a label box over the label strip, or the plain region bar and strip.
        EXPECT_EQ (colourNear (image.getPixelAt (40, 10), startEndColour), c.markers);
        EXPECT_EQ (colourNear (image.getPixelAt (40, 10), regionBarColour), ! c.markers);
        EXPECT_EQ (colourNear (image.getPixelAt (x1 + 20, 42), labelStripColour), ! c.markers);

        if (! c.innerBar.isTransparent())
            EXPECT_TRUE (colourNear (image.getPixelAt (x1 + 1, waveY), c.innerBar));
    }
}

//==============================================================================
struct DropCase
{
    const char* name;
    enum Kind { audioFile, textFile, folder, missing, relative } kind;
    bool externalAccepted, internalAccepted;
};

TEST_F (SampleDisplayTest, DropsAcceptOnlyExistingAudioOrLoopFiles)
{
    loadLoop();
    const auto before = loop.getAudio();

    const DropCase cases[] = {
        { "a.wav",            DropCase::audioFile, true,  true  },
        { "a.aiff",           DropCase::audioFile, true,  true  },
        { "a.aif",            DropCase::audioFile, true,  true  },
        { "a.flac",           DropCase::audioFile, true,  true  },
        { "a.ogg",            DropCase::audioFile, true,  true  },
        { "x.WAV",            DropCase::audioFile, false, false },
        { "beat.mid",         DropCase::textFile,  false, false },
        { "a.wav.mid",        DropCase::textFile,  false, false },
        { "notes.txt",        DropCase::textFile,  false, false },
        { "noextension",      DropCase::textFile,  false, false },
        { "folder.wav",       DropCase::folder,    false, false },
        { "gone.wav",         DropCase::missing,   false, false },
        { "relative.wav",     DropCase::relative,  false, false },
        { "preset.cutwynLoop", DropCase::textFile, false, true  },
    };

    const auto folder = testFolder().getChildFile ("drops");
    folder.createDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        juce::String path = file.getFullPathName();

        switch (c.kind)
        {
            // The writer is always given a .wav name and the result is then renamed, so "a.flac"
            // holds wave data. Acceptance is thus tested on name and existence, not on content.
            // The "a" cases share one a.wav that the next case overwrites or moves away, so a path
            // must be checked in the same pass that creates it.
            case DropCase::audioFile: ASSERT_TRUE (testsupport::writeAudioFile (file.withFileExtension (".wav"), testsupport::makeSine (440.0, rate, 0.1), rate, 16));
                                      if (file.getFileExtension() != ".wav") ASSERT_TRUE (file.withFileExtension (".wav").moveFileTo (file));
                                      break;
            case DropCase::textFile:  ASSERT_TRUE (file.replaceWithText ("not audio")); break;
            case DropCase::folder:    ASSERT_TRUE (file.createDirectory()); break;
            case DropCase::missing:   file.deleteFile(); break;
            case DropCase::relative:  path = c.name; break;
        }

        EXPECT_EQ (display->isInterestedInFileDrag ({ path }), c.externalAccepted);
        const juce::DragAndDropTarget::SourceDetails details (path, nullptr, { 100, 100 });
        EXPECT_EQ (display->isInterestedInDragSource (details), c.internalAccepted);

        // Dropping an accepted file would start a load and replace the loop that the later cases
        // compare against.
        if (c.externalAccepted || c.internalAccepted)
            continue;

        // Refused drops load nothing, leave no "Analysing" state and keep the loop.
        display->filesDropped ({ path }, 100, 100);
        display->itemDropped (details);
        // Gives a change notice time to arrive, if one was sent by mistake; without this the
        // checks below could pass too early.
        testsupport::runMessageLoop (20);
        EXPECT_FALSE (display->isLoading());
        // The one drop is that of loadLoop().
        EXPECT_EQ (panel->dropsHeard, 1);
        EXPECT_EQ (loop.getAudio(), before);
    }

    // A slice dragged inside the editor (an integer description) is no drop either.
    EXPECT_FALSE (display->isInterestedInDragSource ({ 3, display.get(), { 10, 10 } }));
}

TEST_F (SampleDisplayTest, FailedLoadEndsTheLoadingState)
{
    loadLoop();
    const auto before = loop.getAudio();

    const auto broken = testFolder().getChildFile ("broken.wav");
    // The .wav name and the existing file get it past the drop check, so the failure comes only
    // when the content is read.
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not really a wave file"));

    // Shown beforehand so that its disappearance below is an effect of the failed load and not
    // simply its initial state.
    display->setLoadingOverlayVisible (true);
    display->filesDropped ({ broken.getFullPathName() }, 10, 10);
    EXPECT_TRUE (display->isLoading());
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([this] { return loop.getLastLoadReport().finished; }));
    testsupport::runMessageLoop (20);

    EXPECT_FALSE (loop.getLastLoadReport().succeeded);
    EXPECT_FALSE (display->isLoading());
    EXPECT_FALSE (display->getLoadingOverlay().isVisible());
    EXPECT_EQ (loop.getAudio(), before);
}

//==============================================================================
TEST_F (SampleDisplayTest, ThumbnailFollowsCropAndReloadUnderTheSameName)
{
    const auto file = writeLoop ("same-name.wav", 2.0);
    dropAndWait (file);

    Sample::SampleInputSource source (loop);
    const auto hashBefore = source.hashCode();
    // Two sources for the same sample must agree, since JUCE's thumbnails use this hash as their
    // cache key. It has to change as soon as the audio does, or a cached waveform of the old audio
    // could be shown.
    EXPECT_EQ (Sample::SampleInputSource (loop).hashCode(), hashBefore);

    // Crop to the second between 0.5 s and 1.5 s.
    setPoints ({ 0.5, 1.0, 1.5 });
    ASSERT_TRUE (loop.crop());
    EXPECT_NE (source.hashCode(), hashBefore);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([this]
    {
        return std::abs (display->getThumbnail().getTotalLength() - 1.0) < 1.0e-3 && display->getThumbnail().isFullyLoaded();
    }));

    // Another file under the same name and with the same length of name.
    const auto hashCropped = source.hashCode();
    writeLoop ("same-name.wav", 0.5);
    dropAndWait (file);
    EXPECT_NE (source.hashCode(), hashCropped);
    EXPECT_NEAR (display->getThumbnail().getTotalLength(), 0.5, 1.0e-3);
}

//==============================================================================
TEST_F (SampleDisplayTest, DoubleClickAddsMarkersOnlyBetweenStartAndEndOutsideThePlayStrip)
{
    loadLoop();

    struct Case { double seconds; int y; bool added; };
    const Case cases[] = {
        { 0.75, waveY,   true  },
        { 1.25, 50,      true  },   // a label box of no marker
        { 0.75, H - 100, false },   // play strip
        { 0.25, waveY,   false },   // left of Start
        { 1.75, waveY,   false },   // right of End
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        setPoints ({ 0.5, 1.0, 1.5 });
        const int x = display->timeToX (c.seconds);

        // Plays the event order of a real double click: a full single click, then a press and a
        // release with click count 2, then the double-click call. The first click must not add or
        // move a point itself, or the counts below would be off.
        click (x, c.y);
        display->mouseDown (mouseAt (*display, x, c.y, juce::ModifierKeys::leftButtonModifier, 2));
        display->mouseUp (mouseAt (*display, x, c.y, juce::ModifierKeys::leftButtonModifier, 2));
        display->mouseDoubleClick (mouseAt (*display, x, c.y, juce::ModifierKeys::leftButtonModifier, 2));

        const auto p = points();
        ASSERT_EQ (p.size(), c.added ? 4 : 3);

        if (c.added)
            EXPECT_TRUE (p.contains (display->xToTime (x)));
    }
}

TEST_F (SampleDisplayTest, DoubleClickStopsAtTheSliceLimit)
{
    loadLoop();

    // One below the limit the double click adds a point; at the limit it adds none. Both passes
    // therefore end with the same count.
    for (int existing : { Sample::maxSlicePoints - 1, Sample::maxSlicePoints })
    {
        SCOPED_TRACE (existing);
        juce::Array<double, juce::CriticalSection> p;

        // All markers crowd into the first second; the second half is one slice.
        for (int i = 0; i < existing - 1; ++i)
            p.add (i * 1.0 / existing);

        p.add (total());
        loop.replaceSlicePoints (p);

        const int x = display->timeToX (1.5);
        display->mouseDown (mouseAt (*display, x, waveY));
        display->mouseDoubleClick (mouseAt (*display, x, waveY, juce::ModifierKeys::leftButtonModifier, 2));
        display->mouseUp (mouseAt (*display, x, waveY));

        EXPECT_EQ (loop.getNumSlicePoints(), Sample::maxSlicePoints);
        // n points enclose n - 1 slices, and 128 is the number of MIDI notes, so each slice can
        // have a key.
        EXPECT_LE (loop.getNumSlices(), 128);
    }
}

TEST_F (SampleDisplayTest, DraggedMarkerFollowsThePointerAndSnapsToAZeroCrossing)
{
    loadLoop();
    const auto& buffer = loop.getAudio()->getBuffer();

    // movedIndex is the index after the drag. In the last case the marker grabbed at index 1
    // passes the one at 1.0 s, so the dragged value is found at index 2.
    struct Case { std::vector<double> start; double grabAt, dropAt; int movedIndex; };
    const Case cases[] = {
        { { 0.0, 1.0, 2.0 },      1.0, 1.1,  1 },
        { { 0.0, 1.0, 2.0 },      1.0, 0.62, 1 },
        // Past its neighbour the drag continues with the neighbour; the list stays sorted.
        { { 0.0, 0.5, 1.0, 2.0 }, 0.5, 1.2,  2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.grabAt) + " -> " + juce::String (c.dropAt));
        juce::Array<double, juce::CriticalSection> p;

        for (auto s : c.start)
            p.add (s);

        loop.replaceSlicePoints (p);
        const int x0 = display->timeToX (c.grabAt), x1 = display->timeToX (c.dropAt);

        display->mouseDown (mouseAt (*display, x0, waveY));
        display->mouseDrag (mouseAt (*display, x1, waveY));
        const double dragged = loop.getSlicePoint (c.movedIndex);
        // Read before the button is released, when the point still sits exactly under the pointer.
        // The value passes through a float on its way, so the expectation needs the same rounding
        // to compare equal.
        EXPECT_EQ (dragged, (double) (float) display->xToTime (x1));

        display->mouseUp (mouseAt (*display, x1, waveY));
        const double snapped = loop.getSlicePoint (c.movedIndex);
        // Snapping happens on release. The expected frame is searched from the dragged position,
        // for example 1.1 s near frame 48510, not from the position where the drag began.
        const int expectedFrame = nearestZeroCrossing (buffer, juce::roundToInt (dragged * rate));
        EXPECT_NEAR (snapped * rate, expectedFrame, 1.0e-6);
        // A 220 Hz sine crosses zero every 1/440 s, about 100 frames, so the nearest crossing is
        // only about 1 ms away. The 10 ms limit catches a snap to some distant crossing.
        EXPECT_LT (std::abs (snapped - dragged), 0.01);

        auto sorted = points();
        sorted.sort();
        EXPECT_EQ (points(), sorted);
        EXPECT_EQ (points().size(), (int) c.start.size());
    }
}

TEST_F (SampleDisplayTest, RightClickRemovesASliceMarkerAndLeavesItsNeighbour)
{
    loadLoop();
    setPoints ({ 0.0, 0.5, 1.0, 2.0 });
    // Four points make three slices, and the value is the index of the End point. It has to drop
    // to 2 with the removed marker, or it would point past the list.
    ASSERT_EQ (loop.lastActiveSlice.load(), 3);

    click (display->timeToX (0.5), waveY, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (points(), juce::Array<double> ({ 0.0, 1.0, 2.0 }));

    // The active range still ends at End: the last slice keeps its key and is saved so.
    EXPECT_EQ (loop.firstActiveSlice.load(), 0);
    EXPECT_EQ (loop.lastActiveSlice.load(), 2);
    EXPECT_EQ (loop.createXml()->getIntAttribute ("SliceEndIndex"), 2);

    // Start and End are never removed.
    click (display->timeToX (0.0) + 2, waveY, juce::ModifierKeys::rightButtonModifier);
    // 2.0 s maps to the right edge, x = 2212, which is just outside the component; two pixels to
    // the left lands on it.
    click (display->timeToX (2.0) - 2, 10, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (points().size(), 3);
}

TEST_F (SampleDisplayTest, RegionDragMovesEveryPointAndStopsAtTheLoopEnds)
{
    loadLoop();
    // One pixel is 2 / 2212, about 0.0009 s, so the drag by 100 pixels shifts the points by about
    // 0.09 s. The same value serves as tolerance, because positions pass through whole pixels.
    const double pixel = total() / W;

    struct Case { int dx; double start, end; };
    const Case cases[] = {
        { 100,     0.5 + 100 * pixel, 1.5 + 100 * pixel },
        { 100000,  total() - 1.0,     total() },
        { -100000, 0.0,               1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dx);
        setPoints ({ 0.5, 1.0, 1.5 });
        const int x = display->timeToX (1.0);
        // At y = 15 the press lands on the region bar and moves all points; at waveY the same x
        // would grab the marker at 1.0 s.
        dragFromTo (x, 15, x + c.dx, 15);

        const auto p = points();
        ASSERT_EQ (p.size(), 3);
        EXPECT_NEAR (p[0], c.start, pixel);
        EXPECT_NEAR (p[2], c.end, pixel);
        EXPECT_GE (p[0], 0.0);
        EXPECT_LE (p[2], total());
        EXPECT_NEAR (p[1] - p[0], 0.5, pixel);
        EXPECT_NEAR (p[2] - p[1], 0.5, pixel);
    }
}

TEST_F (SampleDisplayTest, PlayStripClickRequestsTheSelectedSlice)
{
    loadLoop();
    setPoints ({ 0.0, 1.0, 2.0 });
    RecordingSlicerListener listener;
    display->addSlicerListener (&listener);
    // Adding the same listener again must not double its calls, and a null listener must be
    // ignored. The single request expected below covers both.
    display->addSlicerListener (&listener);
    display->addSlicerListener (nullptr);

    click (display->timeToX (1.5), waveY);
    EXPECT_EQ (display->getSelectedSlice(), 1);
    EXPECT_EQ (loop.selectedSlice.load(), 1);

    click (display->timeToX (1.5), H - 100);
    // The array also shows that the earlier click in the waveform only selected the slice: the
    // listener was already registered and got no request for it.
    EXPECT_EQ (listener.requests, juce::Array<int> ({ 1 }));
    display->removeSlicerListener (&listener);
}

//==============================================================================
TEST_F (SampleDisplayTest, ZoomKeepsTheTimeUnderThePointerAndStaysInsideTheLoop)
{
    loadLoop();
    const double T = total();

    struct Case { double amount; int anchorX; double start, end; };
    const Case cases[] = {
        { 0.5,  W / 2, 0.25 * T,  0.75 * T },
        { 0.96, 0,     0.0,       0.04 * T },
        { 1.5,  W,     0.96 * T,  T },         // clamped to 0.96
        { -1.0, W / 3, 0.0,       T },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        display->setViewRange (0.0, T);
        // A wheel event with both deltas at zero scrolls nothing but tells the display where the
        // pointer is; applyZoom() takes no position and uses that one. The view is reset first
        // because the time under the pointer depends on it.
        display->mouseWheelMove (mouseAt (*display, c.anchorX, waveY), wheel (0.0f, 0.0f));
        display->applyZoom (c.amount);
        EXPECT_NEAR (display->getViewStart(), c.start, 1.0e-4);
        EXPECT_NEAR (display->getViewEnd(), c.end, 1.0e-4);
        EXPECT_NEAR (display->getScrollBar().getCurrentRangeStart(), display->getViewStart(), 1.0e-9);
    }
}

TEST_F (SampleDisplayTest, WheelScrollsByViewSpansWithinTheLoopAndZoomsVertically)
{
    loadLoop();
    const double T = total();

    struct Case { float dx; double start; };
    const Case cases[] = {
        { 0.25f,  0.125 * T },
        { 1.0f,   0.0 },             // would start below 0
        { -0.25f, 0.375 * T },
        { -1.0f,  0.5 * T },         // would end beyond the loop
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dx);
        display->setViewRange (0.25 * T, 0.75 * T);
        display->mouseWheelMove (mouseAt (*display, W / 2, waveY), wheel (c.dx, 0.0f));
        EXPECT_NEAR (display->getViewStart(), c.start, 1.0e-9);
        EXPECT_NEAR (display->getViewEnd() - display->getViewStart(), 0.5 * T, 1.0e-9);
    }

    display->mouseWheelMove (mouseAt (*display, W / 2, waveY), wheel (0.0f, 0.25f));
    EXPECT_NEAR (zoom.getValue(), 0.25, 1.0e-9);
}

//==============================================================================
TEST_F (SampleDisplayTest, SliceDragOutOffersTheSliceFileOnlyWhenItCanBeWritten)
{
    loadLoop();
    setPoints ({ 0.0, 1.0, 2.0 });
    click (display->timeToX (1.5), waveY);

    // The description is the zero-based slice index as an integer, so 1 is the second slice and
    // its file name ends in "Slice2".
    const juce::DragAndDropTarget::SourceDetails details (1, display.get(), {});
    juce::StringArray files;
    bool canMove = false;

    // Without stretched audio there is no slice file to offer.
    EXPECT_FALSE (display->shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_TRUE (files.isEmpty());

    // The unstretched audio serves as the stretched version here; the test needs only something
    // that can be cut and written.
    loop.setStretchedAudio (loop.getAudio());
    ASSERT_TRUE (display->shouldDropFilesWhenDraggedExternally (details, files, canMove));
    ASSERT_EQ (files.size(), 1);
    const juce::File slice (files[0]);
    EXPECT_TRUE (slice.existsAsFile());
    EXPECT_TRUE (slice.getFileName().endsWith ("Slice2.wav")) << slice.getFileName();
    EXPECT_TRUE (canMove);
    // The display has really written the file by now, and no drop target will take it over, so the
    // test removes it.
    slice.deleteFile();
}

TEST_F (SampleDisplayTest, TimerMovesThePlayheadToThePlayPosition)
{
    loadLoop();
    const juce::Colour playheadColour (0xffe97e5b);
    const int x = display->timeToX (1.0);

    // Without this check the wait below would prove nothing, as the pixel might have had the
    // colour from the start.
    EXPECT_FALSE (colourNear (paint (*display).getPixelAt (x - 1, 70), playheadColour));

    // The play position counts frames, so the value 44100 stands for 1.0 s, the time that x was
    // computed for.
    loop.playPosition = rate;
    // The timer's period is the only delay; a loaded machine may run it late.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&]
                 { return colourNear (paint (*display).getPixelAt (x - 1, 70), playheadColour); }));
    const auto image = paint (*display);
    EXPECT_TRUE (colourNear (image.getPixelAt (x - 1, 70), playheadColour));
    // The playhead is a narrow line: 20 pixels further on its colour must not appear.
    EXPECT_FALSE (colourNear (image.getPixelAt (x + 20, 70), playheadColour));
}
