/*
 * Drives the bass page and the playlist page inside a real editor over a real processor, and
 * checks both sides of each action: what the controls show and what the processor, its sequences
 * and its parameters hold. Most tests start from PagesFixture, which builds the pair and reaches
 * the pages through the editor's main layout. Clicks, parameter changes and state loads are
 * followed by a short run of the message loop, because JUCE delivers part of that work later.
 * Timers and meter updates are mostly called by hand, so the tests need not wait for real time to
 * pass.
 */
#include "EditorTestSupport.h"
#include "core/DragOutFolder.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "engine/sample/DetectRootNote.h"
#include "sequencer_ui/PianoGridNote.h"
#include "sequencer_ui/PlaylistSequencerComponent.h"
#include "sequencer_ui/SampleSequencerComponent.h"
#include "sequencer_ui/SequencerComponent.h"
#include "widgets/Artwork.h"
#include "support/SampleSupport.h"

using namespace editortest;

namespace
{
// triggerClick only posts a message, so the button's action runs inside the message loop. A check
// placed before that loop would still see the old state.
void click (juce::Button& b)
{
    b.triggerClick();
    testsupport::runMessageLoop (10);
}

using testsupport::mouseAt;

// The editor over a processor, with the main layout that binds both pages.
struct PagesFixture
{
    // The processor is prepared before the editor is built, so the editor opens over one that
    // already has a sample rate and a block size.
    PagesFixture()
    {
        processor->prepareToPlay (44100.0, 512);
        editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*processor);
        // Collects the files the editor wants to show instead of opening them on the desktop. The
        // test of an empty bounce expects this list to stay empty.
        editor->showFileInFolder = [this] (const juce::File& f) { revealed.add (f); };
        // The rolls' snap starts after the message loop ran.
        testsupport::runMessageLoop (20);
    }

    // The editor holds a reference to the processor and so has to go first. Its callback also
    // writes into revealed, which is still alive here but would be the first member destroyed if
    // the resets were left to the members' own destructors.
    ~PagesFixture()
    {
        editor.reset();
        processor.reset();
    }

    // The accessors go through the editor on each call. They stay right after a test has replaced
    // f.editor, while a page reference taken before that dangles.
    MainUI& main() { return *editor->getMainUI(); }
    SequencerComponent& area() { return main().getSequencerArea(); }
    SampleSequencerComponent& bass() { return area().getBassPage(); }
    PlaylistSequencerComponent& playlist() { return area().getPlaylistPage(); }
    veltrin::PluginState& state() { return processor->getPluginState(); }
    int rootKey() { return bass().getRoll().getKeys()->getKeyboard().rootNote; }

    // A one-second tone in the bass sample, loaded as a file is.
    void loadBassTone (double hz)
    {
        // A failed ASSERT in this helper leaves the helper only. The calling test goes on and then
        // fails at its own checks.
        const auto file = testsupport::makeTempFolder ("bass").getChildFile ("Bass Tone.wav");
        ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (hz, 44100.0, 1.0), 44100.0));
        auto& sample = processor->bassSample;
        ASSERT_TRUE (testsupport::loadFileAndWait (sample, file));
        ASSERT_TRUE (sample.hasAudio());
    }

    void addBlock (int row, float start, float length)
    {
        // Writes straight into the processor's sequence and not through the grid, so a test that
        // wants to see the block has to call refreshGrid. Start and length are in beats, four to a
        // bar.
        processor->playlist.noteAdded (row, start, length, 1.0f, SequenceData::createNoteId());
    }

    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = makeProcessor();
    std::unique_ptr<VeltrinCutwynAudioProcessorEditor> editor;
    juce::Array<juce::File> revealed;
};
} // namespace

