/*
 * Drives the drum page through its pads, knobs, track menu and pattern buttons, and checks both
 * what the page shows and what reached the processor behind it. The fixture prepares a processor,
 * builds the main layout over it, and hands out the page, roll, pads and state. Clicks and state
 * loads take effect through the message loop, so the tests run it before they look at results. Two
 * numberings meet here: tracks count from 0 at the top of the page, while a drum note's pitch is
 * its roll row, with row = 9 - track, so track 2 is row 7.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "sequencer_ui/DrumSequencer.h"
#include "sequencer_ui/PianoGridNote.h"
#include "sequencer_ui/SequencerComponent.h"
#include "widgets/Artwork.h"
#include "support/SampleSupport.h"

using namespace editortest;

namespace
{
// triggerClick posts the click instead of running it at once, so the message loop has to turn
// before the button's effects can be checked.
void click (juce::Button& b)
{
    b.triggerClick();
    testsupport::runMessageLoop (10);
}

// A processor and the main layout over it, which binds the drum page.
struct DrumPageFixture
{
    // The processor is already built by its member initialiser here; the layout waits for the body
    // because it is made from the prepared processor's state.
    DrumPageFixture()
    {
        processor->prepareToPlay (44100.0, 512);
        main = std::make_unique<MainUI> (processor->getPluginState());
        main->setVisible (true);
        // The roll's snap starts after the message loop ran.
        testsupport::runMessageLoop (20);
    }

    // The layout was built on the processor's state, so it goes first; the processor must outlive
    // it.
    ~DrumPageFixture()
    {
        main.reset();
        processor.reset();
    }

    DrumSequencer& page() { return main->getSequencerArea().getDrumPage(); }
    PianoRollComponent& roll() { return page().getRoll(); }
    // Takes the track index from 0, not the one-based number used in parameter names.
    SampleLoaderButton& pad (int track) { return page().getTrack (track).getSampleButton(); }
    veltrin::PluginState& state() { return processor->getPluginState(); }

    // The notes of a row in the drum pattern shown.
    int notesInRow (int row, int pattern = 0)
    {
        // A drum note keeps its row in its pitch field, so counting a row is a plain comparison of
        // pitches in the pattern's stored notes, not in what the grid draws.
        int n = 0;
        for (auto& note : processor->drumPlayers[pattern].getNotes())
            if (note.pitch == row)
                ++n;
        return n;
    }

    // Writes a 0.1 s file (4410 samples at 44100 Hz) with a hit at sample 0 and waits until the
    // track's sample has it. The load goes straight to the processor's sample rather than through
    // the pad. The checks are EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value.
    juce::File loadPad (int track, const juce::String& name)
    {
        const auto file = testsupport::makeTempFolder ("pads").getChildFile (name + ".wav");
        EXPECT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0 }, 4410, 44100.0), 44100.0));
        auto& sample = processor->drumSamples[track];
        EXPECT_TRUE (testsupport::loadFileAndWait (sample, file));
        return file;
    }

    // Declared before the layout so that it exists when the constructor body reads its state.
    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = makeProcessor();
    std::unique_ptr<MainUI> main;
};
} // namespace

// Checks the wiring between page, layout and processor: places, parameter bindings, sample
// pointers and the state the page starts in.
TEST (DrumPage, IsTheDrumTabsPageAndTheLayoutBindsItsControls)
{
    DrumPageFixture f;
    auto& area = f.main->getSequencerArea();
    auto& page = f.page();

    click (area.getDrumTab());
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 90, 2266, 1108));
    EXPECT_EQ (area.getDrumRoll(), &page.getRoll());

    // The page's layout in its own coordinates.
    EXPECT_EQ (page.getRoll().getBounds(), juce::Rectangle<int> (552, 0, 2266 - 552, 1108 - 46));
    // Track rows are 87 apart and 79 high, which leaves a gap of 8; the last one starts at 96 + 87
    // * 9 = 879 and ends at 958, above the "Velocity" button at 979.
    EXPECT_EQ (page.getTrack (0).getBounds(), juce::Rectangle<int> (10, 96, 550, 79));
    EXPECT_EQ (page.getTrack (9).getBounds(), juce::Rectangle<int> (10, 96 + 87 * 9, 550, 79));
    EXPECT_EQ (page.getTrack (2).getSampleButton().getBounds(), juce::Rectangle<int> (80, 0, 180, 79));
    EXPECT_EQ (page.getDragButton().getBounds(), juce::Rectangle<int> (414, 18, 120, 50));
    EXPECT_EQ (page.getVelocityButton().getBounds(), juce::Rectangle<int> (437, 979, 100, 40));
    EXPECT_EQ (page.getReverbDampingKnob().getBounds(), juce::Rectangle<int> (220, 989, 60, 52));

    // Each control moves its own parameter.
    const auto bound = [&f] (const juce::String& id, juce::Slider& knob) { expectSliderMovesParameter (f.state(), id, knob); };

    // First, middle and last track stand in for the ten; the last also covers the two-digit
    // parameter prefix.
    for (int track : { 0, 4, 9 })
    {
        auto& t = page.getTrack (track);
        // Parameter names count tracks from one: index 0 gives "d1level", index 9 gives
        // "d10level".
        const auto id = [track] (const char* suffix) { return "d" + juce::String (track + 1) + suffix; };
        bound (id ("level"), t.getLevelKnob());
        bound (id ("panVal"), t.getPanKnob());
        bound (id ("pitch"), t.getPitchKnob());
        bound (id ("VerbVal"), t.getReverbKnob());

        // The synchronous notification runs the listeners before the call returns, so the
        // parameter can be read on the next line without running the message loop.
        t.getSideChainButton().setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (f.state().getParameter (id ("Side"))->getValue(), 1.0f);
    }

    bound ("drumVerbPre", page.getReverbPreDelayKnob());
    bound ("drumVerbSize", page.getReverbSizeKnob());
    bound ("drumVerbDamp", page.getReverbDampingKnob());
    bound ("drumVerbWidth", page.getReverbWidthKnob());
    bound ("drumSwing", page.getSwingKnob());

    EXPECT_GT (page.getPlaybackBox().getNumItems(), 0);
    // A pad refers to its own track's sample and to the shared loop as the source of slices.
    // Pointers are compared, so a copy would fail.
    EXPECT_EQ (page.getTrack (3).getSampleButton().getSample(), &f.processor->drumSamples[3]);
    EXPECT_EQ (page.getTrack (3).getSampleButton().getSliceSource(), &f.processor->loopSample);
    EXPECT_EQ (page.getRoll().processor, f.processor.get());
    EXPECT_EQ (page.getRoll().drumDragButton, &page.getDragButton());
    // The drag button has to refer to the pattern on show, which is index 0 at the start and "Drum
    // 1" in the file name.
    EXPECT_EQ (page.getDragButton().getSequence(), &f.processor->drumPlayers[0]);
    EXPECT_TRUE (page.getDragButton().getFileName().endsWith (" Drum 1.mid"));
    EXPECT_TRUE (page.getTrack (1).getPanKnob().isBipolar());
    EXPECT_FALSE (page.getTrack (1).getLevelKnob().isBipolar());

    // The page's start: "Velocity" on, track 1 lit, the lanes on its row.
    EXPECT_TRUE (page.getVelocityButton().getToggleState());
    EXPECT_TRUE (page.getRoll().getVelocityLane().isVisible());
    EXPECT_FALSE (page.getRoll().getPanLane().isVisible());
    EXPECT_TRUE (f.pad (0).getToggleState());
    // Track 0 is the top pad and maps to row 9.
    EXPECT_EQ (page.getRoll().laneRow, 9);

    // The beat slider sets the pattern length and the grid's.
    page.getRoll().getBeatsSlider().setValue (16.0, juce::sendNotificationSync);
    EXPECT_EQ (f.state().getParameter ("drumNumBeats")->getPlainValue(), 16.0f);
    // The grid keeps its own beat count beside the parameter, so both are checked after one slider
    // move.
    EXPECT_EQ (page.getRoll().getGrid().numBeats, 16);
}

TEST (DrumPage, APadClickSelectsItsTrackForTheLanesAndLightsOnlyItsPad)
{
    DrumPageFixture f;
    auto& page = f.page();
    auto& roll = f.roll();

    // The order matters: track 0 is selected at the start, so beginning with 9 makes the later
    // choice of 0 a real change. Ending on track 4 leaves row 5 for the lane checks below.
    for (auto [track, row] : { std::pair { 9, 0 }, std::pair { 0, 9 }, std::pair { 4, 5 } })
    {
        click (f.pad (track));
        EXPECT_EQ (page.getSelectedTrack(), track);
        EXPECT_EQ (roll.laneRow, row) << "track " << track + 1;
        EXPECT_EQ (roll.getVelocityLane().rowFilter, row) << "track " << track + 1;
        EXPECT_EQ (roll.getPanLane().rowFilter, row) << "track " << track + 1;

        // Going through the whole set of pads catches one that stayed lit from the previous round
        // as well as one that failed to light.
        for (int i = 0; i < DrumSequencer::numTracks; ++i)
            EXPECT_EQ (f.pad (i).getToggleState(), i == track) << "pad " << i + 1 << " after track " << track + 1;
    }

    // The lane switch shows one lane at a time, on the selected row.
    click (page.getPanningButton());
    EXPECT_TRUE (roll.getPanLane().isVisible());
    EXPECT_FALSE (roll.getVelocityLane().isVisible());
    EXPECT_FALSE (page.getVelocityButton().getToggleState());
    click (page.getVelocityButton());
    EXPECT_TRUE (roll.getVelocityLane().isVisible());
    EXPECT_FALSE (roll.getPanLane().isVisible());
    // Still the row of track 4 (9 - 4 = 5): switching lanes must not drop the row filter.
    EXPECT_EQ (roll.getVelocityLane().rowFilter, 5);
}

TEST (DrumPage, APadClickAuditionsThePadAtItsTrackLevel)
{
    DrumPageFixture f;
    f.loadPad (2, "Snare");
    auto& preview = f.processor->instrumentPreview;

    // The gain is 10^(dB / 20): -6 dB gives 10^-0.3 = 0.501187, and 0 dB gives 1.
    struct Case { float db; float gain; };

    for (const auto& c : { Case { -6.0f, 0.501187f }, Case { 0.0f, 1.0f } })
    {
        f.state().getParameter ("d3level")->setPlainValueNotifyingHost (c.db);
        // Stopping the previous preview first means the flag checked below can only come from this
        // round's click.
        f.processor->stopPreviews();
        click (f.pad (2));
        EXPECT_TRUE (preview.on.load()) << c.db;
        EXPECT_NEAR (preview.gain, c.gain, 1.0e-5f) << c.db;
        EXPECT_EQ (preview.audio, f.processor->drumSamples[2].getAudio());
        // No audio block is rendered in this test, so the preview still stands at its first
        // sample.
        EXPECT_EQ (preview.position, 0);
    }

    // An empty pad plays nothing but is selected.
    f.processor->stopPreviews();
    click (f.pad (5));
    EXPECT_FALSE (preview.on.load());
    EXPECT_EQ (f.page().getSelectedTrack(), 5);
}

// A pad serves both as a button and as a drag source, so releasing the mouse after a drag must not
// count as a click.
TEST (DrumPage, APressThatBecameADragOutOfThePadNeitherAuditionsNorSelects)
{
    DrumPageFixture f;
    f.loadPad (3, "Clap");
    auto& pad = f.pad (3);

    pad.mouseDown (testsupport::mouseFrom (pad, 20, 20, 20, 20));
    // x = -60 lies left of the pad, and the press stays at 20, 20; leaving the pad is what starts
    // the drag.
    pad.mouseDrag (testsupport::mouseFrom (pad, -60, 20, 20, 20));
    ASSERT_TRUE (pad.isDragStarted());
    pad.mouseUp (testsupport::mouseFrom (pad, -60, 20, 20, 20));
    // A click posted by mistake would arrive now; without this run the checks below could pass too
    // early.
    testsupport::runMessageLoop (10);

    EXPECT_FALSE (f.processor->instrumentPreview.on.load());
    // Track 0 is the selection the page opens with, so it shows that nothing was selected.
    EXPECT_EQ (f.page().getSelectedTrack(), 0);
    EXPECT_FALSE (pad.getToggleState());
    EXPECT_TRUE (juce::File (pad.getDragOutPath()).existsAsFile());
}

TEST (DrumPage, TrackMenuFillsAndClearsOnlyThatTracksRow)
{
    DrumPageFixture f;
    auto& page = f.page();
    auto& roll = f.roll();
    roll.getBeatsSlider().setValue (16.0, juce::sendNotificationSync);
    ASSERT_EQ (roll.getGrid().numBeats, 16);

    // Track 3 is row 7; row 2 (track 8) keeps its note throughout.
    f.processor->drumPlayers[0].noteAdded (7, 0.5f, 0.25f, 0.7f, SequenceData::createNoteId());
    f.processor->drumPlayers[0].noteAdded (2, 1.0f, 0.25f, 0.7f, SequenceData::createNoteId());
    // The notes were added to the processor's pattern directly, so the grid has to be rebuilt
    // before it shows them.
    roll.refreshPattern();

    struct Case { int snapId; const char* snap; int item; int notes; };

    // The counts follow from 16 beats. Snap "1/4" is a step of 0.25 beat, so there are 64 steps:
    // 64 notes on each step, 16 on each fourth, 8 on each eighth. Snap "1/8" halves the step to
    // 128 steps, and each fourth gives 32.
    for (const auto& c : { Case { 6, "1/4", DrumSequencer::fillEvery4StepsItem, 16 },
                           Case { 3, "1/8", DrumSequencer::fillEvery4StepsItem, 32 },
                           Case { 6, "1/4", DrumSequencer::fillEveryStepItem, 64 },
                           Case { 6, "1/4", DrumSequencer::fillEvery8StepsItem, 8 } })
    {
        roll.getSnapBox().setSelectedId (c.snapId, juce::sendNotificationSync);
        // Passes the chosen item to the page's handler directly, so the test needs no menu window
        // and thus no display.
        page.trackMenuItemChosen (2, c.item);
        EXPECT_EQ (f.notesInRow (7), c.notes) << c.snap << " item " << c.item;
        EXPECT_EQ (f.notesInRow (2), 1) << c.snap << " item " << c.item;

        // Every note is on the grid and lies on the track's row; the row was replaced.
        int shown = 0;
        // The grid's items are held by a base type, so the cast picks out the notes. Comparing
        // this count with the stored one shows that grid and pattern agree after the fill.
        for (auto* item : roll.getGrid().items)
            if (auto* note = dynamic_cast<PianoGridNote*> (item); note != nullptr && note->pitch == 7)
                ++shown;
        EXPECT_EQ (shown, c.notes) << c.snap;

        // The planted note has velocity 0.7 and the filled ones 1.0, so another velocity on the
        // row would mean the old note had survived.
        bool oldNote = false;
        for (auto& n : f.processor->drumPlayers[0].getNotes())
            if (n.pitch == 7)
                oldNote = oldNote || n.velocity != 1.0f;
        EXPECT_FALSE (oldNote) << "the old note of the row is gone";
    }

    page.trackMenuItemChosen (2, DrumSequencer::clearStepsItem);
    EXPECT_EQ (f.notesInRow (7), 0);
    EXPECT_EQ (f.notesInRow (2), 1);

    // Dismissing the menu changes nothing.
    page.trackMenuItemChosen (7, 0);
    // Track index 7 is row 2, whose note would go if result 0, JUCE's value for a dismissed menu,
    // were taken for an item.
    EXPECT_EQ (f.notesInRow (2), 1);
}

TEST (DrumPage, ClearCurrentSampleEmptiesThePadAndStopsItsAudition)
{
    DrumPageFixture f;
    f.loadPad (4, "Tom");
    // Starts an audition from the sample, so that clearing it has something playing to stop.
    click (f.pad (4));
    ASSERT_TRUE (f.processor->instrumentPreview.on.load());

    f.page().trackMenuItemChosen (4, DrumSequencer::clearSampleItem);
    EXPECT_FALSE (f.processor->drumSamples[4].hasAudio());
    EXPECT_FALSE (f.processor->instrumentPreview.on.load());
    EXPECT_EQ (f.pad (4).getNameBox().getText(), "");
    // Clearing must not leave audio processing suspended afterwards, or the plugin would stay
    // silent.
    EXPECT_FALSE (f.processor->isSuspended());

    // A right click on a pad opens the page's menu (a window: only with a display) and
    // never clears the pad by itself.
    if (hasDisplay())
    {
        f.loadPad (5, "Rim");
        auto& pad = f.pad (5);
        pad.mouseDown (testsupport::mouseAt (pad, 10, 10, juce::ModifierKeys::rightButtonModifier));
        // The menu's window is open at once; closing it chooses nothing.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu opened on the right click";
        // Dismissal reports back through posted messages; they are delivered here so that a wrong
        // reaction would show in the checks below.
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_TRUE (f.processor->drumSamples[5].hasAudio());
        // Track 4 was selected by the earlier left click; the right click on pad 5 must not move
        // the selection.
        EXPECT_EQ (f.page().getSelectedTrack(), 4);
    }
}

TEST (DrumPage, MuteSwitchesMuteTheTrackAndShowTheProcessorsMutesAfterALoad)
{
    DrumPageFixture f;
    auto& mute = f.page().getTrack (2).getMuteButton();

    click (mute);
    ASSERT_TRUE (mute.getToggleState());
    // A mute has to hold in all patterns, since each pattern's player keeps its own pads.
    for (auto& player : f.processor->drumPlayers)
        EXPECT_FALSE (player.getPad (2).isVoiceEnabled());
    EXPECT_TRUE (f.processor->drumPlayers[0].getPad (3).isVoiceEnabled());

    // A mute set behind the page's back shows once the page reads the processor again.
    f.processor->setDrumTrackMuted (true, 6);
    f.page().updateMuteButtons();
    EXPECT_TRUE (f.page().getTrack (6).getMuteButton().getToggleState());

    // A loaded state brings every track back unmuted, and the page shows it.
    juce::MemoryBlock saved;
    // Saved while tracks 2 and 6 are muted, so the unmuted result below comes from loading and not
    // from a state without mutes.
    f.processor->getStateInformation (saved);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    testsupport::runMessageLoop (50);

    for (int i = 0; i < DrumSequencer::numTracks; ++i)
    {
        EXPECT_FALSE (f.page().getTrack (i).getMuteButton().getToggleState()) << i;
        EXPECT_TRUE (f.processor->drumPlayers[0].getPad (i).isVoiceEnabled()) << i;
    }
}

TEST (DrumPage, SwitchingTheDrumPatternKeepsTheLanesOnTheSelectedTrack)
{
    DrumPageFixture f;
    auto& roll = f.roll();
    click (f.pad (6));
    // Track 6 is row 9 - 6 = 3.
    ASSERT_EQ (roll.laneRow, 3);

    // Pattern 2 gets a note on the selected row and one on another row, so the lanes have
    // something to filter once it is shown.
    f.processor->drumPlayers[2].noteAdded (3, 0.0f, 0.25f, 0.9f, SequenceData::createNoteId());
    f.processor->drumPlayers[2].noteAdded (8, 0.0f, 0.25f, 0.9f, SequenceData::createNoteId());
    click (roll.getPatternButton (2));

    // The processor's selection and the roll's are separate values and have to change together.
    EXPECT_EQ (f.processor->selectedDrumPattern, 2);
    EXPECT_EQ (roll.getCurrentPattern(), 2);
    EXPECT_EQ (roll.laneRow, 3);
    EXPECT_EQ (roll.getVelocityLane().rowFilter, 3);
    EXPECT_EQ (roll.getPanLane().rowFilter, 3);
    EXPECT_EQ (f.page().getDragButton().getSequence(), &f.processor->drumPlayers[2]);
    // Index 2 is named "Drum 3", since the file name counts from one.
    EXPECT_TRUE (f.page().getDragButton().getFileName().endsWith (" Drum 3.mid"));
    EXPECT_TRUE (f.pad (6).getToggleState());

    // A state load brings the roll back to pattern 1.
    juce::MemoryBlock saved;
    // Pattern index 2 is selected when the state is saved, yet the load must show index 0.
    f.processor->getStateInformation (saved);
    f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    testsupport::runMessageLoop (50);
    EXPECT_EQ (roll.getCurrentPattern(), 0);
    EXPECT_TRUE (roll.getPatternButton (0).getToggleState());
}

