/*
 * Checks that a knob, a combo box and a toggle button, attached by identifier to a live
 * processor's parameters, stay in step with them in both directions. The single test is one
 * sequence: it reads what attaching gave the controls, operates each control and reads its
 * parameter, then changes a parameter and waits for the knob, and finally detaches. Later checks
 * build on values left by earlier ones, so the order of the steps matters.
 */
#include "WidgetTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/Knob.h"
#include "widgets/TymoComboBox.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/PopupDisplayComponent.h"
#include "core/VeltrinCutwynAudioProcessor.h"

using namespace widgettest;

// The controls bound through the plug-in state by identifier, as the editor binds them.
TEST (Binding, ControlsFollowAndDriveTheProcessorsParameters)
{
    testsupport::tempHome();
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();

    juce::Component top, content;
    top.setSize (600, 400);
    content.setBounds (top.getLocalBounds());
    top.addAndMakeVisible (content);

    veltrin::Knob knob;
    veltrin::TymoComboBox box;
    veltrin::ImageToggleButton toggle;
    for (auto* c : std::initializer_list<juce::Component*> { &knob, &box, &toggle })
        content.addAndMakeVisible (c);
    knob.setBounds (10, 10, 60, 60);
    box.setBounds (100, 10, 160, 30);
    toggle.setBounds (300, 10, 30, 30);
    toggle.setClickingTogglesState (true);

    state.attachSlider ("gain", &knob);
    state.attachComboBox ("stretchAlgo", &box);
    state.attachButton ("folBPM", &toggle);

    auto* gain = state.getParameter ("gain");
    auto* algo = state.getParameter ("stretchAlgo");
    auto* follow = state.getParameter ("folBPM");

    // The controls take the parameters' ranges and values.
    EXPECT_DOUBLE_EQ (knob.getMinimum(), -36.0);
    EXPECT_DOUBLE_EQ (knob.getMaximum(), 6.0);
    EXPECT_NEAR (knob.getValue(), -3.0, 1e-4);
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_TRUE (toggle.getToggleState());

    // And drive them.
    const juce::Point<float> down { 30, 30 };
    gain->mouseEnter (mouse (knob, down));
    // An assert rather than an expectation, because the bubble is dereferenced further down.
    ASSERT_NE (gain->getBubble(), nullptr);
    knob.mouseDown (mouse (knob, down, juce::ModifierKeys::leftButtonModifier, 1, down));
    // The drag sensitivity is the distance in pixels that spans the whole range, so pulling down
    // that far from -3 runs past the bottom and stops at -36, which is 0 normalised.
    knob.mouseDrag (mouse (knob, { 30, 30 + (float) knob.getMouseDragSensitivity() }, juce::ModifierKeys::leftButtonModifier,
                          1, down, true));
    knob.mouseUp (mouse (knob, { 30, 300 }, juce::ModifierKeys::leftButtonModifier, 1, down, true));
    EXPECT_FLOAT_EQ (gain->getValue(), 0.0f);
    EXPECT_TRUE (gain->getBubble()->getText().startsWith ("Sample Gain: "));

    // Item ids and plain values match here: id 2 must arrive as 2.0, not as a normalised fraction.
    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (algo->getPlainValue(), 2.0f);

    // triggerClick only posts the click, so the message loop has to run before the parameter is
    // read. The toggle started on, hence 0 afterwards.
    toggle.triggerClick();
    testsupport::runMessageLoop (20);
    EXPECT_FLOAT_EQ (follow->getValue(), 0.0f);

    // A right-click closes the bubble and leaves the value alone.
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::popupMenuClickModifier);
    knob.mouseDown (mouse (knob, down, right, 1, down));
    gain->mouseDown (mouse (knob, down, right, 1, down));
    EXPECT_EQ (gain->getBubble(), nullptr);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.0f);

    // Host-side changes reach the controls.
    gain->setValueNotifyingHost (1.0f);
    // Normalised 1 is the top of the range, 6. The knob is polled because the change need not
    // arrive within the call.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return std::abs (knob.getValue() - 6.0) < 1e-4; }, 2000));

    // Detached controls no longer drive anything.
    state.detachAllControls();
    // Id 1 differs from the selected 2, so the box really changes; the parameter staying at 2
    // shows that the link is cut.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (algo->getPlainValue(), 2.0f);
}