//==============================================================================
TEST (BassPage, IsTheBassTabsPageAndPlacesItsControls)
{
    PagesFixture f;
    auto& page = f.bass();
    click (f.area().getBassTab());
    ASSERT_TRUE (page.isVisible());
    // The bounds are those the page gets inside the sequencer area, below a strip of 90 pixels.
    // The positions in the table further down are relative to the page or to the component's own
    // parent.
    ASSERT_EQ (page.getBounds(), juce::Rectangle<int> (0, 90, 2242, 1078));
    EXPECT_EQ (f.area().getBassRoll(), &page.getRoll());

    struct Case { juce::Component* c; juce::Rectangle<int> bounds; };

    for (const auto& c : { Case { &page.getRoll(), { 410, 0, 2242 - 410, 1078 - 10 } },
                           Case { &page.getTrack(), { 10, 106, 395, 260 } },
                           Case { &page.getSideChainTitle(), { 48, 384, 395, 40 } },
                           Case { &page.getSideChainButton(), { 54, 449, 60, 40 } },
                           Case { &page.getThresholdKnob(), { 170, 439, 60, 52 } },
                           Case { &page.getSideChainMeter(), { 228, 429, 30, 74 } },
                           Case { &page.getReleaseKnob(), { 292, 439, 60, 52 } },
                           Case { &page.getZoomBox(), { 68, 18, 80, 50 } },
                           Case { &page.getDragButton(), { 354, 18, 120, 50 } } })
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getName();

    // The bass row 395 x 260: quarters of 98, the knobs under the half-height button.
    auto& row = page.getTrack();
    EXPECT_EQ (row.getSampleButton().getBounds(), juce::Rectangle<int> (4, 0, 387, 130));
    EXPECT_EQ (row.getFineKnob().getBounds(), juce::Rectangle<int> (310, 160, 60, 52));
    // A quarter of the 395 pixel wide row is 98 after truncation, and the knobs step by it from
    // 16: 114, 212 and then 310 for the fine knob.
    EXPECT_EQ (row.getLevelKnob().getX(), 16);
    EXPECT_EQ (row.getPanKnob().getX(), 114);
    EXPECT_EQ (row.getPitchKnob().getX(), 212);

    for (auto* label : { &row.getGainLabel(), &row.getPanLabel(), &row.getPitchLabel(), &row.getFineLabel() })
        EXPECT_EQ (label->getY(), 218) << label->getText();

    EXPECT_EQ (row.getPanLabel().getBounds(), juce::Rectangle<int> (114, 218, 55, 20));
    EXPECT_EQ (row.getFineLabel().getBounds(), juce::Rectangle<int> (310, 218, 60, 20));

    // Texts, switches and the roll in bass mode with its keys and "Bounce to Wav...".
    EXPECT_EQ (page.getSideChainTitle().getText(), "Side Chain \"SC\" from Drums");
    EXPECT_EQ (row.getSampleButton().getButtonText(), "Sample");
    // The button plays the sample on a click and must not latch. The audition test below checks
    // that it is off again afterwards.
    EXPECT_FALSE (row.getSampleButton().getClickingTogglesState());
    EXPECT_TRUE (row.getPanKnob().isBipolar() && row.getPitchKnob().isBipolar() && row.getFineKnob().isBipolar());
    EXPECT_FALSE (row.getLevelKnob().isBipolar());
    EXPECT_TRUE (page.getRoll().isBassMode());
    EXPECT_FALSE (page.getRoll().isDrumMode());
    ASSERT_NE (page.getRoll().getKeys(), nullptr);
    EXPECT_TRUE (page.getRoll().getBounceButton().isVisible());
    EXPECT_EQ (page.getRoll().getBounceButton().getTooltip(),
               "This will bounce all the Bass patterns as audio loops to a folder called \"Veltrin Cutwyn Bass export\".");
    EXPECT_EQ (page.getDragButton().getButtonText(), "Drag Midi");
    EXPECT_EQ (page.getDragButton().getTooltip(), "Drag out of Cutwyn to export as a midi file.");
    EXPECT_EQ (page.getRoll().bassDragButton, &page.getDragButton());
    EXPECT_EQ (page.getZoomBox().getText(), "100%");
    EXPECT_EQ (page.getSideChainMeter().getValue(), -6.0) << "no reduction before the first reading";
    EXPECT_EQ (page.getSideChainMeter().getMinimum(), -6.0);
    EXPECT_EQ (page.getSideChainMeter().getMaximum(), 0.0);
    // One frame of the meter's strip: 4600 pixels over 100 frames make 46 in width, at the strip's
    // full height of 139.
    EXPECT_EQ (page.getSideChainMeter().getFrameSourceArea().getWidth(), 46);
    EXPECT_EQ (page.getSideChainMeter().getFrameSourceArea().getHeight(), 139);
}

TEST (BassPage, TheLayoutBindsItsControlsSampleAndPatterns)
{
    PagesFixture f;
    auto& page = f.bass();
    auto& row = page.getTrack();

    // Ties each knob to its parameter id through the shared helper, so a knob bound to the wrong
    // parameter fails under its own line.
    const auto bound = [&f] (const juce::String& id, juce::Slider& knob) { expectSliderMovesParameter (f.state(), id, knob); };

    bound ("samplerLevel", row.getLevelKnob());
    bound ("samplerPan", row.getPanKnob());
    bound ("samplerSemitone", row.getPitchKnob());
    bound ("samplerFine", row.getFineKnob());
    bound ("sideThresh", page.getThresholdKnob());
    bound ("sideRel", page.getReleaseKnob());

    // The switch sets "sideOnOff" and shows its state as its caption.
    click (page.getSideChainButton());
    EXPECT_EQ (f.state().getParameter ("sideOnOff")->getValue(), 1.0f);
    EXPECT_EQ (page.getSideChainButton().getButtonText(), "On");
    click (page.getSideChainButton());
    EXPECT_EQ (f.state().getParameter ("sideOnOff")->getValue(), 0.0f);
    EXPECT_EQ (page.getSideChainButton().getButtonText(), "Off");

    // The pattern length sets the parameter and the grid's beats.
    auto& roll = page.getRoll();
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameter and the grid can be checked without the message loop.
    roll.getBeatsSlider().setValue (16.0, juce::sendNotificationSync);
    EXPECT_EQ (f.state().getParameter ("sampleSeqNumBeats")->getPlainValue(), 16.0f);
    EXPECT_EQ (roll.getGrid().numBeats, 16);

    EXPECT_EQ (row.getSampleButton().getSample(), &f.processor->bassSample);
    // The bass sample button takes its slices from the loop sample, a different object from the
    // sample it plays.
    EXPECT_EQ (row.getSampleButton().getSliceSource(), &f.processor->loopSample);
    EXPECT_EQ (roll.processor, f.processor.get());

    // Compares addresses: the roll edits the processor's own four sequences and no copies, so an
    // edit needs no transfer afterwards.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (roll.getPatternSequence (i), &f.processor->bassPlayers[i]) << i;

    // A click on the grid is a note of the shown bass pattern; the drag button follows the
    // pattern shown and switching it tells the processor.
    click (f.area().getBassTab());
    auto& grid = roll.getGrid();
    // Press and release at the same point make a click without a drag. The point lies 5 pixels
    // above the grid's lower edge, in its lowest row.
    grid.mouseDown (mouseAt (grid, 30, grid.getHeight() - 5));
    grid.mouseUp (mouseAt (grid, 30, grid.getHeight() - 5));
    EXPECT_EQ (f.processor->bassPlayers[0].getNumNotes(), 1);
    EXPECT_EQ (page.getDragButton().getSequence(), &f.processor->bassPlayers[0]);
    // Only the end of the name is checked, since the part before it is not this test's subject.
    EXPECT_TRUE (page.getDragButton().getFileName().endsWith (" Bass 1.mid"));

    // Patterns count from 0 in code and from 1 in names: button 2 shows the third pattern, and its
    // file ends in "Bass 3.mid".
    click (roll.getPatternButton (2));
    EXPECT_EQ (f.processor->selectedBassPattern, 2);
    EXPECT_EQ (page.getDragButton().getSequence(), &f.processor->bassPlayers[2]);
    EXPECT_TRUE (page.getDragButton().getFileName().endsWith (" Bass 3.mid"));
    // The third pattern is still empty. The note clicked in before belongs to the first one and
    // must not be shown here.
    EXPECT_EQ (grid.items.size(), 0);

    // A state load brings the roll back to pattern 1 with the loaded length.
    f.state().getParameter ("sampleSeqNumBeats")->setPlainValueNotifyingHost (12.0f);
    // The state is saved with 12 beats and the parameter then moved to 4, so a 12 seen after the
    // load can only come from the saved state.
    juce::MemoryBlock saved;
    f.processor->getStateInformation (saved);
    f.state().getParameter ("sampleSeqNumBeats")->setPlainValueNotifyingHost (4.0f);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    testsupport::runMessageLoop (50);
    // The third pattern was on show when the state was saved and loaded, so index 0 proves that
    // the load switched the roll back.
    EXPECT_EQ (roll.getCurrentPattern(), 0);
    EXPECT_TRUE (roll.getPatternButton (0).getToggleState());
    EXPECT_EQ (roll.getBeatsSlider().getValue(), 12.0);
    EXPECT_EQ (grid.numBeats, 12);
    // The one note of the first pattern, clicked in earlier, has travelled through the saved
    // state.
    EXPECT_EQ (grid.items.size(), 1);
}

