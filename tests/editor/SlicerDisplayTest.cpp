/*
 * Drives the slicer panel inside a complete main layout and checks what reaches the loop, the
 * settings, the project tempo and the waveform display. A fixture builds a processor first and the
 * layout on top of it, so the controls, the loop and the plug-in state are wired together as in
 * use. Tests act on a control and then read the result from both sides, the control's own text or
 * visibility and the processor's data. Changes sent synchronously can be checked at once, while
 * clicks, return keys and notices from other threads need the message loop to run first. Tests
 * that go through a table of cases mostly put the shared loop or tempo back to a known value
 * before each case.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/SlicerDisplay.h"
#include "sample/EngineTestSupport.h"
#include "support/TestSupport.h"
#include <thread>

namespace
{
// A processor (plug-in or standalone) with its main layout, which wires the slicer panel.
struct Panel
{
    // The mode flag is set before the layout is built, so that the layout finds it in place during
    // its construction; the project tempo box is read-only or not depending on it.
    explicit Panel (bool standalone = false)
    {
        p->standaloneMode = standalone;
        main = std::make_unique<MainUI> (p->getPluginState());
    }

    SlicerDisplay& slicer() { return main->getSlicerDisplay(); }
    Sample& loop()          { return p->loopSample; }

    // Loads two seconds of generated hits into the loop.
    bool loadLoop()
    {
        // The hit positions are in frames: at 44100 Hz they fall at 0, 0.5, 1.0 and 1.5 seconds of
        // an 88200 frame file.
        const auto file = testsupport::makeTempFolder ("loop").getChildFile ("hits.wav");
        const double rate = 44100.0;
        const auto audio = testsupport::makeHits ({ 0, 22050, 44100, 66150 }, 88200, rate);

        // The steps run in this order and stop at the first failure, so a false result can mean
        // that the file was not written, not loaded, or left the loop without audio.
        return testsupport::writeAudioFile (file, audio, rate)
            && enginetest::loadAndWait (loop(), file)
            && loop().hasAudio();
    }

    // The processor is declared before the layout so that it is destroyed after it: the layout is
    // built on the processor's state.
    std::unique_ptr<VeltrinCutwynAudioProcessor> p = editortest::makeProcessor();
    std::unique_ptr<MainUI> main;
};

// Types a text and presses return; the box tells its listeners through the message loop.
void pressReturn (juce::TextEditor& box, const juce::String& text)
{
    // setText bypasses the box's input filter, so texts that could not be typed, such as "abc" or
    // "-5", still reach the code that reads the number. No change notice is sent, which leaves the
    // return key as the one trigger.
    box.setText (text, juce::dontSendNotification);
    box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testsupport::runMessageLoop (20);
}
} // namespace

TEST (SlicerDisplay, ControlsSitAtTheirPlacesWithTheirTexts)
{
    Panel panel;
    auto& s = panel.slicer();
    // These bounds are relative to the panel's parent; the ones in the table below start from the
    // parent of each control.
    EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (549, 96, 2212, 470));

    struct Case { juce::Component* c; juce::Rectangle<int> bounds; };

    // Each label is 160 wide and ends where its box begins: -17 + 160 = 143 for the first, 1980 +
    // 160 = 2140 for the last, whose box then ends at 2140 + 72 = 2212, the panel's width. The
    // waveform reaches down to 60 + 446 = 506, which is past the panel's height of 470.
    const Case cases[] = {
        { &s.getSampleDisplay(), { 0, 60, 2212, 446 } },
        { &s.getLabel (0), { -17, 11, 160, 30 } },   { &s.getStartNoteBox(), { 143, 14, 72, 25 } },
        { &s.getLabel (1), { 207, 11, 160, 30 } },   { &s.getSliceModeBox(), { 367, 14, 163, 25 } },
        { &s.getThresholdKnob(), { 539, 8, 239, 41 } },
        { &s.getLabel (2), { 749, 11, 160, 30 } },   { &s.getStretchBox(), { 909, 14, 163, 25 } },
        { &s.getCropButton(), { 1094, 6, 153, 41 } }, { &s.getPlayToEndButton(), { 1249, 6, 153, 41 } },
        { &s.getSyncButton(), { 1404, 6, 153, 41 } }, { &s.getKeyScaleBox(), { 1601, 14, 100, 25 } },
        { &s.getLabel (3), { 1703, 11, 160, 30 } },  { &s.getProjectBpmBox(), { 1863, 14, 72, 25 } },
        { &s.getLabel (4), { 1980, 11, 160, 30 } },  { &s.getSampleBpmBox(), { 2140, 14, 72, 25 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getName();

    // The zoom amount is kept in a slider that is never seen.
    EXPECT_TRUE (s.getZoomSlider().getBounds().isEmpty());

    struct LabelCase { const char* name; const char* text; };
    const LabelCase labels[] = { { "Start", "Start Note:" }, { "Mode", "Slice Mode:" }, { "Stretch", "Stretch:" },
                                 { "Project", "Project BPM:" }, { "Sample", "Sample BPM:" } };

    // The table above must hold at least numLabels rows, in the order of the label indexes.
    for (int i = 0; i < SlicerDisplay::numLabels; ++i)
    {
        EXPECT_EQ (s.getLabel (i).getName(), labels[i].name);
        EXPECT_EQ (s.getLabel (i).getText(), labels[i].text);
        // 34 is right (2) combined with vertically centred (32), which sets the text against the
        // box that follows the label.
        EXPECT_EQ (s.getLabel (i).getJustificationType().getFlags(), 34);
    }

    EXPECT_EQ (s.getCropButton().getButtonText(), "Crop");
    EXPECT_EQ (s.getPlayToEndButton().getButtonText(), "Play To End");
    EXPECT_EQ (s.getSyncButton().getButtonText(), "Sync BPM");
    EXPECT_EQ (s.getSyncButton().getTooltip(), "This time stretches the sample to be the same as the Project BPM.");

    // The lists the main layout fills in, showing the loop's values.
    auto& loop = panel.loop();
    EXPECT_EQ (s.getStartNoteBox().getNumItems(), 96);
    EXPECT_EQ (s.getStartNoteBox().getItemText (0), "C2");
    // The list starts at C2, which is note 24, so the row is the note minus 24: note 36 is row 12.
    EXPECT_EQ (s.getStartNoteBox().getSelectedItemIndex(), loop.baseNote.load() - 24);
    EXPECT_EQ (s.getSliceModeBox().getNumItems(), 14);
    // Item ids are the mode plus one, because a ComboBox keeps id 0 for "nothing selected".
    EXPECT_EQ (s.getSliceModeBox().getSelectedId(), loop.getSliceMode()->getMode() + 1);
    EXPECT_EQ (s.getKeyScaleBox().getNumItems(), 13);
    EXPECT_EQ (s.getKeyScaleBox().getText(), "---");
    EXPECT_EQ (s.getSampleBpmBox().getText(), SlicerDisplay::formatBpm (loop.fileBpm.load()));
    EXPECT_EQ (s.getProjectBpmBox().getText(), "120");
}

TEST (SlicerDisplay, TempoTextsHaveNoFixedDecimals)
{
    struct Case { double bpm; const char* text; };

    // Whole tempos lose the decimal point, short fractions keep just their own digits, and a long
    // one is cut: 133.3333333 gives "133.333".
    for (const auto& c : { Case { 120.0, "120" }, Case { 95.5, "95.5" }, Case { 95.7, "95.7" },
                           Case { 100.0, "100" }, Case { 133.3333333, "133.333" }, Case { 60.25, "60.25" },
                           Case { 0.5, "0.5" }, Case { 999.0, "999" } })
        EXPECT_EQ (SlicerDisplay::formatBpm (c.bpm), c.text) << c.bpm;

    // The tempo broadcaster's notice shows the project tempo.
    Panel panel;
    auto& tempo = panel.p->getPluginState().getTempo();
    tempo.setTempo (95.5, 4, 4);
    // Calling the timer's callback by hand delivers the new tempo within this call, so the test
    // need not wait for the timer.
    tempo.timerCallback();
    EXPECT_EQ (panel.slicer().getProjectBpmBox().getText(), "95.5");
    EXPECT_DOUBLE_EQ (panel.slicer().getProjectBpm(), 95.5);
}

TEST (SlicerDisplay, ThresholdKnobShowsOnlyForAutomaticModes)
{
    Panel panel;
    auto& s = panel.slicer();
    auto& modes = panel.p->lists.sliceModes;

    for (int index = 0; index < s.getSliceModeBox().getNumItems(); ++index)
    {
        // The synchronous notice lets the panel react before this call returns. An index that is
        // selected already raises no change, so for that one the checks below see the panel's
        // starting state.
        s.getSliceModeBox().setSelectedItemIndex (index, juce::sendNotificationSync);

        // The list's text decides what is expected: the knob belongs to the modes whose name
        // begins with "Auto: ". Rows and mode numbers must stay in the same order, as the check of
        // the loop's mode relies on it.
        const bool automatic = modes[index].startsWith ("Auto: ");
        EXPECT_EQ (s.getThresholdKnob().isVisible(), automatic) << modes[index];
        EXPECT_EQ (panel.loop().getSliceMode()->getMode(), index) << modes[index];
    }

    // The case that matters most: the finest grid mode has no threshold.
    s.getSliceModeBox().setSelectedItemIndex (modes.indexOf ("Auto: Drums"), juce::sendNotificationSync);
    // The knob has to be visible first, otherwise the check after the switch would pass without
    // anything having been hidden.
    ASSERT_TRUE (s.getThresholdKnob().isVisible());
    s.getSliceModeBox().setSelectedItemIndex (modes.indexOf ("Quarter Beat"), juce::sendNotificationSync);
    EXPECT_FALSE (s.getThresholdKnob().isVisible());
}

TEST (SlicerDisplay, KeyPressSelectsTheSliceItPlays)
{
    Panel panel;
    auto& s = panel.slicer();
    auto& loop = panel.loop();

    // The slice is the first active one plus the distance from the start note. With start note 36
    // and first slice 2, note 38 gives 2 + 2 = 4. Notes below the start, such as 20, are held at
    // slice 2. The last active index is an end marker and not a playable slice: note 40 would give
    // 6, so the selection stays.
    s.startNote = 36;
    loop.firstActiveSlice = 2;
    loop.lastActiveSlice = 6;

    struct Case { int note; int selected; };

    // Every case starts from slice 3 selected; -1: the selection stays.
    for (const auto& c : { Case { 20, 2 }, Case { 35, 2 }, Case { 36, 2 }, Case { 37, 3 }, Case { 38, 4 },
                           Case { 39, 5 }, Case { 40, -1 }, Case { 41, -1 }, Case { 100, -1 } })
    {
        loop.selectedSlice = 3;
        s.mouseDownOnKey (c.note);
        EXPECT_EQ (loop.selectedSlice.load(), c.selected < 0 ? 3 : c.selected) << "note " << c.note;
    }
}

TEST (SlicerDisplay, ChoosingTheStartNoteStoresItInTheLoopAndSettings)
{
    Panel panel;
    auto& s = panel.slicer();
    auto& state = panel.p->getPluginState();
    const auto settingsFile = state.getContentFolder().getChildFile ("Settings.txt");

    // A null settingsBefore means that no settings file exists when the note is chosen.
    struct Case { int index; const char* name; int note; const char* settingsBefore; };

    // The third case has a valid file whose other attribute must survive, the fourth a file that
    // cannot be parsed and must still end up as readable settings. The last row also fixes the
    // note, 25, that the keys are expected to show after the loop.
    for (const auto& c : { Case { 13, "C#3", 37, nullptr }, Case { 0, "C2", 24, nullptr },
                           Case { 12, "C3", 36, "<?xml version=\"1.0\"?>\n<Settings Author=\"Ann\"/>" },
                           Case { 1, "C#2", 25, "not xml at all" } })
    {
        settingsFile.deleteFile();

        if (c.settingsBefore != nullptr)
            settingsFile.replaceWithText (c.settingsBefore);

        // One choice has to reach the loop, the panel and the waveform display before this call
        // returns, as the message loop is not run before the checks.
        s.getStartNoteBox().setSelectedItemIndex (c.index, juce::sendNotificationSync);

        EXPECT_EQ (panel.loop().baseNote.load(), c.note) << c.name;
        EXPECT_EQ (s.startNote, c.note) << c.name;
        EXPECT_EQ (s.getSampleDisplay().getStartNote(), c.note) << c.name;

        auto settings = state.loadSettings();
        // This is an assertion and not an expectation because the next line uses the pointer.
        ASSERT_NE (settings, nullptr) << c.name;
        EXPECT_EQ (settings->getStringAttribute ("StartNote"), c.name);

        // Other settings stay.
        if (c.settingsBefore != nullptr && juce::String (c.settingsBefore).contains ("Ann"))
            EXPECT_EQ (settings->getStringAttribute ("Author"), "Ann");
    }

    // The on-screen keys follow the new start note.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return panel.main->getKeys().getStartNote() == 25; }, 2000));
}

TEST (SlicerDisplay, ProjectTempoIsTypedOnlyInTheStandaloneProgram)
{
    for (const bool standalone : { false, true })
    {
        Panel panel (standalone);
        EXPECT_EQ (panel.slicer().getProjectBpmBox().isReadOnly(), ! standalone) << standalone;
    }
}

TEST (SlicerDisplay, ProjectTempoAcceptsDecimalsAndRefusesZero)
{
    Panel panel (true);
    auto& box = panel.slicer().getProjectBpmBox();
    auto& state = panel.p->getPluginState();

    struct Case { const char* typed; double tempo; const char* shown; };

    // Each case starts from 120 BPM.
    for (const auto& c : { Case { "95.7", 95.7, "95.7" }, Case { "140", 140.0, "140" }, Case { "0", 120.0, "120" },
                           Case { "0.0", 120.0, "120" }, Case { "-5", 120.0, "120" }, Case { "abc", 120.0, "120" },
                           Case { "5000", 120.0, "120" } })
    {
        // The tempo is kept in three places that have to be reset together: the processor's value,
        // the broadcaster that feeds the box, and the stored "AppBPM" text. The callback comes
        // after the new value so that it passes on 120.
        panel.p->setAppTempo (120.0);
        state.getTempo().timerCallback();
        state.setStringValue ("AppBPM", "120");
        ASSERT_EQ (box.getText(), "120");

        pressReturn (box, c.typed);
        // The return key changes the processor's tempo; this callback carries it to the
        // broadcaster and back into the box. That is also how a refused text such as "5000" gives
        // way to "120".
        state.getTempo().timerCallback();

        EXPECT_DOUBLE_EQ (panel.p->appTempo.load(), c.tempo) << c.typed;
        EXPECT_DOUBLE_EQ (state.getTempo().getBpm(), c.tempo) << c.typed;
        EXPECT_EQ (box.getText(), c.shown) << c.typed;
        // An accepted tempo is stored as the text that was typed, while a refused one leaves the
        // stored text as it was.
        EXPECT_EQ (state.getStringValue ("AppBPM"), c.tempo == 120.0 ? "120" : c.typed) << c.typed;
    }

    // An empty box is left alone.
    pressReturn (box, {});
    EXPECT_DOUBLE_EQ (panel.p->appTempo.load(), 120.0);
    // The broadcaster's callback is not called here, so nothing refills the box. The insertion
    // below relies on it being empty.
    EXPECT_EQ (box.getText(), "");

    // Typing lets digits and the decimal point through.
    box.insertTextAtCaret ("95.7x,");
    EXPECT_EQ (box.getText(), "95.7");
}

TEST (SlicerDisplay, SampleTempoTakesWholeNumbersAboveZero)
{
    Panel panel;
    auto& box = panel.slicer().getSampleBpmBox();
    auto& loop = panel.loop();
    enginetest::RecordingListener notices;
    loop.addListener (&notices);

    // Typing lets through three digits (and commas), no decimal point.
    box.setText ({}, juce::dontSendNotification);
    // insertTextAtCaret does go through the input filter, unlike setText: the point is dropped and
    // the three digits remain.
    box.insertTextAtCaret ("95.7");
    EXPECT_EQ (box.getText(), "957");

    struct Case { const char* typed; double stored; const char* shown; };

    // Each case starts from 100 BPM; the box then shows the stored tempo, so a refused
    // text is replaced by the tempo that stays.
    for (const auto& c : { Case { "95", 95.0, "95" }, Case { "95.7", 95.0, "95" }, Case { "9,5", 9.0, "9" },
                           Case { "0", 100.0, "100" }, Case { "00", 100.0, "100" }, Case { "abc", 100.0, "100" },
                           Case { "", 100.0, "100" }, Case { "-12", 100.0, "100" } })
    {
        // The loop's tempo is set directly, so the box has to be refreshed by hand. The recorded
        // notices are cleared last, which leaves those caused by the return key to be counted.
        loop.fileBpm = 100.0;
        panel.slicer().showSampleBpm();
        notices.events.clear();

        // Reading stops at the first character that is not a digit: "95.7" gives 95 and "9,5"
        // gives 9. A result of zero, as from "00", "abc" or an empty text, is refused.
        pressReturn (box, c.typed);

        EXPECT_DOUBLE_EQ (loop.fileBpm.load(), c.stored) << c.typed;
        EXPECT_EQ (box.getText(), c.shown) << c.typed;
        // An accepted tempo slices the loop again.
        EXPECT_EQ (notices.count ("slices") > 0, c.stored != 100.0) << c.typed;
    }

    // The listener is destroyed before the panel and its loop, so it must be taken off the loop
    // here.
    loop.removeListener (&notices);
}

TEST (SlicerDisplay, CropAsksFirstAndOnlyTheConfirmationCrops)
{
    Panel panel;
    ASSERT_TRUE (panel.loadLoop());
    auto& s = panel.slicer();
    auto& loop = panel.loop();
    auto& p = *panel.p;

    juce::Array<juce::MessageBoxOptions> asked;
    std::function<void (int)> answer;
    // This replaces the real dialog: the options are kept for inspection and the callback is kept
    // so that the test can answer when it chooses.
    s.showMessageBox = [&] (const juce::MessageBoxOptions& o, std::function<void (int)> a)
    {
        asked.add (o);
        answer = std::move (a);
    };

    struct Case { int result; bool crops; };

    // The refusal comes first because it leaves the two seconds of audio whole for the second
    // case; a crop cannot be undone.
    for (const auto& c : { Case { 0, false }, Case { 1, true } })
    {
        // Start and End enclose the second half-second to the second-and-a-half.
        loop.clearSlicePoints();
        // Slice points are in seconds. With points 0 and 1 active, the part to keep runs from 0.5
        // to 1.5.
        loop.addSlicePoint (0.5);
        loop.addSlicePoint (1.5);
        loop.firstActiveSlice = 0;
        loop.lastActiveSlice = 1;
        const auto before = loop.getAudio();
        const int framesBefore = loop.length.load();

        p.stopPreviews();
        // A running preview shows whether the crop stops playback of the audio it replaces, and
        // whether a refusal leaves it playing.
        p.previewSlice (0);
        ASSERT_TRUE (p.slicePreview.on.load());

        // Emptying the list makes a size of one mean that this click has asked.
        asked.clear();
        // triggerClick posts the click to the message loop, so the question appears only once the
        // loop has run.
        s.getCropButton().triggerClick();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return asked.size() == 1; }, 2000));
        EXPECT_FALSE (s.getCropButton().getToggleState());

        const auto& o = asked.getReference (0);
        EXPECT_EQ (o.getTitle(), "Crop the Loop");
        EXPECT_EQ (o.getMessage(), "This will crop (remove) any audio from before the Start point and after the End point. "
                                   "It cannot be undone! Are you sure you want to do this?");
        EXPECT_EQ (o.getIconType(), juce::MessageBoxIconType::InfoIcon);
        ASSERT_EQ (o.getNumButtons(), 2);
        EXPECT_EQ (o.getButtonText (0), "I'm sure!");
        EXPECT_EQ (o.getButtonText (1), "No take me back.");

        answer (c.result);

        if (c.crops)
        {
            EXPECT_FALSE (p.slicePreview.on.load()) << "no preview plays the old audio";
            EXPECT_NE (loop.getAudio(), before);
            // One second is kept, 1.5 - 0.5, which is 44100 frames; two frames either way allow
            // for rounding at the cuts.
            EXPECT_NEAR (loop.length.load(), 44100, 2);
            // Slice points move with the cut: the Start point at 0.5 becomes the beginning of the
            // loop.
            EXPECT_DOUBLE_EQ (loop.getSlicePoint (0), 0.0);
        }
        else
        {
            EXPECT_TRUE (p.slicePreview.on.load());
            EXPECT_EQ (loop.getAudio(), before);
            EXPECT_EQ (loop.length.load(), framesBefore);
            EXPECT_DOUBLE_EQ (loop.getSlicePoint (0), 0.5);
        }
    }

    // An answer that arrives after the panel has gone does nothing.
    s.getCropButton().triggerClick();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return answer != nullptr && asked.size() == 1; }, 2000));
    // From here on the reference to the slicer panel is dangling and must not be used. The
    // callback is held by the test and can still be called, so it has to notice by itself that its
    // panel is gone.
    panel.main.reset();
    answer (1);
}

TEST (SlicerDisplay, FailedLoadTakesTheLoadingOverlayAway)
{
    auto p = editortest::makeProcessor();
    auto& loop = p->loopSample;

    // Registered before the panel, so it hears each notice after the panel did.
    juce::Array<bool> overlayShown;
    // The callback below captures this pointer by reference and uses it without a null check, so
    // no load may start before the layout is assigned.
    std::unique_ptr<MainUI> main;
    enginetest::RecordingListener after;
    after.onEvent = [&] (const juce::String& what)
    {
        // Other notices are skipped, so the record holds one entry for the start of the load and
        // one for its failure.
        if (what == "loadStarted" || what == "failed")
            overlayShown.add (main->getSlicerDisplay().getSampleDisplay().getLoadingOverlay().isVisible());
    };
    loop.addListener (&after);
    main = std::make_unique<MainUI> (p->getPluginState());

    const auto bad = testsupport::makeTempFolder ("bad").getChildFile ("broken.wav");
    bad.replaceWithText ("this is no audio");
    loop.loadFile (bad);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return after.count ("failed") > 0; }, 10000));

    // The overlay must have appeared before it went away; a final hidden state alone would also
    // fit an overlay that was never shown.
    EXPECT_EQ (overlayShown, (juce::Array<bool> { true, false }));
    loop.removeListener (&after);
}

TEST (SlicerDisplay, StretchStartFromAnyThreadShowsProgressOnTheMessageThread)
{
    Panel panel;
    auto& s = panel.slicer();
    auto& display = s.getSampleDisplay();
    auto* stretcher = &panel.p->offlineStretch;

    struct Case { bool fromOtherThread; bool finishBeforeNotice; bool shown; };

    // The three cases are a start on the message thread, a start on another thread, and a start on
    // another thread that is finished before its notice is delivered. In the last one the late
    // notice must not bring up the progress bar.
    for (const auto& c : { Case { false, false, true }, Case { true, false, true }, Case { true, true, false } })
    {
        if (c.fromOtherThread)
        {
            std::thread t ([&] { s.stretchStarted (&panel.loop(), stretcher); });
            // Joining before the checks means the start call has returned, while the message loop
            // has not yet run.
            t.join();
        }
        else
        {
            s.stretchStarted (&panel.loop(), stretcher);
        }

        // Stored at once, whatever the thread.
        EXPECT_TRUE (s.isStretching());
        EXPECT_TRUE (display.isStretching());

        if (c.finishBeforeNotice)
            s.stretchFinishedAsync (&panel.loop(), stretcher);

        // Running the loop delivers the notice that the other thread left behind.
        testsupport::runMessageLoop (50);
        EXPECT_EQ (display.getProgressBar().isVisible(), c.shown);
        EXPECT_EQ (display.getOfflineLabel().isVisible(), c.shown);

        // For the third case this is a second finish, which must change nothing. The checks after
        // it run without the message loop, so a finish called on the message thread has to take
        // effect before it returns.
        s.stretchFinishedAsync (&panel.loop(), stretcher);
        EXPECT_FALSE (s.isStretching());
        EXPECT_FALSE (display.isStretching());
        EXPECT_FALSE (display.getProgressBar().isVisible());
    }
}

TEST (SlicerDisplay, GateThresholdAndDropsReachTheWaveform)
{
    Panel panel;
    auto& s = panel.slicer();
    auto& display = s.getSampleDisplay();

    // The "gate" parameter's notice sets the gate amount.
    panel.p->getPluginState().getParameter ("gate")->setPlainValueNotifyingHost (0.4f);
    // The parameter's notice arrives through the message loop, hence the wait. The small tolerance
    // allows for the value being converted to and from the parameter's own range.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (display.getGateAmount() - 0.4f) < 1.0e-4f; }, 2000));

    // The threshold knob's value is drawn over the waveform.
    s.getSliceModeBox().setSelectedItemIndex (7, juce::sendNotificationSync);
    s.getThresholdKnob().setValue (0.25, juce::sendNotificationSync);
    // The comparison uses the value the knob holds and not 0.25, as a slider may limit or snap
    // what it is given.
    EXPECT_NEAR (display.getThreshold(), (float) s.getThresholdKnob().getValue(), 1.0e-6f);

    // A file dropped on the waveform loads into the loop.
    const auto file = testsupport::makeTempFolder ("drop").getChildFile ("dropped.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (220.0, 44100.0, 1.0), 44100.0));
    display.filesDropped ({ file.getFullPathName() }, 10, 10);
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return panel.loop().hasAudio(); }, 10000));
    // The report names the file, which ties the loaded audio to this drop.
    EXPECT_EQ (panel.loop().getLastLoadReport().file, file);
}

TEST (SlicerDisplay, DrawsOnlyItsControlsOverTheLayout)
{
    Panel panel;
    ASSERT_TRUE (panel.loadLoop());
    auto& s = panel.slicer();
    // Index 7 has to be one of the automatic modes, since the end of the test expects the
    // threshold knob to be visible.
    s.getSliceModeBox().setSelectedItemIndex (7, juce::sendNotificationSync);
    testsupport::runMessageLoop (100);

    const auto image = editortest::paint (s);
    EXPECT_TRUE (editortest::writePng (image, "slicer_panel"));
    EXPECT_TRUE (editortest::writePng (editortest::paint (*panel.main), "main_layout_with_loop"));

    // Between the controls the panel itself leaves everything transparent.
    EXPECT_EQ (image.getPixelAt (1000, 54).getAlpha(), 0);
    // This point lies in the gap between the sync button, which ends at 1404 + 153 = 1557, and the
    // key box at 1601. The row 54 checked before it lies between the threshold knob's lower edge,
    // 8 + 41 = 49, and the top of the waveform at 60.
    EXPECT_EQ (image.getPixelAt (1580, 25).getAlpha(), 0);

    // The tempo boxes and the choice boxes write in the panel's text colour.
    const auto hasInk = [&image] (juce::Rectangle<int> area, juce::Colour colour)
    {
        // One pixel near the colour is enough. The tolerance of 40 lets smoothed edges of thin
        // letters count.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (editortest::colourNear (image.getPixelAt (x, y), colour, 40))
                    return true;

        return false;
    };

    const juce::Colour text (0xff74e7ce);

    // The casts give the list a single element type, which the compiler could not deduce from the
    // different box classes.
    for (auto* c : { static_cast<juce::Component*> (&s.getStartNoteBox()), static_cast<juce::Component*> (&s.getSliceModeBox()),
                     static_cast<juce::Component*> (&s.getStretchBox()), static_cast<juce::Component*> (&s.getProjectBpmBox()),
                     static_cast<juce::Component*> (&s.getSampleBpmBox()) })
        EXPECT_TRUE (hasInk (c->getBounds(), text)) << c->getName();

    // The threshold bar is drawn from its strip.
    EXPECT_TRUE (s.getThresholdKnob().isVisible());
    EXPECT_FALSE (s.getThresholdKnob().isUsingLookAndFeel());
    // The strip is as high as the knob itself, 41 pixels.
    EXPECT_EQ (s.getThresholdKnob().getFrameSourceArea().getHeight(), 41);
}
