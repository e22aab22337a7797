/*
 * Drives the sequencer area by clicks, parameter changes and state loads, and compares its buttons
 * and pages with the processor behind them. Some tests build the area alone through makeArea;
 * others take it from a whole MainUI, which brings the design positions, the play toggle and the
 * bound slice roll. Clicks are delivered by the message loop, so that loop has to run between an
 * action and its check. PlayLog keeps a player's starts and stops in order, which reveals extra
 * calls that the final button states would hide.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "sequencer_ui/SequencerComponent.h"
#include "support/HostRenderThread.h"
#include "support/TestSupport.h"
#include "widgets/Artwork.h"

namespace
{
// Builds the area without the layout around it. It works on references into the processor, so a
// caller declares the processor first and the area is destroyed before it.
std::unique_ptr<SequencerComponent> makeArea (VeltrinCutwynAudioProcessor& p)
{
    auto area = std::make_unique<SequencerComponent> (p.getPluginState().getKeyboardState(), p.bassKeyboardState,
                                                      p.getPluginState());
    // The page checks depend on this size: the drum page starts at 90 and is 1108 high, so it ends
    // exactly at the area's height of 1198.
    area->setBounds (534, 570, 2278, 1198);
    return area;
}

// triggerClick only posts the click as a message. Without the short run of the message loop the
// button would not have reacted when the caller checks it.
void click (juce::Button& b)
{
    b.triggerClick();
    testsupport::runMessageLoop (10);
}

// Writes down starts and stops in the order they arrive and ignores the second argument. The list
// grows until a test clears it, so a check without a clear compares the whole history.
struct PlayLog : SequenceData::PlayListener
{
    void playStateChanged (bool playing, int) override { calls.add (playing ? "play" : "stop"); }
    juce::StringArray calls;
};
} // namespace

TEST (SequencerArea, EachTabShowsExactlyItsPage)
{
    auto p = editortest::makeProcessor();
    auto area = makeArea (*p);
    auto& a = *area;

    // Pages and tabs stand in the same order, so one index names a page and its tab in both
    // arrays. Changing the order of one array means changing the other.
    juce::Component* pages[] = { &a.getMainEditorPage(), &a.getSliceRoll(), &a.getDrumPage(), &a.getBassPage(), &a.getPlaylistPage() };
    juce::Button* tabs[] = { &a.getMainEditorTab(), &a.getSliceTab(), &a.getDrumTab(), &a.getBassTab(), &a.getPlaylistTab() };

    // Looks at all five pairs and not just the chosen one, so a page left visible or a second lit
    // tab fails too.
    const auto expectShown = [&] (int shown, const char* when)
    {
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (pages[i]->isVisible(), i == shown) << when << ": page " << i;
            EXPECT_EQ (tabs[i]->getToggleState(), i == shown) << when << ": tab " << i;
        }
    };

    expectShown (0, "at open");

    // The second 3 clicks a tab that is already lit: it has to stay on and not toggle off. The
    // comma makes the click and its check one loop body, so every step is checked before the next.
    for (const int tab : { 1, 4, 0, 2, 3, 3, 1, 0 })
        click (*tabs[tab]), expectShown (tab, tabs[tab]->getButtonText().toRawUTF8());

    // The pages fill the area below the row.
    EXPECT_EQ (a.getSliceRoll().getBounds(), juce::Rectangle<int> (0, 90, 2242, 1078));
    // This page starts ten pixels lower than the other four, at 100 and not 90, and with its
    // height of 1098 also ends at 1198.
    EXPECT_EQ (a.getMainEditorPage().getBounds(), juce::Rectangle<int> (0, 100, 2240, 1098));
    EXPECT_EQ (a.getDrumPage().getBounds(), juce::Rectangle<int> (0, 90, 2266, 1108));
    EXPECT_EQ (a.getBassPage().getBounds(), juce::Rectangle<int> (0, 90, 2242, 1078));
    EXPECT_EQ (a.getPlaylistPage().getBounds(), juce::Rectangle<int> (0, 90, 2242, 1076));
}

TEST (SequencerArea, RowSitsAtItsDesignPlacesAtItsPicturesSizes)
{
    auto p = editortest::makeProcessor();
    // The design rectangles are in the coordinates of the whole layout, so the area has to sit
    // inside a MainUI for its offset to count.
    MainUI main (p->getPluginState());
    auto& a = main.getSequencerArea();

    // One control, its rectangle in the whole layout, and the name of the picture whose size that
    // rectangle must have.
    struct Case { juce::Component* c; juce::Rectangle<int> design; const char* picture; };

    const Case cases[] = {
        { &a.getMainEditorTab(), { 546, 590, 349, 57 }, Artwork::mainEditorTab },
        { &a.getSliceTab(), { 905, 590, 289, 58 }, Artwork::sliceSequencerTab },
        { &a.getSliceMute(), { 1195, 590, 59, 58 }, Artwork::sliceMuteButton },
        { &a.getDrumTab(), { 1264, 590, 229, 58 }, Artwork::drumSequencerTab },
        { &a.getDrumRoutingBox(), { 1495, 590, 58, 58 }, Artwork::drumRoutingBox },
        { &a.getDrumMute(), { 1554, 590, 59, 57 }, Artwork::drumMuteButton },
        { &a.getBassTab(), { 1623, 590, 229, 58 }, Artwork::bassSequencerTab },
        { &a.getBassRoutingBox(), { 1853, 590, 59, 58 }, Artwork::bassRoutingBox },
        { &a.getBassMute(), { 1913, 590, 59, 58 }, Artwork::bassMuteButton },
        { &a.getPlaylistTab(), { 1982, 590, 289, 58 }, Artwork::playlistTab },
        { &a.getPatternButton(), { 2420, 590, 111, 58 }, Artwork::patternModeButton },
        { &a.getSongButton(), { 2533, 590, 111, 58 }, Artwork::songModeButton },
        { &a.getPlayButton(), { 2646, 590, 58, 58 }, Artwork::playButton },
        { &a.getStopButton(), { 2706, 590, 57, 58 }, Artwork::stopButton },
    };

    for (const auto& c : cases)
    {
        // Bounds are relative to the area, so they are converted to the layout first. With the
        // area at (534, 570), a control at (12, 20) inside it would land on (546, 590).
        EXPECT_EQ (main.getLocalArea (&a, c.c->getBounds()), c.design) << c.picture;
        EXPECT_TRUE (c.c->isVisible()) << c.picture;
        auto size = Artwork::getSize (c.picture);
        // Some pictures are not found under their plain name, and for these the size is read from
        // the one with "Off" added. If that is missing as well, the size stays empty and the
        // comparisons below fail.
        if (size.isEmpty())
            size = Artwork::getSize (juce::String (c.picture) + "Off");
        EXPECT_EQ (size.getWidth(), c.design.getWidth()) << c.picture;
        EXPECT_EQ (size.getHeight(), c.design.getHeight()) << c.picture;
    }

    EXPECT_EQ (a.getSliceMute().getButtonText(), "Mute");
    EXPECT_EQ (a.getPlayButton().getButtonText(), "P");
    EXPECT_EQ (a.getStopButton().getButtonText(), "S");
    EXPECT_EQ (a.getDrumRoutingBox().getTooltip(), "Select the effect rack to route the Drum Sequencer too.");
    EXPECT_FALSE (a.getDrumRoutingBox().getShowSideLines());

    // The slice roll carries its background, its keys, the zoom and the drag button.
    auto& roll = a.getSliceRoll();
    EXPECT_TRUE (roll.isBackgroundShown());
    EXPECT_TRUE (roll.isOpaque());
    EXPECT_NE (roll.getKeys(), nullptr);
    EXPECT_TRUE (roll.getZoomBox().isVisible());
    EXPECT_TRUE (roll.getDragButton().isVisible());
    EXPECT_EQ (roll.getDragButton().getButtonText(), "Drag Midi");
    EXPECT_EQ (roll.processor, p.get());
}

TEST (SequencerArea, ModeAndMutesShowTheProcessorsStateAtOpen)
{
    struct Case { int playMode; bool slice, drum, bass; };

    // Over the three cases each mute is once on and at least once off, and both play modes occur,
    // so a button stuck in one state cannot pass.
    for (const auto& c : { Case { 0, false, false, false }, Case { 1, true, false, true }, Case { 1, false, true, false } })
    {
        auto p = editortest::makeProcessor();
        // The state is set before the area exists. The checks follow without a run of the message
        // loop, so the buttons must have read it while they were being built.
        p->playMode = c.playMode;
        p->setSliceSequencerMuted (c.slice);
        p->setDrumSequencerMuted (c.drum);
        p->setBassSequencerMuted (c.bass);
        auto area = makeArea (*p);

        EXPECT_EQ (area->getSongButton().getToggleState(), c.playMode == 1);
        EXPECT_EQ (area->getPatternButton().getToggleState(), c.playMode != 1);
        // Before the first press neither button is lit. "S" is not simply the opposite of "P" at
        // open, as it is after a press.
        EXPECT_FALSE (area->getPlayButton().getToggleState());
        EXPECT_FALSE (area->getStopButton().getToggleState());

        // Pairs a button with a pointer to the processor's flag, so the same steps can read the
        // right flag for each of the three mutes.
        struct Mute { juce::Button* button; bool VeltrinCutwynAudioProcessor::* flag; };

        for (const auto& m : { Mute { &area->getSliceMute(), &VeltrinCutwynAudioProcessor::sliceSequencerMuted },
                               Mute { &area->getDrumMute(), &VeltrinCutwynAudioProcessor::drumSequencerMuted },
                               Mute { &area->getBassMute(), &VeltrinCutwynAudioProcessor::bassSequencerMuted } })
        {
            // Taken before the click, since the cases start with some mutes on and some off. The
            // checks after the click then expect the opposite of this value, whichever it was.
            const bool wasOn = (*p).*m.flag;
            EXPECT_EQ (m.button->getToggleState(), wasOn);

            // A click turns it over and tells the processor.
            click (*m.button);
            EXPECT_EQ (m.button->getToggleState(), ! wasOn);
            EXPECT_EQ ((*p).*m.flag, ! wasOn);
        }
    }
}

TEST (SequencerArea, ModeButtonsFollowTheHostsChangesOfTheirParameters)
{
    auto p = editortest::makeProcessor();
    p->prepareToPlay (44100.0, 512);
    auto area = makeArea (*p);
    auto& latchButton = *area->getMainEditorPage().latchButton;
    auto& s = p->getPluginState();
    auto* mode = s.getParameter ("playMode");
    auto* latch = s.getParameter ("latch");

    // The host sets them on its render thread, as it does while automating.
    testsupport::HostRenderThread host (*p, 256, 512);
    auto& lane = host.addParameterLane();
    host.start();

    // Demands that the two mode buttons are opposites, so a moment with both lit or both dark does
    // not count as shown.
    const auto shows = [&] (bool song, bool latched)
    {
        return area->getSongButton().getToggleState() == song && area->getPatternButton().getToggleState() == ! song
            && latchButton.getToggleState() == latched;
    };

    struct Case { veltrin::TymoAudioParameter* parameter; float value; bool song, latched; };
    // Each step moves one parameter and must leave the other alone. From pattern without latch it
    // goes to song, song with latch, pattern with latch and back to the start, so all four
    // combinations are seen.
    const Case cases[] = { { mode, mode->getValueForText ("Playlist"), true, false },
                           { latch, 1.0f, true, true },
                           { mode, mode->getValueForText ("Pattern"), false, true },
                           { latch, 0.0f, false, false } };

    // The first step waits for a change away from this state. If it did not hold, that wait could
    // succeed without the host having done anything.
    ASSERT_TRUE (shows (false, false));

    for (const auto& c : cases)
    {
        ASSERT_TRUE (lane.push (c.parameter->getParameterIndex(), c.value));
        // The value is set on the render thread and the buttons change later on the message
        // thread, so the test waits for them and does not check at once.
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return shows (c.song, c.latched); }))
            << c.parameter->getParameterID() << " " << c.value;
        EXPECT_EQ (p->playMode.load(), c.song ? 1 : 0);
        EXPECT_EQ (p->latch, c.latched);
    }

    // Ends the rendering while the area and the processor are still alive.
    host.stop();
}

TEST (SequencerArea, ModePairAndPlayStopCallTheProcessor)
{
    auto p = editortest::makeProcessor();
    auto area = makeArea (*p);
    PlayLog log;
    p->slicePlayers[0].addPlayListener (&log);

    // Stop, then play: the processor hears stop, then play ("S" going off says nothing).
    click (area->getStopButton());
    EXPECT_EQ (log.calls, juce::StringArray ("stop"));
    click (area->getPlayButton());
    EXPECT_EQ (log.calls, juce::StringArray ("stop", "play"));
    EXPECT_TRUE (p->internalTransport.playing.load());
    EXPECT_TRUE (area->getPlayButton().getToggleState());
    EXPECT_FALSE (area->getStopButton().getToggleState());

    click (area->getStopButton());
    EXPECT_FALSE (p->internalTransport.playing.load());

    click (area->getSongButton());
    EXPECT_EQ (p->playMode.load(), 1);

    // Playing the song, "Pattern" switches straight to the patterns: the playlist is not
    // started again on the way (as a switch to song mode would do).
    PlayLog playlistLog;
    p->playlist.addPlayListener (&playlistLog);
    click (area->getPlayButton());
    ASSERT_EQ (playlistLog.calls.size() > 0 ? playlistLog.calls[playlistLog.calls.size() - 1] : "", "play");
    // Emptied so that the check below sees just what the click on "Pattern" causes, and not the
    // start of the song a moment ago.
    playlistLog.calls.clear();
    click (area->getPatternButton());
    EXPECT_EQ (p->playMode.load(), 0);
    EXPECT_FALSE (area->getSongButton().getToggleState());
    EXPECT_FALSE (playlistLog.calls.contains ("play")) << playlistLog.calls.joinIntoString (" ");
    // This log was not cleared, so the last entry is the one that counts: the switch has to end
    // with the slice player started.
    EXPECT_EQ (log.calls[log.calls.size() - 1], "play") << "the slice pattern plays";

    click (area->getStopButton());
    p->playlist.removePlayListener (&playlistLog);
    // The logs were declared after the processor and are destroyed before it. They have to be
    // taken off the players first, or the players would be left with listeners that no longer
    // exist.
    p->slicePlayers[0].removePlayListener (&log);
}

TEST (SequencerArea, StoppingNeverStartsFirstAndAPressOnALitPlayRestarts)
{
    auto p = editortest::makeProcessor();
    MainUI main (p->getPluginState());
    auto& area = main.getSequencerArea();
    PlayLog log;
    p->slicePlayers[0].addPlayListener (&log);

    // Each step from the state the one before left, and what the slice pattern hears.
    struct Case { const char* step; std::function<void()> act; juce::StringArray heard; bool playing; };
    // The steps build on one another, so their order matters: "P while lit" needs the start by the
    // space bar before it, and the stop after it needs playback still running.
    const Case cases[] = {
        { "P",                 [&] { click (area.getPlayButton()); },  { "play" }, true },
        { "S",                 [&] { click (area.getStopButton()); },  { "stop" }, false },
        { "space bar starts",  [&] { main.togglePlay(); },             { "play" }, true },
        { "P while lit",       [&] { click (area.getPlayButton()); },  { "play" }, true },
        { "space bar stops",   [&] { main.togglePlay(); },             { "stop" }, false },
        { "space bar again",   [&] { main.togglePlay(); },             { "play" }, true },
        { "S after space bar", [&] { click (area.getStopButton()); },  { "stop" }, false },
    };

    for (const auto& c : cases)
    {
        // With an empty log, the comparison covers everything this step sends. A stop sent ahead
        // of the play in "P while lit" would show up as an extra entry and fail.
        log.calls.clear();
        c.act();
        EXPECT_EQ (log.calls, c.heard) << c.step << ": " << log.calls.joinIntoString (" ");
        EXPECT_EQ (p->internalTransport.playing.load(), c.playing) << c.step;
        EXPECT_EQ (area.getPlayButton().getToggleState(), c.playing) << c.step;
        // Once a step has been taken, exactly one of the two buttons is lit, also when the play
        // toggle and not a click changed the state.
        EXPECT_EQ (area.getStopButton().getToggleState(), ! c.playing) << c.step;
    }

    p->slicePlayers[0].removePlayListener (&log);
}

TEST (SequencerArea, TheSliceRollsPatternSwitchSetsTheProcessorsSlicePattern)
{
    auto p = editortest::makeProcessor();
    MainUI main (p->getPluginState());
    auto& roll = main.getSequencerArea().getSliceRoll();

    // Every click moves to a different pattern. The last one is 1, which is the value the check
    // with the unrelated roll expects to find untouched.
    for (const int pattern : { 2, 3, 0, 1 })
    {
        click (roll.getPatternButton (pattern));
        EXPECT_EQ (p->selectedSlicePattern, pattern);
    }

    // Pasting tells it too; a roll that is none of the area's changes nothing.
    PianoRollComponent stranger (false, false, false);
    main.getSequencerArea().patternChanged (3, &stranger);
    EXPECT_EQ (p->selectedSlicePattern, 1);
}

TEST (SequencerArea, MainLayoutBindsTheSliceRollAndTheRoutingBoxes)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    MainUI main (state);
    auto& area = main.getSequencerArea();
    auto& roll = area.getSliceRoll();

    // The four slice players, in order; the roll's grid reports to the shown one.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (roll.getPatternSequence (i), &p->slicePlayers[i]);

    // The note goes into the second player while the first pattern is shown, so the grid can hold
    // it only after the switch has made it read that player.
    p->slicePlayers[1].noteAdded (60, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    click (roll.getPatternButton (1));
    EXPECT_EQ (roll.getGrid().items.size(), 1);
    EXPECT_EQ (roll.getGrid().getCurrentSequence(), &p->slicePlayers[1]);

    // "sliceSeqNumBeats" both ways; the grid shows the beats the slider is set to.
    auto* beats = state.getParameter ("sliceSeqNumBeats");
    EXPECT_EQ (roll.getGrid().numBeats, juce::roundToInt (beats->getPlainValue()));
    beats->setPlainValueNotifyingHost (12.0f);
    // The change from the parameter reaches the slider through the message loop. The other
    // direction below is sent synchronously and needs no wait.
    testsupport::runMessageLoop (20);
    EXPECT_EQ (juce::roundToInt (roll.getBeatsSlider().getValue()), 12);
    // A value other than the 12 just set, so the parameter and the grid must really move to pass.
    roll.getBeatsSlider().setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (beats->getPlainValue()), 5);
    EXPECT_EQ (roll.getGrid().numBeats, 5);

    // The routing boxes offer the racks and move their parameters.
    struct Box { juce::ComboBox* box; const char* id; };

    for (const auto& b : { Box { &area.getDrumRoutingBox(), "drumFXRack" }, Box { &area.getBassRoutingBox(), "sampFXRack" } })
    {
        ASSERT_EQ (b.box->getNumItems(), 4) << b.id;
        EXPECT_EQ (b.box->getItemText (0), "--");
        EXPECT_EQ (b.box->getItemText (3), "3");
        // Item indexes count from 0 but the parameter counts from 1: index 2 has to give the plain
        // value 3, and the plain value 1 set below has to bring back index 0, "--".
        b.box->setSelectedItemIndex (2, juce::sendNotificationSync);
        testsupport::runMessageLoop (10);
        EXPECT_EQ (juce::roundToInt (state.getParameter (b.id)->getPlainValue()), 3) << b.id;
        state.getParameter (b.id)->setPlainValueNotifyingHost (1.0f);
        testsupport::runMessageLoop (10);
        EXPECT_EQ (b.box->getText(), "--") << b.id;
    }

    // The loop left the drum parameter at 1, the "--" entry, and the processor's index for that is
    // 0.
    EXPECT_EQ (p->drumBusIndex.load(), 0);

    // The loop's base note moves the roll's rows and keys.
    p->loopSample.setBaseNote (48);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (roll.getStartNote(), 48);
    EXPECT_EQ (roll.getGrid().firstRow, 48);
    EXPECT_EQ (roll.getKeys()->getKeyboard().getLowestVisibleKey(), 48);

    // The loop tells its base note again with every change: the keys stay on their rows.
    p->loopSample.setBaseNote (48);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (roll.getGrid().firstRow, 48);
    EXPECT_EQ (roll.getKeys()->getKeyboard().getLowestVisibleKey(), 48);
}

TEST (SequencerArea, StateLoadsPutTheRollBackOnPatternOneAndShowTheMode)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    MainUI main (state);
    auto& area = main.getSequencerArea();
    auto& roll = area.getSliceRoll();

    // Moves the roll off the first pattern, so that the load has something to put back. The state
    // is also saved while this pattern is shown, and must still open on the first.
    click (roll.getPatternButton (2));
    ASSERT_EQ (roll.getCurrentPattern(), 2);

    // A state in song mode with 16 slice beats and a note in pattern 1.
    p->slicePlayers[0].noteAdded (67, 2.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    state.getParameter ("sliceSeqNumBeats")->setPlainValueNotifyingHost (16.0f);
    p->playMode = 1;
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    // From here the saved values are undone one by one: the note, the beats and the mode. Whatever
    // is back after the load can then have come only from the saved block.
    p->slicePlayers[0].clearNotes();
    state.getParameter ("sliceSeqNumBeats")->setPlainValueNotifyingHost (4.0f);
    p->playMode = 0;
    // The mode was written straight to the processor's field, so the area is asked to show it. The
    // check that follows makes sure that "Pattern" is lit before the load has to change it.
    area.showPlayMode();
    ASSERT_TRUE (area.getPatternButton().getToggleState());

    p->setStateInformation (saved.getData(), (int) saved.getSize());
    // Gives the editor time to follow the load, as the roll and the buttons are read straight
    // after.
    testsupport::runMessageLoop (50);

    EXPECT_EQ (roll.getCurrentPattern(), 0);
    EXPECT_TRUE (roll.getPatternButton (0).getToggleState());
    EXPECT_FALSE (roll.getPatternButton (2).getToggleState());
    EXPECT_EQ (roll.getGrid().items.size(), 1);
    EXPECT_EQ (roll.getGrid().numBeats, 16);
    EXPECT_EQ (p->playMode.load(), 1);
    EXPECT_TRUE (area.getSongButton().getToggleState());
    EXPECT_FALSE (area.getPatternButton().getToggleState());
}

TEST (SequencerArea, HeadlessSnapshotOfTheSlicePage)
{
    auto p = editortest::makeProcessor();
    VeltrinCutwynAudioProcessorEditor editor (*p);
    auto& main = *editor.getMainUI();
    auto& area = main.getSequencerArea();
    auto& roll = area.getSliceRoll();

    // Two notes on rows the roll shows (its rows start at the loop's base note).
    const int first = roll.getGrid().firstRow;
    // The notes go straight into the player, two and five rows above the first one shown.
    // refreshPattern below then makes the roll take them up before the picture is painted.
    p->slicePlayers[0].noteAdded (first + 2, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    p->slicePlayers[0].noteAdded (first + 5, 2.0f, 2.0f, 0.5f, SequenceData::createNoteId());
    click (area.getSliceTab());
    roll.refreshPattern();

    // The whole layout is painted into one image, so each position checked below is first
    // converted from its own component to the layout's coordinates.
    const auto image = testsupport::paint (main);
    editortest::writePng (image, "sequencer_slice_page");

    // The top bar behind the roll's controls, in the page colour.
    const auto rollTopLeft = main.getLocalPoint (&roll, juce::Point<int> (0, 0));
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (rollTopLeft.x + 1000, rollTopLeft.y + 25),
                                         roll.findColour (0x99002020)));

    // The "SLICE SEQUENCER" tab on (its "on" picture), "MAIN EDITOR" off.
    const auto onPicture = Artwork::getToggleImages (Artwork::sliceSequencerTab).on;
    const auto tab = main.getLocalArea (&area, area.getSliceTab().getBounds());
    // The same spot is read in the image and in the picture, 10 pixels from the left at half
    // height. This works because the tab is exactly as large as its picture.
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (tab.getX() + 10, tab.getCentreY()),
                                         onPicture.getPixelAt (10, tab.getHeight() / 2)));

    // Both notes are drawn on their rows: their middles differ from the same row further right.
    auto& grid = roll.getGrid();
    // With an empty grid the loop below would check nothing and still pass.
    ASSERT_EQ (grid.items.size(), 2);

    for (auto* note : grid.items)
    {
        // A note's bounds are relative to the grid that holds it, so the conversion starts from
        // the grid and not from the note.
        const auto centre = main.getLocalPoint (&grid, note->getBounds().getCentre());
        // Half a grid width to the right at the same height is the same row without a note, so the
        // row's own colour cannot account for a difference.
        const auto emptyCell = centre.translated (grid.getWidth() / 2, 0);
        EXPECT_GT (note->getY(), grid.getHeaderHeight());
        EXPECT_NE (image.getPixelAt (centre.x, centre.y), image.getPixelAt (emptyCell.x, emptyCell.y));
    }
}