TEST (BassPage, TheSampleButtonAuditionsTheBassSampleAtItsLevel)
{
    PagesFixture f;
    auto& button = f.bass().getTrack().getSampleButton();
    auto& preview = f.processor->instrumentPreview;

    // An empty bass sample auditions nothing.
    click (button);
    EXPECT_FALSE (preview.on.load());

    f.loadBassTone (110.0);

    // The gain is 10 to the power of dB / 20: -12 dB gives 10^-0.6 = 0.251189 and -36 dB gives
    // 10^-1.8 = 0.015849.
    for (auto [db, gain] : { std::pair { -12.0f, 0.251189f }, std::pair { 0.0f, 1.0f }, std::pair { -36.0f, 0.015849f } })
    {
        f.state().getParameter ("samplerLevel")->setPlainValueNotifyingHost (db);
        // Stops the preview of the round before, so that the flag checked below was set by this
        // click and not left over.
        f.processor->stopPreviews();
        click (button);
        EXPECT_TRUE (preview.on.load()) << db;
        EXPECT_NEAR (preview.gain, gain, 1.0e-5f) << db;
        EXPECT_EQ (preview.audio, f.processor->bassSample.getAudio()) << db;
        // The test processes no audio after the click, so the position is still the start that the
        // click set.
        EXPECT_EQ (preview.position, 0) << db;
    }

    // The button never stays on.
    EXPECT_FALSE (button.getToggleState());
}

TEST (BassPage, BounceButtonSitsClearOfTheRollsOtherControls)
{
    PagesFixture f;
    click (f.area().getBassTab());

    // The bass roll shows every tool button ("Pitch Slide Note" only here) and the bounce
    // button in one bar above its grid: none may cover another.
    auto& roll = f.bass().getRoll();
    const auto bounce = roll.getBounceButton().getBounds();
    ASSERT_TRUE (roll.getBounceButton().isVisible());
    EXPECT_TRUE (roll.getLocalBounds().contains (bounce));
    int neighbours = 0;

    for (auto* c : roll.getChildren())
    {
        // Skips the button itself, hidden children and whatever starts at 78 or lower, which is
        // the area of the grid below the bar.
        if (c == &roll.getBounceButton() || ! c->isVisible() || c->getY() >= 78)
            continue;

        ++neighbours;
        EXPECT_FALSE (c->getBounds().intersects (bounce)) << c->getName() << " " << c->getBounds().toString()
                                                           << " under the bounce button " << bounce.toString();
    }

    // Guards the loop: with hardly a neighbour found, the overlap check would pass without having
    // compared anything.
    EXPECT_GE (neighbours, 12);
    EXPECT_TRUE (roll.getSlideButton().isVisible());

    // The drum roll keeps its place for it.
    auto& drums = f.area().getDrumPage().getRoll();
    // Measured from the right edge: the button starts 820 pixels before it and, being 190 wide,
    // ends 630 pixels before it.
    EXPECT_EQ (drums.getBounceButton().getBounds(), juce::Rectangle<int> (drums.getWidth() - 820, 18, 190, 50));
}

TEST (BassPage, SideChainMeterShowsTheReadingOnlyWhileThePageIsVisible)
{
    PagesFixture f;
    auto& meter = f.bass().getSideChainMeter();
    click (f.area().getBassTab());

    // -6 minus the reading, on the meter's -6..0 travel (3 gives -9, its lowest frame).
    struct Case { float reading; double shown; };

    // The value is -6 minus the reading, limited to -6..0. A reading of -1.5 gives -4.5, while -8
    // would give 2 and stops at 0.
    for (const auto& c : { Case { 0.0f, -6.0 }, Case { 3.0f, -6.0 }, Case { -3.0f, -3.0 }, Case { -1.5f, -4.5 }, Case { -8.0f, 0.0 } })
    {
        // The reading is set directly and the update called by hand, so neither audio nor the
        // editor's timer takes part.
        f.processor->bassSideChainMeter = c.reading;
        f.main().updateMeters();
        EXPECT_DOUBLE_EQ (meter.getValue(), c.shown) << c.reading;
    }

    // The last case left the meter at its maximum of 0, which is the strip's last frame. The
    // reading of 0 below takes it to the minimum and so to frame 0.
    EXPECT_EQ (meter.getCurrentFrame(), Artwork::meterFrames - 1);
    f.processor->bassSideChainMeter = 0.0f;
    f.main().updateMeters();
    EXPECT_EQ (meter.getCurrentFrame(), 0);

    // Hidden, the page keeps its last value.
    f.processor->bassSideChainMeter = -3.0f;
    // If the hidden page were updated, the reading of -3 would move the meter to -3. It keeps the
    // -6 of the last visible update.
    click (f.area().getPlaylistTab());
    f.main().updateMeters();
    EXPECT_DOUBLE_EQ (meter.getValue(), -6.0);
}

