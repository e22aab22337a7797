/*
 * Checks the plugin's main layout against a processor made for each test: where its parts sit, how
 * its controls drive parameters and follow them back, and what it shows after a host restore or a
 * preset load. Values set with a synchronous notification are checked at once, while triggered
 * clicks and parameter changes that come back to a control need the message loop to run first.
 * Tests that need only the layout use the Layout fixture, and those that go through the whole
 * editor build it over a processor of their own. One test counts listeners before and after the
 * layout's life to show that it leaves every list it joined.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "storage/ZipThread.h"
#include "sample/EngineTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/Artwork.h"
#include "widgets/LevelMeter.h"
#include <map>

namespace
{
// A processor with a main layout on top of its state. The processor is declared first, so it is
// destroyed last: the layout can still take itself off the processor's listener lists while it
// closes.
struct Layout
{
    Layout() { main = std::make_unique<MainUI> (p->getPluginState()); }

    std::unique_ptr<VeltrinCutwynAudioProcessor> p = editortest::makeProcessor();
    std::unique_ptr<MainUI> main;
};

// Bounds of a component in the main layout's coordinates.
juce::Rectangle<int> inLayout (MainUI& main, juce::Component& c)
{
    // A component's bounds are relative to its parent, so the parent is the source of the
    // conversion. A button at 2112, 20 in a parent placed at 534, 570 comes out at 2646, 590. For
    // a direct child of the layout the result equals its own bounds.
    return main.getLocalArea (c.getParentComponent(), c.getBounds());
}

using testsupport::mouseAt;
} // namespace

TEST (MainUI, PartsSitAtTheirDesignPlaces)
{
    Layout l;
    auto& m = *l.main;

    struct Case { juce::Component* c; juce::Rectangle<int> bounds; bool visible; };

    // All bounds are in the layout's own coordinates, also for parts nested deeper, such as the
    // two transport buttons. Both browsers share one rectangle and only the preset browser starts
    // out visible, so a part that moves with one browser has to move with the other.
    const Case cases[] = {
        { &m.getPresetBrowser(), { 0, 0, 533, 1768 }, true },
        { &m.getSampleBrowser(), { 0, 0, 533, 1768 }, false },
        { &m.getPresetsButton(), { 22, 102, 244, 41 }, true },
        { &m.getSamplesButton(), { 268, 102, 244, 41 }, true },
        { &m.getLibraryLabel(), { 24, 182, 96, 24 }, true },
        { &m.getAuthorLabel(), { 24, 1690, 104, 24 }, true },
        { &m.getSlicerDisplay(), { 549, 96, 2212, 470 }, true },
        { &m.getSequencerArea(), { 534, 570, 2278, 1198 }, true },
        { &m.getOutputMeter(), { 1952, 30, 150, 38 }, true },
        { &m.getSampleKnob(), { 2185, 13, 52, 52 }, true },
        { &m.getDrumsKnob(), { 2285, 13, 52, 52 }, true },
        { &m.getBassKnob(), { 2386, 13, 52, 52 }, true },
        { &m.getMasterKnob(), { 2486, 13, 52, 52 }, true },
        { &m.getSampleLabel(), { 2168, 66, 88, 24 }, true },
        { &m.getDrumsLabel(), { 2272, 66, 80, 24 }, true },
        { &m.getBassLabel(), { 2368, 66, 88, 24 }, true },
        { &m.getMasterLabel(), { 2448, 66, 128, 24 }, true },
        { &m.getSettingsButton(), { 2601, 22, 152, 52 }, true },
        { &m.getKeys(), { 534, 1510, 2239, 224 }, true },
        // "P" and "S" of the sequencer area's row.
        { &m.getPlayButton(), { 2646, 590, 58, 58 }, true },
        { &m.getStopButton(), { 2706, 590, 57, 58 }, true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (inLayout (m, *c.c), c.bounds) << c.c->getName() << " " << c.c->getComponentID();
        EXPECT_EQ (c.c->isVisible(), c.visible) << c.c->getName();
    }

    EXPECT_FALSE (m.getPlayButton().getToggleState());
    EXPECT_FALSE (m.getStopButton().getToggleState());

    struct LabelCase { juce::Label* label; const char* text; float height; };

    for (const auto& c : { LabelCase { &m.getSampleLabel(), "Sample", 26.0f }, LabelCase { &m.getDrumsLabel(), "Drums", 26.0f },
                           LabelCase { &m.getBassLabel(), "Bass", 26.0f }, LabelCase { &m.getMasterLabel(), "Master", 26.0f },
                           LabelCase { &m.getLibraryLabel(), "LIBRARY", 24.0f }, LabelCase { &m.getAuthorLabel(), "AUTHOR:", 24.0f } })
    {
        EXPECT_EQ (c.label->getName(), "new label");
        EXPECT_EQ (c.label->getText(), c.text);
        EXPECT_FLOAT_EQ (c.label->getFont().getHeight(), c.height) << c.text;
        EXPECT_EQ (c.label->getJustificationType(), juce::Justification::centred) << c.text;
    }

    // The tabs and labels lie over the browsers; the sequencer area over the knobs and labels.
    const auto index = [&m] (juce::Component& c) { return m.getIndexOfChildComponent (&c); };

    // The casts give the list a single element type; buttons and labels mixed in one braced list
    // would not deduce.
    for (auto* top : { static_cast<juce::Component*> (&m.getPresetsButton()), static_cast<juce::Component*> (&m.getSamplesButton()),
                       static_cast<juce::Component*> (&m.getLibraryLabel()), static_cast<juce::Component*> (&m.getAuthorLabel()) })
        EXPECT_GT (index (*top), index (m.getSampleBrowser())) << top->getName();

    EXPECT_GT (index (m.getSequencerArea()), index (m.getMasterLabel()));
    EXPECT_GT (index (m.getSequencerArea()), index (m.getMasterKnob()));

    EXPECT_EQ (m.getPresetsButton().getButtonText(), "PRESETS");
    EXPECT_EQ (m.getSamplesButton().getButtonText(), "SAMPLES");
    EXPECT_EQ (m.getSettingsButton().getButtonText(), "Settings...");
}

TEST (MainUI, TabsSwitchTheBrowsersWhileTheLabelsStay)
{
    Layout l;
    auto& m = *l.main;

    EXPECT_TRUE (m.getPresetsButton().getToggleState());
    EXPECT_FALSE (m.getSamplesButton().getToggleState());

    struct Case { juce::Button* click; bool presetsShown; };

    // Samples is clicked twice in a row on purpose: a click on the tab that is already on must
    // leave it on and not turn it over. The later clicks go back and forth once more to show that
    // the switch works repeatedly.
    for (const auto& c : { Case { &m.getSamplesButton(), false }, Case { &m.getSamplesButton(), false },
                           Case { &m.getPresetsButton(), true }, Case { &m.getSamplesButton(), false },
                           Case { &m.getPresetsButton(), true } })
    {
        // triggerClick only posts the click, so nothing has changed until the message loop has
        // run.
        c.click->triggerClick();
        testsupport::runMessageLoop (20);

        EXPECT_EQ (m.getPresetBrowser().isVisible(), c.presetsShown);
        EXPECT_EQ (m.getSampleBrowser().isVisible(), ! c.presetsShown);
        EXPECT_EQ (m.getPresetsButton().getToggleState(), c.presetsShown) << "exactly one tab is on";
        EXPECT_EQ (m.getSamplesButton().getToggleState(), ! c.presetsShown);
        EXPECT_TRUE (m.getLibraryLabel().isVisible());
        EXPECT_TRUE (m.getAuthorLabel().isVisible());
    }

    // "Settings..." shows and hides the settings page over the layout.
    for (const bool on : { true, false })
    {
        m.getSettingsButton().triggerClick();
        testsupport::runMessageLoop (20);
        EXPECT_EQ (m.getSettingsButton().getToggleState(), on);
        EXPECT_EQ (m.getSettingsPage().isVisible(), on);
    }
}

TEST (MainUI, MixerKnobsMoveTheirParametersAndFollowThem)
{
    Layout l;
    auto& m = *l.main;
    auto& state = l.p->getPluginState();

    struct Case { veltrin::Knob* knob; const char* id; float plain, fromParameter; };

    // In each case the two values differ, for example -6 and then 1.5 for the master. The knob
    // therefore has to move when the parameter changes; a value left over from the first half
    // could not pass the second.
    for (const auto& c : { Case { &m.getMasterKnob(), "masterGain", -6.0f, 1.5f },
                           Case { &m.getSampleKnob(), "gain", -12.0f, 3.0f },
                           Case { &m.getBassKnob(), "samplerLevel", -20.0f, 0.0f },
                           Case { &m.getDrumsKnob(), "drumSeqGain", -9.0f, -1.0f } })
    {
        auto* parameter = state.getParameter (c.id);
        // Getting the dummy parameter here would make the range and value checks meaningless, so
        // the test ends at once, naming the id.
        ASSERT_NE (parameter, state.getDummyParameter()) << c.id;

        // The knob takes the parameter's range and drives it.
        EXPECT_FLOAT_EQ ((float) c.knob->getMinimum(), parameter->getRange().start) << c.id;
        EXPECT_FLOAT_EQ ((float) c.knob->getMaximum(), parameter->getRange().end) << c.id;
        // A synchronous notification reaches the parameter before setValue returns, so no message
        // loop is needed in this direction.
        c.knob->setValue (c.plain, juce::sendNotificationSync);
        EXPECT_NEAR (parameter->getPlainValue(), c.plain, 0.01f) << c.id;

        // A change from elsewhere (host, preset) moves the knob.
        parameter->setPlainValueNotifyingHost (c.fromParameter);
        // This direction arrives through the message loop, so the test polls until the knob is
        // within 0.01 of the value or the time is up.
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (c.knob->getValue() - c.fromParameter) < 0.01; }, 2000))
            << c.id;
    }

    // All four show frames of the 52 x 52 mixer strip: the lowest and highest values
    // show the first and last frame.
    for (auto* knob : { &m.getMasterKnob(), &m.getSampleKnob(), &m.getBassKnob(), &m.getDrumsKnob() })
    {
        EXPECT_FALSE (knob->isUsingLookAndFeel());

        // The strip holds its frames one below the other, each 52 high. Frame 0 starts at y = 0
        // and frame 127 at 127 * 52 = 6604, so 128 frames span the range from minimum to maximum.
        for (const auto& [value, frame] : { std::pair { knob->getMinimum(), 0 }, std::pair { knob->getMaximum(), 127 } })
        {
            // No notification is sent, so only the picture is tested and the knob's listeners are
            // not told of the value.
            knob->setValue (value, juce::dontSendNotification);
            EXPECT_EQ (knob->getCurrentFrame(), frame);
            EXPECT_EQ (knob->getFrameSourceArea(), juce::Rectangle<int> (0, frame * 52, 52, 52));
        }
    }
}

TEST (MainUI, SlicerControlsAreBoundToTheirParameters)
{
    Layout l;
    auto& s = l.main->getSlicerDisplay();
    auto& state = l.p->getPluginState();

    // Buttons: a click turns the parameter over.
    for (const auto& [button, id] : { std::pair { static_cast<juce::Button*> (&s.getPlayToEndButton()), "playToEnd" },
                                      std::pair { static_cast<juce::Button*> (&s.getSyncButton()), "folBPM" } })
    {
        // The starting value is read and not assumed, so the check holds whatever the parameter's
        // default is. Any value other than 0 counts as on.
        const bool before = state.getParameter (id)->getPlainValue() != 0.0f;
        EXPECT_EQ (button->getToggleState(), before) << id;
        button->triggerClick();
        testsupport::runMessageLoop (20);
        EXPECT_EQ (state.getParameter (id)->getPlainValue() != 0.0f, ! before) << id;
    }

    // The stretch box chooses the stretch mode by name.
    auto& stretch = s.getStretchBox();
    auto* algorithm = state.getParameter ("stretchAlgo");
    // The loop below uses one index for both the box and the list, so their sizes must agree
    // before it starts.
    ASSERT_EQ (stretch.getNumItems(), l.p->lists.stretchAlgorithms.size());
    EXPECT_EQ (stretch.getText(), algorithm->getText (algorithm->getValue(), 0));

    // Counts down from the last item to item 0: with three items it visits 2, 1 and 0. The
    // parameter is compared by its text, which proves that box order and parameter order match and
    // not merely that some value changed.
    for (int i = stretch.getNumItems(); --i >= 0;)
    {
        stretch.setSelectedItemIndex (i, juce::sendNotificationSync);
        EXPECT_EQ (algorithm->getText (algorithm->getValue(), 0), l.p->lists.stretchAlgorithms[i]);
    }

    // The threshold knob sets the onset threshold.
    s.getThresholdKnob().setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (state.getParameter ("sliceThresh")->getPlainValue(), 0.5f, 0.002f);
}

TEST (MainUI, OutputMeterShowsTheProcessorsOutput)
{
    Layout l;
    auto* meter = l.p->getMasterOutputMeter();
    ASSERT_NE (meter, nullptr);
    EXPECT_FALSE (l.main->getOutputMeter().isVertical());

    // A block is handed over when the next one starts.
    for (int i = 0; i <= veltrin::LevelMeter::blockSize; ++i)
        meter->pushSample (0.5f, 0.25f);

    // Calling the timer's callback by hand passes the levels on without waiting for a real timer.
    // Only levels above 0 are asked for, so the meter's scale and fall time may change without
    // breaking this test.
    meter->timerCallback();
    EXPECT_GT (l.main->getOutputMeter().getLevel (0), 0.0f);
    EXPECT_GT (l.main->getOutputMeter().getLevel (1), 0.0f);
}

TEST (MainUI, KeyStripSelectsSlicesFromTheLoopsBaseNote)
{
    Layout l;
    auto& loop = l.p->loopSample;
    auto& keys = l.main->getKeys();
    EXPECT_EQ (keys.getStartNote(), loop.baseNote.load());

    loop.setBaseNote (36);
    // The strip learns of a new base note through the message loop. The click below depends on it,
    // because the slice is counted from the strip's first note.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return keys.getStartNote() == 36; }, 2000));
    // Makes slices 0 to 8 active without loading a sample, so that slice 3 is a valid choice.
    // Slice 0 is selected first, so the 3 expected at the end can only come from the key press.
    loop.firstActiveSlice = 0;
    loop.lastActiveSlice = 8;
    loop.selectedSlice = 0;

    auto& kb = keys.getKeyboard();
    const auto r = kb.getRectangleForKey (39);
    const juce::Point<float> at { r.getCentreX(), r.getBottom() - 5.0f };
    // Key 39 lies three above base note 36, which gives slice 39 - 36 = 3.
    kb.mouseDownOnKey (39, mouseAt (kb, at));

    EXPECT_EQ (loop.selectedSlice.load(), 3);
}

TEST (MainUI, StateNoticesRefreshTheSlicerPanel)
{
    Layout l;
    auto& m = *l.main;
    auto& state = l.p->getPluginState();
    auto& s = m.getSlicerDisplay();
    auto& loop = l.p->loopSample;

    // A host restore shows the loop's slice mode without re-slicing it.
    enginetest::RecordingListener notices;
    loop.addListener (&notices);
    notices.events.clear();   // registering sends the slices once
    loop.getSliceMode()->setMode (9);
    m.stateRestoredFromHost();
    // The box's item ids are the modes plus one, since a combo box keeps id 0 for "nothing
    // selected": mode 9 shows as id 10, and further down mode 1 as id 2.
    EXPECT_EQ (s.getSliceModeBox().getSelectedId(), 10);
    EXPECT_EQ (notices.count ("slices"), 0);
    // The listener lives on this test's stack and is destroyed before the processor, so it must
    // leave the loop's list first.
    loop.removeListener (&notices);

    // A finished load shows the threshold for the mode and the stored key/scale.
    state.setStringValue ("keyScale", "D#/Eb");
    // A load is bracketed by two notices: the first clears the loaded flag and the second sets it
    // again and refreshes the panel. The property is stored before the pair, so the box has to
    // pick it up from the state.
    m.stateAboutToLoad();
    EXPECT_FALSE (m.isStateLoaded());
    m.stateLoaded();
    EXPECT_TRUE (m.isStateLoaded());
    EXPECT_TRUE (s.getThresholdKnob().isVisible());
    EXPECT_EQ (s.getKeyScaleBox().getText(), "D#/Eb");
    EXPECT_EQ (s.getKeyScaleBox().getNumItems(), 13);

    // Choosing a key/scale writes the property.
    s.getKeyScaleBox().setSelectedItemIndex (3, juce::sendNotificationSync);
    // The entry chosen differs from the "D#/Eb" stored above, so the property must really have
    // been written. It holds the item's text, not its index.
    EXPECT_EQ (state.getStringValue ("keyScale"), "D");

    // A loaded preset's slice mode shows too, and the threshold only for automatic modes.
    m.stateAboutToLoad();
    loop.getSliceMode()->setMode (1);
    m.stateLoaded();
    EXPECT_EQ (s.getSliceModeBox().getSelectedId(), 2);
    EXPECT_FALSE (s.getThresholdKnob().isVisible());
}

TEST (MainUI, EditorPreviewsTheSliceTheWaveformAsksFor)
{
    auto p = editortest::makeProcessor();
    // The full editor is needed here, not just the layout, because the editor carries the
    // waveform's request on to the processor. It is declared after the processor and so is closed
    // before it.
    auto editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*p);
    auto& loop = p->loopSample;
    auto& display = editor->getMainUI()->getSlicerDisplay().getSampleDisplay();

    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("hits.wav");
    // The file has 44100 samples at 44100 Hz, so it lasts one second, with hits at 0 and 0.5
    // seconds.
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0, 22050 }, 44100, 44100.0), 44100.0));
    ASSERT_TRUE (enginetest::loadAndWait (loop, file));
    juce::Array<double, juce::CriticalSection> points;
    // Replaces the points found on loading with fixed ones, so the test does not depend on onset
    // detection. Slice 1 then runs from 0.5 to 0.99.
    points.addArray (juce::Array<double> { 0.0, 0.5, 0.99 });
    loop.replaceSlicePoints (points);
    loop.firstActiveSlice = 0;
    loop.lastActiveSlice = 2;
    loop.setSelectedSlice (1);
    ASSERT_EQ (display.getSelectedSlice(), 1);

    // A click in the waveform's play strip reaches the processor through the editor.
    const auto clickPlayStrip = [&display]
    {
        // Time 0.75 falls inside slice 1, the selected one. The press and the release use the same
        // point, so this is a click and not a drag.
        const juce::Point<float> at ((float) display.timeToX (0.75), (float) display.getHeight() - 100.0f);
        display.mouseDown (mouseAt (display, at));
        display.mouseUp (mouseAt (display, at));
    };

    clickPlayStrip();
    // The message loop does not run between the click and this check, so the whole way from
    // waveform to processor has to be a direct call.
    EXPECT_TRUE (p->slicePreview.on.load());
    EXPECT_EQ (p->slicePreview.slice, 1);

    // Asking again for the playing slice stops it.
    clickPlayStrip();
    EXPECT_FALSE (p->slicePreview.on.load());
}

namespace
{
// Every list of the processor and its state that the layout can join, with its size: the
// state, the tempo, each parameter, each sample, the offline stretch, each level meter and
// each sequence (its change, play and record listeners).
std::map<std::string, int> registrations (VeltrinCutwynAudioProcessor& p)
{
    auto& state = p.getPluginState();
    std::map<std::string, int> lists;

    lists["state"] = state.getNumListeners();
    lists["tempo"] = state.getTempo().getNumListeners();
    lists["offline stretch"] = p.offlineStretch.getNumListeners();

    for (auto* parameter : state.getParameters())
        lists["parameter " + parameter->getParameterID().toStdString()] = parameter->getNumListeners();

    lists["loop sample"] = p.loopSample.getNumListeners();
    lists["bass sample"] = p.bassSample.getNumListeners();
    lists["preview sample"] = p.previewSample.getNumListeners();

    for (int i = 0; i < (int) std::size (p.drumSamples); ++i)
        lists["drum sample " + std::to_string (i)] = p.drumSamples[i].getNumListeners();

    // The loop ends at the first index for which the state has no meter.
    for (int i = 0; auto* meter = state.getLevelMeter (i); ++i)
        lists["level meter " + meter->getName().toStdString()] = meter->getNumListeners();

    // The playlist plus four players of each of three kinds make 13 sequences. Names serve as map
    // keys, so two sequences with one name would share an entry and only the later one would be
    // counted.
    std::vector<SequenceData*> sequences { &p.playlist };

    for (int i = 0; i < 4; ++i)
        sequences.insert (sequences.end(), { &p.slicePlayers[i], &p.drumPlayers[i], &p.bassPlayers[i] });

    for (auto* sequence : sequences)
    {
        const auto name = "sequence " + sequence->getName().toStdString();
        lists[name] = sequence->getNumListeners();
        lists[name + " play"] = sequence->getNumPlayListeners();
        lists[name + " record"] = sequence->getNumRecordListeners();
    }

    return lists;
}

// The lists whose sizes differ between the two, as "name: before -> after".
std::vector<std::string> differences (const std::map<std::string, int>& before, const std::map<std::string, int>& after)
{
    std::vector<std::string> changed;

    for (const auto& [name, size] : after)
        if (before.count (name) == 0 || before.at (name) != size)
            changed.push_back (name + ": " + std::to_string (before.count (name) != 0 ? before.at (name) : -1)
                               + " -> " + std::to_string (size));

    return changed;
}
} // namespace

TEST (MainUI, ClosingLeavesNoRegistrations)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    // Counted before any layout exists, because the processor's own parts may already be in these
    // lists. Only differences from this state count, not absolute sizes.
    const auto before = registrations (*p);

    {
        MainUI main (state);
        const auto open = differences (before, registrations (*p));

        // The layout joins lists of each kind, so the comparison below sees its leftovers.
        for (const auto* kind : { "state", "tempo", "offline stretch", "parameter gate", "loop sample", "bass sample",
                                  "drum sample 0", "level meter Out", "sequence playlist", "sequence DrumSeq record" })
            EXPECT_TRUE (std::any_of (open.begin(), open.end(), [&] (const std::string& d) { return d.rfind (std::string (kind) + ":", 0) == 0; }))
                << "the open layout is not in the list of " << kind;
    }

    // Closed, it is in none of them (and what follows would call into the freed layout).
    ASSERT_EQ (differences (before, registrations (*p)), std::vector<std::string>());

    // The processor's notices that reached the layout still go out after the close (a
    // listener of the test's own hears each one, once).
    struct Probe : veltrin::BPMAndTimeSignature::Listener, veltrin::TymoAudioParameter::Listener
    {
        void tempoChanged (double bpm, int, int) override { tempos.add (bpm); }
        void parameterChanged (veltrin::TymoAudioParameter* param) override { changed.add (param->getParameterID()); }
        juce::Array<double> tempos;
        juce::StringArray changed;
    } probe;
    auto* gate = state.getParameter ("gate");
    auto* master = state.getParameter ("masterGain");
    state.getTempo().addListener (&probe);
    gate->addListener (&probe);
    master->addListener (&probe);

    state.getTempo().setTempo (99.0, 4, 4);
    // Calls the timer by hand so that the tempo change goes out now. The probe must hear 99
    // exactly once, hence the comparison with a whole one-element array.
    state.getTempo().timerCallback();
    gate->setPlainValueNotifyingHost (0.7f);
    master->setPlainValueNotifyingHost (-3.0f);
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return probe.changed.contains ("gate") && probe.changed.contains ("masterGain"); }));
    EXPECT_EQ (probe.tempos, juce::Array<double> ({ 99.0 }));

    // The probe is a local object declared after the processor, so it is destroyed first and must
    // leave all three lists before that.
    state.getTempo().removeListener (&probe);
    gate->removeListener (&probe);
    master->removeListener (&probe);
}

// After every kind of preset load the slicer panel shows the slice mode the loaded state
// was saved in, once its loop has arrived, and the threshold knob follows: shown with its
// stored value for the automatic modes only.
TEST (MainUI, EveryPresetLoadShowsTheLoadedSliceModeAndThreshold)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    const auto root = state.getContentFolder().getChildFile ("Preset Banks");
    // The bank's folder has to exist before presets are saved into it further down.
    ASSERT_TRUE (root.getChildFile ("Bank").createDirectory());
    state.setPresetFolder (root, "cutwyn");

    auto editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*p);
    auto& main = *editor->getMainUI();
    auto& browser = main.getPresetBrowser();
    auto& box = main.getSlicerDisplay().getSliceModeBox();
    auto& knob = main.getSlicerDisplay().getThresholdKnob();
    auto& modes = p->lists.sliceModes;
    auto& loop = p->loopSample;

    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("Beat.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0, 22050, 44100, 66150 }, 88200, 44100.0), 44100.0));
    ASSERT_TRUE (enginetest::loadAndWait (loop, file));

    // Chosen in the panel as the user does, then saved.
    const auto chooseMode = [&] (const char* mode) { box.setSelectedItemIndex (modes.indexOf (mode), juce::sendNotificationSync); };
    const auto save = [&] (const char* name, const char* mode, float threshold)
    {
        chooseMode (mode);
        state.getParameter ("sliceThresh")->setPlainValueNotifyingHost (threshold);
        ASSERT_TRUE (state.savePresetAs (state.getPresetFolder ("Bank", name)));
    };

    save ("Grid", "Half Beat", 0.2f);
    save ("Onsets", "Auto: Drums", 0.6f);
    save ("Plain", "Manual", 0.45f);
    // Grid is loaded again and changed before the beat starter is saved. The starter then holds
    // "Auto: Spectral Flux" and 0.7 while the preset of the same name keeps "Half Beat" and 0.2,
    // so the table below can tell which of the two was loaded.
    ASSERT_TRUE (state.loadPreset (state.getPresetFolder ("Bank", "Grid")));
    chooseMode ("Auto: Spectral Flux");
    state.getParameter ("sliceThresh")->setPlainValueNotifyingHost (0.7f);
    ASSERT_TRUE (state.saveBeatStarter());

    // The same bank, installed again from a zip under another bank's name.
    const auto zip = testsupport::makeTempFolder ("zips").getChildFile ("Bank.zip");
    // The order matters: the zip is made while the folder is still called "Bank", and the folder
    // is then renamed to "Here". Installing the zip later can thus create "Bank" anew beside it.
    // The browser has to rescan before the new name can be clicked.
    ASSERT_TRUE (ZipThread::exportBank (root.getChildFile ("Bank"), zip, nullptr).wasOk());
    ASSERT_TRUE (root.getChildFile ("Bank").moveFileTo (root.getChildFile ("Here")));
    browser.rescan();
    browser.listItemClicked (&browser.getBankList(), "Here", 0);

    const auto click = [&] (const char* name) { browser.listItemClicked (&browser.getPresetList(), name, 0); };

    // One way of loading and what the panel must show afterwards. The optional first step brings
    // the browser into the state the load starts from and may be left empty.
    struct Load
    {
        const char* name;
        std::function<void()> before, load;
        const char* mode;
        float threshold;
    };

    // The entries run in order and build on each other. The arrow starts from Onsets and must
    // reach Plain, the next preset, saved as "Manual" with 0.45. The zip entry comes last because
    // it changes the current bank, and its final click therefore loads the installed copy of
    // Onsets.
    const Load loads[] = {
        { "a click on a preset", {}, [&] { click ("Onsets"); }, "Auto: Drums", 0.6f },
        { "another click", {}, [&] { click ("Grid"); }, "Half Beat", 0.2f },
        { "the next-preset arrow", [&] { click ("Onsets"); }, [&] { browser.buttonClicked (&browser.getNextPresetButton()); },
          "Manual", 0.45f },
        { "a beat starter", {}, [&] { browser.loadBeatStarter ("Grid"); }, "Auto: Spectral Flux", 0.7f },
        { "Init", {}, [&] { browser.buttonClicked (&browser.getInitButton()); }, "2 Beats", 0.3f },
        { "a preset of a bank installed from a zip",
          [&]
          {
              browser.filesDropped ({ zip.getFullPathName() }, 10, 10);
              ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return browser.getCurrentBank() == "Bank"; }, 20000));
          },
          [&] { click ("Onsets"); }, "Auto: Drums", 0.6f },
    };

    for (const auto& l : loads)
    {
        SCOPED_TRACE (l.name);

        // Calling an empty std::function throws, so entries without a first step are skipped.
        if (l.before)
            l.before();

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return main.isSampleReady(); }, 20000));
        // Puts the panel into a mode other than the expected one, so a load that fails to refresh
        // it cannot pass by chance. For "Half Beat" the box is first set to "1 Beat"; "4 Beats" is
        // the alternative for an entry that expects "1 Beat" itself.
        chooseMode (std::strcmp (l.mode, "1 Beat") == 0 ? "4 Beats" : "1 Beat");

        l.load();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return main.isSampleReady(); }, 20000)) << "the loop arrives";
        // Messages still queued when the loop arrives can change the panel too, so they are
        // delivered before anything is compared.
        ASSERT_TRUE (testsupport::deliverPostedMessages());

        EXPECT_EQ (box.getText(), juce::String (l.mode));
        EXPECT_EQ (knob.isVisible(), juce::String (l.mode).startsWith ("Auto: "));
        EXPECT_NEAR (knob.getValue(), l.threshold, 1.0e-3);
        // The box alone could show the right name while the slicer still used the old mode, so the
        // slicer's mode is compared as well.
        EXPECT_EQ (p->slicer.getMode(), modes.indexOf (l.mode)) << "the slicer works in the mode shown";
    }
}
