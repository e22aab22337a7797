#include "EffectsUiTestSupport.h"
#include "support/TestSupport.h"

using namespace fxuitest;

namespace
{
struct Rack
{
    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = makeProcessor();
    veltrin::IntArrayProperty& order = *processor->getPluginState().getIntArrayProperty ("fxOrder1");
    EffectRackComponent rack { order, *processor };

    Rack() { rack.setBounds (0, 0, 2228, 348); }
    ~Rack() { processor->getPluginState().detachAllControls(); }

    DragOrderTabs& row() { return rack.tabs; }

    std::vector<int> currentOrder() const
    {
        std::vector<int> v;
        for (int i = 0; i < veltrin::IntArrayProperty::size; ++i)
            v.push_back (order.get (i));
        return v;
    }

    // Presses at downX, drags through the given positions (the mouse stays down).
    void pressAndDrag (int downX, std::initializer_list<int> xs)
    {
        row().mouseDown (mouseAt (row(), downX, 20, downX, false));
        for (int x : xs)
            row().mouseDrag (mouseAt (row(), x, 20, downX, true));
    }

    void release (int x, int downX) { row().mouseUp (mouseAt (row(), x, 20, downX, true)); }

    void expectPermutation() const
    {
        auto v = currentOrder();
        std::sort (v.begin(), v.end());
        EXPECT_EQ (v, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    }

    void expectLaidOutInOrder()
    {
        for (int i = 0; i < 10; ++i)
        {
            auto* tab = row().getTab (order.get (i));
            EXPECT_EQ (tab->getBounds(), juce::Rectangle<int> (i * 222, 0, 222, 40)) << "position " << i;
            EXPECT_EQ (tab->content->getBounds(), juce::Rectangle<int> (i * 222, 40, 222, 308));
            EXPECT_EQ (tab->getAlpha(), 1.0f);
            EXPECT_EQ (tab->content->getAlpha(), 1.0f);
        }
    }
};
} // namespace

TEST (DragOrderTabs, TabsAndColumnsFollowTheSlotOrder)
{
    Rack r;
    int reversed[10] = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
    ASSERT_TRUE (r.order.setAll (reversed));
    r.row().layoutTabs();
    r.expectLaidOutInOrder();
    EXPECT_EQ (r.row().getTab (9)->getX(), 0);
    EXPECT_EQ (r.rack.slots[9].getX(), 0);
}

TEST (DragOrderTabs, DraggingReordersWhileTheMouseIsDownAndTheRackFollows)
{
    Rack r;
    auto& engineRack = r.processor->racks.getRack (0);
    ASSERT_EQ (engineRack.getSlotOrder(), &r.order);

    // The first tab dragged right by more than half a tab width.
    r.pressAndDrag (100, { 140, 200, 240 });
    EXPECT_TRUE (r.row().isDraggingTab());
    EXPECT_EQ (r.currentOrder(), (std::vector<int> { 1, 0, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (r.row().getTab (0)->getAlpha(), 0.6f);
    EXPECT_EQ (r.rack.slots[0].getAlpha(), 0.6f);
    EXPECT_EQ (r.row().getTab (1)->getX(), 0); // the passed tab moved into the free place

    // The rack the audio thread runs reads the same order.
    EXPECT_EQ (engineRack.getSlotOrder()->get (0), 1);

    r.release (240, 100);
    EXPECT_FALSE (r.row().isDraggingTab());
    r.expectLaidOutInOrder();
    r.expectPermutation();
}

TEST (DragOrderTabs, DragsPastTheEndsClampAndTheOrderStaysAPermutation)
{
    Rack r;

    // Slot 2 (third place) dragged far past the right end stays at the last place.
    std::initializer_list<int> far { 500, 700, 900, 1100, 1300, 1500, 1700, 1900, 2100, 2300, 2600, 3000, 3500 };
    r.pressAndDrag (450, far);
    EXPECT_EQ (r.currentOrder(), (std::vector<int> { 0, 1, 3, 4, 5, 6, 7, 8, 9, 2 }));
    r.release (3500, 450);
    r.expectLaidOutInOrder();

    // The last tab dragged far to the left lands at the first place.
    r.pressAndDrag (2100, { 1900, 1700, 1500, 1300, 1100, 900, 700, 500, 300, 100, -200, -900 });
    r.release (-900, 2100);
    EXPECT_EQ (r.currentOrder(), (std::vector<int> { 2, 0, 1, 3, 4, 5, 6, 7, 8, 9 }));
    r.expectLaidOutInOrder();

    // A zig-zag drag over many places never loses or doubles a slot.
    juce::Random random (7);
    for (int round = 0; round < 20; ++round)
    {
        const int down = random.nextInt (2228);
        r.row().mouseDown (mouseAt (r.row(), down, 20, down, false));
        for (int step = 0; step < 15; ++step)
        {
            const int x = random.nextInt ({ -300, 2600 });
            r.row().mouseDrag (mouseAt (r.row(), x, 20, down, true));
            r.expectPermutation();
        }
        r.release (0, down);
    }
    r.expectLaidOutInOrder();
}

TEST (DragOrderTabs, PressesWithoutADragAndPressesBeforeLayout)
{
    // A press to the right of the last tab (width not a multiple of ten) refers to the last
    // place; a click without movement changes nothing.
    Rack r;
    r.rack.setBounds (0, 0, 2229, 348);
    r.pressAndDrag (2225, {});
    r.row().mouseDrag (mouseAt (r.row(), 2225, 20, 2225, false));
    r.release (2225, 2225);
    EXPECT_EQ (r.currentOrder(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));

    // Before the first layout the tabs have no width: presses and drags are ignored.
    auto p = makeProcessor();
    auto& order = *p->getPluginState().getIntArrayProperty ("fxOrder2");
    EffectRackComponent unlaid (order, *p);
    auto& row = unlaid.tabs;
    row.mouseDown (mouseAt (row, 10, 5, 10, false));
    row.mouseDrag (mouseAt (row, 300, 5, 10, true));
    row.mouseUp (mouseAt (row, 300, 5, 10, true));
    EXPECT_EQ (order.get (0), 0);
    EXPECT_EQ (order.get (1), 1);
}

TEST (DragOrderTabs, AFaceClickSelectsOnlyThatTab)
{
    Rack r;
    r.row().getTab (3)->face.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    for (int i = 0; i < 10; ++i)
    {
        auto* tab = r.row().getTab (i);
        EXPECT_EQ (tab->face.getToggleState(), i == 3);
        EXPECT_EQ (tab->fxButton.getToggleState(), i == 3);
        EXPECT_EQ (tab->onOffButton.isHighlighted(), i == 3);
    }

    // The on/off switch does not select its tab.
    r.row().getTab (5)->onOffButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (r.row().getTab (3)->face.getToggleState());
    EXPECT_FALSE (r.row().getTab (5)->face.getToggleState());
}

TEST (DragOrderTabs, BindingsStayWithTheSlotAfterADrag)
{
    auto p = makeProcessor();
    EffectRacksGUI gui (p->getPluginState());
    gui.setBounds (0, 0, 2228, 404);
    auto& row = gui.getRack (0).tabs;

    row.mouseDown (mouseAt (row, 100, 20, 100, false));
    for (int x : { 140, 200, 240 })
        row.mouseDrag (mouseAt (row, x, 20, 100, true));
    row.mouseUp (mouseAt (row, 240, 20, 100, true));

    // Slot 1's tab now sits in the second place but still switches slot 1.
    ASSERT_EQ (row.getTab (0)->getX(), 222);
    row.getTab (0)->onOffButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (p->getPluginState().getParameter ("MfxS1On")->getPlainValue(), 1.0f);
    EXPECT_EQ (p->getPluginState().getParameter ("MfxS2On")->getPlainValue(), 0.0f);
    p->getPluginState().detachAllControls();
}

TEST (DragOrderTabs, TheRackRunsItsSlotsInTheDraggedOrder)
{
    Rack r;
    auto& p = *r.processor;
    auto& state = p.getPluginState();
    state.getParameter ("MfxS1fx")->setPlainValueNotifyingHost (8.0f);  // "Highcut"
    state.getParameter ("MfxS1On")->setPlainValueNotifyingHost (1.0f);
    state.getParameter ("MfxS2fx")->setPlainValueNotifyingHost (10.0f); // "Clipper"
    state.getParameter ("MfxS2On")->setPlainValueNotifyingHost (1.0f);
    state.getParameter ("Mlowcut")->setValueNotifyingHost (0.3f);
    state.getParameter ("MclipGain")->setValueNotifyingHost (1.0f);
    state.getParameter ("MclipThresh")->setValueNotifyingHost (0.2f);

    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.clear();
    p.processBlock (block, midi);

    auto& engineRack = p.racks.getRack (0);
    ASSERT_EQ (engineRack.getSlot (0).getEffectType(), 7);
    ASSERT_EQ (engineRack.getSlot (1).getEffectType(), 9);

    // The same loud tone through the rack, from a cleared state, in the current order.
    const auto run = [&engineRack]
    {
        engineRack.reset();
        juce::AudioBuffer<float> out;

        for (int b = 0; b < 8; ++b)
        {
            out = testsupport::makeSine (220.0, 44100.0, 512.0 / 44100.0, 2, 0.9f);
            engineRack.process (out.getWritePointer (0), out.getWritePointer (1), 512);
        }

        return out;
    };

    const auto difference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float d = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = juce::jmax (d, std::abs (a.getSample (0, i) - b.getSample (0, i)));
        return d;
    };

    run();
    const auto filterFirst = run();
    int swapped[10] = { 1, 0, 2, 3, 4, 5, 6, 7, 8, 9 };
    r.order.setAll (swapped);
    const auto clipFirst = run();
    int straight[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    r.order.setAll (straight);
    ASSERT_GT (difference (filterFirst, clipFirst), 0.01f);

    // Dragging the first tab over the second one: the next block runs the clipper first.
    r.pressAndDrag (100, { 140, 200, 240 });
    EXPECT_LT (difference (run(), clipFirst), 1.0e-5f);
    r.release (240, 100);
    EXPECT_LT (difference (run(), clipFirst), 1.0e-5f);
}