// The marked key is 60 minus the transposition, rounded with halves going up: 0.5 becomes 1 and
// gives 59, -0.5 becomes 0 and gives 60, and -1.51 becomes -2 and gives 62. A detected root note
// then replaces this key on the keyboard.
TEST (BassPage, RootMarkerFollowsTheTranspositionAndADetectedRootNote)
{
    // The rounding of the transposition: an exact half goes up.
    for (auto [semitones, key] : { std::pair { 12.0, 48 }, std::pair { -12.0, 72 }, std::pair { 0.5, 59 },
                                   std::pair { -0.5, 60 }, std::pair { 0.49, 60 }, std::pair { 0.0, 60 },
                                   std::pair { 1.5, 58 }, std::pair { -1.51, 62 } })
        EXPECT_EQ (SequencerComponent::bassRootKeyFor (semitones), key) << semitones;

    // A transposition set at open shows from the start.
    auto p = makeProcessor();
    auto* semitone = p->getPluginState().getParameter ("samplerSemitone");
    // Set before a layout exists, so no change message can reach the roll later. The layout has to
    // read the value itself when it is built: 60 - 5 = 55.
    semitone->setPlainValueNotifyingHost (5.0f);
    testsupport::runMessageLoop (20);
    {
        MainUI main (p->getPluginState());
        EXPECT_EQ (main.getSequencerArea().getBassRoll()->getKeys()->getKeyboard().rootNote, 55);
    }

    // Through the parameter, as the pitch knob or the host moves it.
    PagesFixture f;
    auto* param = f.state().getParameter ("samplerSemitone");

    for (auto [value, key] : { std::pair { 12.0f, 48 }, std::pair { -12.0f, 72 }, std::pair { 0.49f, 60 }, std::pair { 3.0f, 57 } })
    {
        param->setPlainValueNotifyingHost (value);
        // The marker follows a parameter change through the message loop, so the loop has to run
        // before the key is read.
        testsupport::runMessageLoop (20);
        EXPECT_EQ (f.rootKey(), key) << value;
    }

    // A root note detected in the bass sample is marked; the loop's is not.
    param->setPlainValueNotifyingHost (12.0f);
    testsupport::runMessageLoop (20);
    // Moves the marker to 48 first, well away from the tone's key, so that the detection has
    // something visible to change.
    ASSERT_EQ (f.rootKey(), 48);
    f.loadBassTone (220.0);
    DetectRootNote().detect (f.processor->bassSample);
    const int detected = (int) f.processor->bassSample.rootNote.load();
    // 220 Hz is MIDI note 57. Were the detected key 48, the next check could not tell a moved
    // marker from one that stayed.
    ASSERT_NE (detected, 48) << "a 220 Hz tone is detected somewhere near key 57";
    EXPECT_EQ (f.rootKey(), detected);

    // A key that differs from the one shown. If the layout marked notes of the loop sample too,
    // the marker would jump to 40.
    f.processor->loopSample.rootNote = 40.0;
    f.main().rootNoteDetected (f.processor->loopSample);
    EXPECT_EQ (f.rootKey(), detected);
}

