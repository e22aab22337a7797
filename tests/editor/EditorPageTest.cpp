/*
 * Checks the loop editor page inside the main layout: where its controls sit, which parameters
 * they move and follow, and how it shows the loop, its slices, its key and the effect racks.
 * Values travel both ways, from control to parameter at once for the synchronous setters and back
 * through the message loop, so the tests wait on that direction. Loop and state changes reach the
 * page as notices to the main layout, which some tests send by hand. The meter tests render audio
 * through the processor's racks and call the editor's timer themselves to move the readings onto
 * the screen.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "sample/EngineTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/Artwork.h"

#include <thread>

namespace
{
// The processor is declared before the layout, so it is ready when the constructor body runs and
// is destroyed after the layout that uses it.
struct Layout
{
    Layout() { main = std::make_unique<MainUI> (p->getPluginState()); }

    EditorComponent& page() { return main->getEditorPage(); }

    std::unique_ptr<VeltrinCutwynAudioProcessor> p = editortest::makeProcessor();
    std::unique_ptr<MainUI> main;
};

// Converts a component's bounds from its parent's coordinates to the layout's, so controls at
// different depths can be compared with one set of design places.
juce::Rectangle<int> inLayout (MainUI& main, juce::Component& c)
{
    return main.getLocalArea (c.getParentComponent(), c.getBounds());
}

// A generated one-second loop, loaded.
bool loadLoop (Sample& loop)
{
    // The hits lie 11025 samples apart, a quarter of a second at 44100 Hz, which matches the cuts
    // made by sliceIntoFour.
    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("hits.wav");
    // The && keeps the load from starting when the file could not be written.
    return testsupport::writeAudioFile (file, testsupport::makeHits ({ 0, 11025, 22050, 33075 }, 44100, 44100.0), 44100.0)
        && enginetest::loadAndWait (loop, file);
}

// Four equal slices over the loop's second.
void sliceIntoFour (Sample& loop)
{
    // Whatever slicing the load started is over first.
    testsupport::runMessageLoop (50);
    // Slice points are in seconds, and five of them bound four slices: slice 1 runs from 0.25 to
    // 0.5. replaceSlicePoints is given an array with a lock as its type parameter, so the plain
    // list is copied into one.
    juce::Array<double, juce::CriticalSection> points;
    points.addArray (juce::Array<double> { 0.0, 0.25, 0.5, 0.75, 1.0 });
    loop.replaceSlicePoints (points);
    // The active range includes both ends, so 0 to 3 covers the four slices.
    loop.firstActiveSlice = 0;
    loop.lastActiveSlice = 3;
}

// Counts the nearly opaque pixels of one colour, allowing each channel to be off by 2 so that
// small rounding in the drawing doesn't matter.
int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    // Clipped to the image, because pixels are read without a further range check here.
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 2; };

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            // && binds tighter than ?:, so the whole chain of tests is the condition and the sum
            // grows by 1 or 0.
            n += near (c.getRed(), colour.getRed()) && near (c.getGreen(), colour.getGreen())
                 && near (c.getBlue(), colour.getBlue()) && c.getAlpha() > 250 ? 1 : 0;
        }

    return n;
}
} // namespace

// Runs through the page's controls from one table: place and visibility for each, then, where a
// parameter is named, both directions of the binding. After that come the captions and the looks.
TEST (EditorPage, ControlsSitAtTheirDesignPlacesAndFollowTheirParameters)
{
    Layout l;
    auto& m = *l.main;
    auto& page = l.page();
    auto& state = l.p->getPluginState();

    EXPECT_EQ (inLayout (m, page), juce::Rectangle<int> (534, 670, 2240, 1098));
    // The origins are the negated place of the page in the layout, so adding them turns a design
    // place into a page place: the fade-in knob at x = 660 lies at 660 - 534 = 126 in the page.
    EXPECT_EQ (page.originX, -534);
    EXPECT_EQ (page.originY, -670);
    EXPECT_TRUE (page.isVisible());

    // Bounds are in layout coordinates. A null id marks a control with no parameter to test, for
    // which place and visibility suffice.
    struct Case { juce::Component* c; juce::Rectangle<int> bounds; const char* id; };

    const Case cases[] = {
        { page.fadeInKnob.get(), { 660, 929, 90, 90 }, "sAtt" },
        { page.fadeOutKnob.get(), { 834, 929, 90, 90 }, "sDec" },
        { page.pitchKnob.get(), { 1057, 929, 90, 90 }, "pitch" },
        { page.formantKnob.get(), { 1257, 929, 90, 90 }, "formantShift" },
        { page.gateKnob.get(), { 1455, 929, 90, 90 }, "gate" },
        { page.stretchSelector.get(), { 1226, 759, 158, 74 }, "speed" },
        { page.routingSelector.get(), { 1412, 759, 180, 74 }, "gloFXRack" },
        { page.loopButton.get(), { 628, 759, 153, 58 }, "loop" },
        { page.reverseButton.get(), { 802, 759, 154, 58 }, "reverse" },
        { page.preserveFormantsButton.get(), { 1024, 759, 154, 58 }, "perserveForm" },
        { &page.keyBox, { 1290, 672, 80, 30 }, "key" },
        { &page.scaleBox, { 1451, 672, 196, 30 }, "scale" },
        { page.latchButton.get(), { 1040, 672, 120, 30 }, nullptr },
        { page.detuneKnob.get(), { 1728, 929, 90, 90 }, "sliceDetune" },
        { page.slicePitchKnob.get(), { 1861, 929, 90, 90 }, "slicePitch" },
        { page.sliceLoopButton.get(), { 1997, 927, 153, 45 }, nullptr },
        { page.sliceReverseButton.get(), { 2172, 927, 153, 45 }, nullptr },
        { page.sliceNoteLabel.get(), { 1752, 658, 60, 56 }, nullptr },
        { page.gainKnob.get(), { 2531, 743, 90, 90 }, "gain" },
        { page.attackKnob.get(), { 2465, 929, 90, 90 }, "att" },
        { page.releaseKnob.get(), { 2598, 929, 90, 90 }, "rel" },
        { page.sampleHeading.get(), { 565, 658, 256, 56 }, nullptr },
        { page.sliceHeading.get(), { 1672, 658, 88, 56 }, nullptr },
        { page.ampHeading.get(), { 2411, 658, 88, 56 }, nullptr },
        { page.effectRacks.get(), { 540, 1098, 2228, 404 }, nullptr },
        { page.keys.get(), { 534, 1510, 2239, 224 }, nullptr },
    };

    for (const auto& c : cases)
    {
        // Names the failing row by its parameter, or by the component's name where there is none.
        SCOPED_TRACE (c.id != nullptr ? c.id : c.c->getName().toRawUTF8());
        EXPECT_EQ (inLayout (m, *c.c), c.bounds);
        EXPECT_TRUE (c.c->isVisible());

        if (c.id == nullptr)
            continue;

        auto* parameter = state.getParameter (c.id);
        ASSERT_NE (parameter, state.getDummyParameter());
        const auto range = parameter->getRange();
        // Maps a proportion of the range to a value the parameter can really take; on a stepped
        // range a raw quarter point might not be one.
        const auto snapped = [&range] (float proportion) { return range.snapToLegalValue (range.convertFrom0to1 (proportion)); };

        // The control moves the parameter...
        const float fromControl = snapped (0.25f), fromParameter = snapped (0.75f);

        if (auto* slider = dynamic_cast<juce::Slider*> (c.c))
        {
            // The slider has to take its limits from the parameter's range, or the same position
            // would mean different values on the two sides.
            EXPECT_FLOAT_EQ ((float) slider->getMinimum(), range.start);
            EXPECT_FLOAT_EQ ((float) slider->getMaximum(), range.end);
            slider->setValue (fromControl, juce::sendNotificationSync);
            EXPECT_NEAR (parameter->getPlainValue(), fromControl, 0.01f);

            // ...and follows it.
            parameter->setPlainValueNotifyingHost (fromParameter);
            // The way back from parameter to control goes through the message loop, so this polls
            // for up to two seconds instead of checking at once.
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (slider->getValue() - fromParameter) < 0.01; }, 2000));
        }
        else if (auto* button = dynamic_cast<juce::Button*> (c.c))
        {
            // Reads the parameter's present value first, so the test works for switches that start
            // on as well as off.
            const bool before = parameter->getPlainValue() != 0.0f;
            EXPECT_EQ (button->getToggleState(), before);
            button->triggerClick();
            testsupport::runMessageLoop (20);
            // One click must flip the parameter, whichever side it started on.
            EXPECT_EQ (parameter->getPlainValue() != 0.0f, ! before);

            // Puts the starting value back through the parameter, so the button has to follow it
            // in the other direction.
            parameter->setPlainValueNotifyingHost (before ? 1.0f : 0.0f);
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return button->getToggleState() == before; }, 2000));
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (c.c))
        {
            // The two boxes share this branch, so the expected length is picked by comparing
            // addresses: the keys for one, the scales for the other.
            EXPECT_EQ (box->getNumItems(), (&page.keyBox == box ? l.p->lists.keys : l.p->lists.scales).size());
            // The parameter holds the item's id, and ids count from one: index 3 gives 4.
            box->setSelectedItemIndex (3, juce::sendNotificationSync);
            EXPECT_EQ (juce::roundToInt (parameter->getPlainValue()), 4);

            parameter->setPlainValueNotifyingHost (6.0f);
            // Plain value 6 selects id 6, the sixth item, by the same rule.
            EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return box->getSelectedId() == 6; }, 2000));
        }
        else
        {
            // Reached when a table row names a parameter but its control is neither slider, button
            // nor combo box; the row would otherwise pass untested.
            ADD_FAILURE() << "not a bound control";
        }
    }

    // "gain" is bound twice: the page's knob and the mixer's "Sample" knob move together.
    page.gainKnob->setValue (-9.0, juce::sendNotificationSync);
    // The distance to -9 is written as a sum, so it reaches 0 when the mixer's knob arrives. The
    // value gets there by way of the parameter, hence the wait.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (m.getSampleKnob().getValue() + 9.0) < 0.01; }, 2000));

    // Captions, headings and texts.
    struct CaptionCase { juce::Label* label; const char* name; const char* text; juce::Rectangle<int> bounds; juce::Justification j; };
    const auto centred = juce::Justification (juce::Justification::centred);
    const auto right = juce::Justification (juce::Justification::centredRight);
    const auto left = juce::Justification (juce::Justification::centredLeft);
    // Captions are identified by their index: the names "pitch" and "formant" each occur twice,
    // and index 6 is named "formant" but reads "DETUNE".
    auto* captions = page.captions;

    for (const auto& c : { CaptionCase { &captions[0], "fadein", "FADE IN", { 650, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[1], "fadeout", "FADE OUT", { 826, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[2], "pitch", "PITCH SHIFT", { 999, 1044, 200, 24 }, centred },
                           CaptionCase { &captions[3], "formant", "FORMANT SHIFT", { 1202, 1044, 200, 24 }, centred },
                           CaptionCase { &captions[4], "gate", "GATE", { 1445, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[5], "pitch", "PITCH SHIFT", { 1806, 1044, 200, 24 }, centred },
                           CaptionCase { &captions[6], "formant", "DETUNE", { 1718, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[7], "gain", "GAIN", { 2521, 858, 110, 24 }, centred },
                           CaptionCase { &captions[8], "Att", "ATTACK", { 2455, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[9], "Rel", "RELEASE", { 2589, 1044, 110, 24 }, centred },
                           CaptionCase { &captions[10], "stre", "STRETCH", { 1224, 859, 160, 24 }, centred },
                           CaptionCase { &captions[11], "fx", "FX ROUTING", { 1416, 859, 160, 24 }, centred },
                           CaptionCase { &captions[12], "k", "KEY:", { 1204, 658, 88, 56 }, right },
                           CaptionCase { &captions[13], "s", "SCALE:", { 1365, 658, 88, 56 }, right },
                           CaptionCase { page.sampleHeading.get(), "", "SAMPLE", { 565, 658, 256, 56 }, left },
                           CaptionCase { page.sliceHeading.get(), "", "SLICE:", { 1672, 658, 88, 56 }, left },
                           CaptionCase { page.ampHeading.get(), "", "AMP", { 2411, 658, 88, 56 }, left } })
    {
        // The three headings have no component name, while the captions keep theirs; the text is
        // compared separately.
        EXPECT_EQ (c.label->getName(), c.name);
        EXPECT_EQ (c.label->getText(), c.text);
        EXPECT_EQ (inLayout (m, *c.label), c.bounds) << c.text;
        EXPECT_EQ (c.label->getJustificationType(), c.j) << c.text;
        EXPECT_FLOAT_EQ (c.label->getFont().getHeight(), 24.0f) << c.text;
        EXPECT_TRUE (c.label->isVisible()) << c.text;
    }

    // Texts, pictures and the latch toggle's look.
    EXPECT_EQ (page.latchButton->getButtonText(), "Latch");
    // The property is a flag on the component itself, read back here as a bool.
    EXPECT_TRUE ((bool) page.latchButton->getProperties()["ShowLine"]);
    EXPECT_EQ (page.latchButton->getTooltip(), EditorComponent::latchTooltip);
    EXPECT_TRUE (page.latchButton->isUsingLookAndFeel());
    EXPECT_EQ (page.preserveFormantsButton->getButtonText(), "Preserve Formants");

    for (auto* b : { page.loopButton.get(), page.reverseButton.get(), page.preserveFormantsButton.get(),
                     page.sliceLoopButton.get(), page.sliceReverseButton.get() })
        EXPECT_FALSE (b->isUsingLookAndFeel()) << b->getButtonText();

    for (auto* knob : { page.fadeInKnob.get(), page.gainKnob.get(), page.detuneKnob.get() })
        EXPECT_EQ (knob->getFrameSourceArea().getWidth(), 90);

    // The picture strip holds one frame of 180 x 74 for each position, so value 2 shows the frame
    // that starts at 2 * 180 = 360.
    page.routingSelector->setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (page.routingSelector->getFrameSourceArea(), juce::Rectangle<int> (360, 0, 180, 74));
    EXPECT_EQ (page.stretchSelector->getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_FALSE (page.keyBox.getShowSideLines());
    EXPECT_FALSE (page.scaleBox.getShowSideLines());
}

// Follows slice flags from the page into the loop's records and back, then checks that without a
// selection nothing is written.
TEST (EditorPage, WholeLoopTogglesAndSliceFlags)
{
    Layout l;
    auto& page = l.page();
    auto& loop = l.p->loopSample;
    // An assertion, because slicing and the records read below need a loop that has loaded.
    ASSERT_TRUE (loadLoop (loop));
    sliceIntoFour (loop);

    // The whole-loop "Loop" and "Reverse" switch their slice counterparts off while on.
    for (auto [whole, slice] : { std::pair { page.loopButton.get(), page.sliceLoopButton.get() },
                                 std::pair { page.reverseButton.get(), page.sliceReverseButton.get() } })
    {
        // Both switches must start off, as the first click is taken to mean "on".
        ASSERT_FALSE (whole->getToggleState());
        whole->triggerClick();
        testsupport::runMessageLoop (10);
        // The slice button is disabled rather than hidden or switched off, so its own flag is left
        // for later.
        EXPECT_FALSE (slice->isEnabled()) << whole->getButtonText();
        whole->triggerClick();
        testsupport::runMessageLoop (10);
        EXPECT_TRUE (slice->isEnabled()) << whole->getButtonText();
    }

    // Slice 3 selected: its slice "Reverse" writes slice 3's record, no other.
    loop.setSelectedSlice (3);
    page.sliceReverseButton->triggerClick();
    testsupport::runMessageLoop (10);
    // Slice numbers count from 0, so index 3 is the last of the four. Its neighbour is read as
    // well, to catch a write to the wrong record.
    EXPECT_TRUE (loop.getSliceSettings (3)->reverse.load());
    EXPECT_FALSE (loop.getSliceSettings (2)->reverse.load());
    page.sliceLoopButton->triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_TRUE (loop.getSliceSettings (3)->loop.load());

    // Selecting another slice shows its flags, pitch and detune, and the note that plays it.
    loop.getSliceSettings (1)->pitch = 5.0;
    // The record keeps detune as a fraction and the knob shows it times 100, so 0.25 has to appear
    // as 25.
    loop.getSliceSettings (1)->detune = 0.25;
    // Selecting is what refreshes the page, so the record is filled in before this call.
    loop.setSelectedSlice (1);
    // Slice 1 has neither flag set, so the buttons must drop the "on" left from slice 3.
    EXPECT_FALSE (page.sliceReverseButton->getToggleState());
    EXPECT_FALSE (page.sliceLoopButton->getToggleState());
    EXPECT_DOUBLE_EQ (page.slicePitchKnob->getValue(), 5.0);
    EXPECT_DOUBLE_EQ (page.detuneKnob->getValue(), 25.0);
    // Slice n is played by note n + baseNote, and the name list starts at note 24, hence the
    // subtraction.
    EXPECT_EQ (page.sliceNoteLabel->getText(), l.p->lists.noteNames[1 + loop.baseNote.load() - 24]);
    // Slice 1 lies between the second and third slice points, at 0.25 and 0.5.
    EXPECT_FLOAT_EQ (page.sliceStart, 0.25f);
    EXPECT_FLOAT_EQ (page.sliceEnd, 0.5f);
    // Showing them wrote nothing new into slice 1's record.
    EXPECT_DOUBLE_EQ (loop.getSliceSettings (1)->pitch.load(), 5.0);
    EXPECT_DOUBLE_EQ (loop.getSliceSettings (1)->detune.load(), 0.25);

    // Going back shows that slice 3's flags survived the visit to slice 1: refreshing the buttons
    // must not be taken for clicks that write.
    loop.setSelectedSlice (3);
    EXPECT_TRUE (page.sliceReverseButton->getToggleState());
    EXPECT_TRUE (page.sliceLoopButton->getToggleState());
    EXPECT_TRUE (loop.getSliceSettings (3)->reverse.load());

    // No slice selected: the toggles change only themselves, and the picture shows the
    // first slice's span.
    loop.selectedSlice = -1;
    // The selection was written straight into the field, which sends no notice, so the layout is
    // told by hand.
    l.main->selectedSliceChanged (loop);
    EXPECT_FLOAT_EQ (page.sliceStart, 0.0f);
    EXPECT_FLOAT_EQ (page.sliceEnd, 0.25f);

    // A snapshot of the slice records as one string; comparing it afterwards covers all slices and
    // fields it holds without naming them.
    const auto recordsBefore = loop.createSliceDataString();
    page.sliceReverseButton->triggerClick();
    page.sliceLoopButton->triggerClick();
    testsupport::runMessageLoop (10);
    // The button was still on from slice 3, so one click turns it off, and the records stay as
    // they were.
    EXPECT_FALSE (page.sliceReverseButton->getToggleState());
    EXPECT_EQ (loop.createSliceDataString(), recordsBefore);
}

// The key box shows the loop's key moved by the pitch shift, while the loop keeps the untransposed
// name.
TEST (EditorPage, KeyFollowsThePitchShiftAndNamesTheLoopsKeyAndScale)
{
    Layout l;
    auto& page = l.page();
    auto& loop = l.p->loopSample;

    struct Case { const char* root; int semitones; const char* shown; };

    // Shifts wrap within the twelve notes: A + 3 is C, C - 1 is B, and 12 either way lands on the
    // same name. With no key named, "---" acts as the place before C, so 1 gives "C" and 2 gives
    // "C#/Db", while 0 leaves "---".
    for (const auto& c : { Case { "A", 3, "C" }, Case { "C", -1, "B" }, Case { "B", 12, "B" }, Case { "C", -12, "C" },
                           Case { "---", 0, "---" }, Case { "---", 1, "C" }, Case { "---", 2, "C#/Db" } })
    {
        // Written straight to the loop, so nothing changes on the page until updateKeyFromPitch is
        // called.
        loop.key = c.root;
        page.updateKeyFromPitch (c.semitones);
        EXPECT_EQ (page.keyBox.getText(), c.shown) << c.root << " " << c.semitones;
        // Showing the transposed key changes neither the parameter nor the loop.
        EXPECT_EQ (loop.key, c.root);
    }

    // A key name that is not in the list leaves the box alone.
    loop.key = "H";
    page.updateKeyFromPitch (5);
    // The text of the last table row is still shown, since "H" gave no position to shift from.
    EXPECT_EQ (page.keyBox.getText(), "C#/Db");

    // The "PITCH SHIFT" knob shows the transposed key as it moves.
    loop.key = "D";
    page.pitchKnob->setValue (2.0, juce::sendNotificationSync);
    // D moved up by two semitones is E. The knob's synchronous notification has already updated
    // the box, so no message loop is run.
    EXPECT_EQ (page.keyBox.getText(), "E");

    // Choosing in the boxes names the loop's key and scale.
    page.keyBox.setSelectedId (page.keyBox.getItemId (l.p->lists.keys.indexOf ("D")), juce::sendNotificationSync);
    // The box's choice goes to the loop as the name chosen, without the pitch shift of 2 that is
    // still set.
    EXPECT_EQ (loop.key, "D");
    // getItemId turns the list position into the box's id, so the test doesn't depend on how ids
    // are numbered; it does rely on box and list having the same order.
    page.scaleBox.setSelectedId (page.scaleBox.getItemId (l.p->lists.scales.indexOf ("Dorian")), juce::sendNotificationSync);
    EXPECT_EQ (loop.scale, "Dorian");
}

// A state load and the loop it names can finish in either order, and the page may refresh its key
// and scale once both are there. The test plays the notices in both orders.
TEST (EditorPage, StateAndLoopNoticesRefreshThePage)
{
    Layout l;
    auto& m = *l.main;
    auto& page = l.page();
    auto& loop = l.p->loopSample;
    auto& state = l.p->getPluginState();
    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("tone.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (220.0, 44100.0, 1.0), 44100.0));

    // A shift of 2 makes the shown key differ from the loop's, so the checks also prove that the
    // refresh transposes.
    state.getParameter ("pitch")->setPlainValueNotifyingHost (2.0f);
    testsupport::runMessageLoop (20);

    // The state first: nothing until the loop arrives.
    m.stateAboutToLoad();
    // Marks the loop as still loading, so stateLoaded below has to leave the key and scale for
    // later.
    m.sampleLoadStarted (loop);
    loop.key = "A";
    loop.scale = "Minor";
    m.stateLoaded();
    // The loop already says "Minor", but its load has not finished, so the box must not show it
    // yet.
    EXPECT_NE (page.scaleBox.getText(), "Minor");
    ASSERT_TRUE (enginetest::loadAndWait (loop, file));
    // Key and scale are set again after the load and before the notice, so that sampleChanged
    // finds these values whatever the load itself left in them.
    loop.key = "A";
    loop.scale = "Minor";
    m.sampleChanged (loop);
    // A + 2 semitones is B; the scale is shown as it is named.
    EXPECT_EQ (page.keyBox.getText(), "B");
    EXPECT_EQ (page.scaleBox.getText(), "Minor");

    // The loop first: at the state's arrival.
    m.stateAboutToLoad();
    // No sampleLoadStarted this time: the loop counts as ready, and stateLoaded alone has to do
    // the refresh.
    loop.key = "C";
    loop.scale = "Dorian";
    m.stateLoaded();
    // C + 2 semitones is D.
    EXPECT_EQ (page.keyBox.getText(), "D");
    EXPECT_EQ (page.scaleBox.getText(), "Dorian");

    // A loaded state's slot order shows in the racks' tab rows.
    auto* order = state.getIntArrayProperty ("fxOrder1");
    // Entry n of the property names the effect at place n, so the reversed list puts tab 9 first
    // and tab 0 last.
    const int reversed[] = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
    ASSERT_TRUE (order->setAll (reversed));
    auto& tabs = page.effectRacks->getRack (0).tabs;
    // The order was written to the property directly; the notice is what makes the racks lay out
    // their tabs again.
    m.stateLoaded();
    // Comparing x positions is enough to see the reversal, with no tab widths written into the
    // test.
    EXPECT_LT (tabs.getTab (9)->getX(), tabs.getTab (0)->getX());

    // A host restore shows the processor's latch.
    l.p->setLatch (true);
    // setLatch is called on the processor, so the button catches up through the restore notice.
    m.stateRestoredFromHost();
    EXPECT_TRUE (page.latchButton->getToggleState());
}

TEST (EditorPage, LatchRackAndKeyStrip)
{
    // Built without the Layout helper, because the latch and the tab property must be set before
    // the layout is constructed.
    auto p = editortest::makeProcessor();
    p->setLatch (true);
    p->getPluginState().setProperty ("EffectTab", 2);
    MainUI main (p->getPluginState());
    auto& page = main.getEditorPage();

    // "Latch" shows the processor's flag and switches it.
    EXPECT_TRUE (page.latchButton->getToggleState());
    // The latch starts on, so the first click must clear the processor's flag and the second set
    // it again; this shows that the button started in step with the flag.
    page.latchButton->triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_FALSE (p->latch);
    page.latchButton->triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_TRUE (p->latch);

    // The page opens on the master rack, whatever the state chose before.
    EXPECT_EQ ((int) p->getPluginState().getProperty ("EffectTab"), 0);
    EXPECT_TRUE (page.effectRacks->masterButton.getToggleState());
    EXPECT_TRUE (page.effectRacks->getRack (0).isVisible());
    EXPECT_FALSE (page.effectRacks->getRack (2).isVisible());

    // The key strip: the page's keys are the layout's, with transparent white keys, and
    // the wheel scrolls them.
    auto& kb = page.keys->getKeyboard();
    // The same object is reached by two ways, so the layout and the page can't show two keyboards
    // that drift apart.
    EXPECT_EQ (&main.getKeys(), page.keys.get());
    // An alpha of 00 makes the white keys fully transparent, whereas the separator lines are
    // opaque black.
    EXPECT_EQ (kb.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), juce::Colour (0x00ffffff));
    EXPECT_EQ (kb.findColour (juce::MidiKeyboardComponent::keySeparatorLineColourId), juce::Colour (0xff000000));

    // The expected change is relative to this start, so it doesn't depend on the key the strip
    // opens on.
    const float lowest = kb.getLowestVisibleKey();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    const juce::Point<float> at (100.0f, 100.0f);
    // The wheel event goes to the keyboard's handler directly, with a positive deltaY that has to
    // move the view to higher keys.
    kb.mouseWheelMove (testsupport::mouseEvent (kb, at, {}, 0, at, false, 0.0f), wheel);
    EXPECT_GT (kb.getLowestVisibleKey(), lowest);
}

TEST (EditorPage, SlicePictureOnlyWithAudio)
{
    Layout l;
    auto& m = *l.main;
    auto& loop = l.p->loopSample;
    // The area is in layout coordinates, matching the image painted from the whole layout.
    const juce::Rectangle<int> picture (1724, 756, 594, 146);
    const juce::Colour sliceColour (0xffd56a47);

    // Before a loop is loaded the slice colour must appear nowhere in the layout. This also shows
    // that no other part uses it, which the pixel counts below rely on.
    auto shot = editortest::paint (m);
    EXPECT_EQ (countColour (shot, shot.getBounds(), sliceColour), 0);

    ASSERT_TRUE (loadLoop (loop));
    auto* thumbnail = m.getEditorPage().thumbnail;
    ASSERT_NE (thumbnail, nullptr);
    // The thumbnail is filled in the background. Its length is checked too, because an empty
    // thumbnail could already count as fully loaded.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return thumbnail->isFullyLoaded() && thumbnail->getTotalLength() > 0.0; }, 5000));

    sliceIntoFour (loop);
    // Slice 1 covers the hit at 0.25 s, so there is a waveform to draw.
    loop.setSelectedSlice (1);
    shot = editortest::paint (m);
    editortest::writePng (shot, "editor_page_slice_picture");

    // The selected slice's audio, in the slice colour, inside the picture's area only.
    EXPECT_GT (countColour (shot, picture, sliceColour), 200);
    // Equal counts for the whole image and for the picture's area mean that no pixel of the slice
    // colour lies outside it.
    EXPECT_EQ (countColour (shot, shot.getBounds(), sliceColour), countColour (shot, picture, sliceColour));
}

// Renders noise on a second thread while the message thread ticks the editor, then compares the
// meters with the compressors' readings once the audio stands still.
TEST (EditorPage, RackMetersFollowTheCompressorsWhileThePageIsShown)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    p->prepareToPlay (44100.0, 256);

    // Rack M: the compressor in slot 1, the multiband in slot 2, both on and pressing hard.
    for (auto [id, value] : { std::pair { "MfxS1fx", 3.0f }, std::pair { "MfxS1On", 1.0f }, std::pair { "MfxS2fx", 12.0f },
                              std::pair { "MfxS2On", 1.0f }, std::pair { "McompThresh", -10.0f }, std::pair { "McompRatio", 0.0f },
                              std::pair { "MlowThresh", -20.0f }, std::pair { "MmidThresh", -20.0f }, std::pair { "MhighThresh", -20.0f } })
        state.getParameter (id)->setPlainValueNotifyingHost (value);

    auto editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*p);
    auto& page = editor->getMainUI()->getEditorPage();
    // Rack 0 is the one the page opens on; rack 1 stands for the hidden ones.
    auto& shown = page.effectRacks->getRack (0);
    auto& hidden = page.effectRacks->getRack (1);
    auto& rack = p->racks.getRack (0);
    ASSERT_TRUE (shown.isVisible());
    ASSERT_FALSE (hidden.isVisible());
    // Kept to show later that ticking left the hidden meter alone.
    const double hiddenBefore = hidden.compressor.meter->getValue();

    // Loud noise through rack M on a render thread, as a host's audio thread runs it.
    std::atomic<bool> stop { false };
    // The flag and the counter are shared between the two threads, hence atomic.
    std::atomic<int> blocks { 0 };
    std::thread render ([&]
    {
        // A fixed seed gives the same noise on each run.
        juce::Random random (7);

        while (! stop)
        {
            {
                // The callback lock keeps the block apart from other work that takes the same
                // lock. The inner braces release it before the yield, so another thread gets a
                // chance to take it.
                const juce::ScopedLock sl (p->getCallbackLock());

                // nextFloat lies in 0 to 1, so the samples run from -0.9 to 0.9: loud, but within
                // full scale. The bus is refilled for each block because the racks process it in
                // place.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        p->mainBus.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);

                p->racks.process (0, 256);
                ++blocks;
            }

            std::this_thread::yield();
        }
    });

    // Calls the timer's handler directly, so a refresh happens exactly when the test wants one.
    const auto tick = [&editor] { editor->timerCallback(); };

    // Waits for enough blocks and for more than 1 dB of reduction, ticking meanwhile so that the
    // meters are also refreshed while audio is running.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { tick(); return blocks.load() > 200 && rack.compressorEffect.getMeterDb() < -1.0f; }, 5000));
    // The flag has to be set before join, since the render loop ends on nothing else.
    stop = true;
    render.join();

    // Once the audio stops, one tick shows exactly -6 minus each reading.
    tick();
    // Read after the join, when no block can change it between this line and the comparison.
    const float reading = rack.compressorEffect.getMeterDb();
    EXPECT_LT (reading, -1.0f);
    // The meter runs from -6 (no reduction) to 0. A reading of -2 dB shows as -6 + 2 = -4, and
    // from -6 dB on it stays at 0.
    EXPECT_FLOAT_EQ ((float) shown.compressor.meter->getValue(), juce::jlimit (-6.0f, 0.0f, -6.0f - reading));

    // The multiband has one meter per band, and each must follow its own band's reading by the
    // same formula.
    for (int band = 0; band < 3; ++band)
        EXPECT_FLOAT_EQ ((float) shown.multiband.meters[band]->getValue(),
                         juce::jlimit (-6.0f, 0.0f, -6.0f - rack.multibandEffect.getBandMeterDb (band))) << band;

    // The meters show frames of the 4600 x 139 meter strip.
    EXPECT_EQ (shown.compressor.meter->getFrameSourceArea().getHeight(), 139);
    // At 46 pixels a frame, the strip of 4600 holds 100 frames; a wrong frame count would change
    // this width.
    EXPECT_EQ (shown.compressor.meter->getFrameSourceArea().getWidth(), 46);

    // A hidden rack's meters are not written.
    EXPECT_EQ (hidden.compressor.meter->getValue(), hiddenBefore);

    // While the page is hidden its meters keep their last values.
    const double shownValue = shown.compressor.meter->getValue();
    page.setVisible (false);

    // Silence lets the compressor recover: 400 blocks of 256 samples are about 2.3 seconds at
    // 44100 Hz.
    for (int i = 0; i < 400; ++i)
    {
        const juce::ScopedLock sl (p->getCallbackLock());
        p->mainBus.clear();
        p->racks.process (0, 256);
    }

    // If the reading had not moved, an unchanged meter would prove nothing, so the test stops here
    // in that case.
    ASSERT_NE (rack.compressorEffect.getMeterDb(), reading);
    tick();
    EXPECT_EQ (shown.compressor.meter->getValue(), shownValue);
}

// A compressor that is switched off is no longer processed, so its last reading could stay on the
// meter. For each way of stopping one, the test first makes the reduction visible and then expects
// the meter back at rest.
TEST (EditorPage, GainReductionMetersFallBackToNoReductionWhenTheirCompressorIsSwitchedOff)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    p->prepareToPlay (44100.0, 256);
    auto editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*p);
    auto& main = *editor->getMainUI();
    auto& shownRack = main.getEditorPage().effectRacks->getRack (0);
    auto& bassMeter = main.getSequencerArea().getBassPage().getSideChainMeter();
    // Values are plain parameter values, not proportions, as the thresholds in dB below show.
    const auto set = [&state] (const char* id, float value) { state.getParameter (id)->setPlainValueNotifyingHost (value); };

    // Loud noise through rack M and, as the drums' side chain, against bass pattern 1.
    juce::Random random (7);
    // Renders on the test's own thread, so no waiting is needed: when it returns, the readings
    // belong to the last block.
    const auto render = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Taken again for each block, as in real callbacks, rather than held for the whole
            // run.
            const juce::ScopedLock sl (p->getCallbackLock());

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    p->mainBus.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);
                    // The side chain gets its own noise, independent of the main bus, since the
                    // bass compressor listens to this bus.
                    p->sideChainBus.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);
                }

            p->racks.process (0, 256);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> bass (2, 256);
            juce::AudioPlayHead::CurrentPositionInfo info;
            // The bass player is rendered on its own, as the rack's processing doesn't reach it;
            // the output buffer is thrown away because only the meter reading matters.
            p->bassPlayers[0].renderNextBlock (midi, bass, 0.5, 256, &p->samplers[0], info, false);
        }
    };

    // Each meter, the switch that stops its compressor, and the meter's value.
    struct Case
    {
        const char* name;
        // Callables let one loop run quite different switches: a slot turned off, a slot given
        // another effect, and the bass side chain.
        std::function<void()> on, off;
        std::function<double()> shown;
    };

    // The second row leaves the slot on and changes its effect from 3 to 5, so looking at the
    // slot's switch alone would not be enough to reset the meter. The multiband row reads the
    // middle band, the one whose threshold is lowered below.
    const Case cases[] = {
        { "compressor slot off", [&] { set ("MfxS1fx", 3.0f); set ("MfxS1On", 1.0f); }, [&] { set ("MfxS1On", 0.0f); },
          [&] { return shownRack.compressor.meter->getValue(); } },
        { "compressor slot given another effect", [&] { set ("MfxS1fx", 3.0f); set ("MfxS1On", 1.0f); }, [&] { set ("MfxS1fx", 5.0f); },
          [&] { return shownRack.compressor.meter->getValue(); } },
        { "multiband slot off", [&] { set ("MfxS2fx", 12.0f); set ("MfxS2On", 1.0f); }, [&] { set ("MfxS2On", 0.0f); },
          [&] { return shownRack.multiband.meters[1]->getValue(); } },
        { "bass side chain off", [&] { set ("sideOnOff", 1.0f); }, [&] { set ("sideOnOff", 0.0f); },
          [&] { return bassMeter.getValue(); } },
    };

    // Set once for the whole table: low thresholds against loud noise, so that each compressor
    // works hard as soon as it is on.
    set ("McompThresh", -10.0f);
    set ("McompRatio", 0.0f);
    set ("MmidThresh", -20.0f);
    set ("sideThresh", -30.0f);

    for (const auto& c : cases)
    {
        // The bass page shows its meter only while it is visible, the rack page likewise.
        const bool bass = juce::String (c.name).startsWith ("bass");
        (bass ? main.getSequencerArea().getBassTab() : main.getSequencerArea().getMainEditorTab()).triggerClick();
        // The tab click has to be handled before the ticks, because a meter on a hidden page is
        // not refreshed.
        testsupport::runMessageLoop (10);

        c.on();
        // 200 blocks are about 1.2 seconds, time for the compressor to settle into its reduction.
        render (200);
        editor->timerCallback();
        // -6 means no reduction, so a value above -5 stands for more than 1 dB. This rules out a
        // pass where the meter had been at rest throughout.
        EXPECT_GT (c.shown(), -5.0) << c.name << ": the reduction shows";

        c.off();
        // A single block is enough after the switch: the reading has to be reset, not left to fade
        // with the release time.
        render (1);
        editor->timerCallback();
        // Compared exactly, since the resting value is set and not approached.
        EXPECT_EQ (c.shown(), -6.0) << c.name;
    }
}

// Paints the page without a window and writes the pictures out for viewing; the checks cover the
// size and that the files were written, not how they look.
TEST (EditorPage, HeadlessPicture)
{
    Layout l;
    // The page is painted on its own, so the image starts at 0, 0 and has the page's size of 2240
    // x 1098, not the layout's.
    const auto image = editortest::paint (l.page());
    EXPECT_TRUE (editortest::writePng (image, "editor_page"));
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 2240, 1098));

    // The main layout with the page, at its design size.
    EXPECT_TRUE (editortest::writePng (editortest::paint (*l.main), "editor_page_in_layout"));
}