//==============================================================================
TEST (PlaylistPage, IsThePlaylistTabsPageWithItsGridAndControls)
{
    PagesFixture f;
    auto& page = f.playlist();
    click (f.area().getPlaylistTab());
    ASSERT_TRUE (page.isVisible());
    ASSERT_EQ (page.getBounds(), juce::Rectangle<int> (0, 90, 2242, 1076));

    // The grid: twelve pattern rows over 150 bars; at 2242 pixels and zoom 0.5 a bar is
    // trunc (138 x 0.5) = 69 pixels, so the grid is 10350 wide.
    auto& grid = page.getGrid();
    EXPECT_EQ (page.getZoomFactor(), 0.5f);
    EXPECT_EQ (page.getZoomBox().getText(), "200%");
    EXPECT_EQ (grid.numBars, 150);
    EXPECT_EQ (grid.pixelsPerBar, 69);
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (0, 0, 10350, 1076 - 120));
    // The division truncates: 947 / 12 gives rows of 78 pixels, and twelve of them take 936 of the
    // grid's 956 pixels in height.
    EXPECT_EQ (grid.baseRowHeight, (1076 - 129) / 12);
    EXPECT_EQ (grid.divisionsPerBar, 2);
    EXPECT_EQ (grid.endRow, 12);
    EXPECT_FALSE (grid.stepMode);
    EXPECT_TRUE (grid.labelMode);
    EXPECT_TRUE (grid.header->barMode);
    EXPECT_TRUE (grid.header->clickable);
    // The first and last of the twelve rows, whose index is also the pitch under which a block is
    // stored in the playlist.
    EXPECT_EQ (grid.rowLabels[0], "Slice 1");
    EXPECT_EQ (grid.rowLabels[11], "Bass 4");
    EXPECT_EQ (grid.getParentComponent(), page.getViewport().getViewedComponent()->getParentComponent());
    EXPECT_EQ (page.getViewport().getViewedComponent(), &grid);
    EXPECT_EQ (page.getViewport().getScrollBarThickness(), 25);

    struct Case { juce::Component* c; juce::Rectangle<int> bounds; };

    for (const auto& c : { Case { &page.getViewport(), { 6, 78, 2222, 986 } }, Case { &page.getZoomBox(), { 68, 18, 80, 50 } },
                           Case { &page.getBarsSlider(), { 230, 18, 80, 50 } }, Case { &page.getLoopButton(), { 330, 18, 80, 50 } },
                           Case { &page.getDragButton(), { 1642, 18, 160, 50 } },
                           Case { &page.getBounceButton(), { 1822, 18, 230, 50 } },
                           Case { &page.getClearAllButton(), { 2062, 18, 160, 50 } } })
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getName();

    // Bindings, sequence and tooltips.
    EXPECT_EQ (page.getSequence(), &f.processor->playlist);
    EXPECT_EQ (page.getDragButton().getSequence(), &f.processor->playlist);
    // The grid reports its edits to both listeners: the playlist, which stores the blocks, and the
    // processor.
    EXPECT_TRUE (grid.listeners.contains (&f.processor->playlist));
    EXPECT_TRUE (grid.listeners.contains (f.processor.get()));
    EXPECT_EQ (grid.getCurrentSequence(), &f.processor->playlist);
    EXPECT_EQ (page.getBounceButton().getTooltip(),
               "This will bounce the whole playlist as audio to a folder called \"Veltrin Cutwyn playlist export\". "
               "Separate stems are also created, so these can be mixed and edited further in your DAW.");
    EXPECT_EQ (page.getDragButton().getTooltip(), "Drag outside of Cutwyn to export as midi file.");
    EXPECT_TRUE (page.getBounceButton().isEnabled());
    EXPECT_TRUE (page.getDragButton().isEnabled());

    click (page.getLoopButton());
    // Looping is on in a fresh instance, so the first click switches it off and the second one
    // brings it back.
    EXPECT_EQ (f.state().getParameter ("playListLoop")->getValue(), 0.0f);
    EXPECT_FALSE (f.processor->playlist.isLooping());
    click (page.getLoopButton());
    EXPECT_TRUE (f.processor->playlist.isLooping());
}

TEST (PlaylistPage, BarsSetTheGridLengthInBeats)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& grid = page.getGrid();

    // The layout's start: the default 16 bars.
    EXPECT_EQ (grid.numBeats, 64);

    for (auto [bars, beats] : { std::pair { 16.0, 64 }, std::pair { 4.0, 16 }, std::pair { 33.0, 132 } })
    {
        page.getBarsSlider().setValue (bars, juce::sendNotificationSync);
        EXPECT_EQ (grid.numBeats, beats) << bars;
        // Despite its id this parameter holds bars, while the grid and the playlist hold beats: 33
        // bars stay 33 here and become 132 there.
        EXPECT_EQ (f.state().getParameter ("playlistNumBeats")->getPlainValue(), (float) bars);
        EXPECT_EQ (f.processor->playlist.getNumBeats(), (double) beats);
    }
}

TEST (PlaylistPage, ZoomSetsTheSnapAndTheBarWidthButNotTheBlockLength)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& grid = page.getGrid();
    auto& zoom = page.getZoomBox();
    click (f.area().getPlaylistTab());

    // The factor scales a bar of 138 pixels to 276, 138 or 69, and the snap divisions change with
    // it: 8, 4 or 2 to a bar.
    struct Case { int id; int divisions; float factor; int pixelsPerBar; };

    for (const auto& c : { Case { 1, 8, 2.0f, 276 }, Case { 2, 4, 1.0f, 138 }, Case { 3, 2, 0.5f, 69 } })
    {
        zoom.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (grid.divisionsPerBar, c.divisions) << zoom.getText();
        EXPECT_EQ (page.getZoomFactor(), c.factor) << zoom.getText();
        EXPECT_EQ (grid.pixelsPerBar, c.pixelsPerBar) << zoom.getText();
        EXPECT_EQ (grid.getWidth(), c.pixelsPerBar * 150) << zoom.getText();
        // The length of a new block is in beats and so does not depend on the zoom.
        EXPECT_EQ (grid.defaultLength, 4.0f) << zoom.getText();
    }

    // A new block is one bar long at every zoom, and a stored block keeps its place when
    // the zoom changes.
    zoom.setSelectedId (1, juce::sendNotificationSync);
    const int rowY = grid.getRowTop (5) + 10;
    // Five pixels into the fourth bar, 3 * 276 + 5 = 833. The block must snap back to the bar's
    // start, which is beat 3 * 4 = 12.
    grid.mouseDown (mouseAt (grid, 3 * grid.pixelsPerBar + 5, rowY));
    grid.mouseUp (mouseAt (grid, 3 * grid.pixelsPerBar + 5, rowY));
    const auto notes = f.processor->playlist.getNotes();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0].pitch, 5);
    EXPECT_EQ (notes[0].start, 12.0f);
    EXPECT_EQ (notes[0].length, 4.0f);

    auto* block = dynamic_cast<PianoGridNote*> (grid.items.getFirst());
    ASSERT_NE (block, nullptr);
    // The same block object is looked at after the zoom. Its beats stay the same while its pixels
    // shrink: beat 12 now lies at 3 * 69 = 207.
    zoom.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (block->getX(), 3 * 69);
    EXPECT_EQ (block->getWidth(), 69);
}

TEST (PlaylistPage, ClearAllEmptiesThePlaylist)
{
    PagesFixture f;
    f.addBlock (0, 0.0f, 4.0f);
    f.addBlock (9, 8.0f, 8.0f);
    auto& page = f.playlist();
    // The blocks were written past the grid, so it has to be refreshed before it shows them.
    page.refreshGrid();
    ASSERT_EQ (page.getGrid().items.size(), 2);

    click (page.getClearAllButton());
    // Sequence and grid are checked separately, since clearing one alone would leave blocks that
    // are heard but not seen, or the reverse.
    EXPECT_EQ (f.processor->playlist.getNumNotes(), 0);
    EXPECT_EQ (page.getGrid().items.size(), 0);
}

TEST (PlaylistPage, BounceOfAnEmptyPlaylistDoesNothing)
{
    PagesFixture f;
    click (f.area().getPlaylistTab());
    click (f.playlist().getBounceButton());
    testsupport::runMessageLoop (50);

    // Four traces a started bounce could leave are checked: the overlay, a folder shown to the
    // user, a suspended processor and the export folder. The last check needs a desktop on which
    // no such folder exists beforehand.
    EXPECT_EQ (f.editor->getBounceOverlay(), nullptr);
    EXPECT_TRUE (f.revealed.isEmpty());
    EXPECT_FALSE (f.processor->isSuspended());
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                      .getChildFile ("Veltrin Cutwyn Playlist Export").exists());
}

TEST (PlaylistPage, BounceButtonComesBackFourSecondsAfterAStretchEnds)
{
    PagesFixture f;
    auto& button = f.playlist().getBounceButton();

    // The start may come from any thread: the editor's tick disables the button.
    std::thread ([&f] { f.editor->stretchStarted (&f.processor->loopSample, &f.processor->offlineStretch); }).join();
    // The call from the other thread only leaves a note of the start; the join makes sure it has
    // happened. The button itself changes on the editor's next tick.
    EXPECT_TRUE (button.isEnabled());
    f.editor->timerCallback();
    EXPECT_FALSE (button.isEnabled());

    // The end of the stretch does not enable the button. It starts the page's 4000 ms timer, whose
    // callback enables it and then stops the timer.
    f.editor->stretchFinishedAsync (&f.processor->loopSample, &f.processor->offlineStretch);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_TRUE (f.playlist().isTimerRunning());
    EXPECT_EQ (f.playlist().getTimerInterval(), 4000);

    // The page's timer, run here as it runs when its 4 s have passed.
    f.playlist().timerCallback();
    EXPECT_TRUE (button.isEnabled());
    EXPECT_FALSE (f.playlist().isTimerRunning());
}

// Follows the button through overlapping stretches. The editor's tick notes a running stretch and
// cancels a pending delay, the end of a stretch starts a new delay, and the page's timer callback
// alone enables the button. JUCE timers fire from the message loop, which this test does not run
// after the setup, so no callback comes in between by itself.
TEST (PlaylistPage, BounceButtonStaysOffUntilTheLastStretchHasEndedAndItsDelayPassed)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& button = page.getBounceButton();
    auto* stretcher = &f.processor->offlineStretch;
    auto* sample = &f.processor->loopSample;

    // A stretch ends and a second one starts within the first one's 4 s: the first one's
    // delay no longer brings the button back.
    f.editor->stretchStarted (sample, stretcher);
    f.editor->timerCallback();
    f.editor->stretchFinishedAsync (sample, stretcher);
    ASSERT_TRUE (page.isTimerRunning());
    f.editor->stretchStarted (sample, stretcher);
    // The tick has to stop the delay left by the first stretch as well as keep the button off.
    f.editor->timerCallback();
    EXPECT_FALSE (button.isEnabled());
    EXPECT_FALSE (page.isTimerRunning()) << "the first stretch's delay would enable the button during the second";

    // The second one ends: off for its own 4 s, then back.
    f.editor->stretchFinishedAsync (sample, stretcher);
    EXPECT_FALSE (button.isEnabled());
    ASSERT_TRUE (page.isTimerRunning());
    EXPECT_EQ (page.getTimerInterval(), 4000);
    page.timerCallback();
    EXPECT_TRUE (button.isEnabled());

    // A stretch that starts and ends between two ticks of the editor: off for its 4 s,
    // and the tick after its end does not hold the button off for good.
    f.editor->stretchStarted (sample, stretcher);
    f.editor->stretchFinishedAsync (sample, stretcher);
    // This tick comes after the stretch has already ended. It must not take the earlier start for
    // a running stretch, or it would cancel the delay that is to bring the button back.
    f.editor->timerCallback();
    EXPECT_FALSE (button.isEnabled());
    ASSERT_TRUE (page.isTimerRunning());
    page.timerCallback();
    EXPECT_TRUE (button.isEnabled());
}

TEST (PlaylistPage, WheelOverTheGridScrollsTheViewportSideways)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& grid = page.getGrid();
    auto& bar = page.getViewport().getHorizontalScrollBar();
    click (f.area().getPlaylistTab());
    ASSERT_TRUE (bar.isVisible());
    ASSERT_EQ (bar.getCurrentRangeStart(), 0.0);

    // The braces set the remaining fields to zero, so the turn is purely sideways. A negative
    // deltaX moves the view to the right.
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = -0.5f;

    // As the grid reports it (the page listens to the grid's mouse events).
    page.mouseWheelMove (mouseAt (grid, 100, 300), wheel);
    // The viewport follows its scroll bar asynchronously, so the view's position is right only
    // after the message loop has run.
    testsupport::runMessageLoop (20);
    const double moved = bar.getCurrentRangeStart();
    EXPECT_GT (moved, 0.0);
    EXPECT_EQ (page.getViewport().getViewPositionX(), juce::roundToInt (moved));

    // A wheel on the page's own area outside the grid does nothing.
    page.mouseWheelMove (mouseAt (page, 500, 40), wheel);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (bar.getCurrentRangeStart(), moved);
}

TEST (PlaylistPage, OneWheelTurnOverTheGridScrollsOneStep)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the wheel comes through a window";

    // The page in a window of its own: the wheel arrives through the window, as the
    // system delivers it, to the component under the pointer and its mouse listeners.
    PlaylistSequencerComponent page;
    page.setBounds (0, 0, 2242, 1076);
    // Gives the page a native window. Without one getPeer returns null and no wheel can be sent
    // the way the system sends it.
    page.addToDesktop (0);
    page.setVisible (true);
    auto* peer = page.getPeer();
    ASSERT_NE (peer, nullptr);
    auto& grid = page.getGrid();
    auto& bar = page.getViewport().getHorizontalScrollBar();
    ASSERT_TRUE (bar.isVisible());
    const juce::Point<int> overGrid { 300, 400 };
    // Makes sure that the point really lies over the grid. Elsewhere on the page the wheel would
    // take another path and the test would miss its subject.
    ASSERT_EQ (page.getComponentAt (overGrid), &grid);

    juce::MouseWheelDetails wheel {};
    wheel.deltaX = -0.5f;

    // One step: what the page does with one turn that the grid reports.
    page.mouseWheelMove (mouseAt (grid, 300, 300), wheel);
    const double step = bar.getCurrentRangeStart();
    ASSERT_GT (step, 0.0);
    // Back to the start, so that the turn sent through the window can be compared with the single
    // step just measured.
    bar.setCurrentRangeStart (0.0);
    ASSERT_EQ (page.getViewport().getViewPositionX(), 0);

    // JUCE hands a wheel to the component under the pointer and to its mouse listeners, and a
    // component that does not handle it passes it to its parent. The page is both listener and
    // ancestor of the grid, so one turn could reach it twice and scroll 2 x step.
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, overGrid.toFloat(),
                            juce::Time::currentTimeMillis(), wheel);
    EXPECT_EQ (bar.getCurrentRangeStart(), step);
    // The view follows its scroll bar asynchronously.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return page.getViewport().getViewPositionX() == juce::roundToInt (step); }));
    // Checked again after the messages have run, so that a second step arriving late is noticed as
    // well.
    EXPECT_EQ (bar.getCurrentRangeStart(), step);

    page.removeFromDesktop();
}

TEST (PlaylistPage, EditorTickDrawsThePlayheadAtHalfThePositionAndScrollsAfterIt)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& grid = page.getGrid();
    click (f.area().getPlaylistTab());
    // Index 12 is the playlist's place in both the play states and the play positions. The
    // playhead moves only while this state is on.
    f.editor->playStateChanged (true, 12);

    // The processor counts over 300 beats, the grid holds 600: position 1.0 is its middle.
    f.processor->playPositions[12] = 1.0;
    f.main().updateMeters();
    EXPECT_EQ (grid.playheadX, grid.getWidth() / 2);
    // The grid is 150 bars of 69 pixels, 10350 in all, and half of that is 5175.
    EXPECT_EQ (page.getLastPlayheadX(), 5175);
    EXPECT_GT (page.getViewport().getViewPositionX(), 0) << "the view follows the playhead";

    const auto image = paint (grid);
    const int y = grid.getHeight() - 30;
    // One pixel to the right of the playhead's x shows the accent colour and five pixels to its
    // left does not, so the line is drawn at its place and is narrow.
    EXPECT_TRUE (colourNear (image.getPixelAt (5176, y), juce::Colour (0xff73e6cd)));
    EXPECT_FALSE (colourNear (image.getPixelAt (5170, y), juce::Colour (0xff73e6cd), 8));

    f.processor->playPositions[12] = 0.5;
    f.main().updateMeters();
    // Position 0.5 counts over half the grid, so the playhead stands at a quarter: 10350 * 0.25 =
    // 2587.5, rounded to 2588.
    EXPECT_EQ (grid.playheadX, juce::roundToInt (grid.getWidth() * 0.25));

    // Stopped or hidden, the playhead stays.
    f.editor->playStateChanged (false, 12);
    // A position of 0 would pull the playhead to the left edge if a stopped playlist were still
    // followed.
    f.processor->playPositions[12] = 0.0;
    f.main().updateMeters();
    EXPECT_EQ (grid.playheadX, juce::roundToInt (grid.getWidth() * 0.25));

    // The end of a bounce puts it back to the start and the bounce button back to normal.
    f.editor->bounceStarted ("Bouncing to folder: x");
    f.editor->bounceFinished (true, {});
    // Unlike a stop, the end of a bounce does reset the playhead.
    EXPECT_EQ (grid.playheadX, 0);
    EXPECT_FALSE (page.getBounceButton().isPressed());
    EXPECT_FALSE (page.getBounceButton().isHovered());
    EXPECT_EQ (page.getBounceButton().getState(), juce::Button::buttonNormal);
}

TEST (PlaylistPage, MidiFileDroppedOnTheGridFillsThePlaylist)
{
    PagesFixture f;
    auto& page = f.playlist();
    auto& grid = page.getGrid();

    // A song written out as the drag button writes it.
    f.addBlock (0, 0.0f, 16.0f);
    f.addBlock (4, 4.0f, 8.0f);
    f.addBlock (11, 16.0f, 4.0f);
    const auto folder = testsupport::makeTempFolder ("drop");
    const auto mid = folder.getChildFile ("Song.mid");
    // Written by the same sequence code that later reads it back, so the test covers the round
    // trip of rows, starts and lengths.
    ASSERT_TRUE (f.processor->playlist.writeMidiFile (mid));
    ASSERT_TRUE (mid.copyFileTo (folder.getChildFile ("Song.midi")));
    ASSERT_TRUE (mid.copyFileTo (folder.getChildFile ("Song.MID")));
    // A folder whose name ends in .mid holds a file without an extension. A rule that searched the
    // whole path for ".mid" would wrongly take it.
    folder.getChildFile ("take.mid").createDirectory();
    ASSERT_TRUE (mid.copyFileTo (folder.getChildFile ("take.mid").getChildFile ("Song")));
    ASSERT_TRUE (mid.copyFileTo (folder.getChildFile ("Song.wav")));

    // Taken by the drag button's rule: the exact extension of the file's own name.
    struct Case { const char* name; bool taken; };

    for (const auto& c : { Case { "Song.mid", true }, Case { "Song.midi", true }, Case { "Song.MID", false },
                           Case { "take.mid/Song", false }, Case { "Song.wav", false } })
    {
        const auto path = folder.getChildFile (c.name).getFullPathName();
        EXPECT_EQ (grid.isInterestedInFileDrag ({ path }), c.taken) << c.name;

        // Emptied in each round, so the three notes of an accepted file cannot stand in for a
        // later one.
        f.processor->playlist.clearNotes();
        page.refreshGrid();
        // The drop is also made for files the grid has refused, because filesDropped has to apply
        // the rule by itself.
        grid.filesDropped ({ path }, 200, 300);

        const auto notes = f.processor->playlist.getNotes();
        ASSERT_EQ (notes.size(), c.taken ? 3 : 0) << c.name;
        // The grid must show the new blocks without a refreshGrid call from the test.
        EXPECT_EQ (grid.items.size(), notes.size()) << c.name;

        if (c.taken)
        {
            EXPECT_EQ (notes[0].pitch, 0);
            EXPECT_EQ (notes[0].length, 16.0f);
            EXPECT_EQ (notes[1].pitch, 4);
            EXPECT_EQ (notes[1].start, 4.0f);
            EXPECT_EQ (notes[2].pitch, 11);

            for (auto* item : grid.items)
                if (auto* block = dynamic_cast<PianoGridNote*> (item))
                    EXPECT_GT (block->getWidth(), 1) << "shown on its row";
        }
    }

    // The pattern rolls' grids take no files.
    EXPECT_FALSE (f.area().getSliceRoll().getGrid().isInterestedInFileDrag ({ mid.getFullPathName() }));
    EXPECT_FALSE (f.bass().getRoll().getGrid().isInterestedInFileDrag ({ mid.getFullPathName() }));

    // A damaged file changes nothing.
    const auto broken = folder.getChildFile ("Broken.mid");
    // The text begins with the MThd mark of a real MIDI file and the name has the right extension,
    // so the damage is found only on reading the content.
    broken.replaceWithText ("MThd not really");
    f.addBlock (2, 0.0f, 4.0f);
    page.refreshGrid();
    grid.filesDropped ({ broken.getFullPathName() }, 10, 10);
    // The block added beforehand is still there, so the old playlist is not cleared before the new
    // file has proved readable.
    EXPECT_EQ (f.processor->playlist.getNumNotes(), 1);
    EXPECT_EQ (grid.items.size(), 1);
}

TEST (PlaylistPage, AStateLoadShowsItsPlaylistAndNamesTheDragFileAfterThePreset)
{
    PagesFixture f;
    auto& page = f.playlist();
    // Named after the preset from the start.
    EXPECT_EQ (page.getMidiFileName(), f.state().getPresetName() + " Playlist.mid");
    EXPECT_EQ (page.getDragButton().getFileName(), page.getMidiFileName());

    struct Case { const char* preset; const char* file; };

    // The slashes are dropped and the dots stay: "../../Up/There" becomes "....UpThere". An empty
    // preset name leaves the suffix with its leading space.
    for (const auto& c : { Case { "Night Drive", "Night Drive Playlist.mid" }, Case { "../../Up/There", "....UpThere Playlist.mid" },
                           Case { "", " Playlist.mid" } })
    {
        f.processor->playlist.clearNotes();
        f.addBlock (1, 0.0f, 8.0f);
        f.addBlock (10, 8.0f, 4.0f);
        f.state().getParameter ("playlistNumBeats")->setPlainValueNotifyingHost (32.0f);
        f.state().setPresetName (c.preset);
        juce::MemoryBlock saved;
        f.processor->getStateInformation (saved);

        // Emptied and set to 4 bars after saving, so the two blocks and the 32 bars seen below
        // must come from the load.
        f.processor->playlist.clearNotes();
        page.refreshGrid();
        f.state().getParameter ("playlistNumBeats")->setPlainValueNotifyingHost (4.0f);
        f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
        testsupport::runMessageLoop (50);

        EXPECT_EQ (page.getMidiFileName(), c.file) << c.preset;
        EXPECT_EQ (page.getDragButton().getFileName(), c.file) << c.preset;
        EXPECT_EQ (page.getGrid().items.size(), 2) << c.preset;
        EXPECT_EQ (page.getBarsSlider().getValue(), 32.0) << c.preset;
        // The grid counts in beats: 32 bars of four make 128.
        EXPECT_EQ (page.getGrid().numBeats, 128) << c.preset;

        // The file it drags out lies in the private drag-out folder.
        const auto file = veltrin::DragOutFolder::getFile (page.getDragButton().getFileName());
        // With its slashes gone the name is a single path element, so the file stays directly
        // below the folder even for the preset that starts with "../../".
        EXPECT_TRUE (file.isAChildOf (veltrin::DragOutFolder::get())) << c.preset;
    }

    // A state that a host restored before it opened the editor names the file as well.
    f.editor.reset();
    // No editor exists while the name changes, so the new one has to read it on opening. The page
    // reference above belonged to the old editor, which is why the page is fetched again below.
    f.state().setPresetName ("Dawn/Dusk");
    f.editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*f.processor);
    EXPECT_EQ (f.playlist().getMidiFileName(), "DawnDusk Playlist.mid");
    EXPECT_EQ (f.playlist().getDragButton().getFileName(), "DawnDusk Playlist.mid");
}

