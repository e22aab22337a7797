#include "EffectsUiTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/VeltrinLookAndFeels.h"

using namespace fxuitest;

namespace
{
struct RackEditor
{
    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = makeProcessor();
    std::unique_ptr<EffectRacksGUI> gui;

    RackEditor()
    {
        gui = std::make_unique<EffectRacksGUI> (processor->getPluginState());
        gui->setBounds (0, 0, 2228, 404);
        settle();
    }

    ~RackEditor()
    {
        gui.reset();
        processor->getPluginState().detachAllControls();
    }

    EffectRackComponent& rack (int r) { return gui->getRack (r); }
    EffectTab& tab (int r, int slot) { return *rack (r).tabs.getTab (slot); }
};

const juce::StringArray prefixes { "M", "FX1", "FX2", "FX3" };

juce::String slotId (int rack, int slot, const char* what)
{
    return prefixes[rack] + "fxS" + juce::String (slot + 1) + what;
}
} // namespace

TEST (EffectRackEditor, MenuOffersUnusedEffectsAndAChoiceReachesParametersAndPanel)
{
    RackEditor ed;
    auto& p = *ed.processor;

    // A preset puts "Delay" into slot 1 and "Reverb" into slot 2 of the master rack.
    setPlain (p, "MfxS1fx", 4.0f);
    setPlain (p, "MfxS2fx", 5.0f);
    EXPECT_EQ (ed.tab (0, 0).face.getButtonText(), "Delay");
    EXPECT_EQ (ed.tab (0, 1).face.getButtonText(), "Reverb");

    const auto offered = ed.tab (0, 2).getMenuNames();
    EXPECT_EQ (offered, juce::StringArray ({ "No Effect", "Vodar-E", "ZI-DO1", "Chorus", "Lo-Fi", "Highcut", "Lowcut",
                                             "Clipper", "Saturate", "Multiband" }));
    // Another rack does not share the names in use.
    EXPECT_EQ (ed.tab (1, 2).getMenuNames().size(), 12);

    // "Chorus" is menu item 4: the slot switches on at once ...
    ed.tab (0, 2).effectMenuResult (4, offered);
    EXPECT_TRUE (ed.tab (0, 2).onOffButton.getToggleState());
    EXPECT_EQ (plain (p, "MfxS3On"), 1.0f);

    // ... and the effect follows on the next message-loop turn.
    settle();
    EXPECT_EQ (ed.tab (0, 2).effectChooser.getSelectedId(), 6);
    EXPECT_EQ (plain (p, "MfxS3fx"), 6.0f);
    EXPECT_EQ (ed.tab (0, 2).face.getButtonText(), "Chorus");
    EXPECT_EQ (ed.rack (0).slots[2].getNumChildComponents(), 1);
    EXPECT_EQ (ed.rack (0).slots[2].getChildComponent (0), &ed.rack (0).chorus);
    EXPECT_EQ (ed.rack (0).chorus.getBounds(), ed.rack (0).slots[2].getLocalBounds());

    // The audio side runs a chorus in slot 3 from the next block on.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    p.prepareToPlay (44100.0, 256);
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.racks.getRack (0).getSlot (2).getEffectType(), 5);
    EXPECT_TRUE (p.racks.getRack (0).getSlot (2).isEnabled());

    // A dismissed menu changes nothing; "No Effect" switches the slot off and empties it.
    ed.tab (0, 2).effectMenuResult (0, ed.tab (0, 2).getMenuNames());
    settle();
    EXPECT_EQ (plain (p, "MfxS3fx"), 6.0f);
    ed.tab (0, 2).effectMenuResult (1, ed.tab (0, 2).getMenuNames());
    settle();
    EXPECT_FALSE (ed.tab (0, 2).onOffButton.getToggleState());
    EXPECT_EQ (plain (p, "MfxS3On"), 0.0f);
    EXPECT_EQ (plain (p, "MfxS3fx"), 1.0f);
    EXPECT_EQ (ed.rack (0).slots[2].getNumChildComponents(), 0);
    EXPECT_FALSE (ed.rack (0).tabs.getUsedNames().contains ("Chorus"));
}

TEST (EffectRackEditor, MenusOfAFullRackAndValuesWithoutAnEntry)
{
    RackEditor ed;
    auto& p = *ed.processor;

    for (int slot = 0; slot < 10; ++slot)
        setPlain (p, slotId (2, slot, "fx"), (float) (slot + 2));

    // Ten slots hold "Vodar-E" .. "Saturate": only "Multiband" is left besides "No Effect".
    EXPECT_EQ (ed.tab (2, 0).getMenuNames(), juce::StringArray ({ "No Effect", "Multiband" }));
    // With "Multiband" in slot 10 instead, "Saturate" is the one left.
    setPlain (p, slotId (2, 9, "fx"), 12.0f);
    EXPECT_EQ (ed.tab (2, 5).getMenuNames(), juce::StringArray ({ "No Effect", "Saturate" }));

    // Slot 6 leaves "Lo-Fi" for a value without a list entry (host automation can set it).
    setPlain (p, slotId (2, 5, "fx"), 20.0f);
    EXPECT_EQ (ed.tab (2, 5).face.getButtonText(), "");
    EXPECT_EQ (ed.rack (2).slots[5].getNumChildComponents(), 0);
    EXPECT_EQ (ed.tab (2, 5).getMenuNames(), juce::StringArray ({ "No Effect", "Lo-Fi", "Saturate" }));

    // A slot switched on with "No Effect" still shows an empty column.
    setPlain (p, slotId (2, 5, "fx"), 1.0f);
    ed.tab (2, 5).onOffButton.triggerClick();
    settle();
    EXPECT_EQ (plain (p, slotId (2, 5, "On")), 1.0f);
    EXPECT_EQ (ed.rack (2).slots[5].getNumChildComponents(), 0);
}

TEST (EffectRackEditor, TwoSlotsWithOneEffectShareItsPanelAndKeepTheNameInUse)
{
    RackEditor ed;
    auto& p = *ed.processor;
    auto& rack = ed.rack (1);

    setPlain (p, "FX1fxS1fx", 4.0f);
    setPlain (p, "FX1fxS4fx", 4.0f);

    // The one delay panel is in the slot whose choice came last; both faces say "Delay".
    EXPECT_EQ (rack.slots[3].getNumChildComponents(), 1);
    EXPECT_EQ (rack.slots[0].getNumChildComponents(), 0);
    EXPECT_EQ (ed.tab (1, 0).face.getButtonText(), "Delay");
    EXPECT_EQ (ed.tab (1, 3).face.getButtonText(), "Delay");

    // When the slot showing the panel changes away, the other slot still uses the delay:
    // it shows the panel again and the menu still does not offer a second delay.
    setPlain (p, "FX1fxS4fx", 5.0f);
    EXPECT_EQ (rack.slots[0].getChildComponent (0), &rack.delay);
    EXPECT_EQ (rack.slots[3].getChildComponent (0), &rack.reverb);
    EXPECT_FALSE (ed.tab (1, 5).getMenuNames().contains ("Delay"));

    setPlain (p, "FX1fxS1fx", 1.0f);
    EXPECT_TRUE (ed.tab (1, 5).getMenuNames().contains ("Delay"));
    EXPECT_FALSE (ed.tab (1, 5).getMenuNames().contains ("Reverb"));
}

TEST (EffectRackEditor, RackSelectionFollowsTheEffectTabProperty)
{
    for (const auto& c : std::vector<std::pair<juce::var, int>> { { juce::var(), 0 }, { 2, 2 }, { 3, 3 }, { 7, 0 }, { -1, 0 } })
    {
        auto p = makeProcessor();
        p->getPluginState().setProperty ("EffectTab", c.first);
        EffectRacksGUI gui (p->getPluginState());
        gui.setBounds (0, 0, 2228, 404);

        for (int r = 0; r < 4; ++r)
        {
            EXPECT_EQ (gui.getRack (r).isVisible(), r == c.second) << c.first.toString();
            EXPECT_EQ (gui.getRackButton (r)->getToggleState(), r == c.second);
        }

        EXPECT_EQ ((int) p->getPluginState().getProperty ("EffectTab"), c.second);

        gui.buttonClicked (&gui.rack1Button);
        EXPECT_EQ ((int) p->getPluginState().getProperty ("EffectTab"), 1);
        EXPECT_TRUE (gui.getRack (1).isVisible());
        EXPECT_FALSE (gui.getRack (c.second == 1 ? 0 : c.second).isVisible());
        EXPECT_EQ (gui.getRack (1).getBounds(), juce::Rectangle<int> (0, 56, 2228, 348));
        EXPECT_EQ (gui.masterButton.getBounds(), juce::Rectangle<int> (200, 0, 160, 50));
        EXPECT_EQ (gui.rack3Button.getBounds(), juce::Rectangle<int> (524, 0, 80, 50));
        EXPECT_TRUE ((bool) gui.masterButton.getProperties()["ShowLine"]);
        EXPECT_TRUE (gui.masterButton.isEnabled());
        EXPECT_TRUE (gui.masterButton.getTooltip().isEmpty());
        p->getPluginState().detachAllControls();
    }
}

TEST (EffectRackEditor, TheSelectedRackButtonTabFaceAndFxButtonAreDrawnOn)
{
    MorvaskLookAndFeel lookAndFeel;
    RackEditor ed;
    auto& gui = *ed.gui;
    gui.setLookAndFeel (&lookAndFeel);
    const juce::Colour on (0xff2da087);

    // Just inside a child's top-left corner, clear of its centred text.
    const auto cornerOf = [&gui] (juce::Component& c)
    {
        return gui.getLocalArea (&c, c.getLocalBounds()).getTopLeft() + juce::Point<int> (4, 4);
    };

    gui.buttonClicked (&gui.rack2Button);
    const auto selected = paint (gui);
    EXPECT_TRUE (writePng (selected, "effect_rack_2_selected"));

    // Drawn with rack "2" off, the picture changes inside that button and nowhere else.
    gui.rack2Button.setToggleState (false, juce::dontSendNotification);
    const auto unselected = paint (gui);
    gui.rack2Button.setToggleState (true, juce::dontSendNotification);

    juce::Rectangle<int> changed;
    for (int y = 0; y < selected.getHeight(); ++y)
        for (int x = 0; x < selected.getWidth(); ++x)
            if (selected.getPixelAt (x, y) != unselected.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : changed.getUnion ({ x, y, 1, 1 });

    EXPECT_FALSE (changed.isEmpty()) << "the selected rack looks like the others";
    EXPECT_TRUE (gui.rack2Button.getBounds().contains (changed)) << changed.toString();

    for (int r = 0; r < 4; ++r)
    {
        const auto c = cornerOf (*gui.getRackButton (r));
        EXPECT_EQ (selected.getPixelAt (c.x, c.y) == on, r == 2) << "rack button " << r;
    }

    // A click on a tab's face selects the tab: its face and its "FX" button are drawn on.
    auto& tab = ed.tab (2, 3);
    tab.buttonClicked (&tab.face);
    const auto tabSelected = paint (gui);
    EXPECT_TRUE (writePng (tabSelected, "effect_rack_2_tab_4_selected"));

    for (int j = 0; j < EffectRackComponent::numSlots; ++j)
    {
        auto& t = ed.tab (2, j);
        const auto face = cornerOf (t.face), fx = cornerOf (t.fxButton);
        EXPECT_EQ (tabSelected.getPixelAt (face.x, face.y) == on, j == 3) << "face of tab " << j;
        EXPECT_EQ (tabSelected.getPixelAt (fx.x, fx.y) == on, j == 3) << "\"FX\" of tab " << j;
    }

    gui.setLookAndFeel (nullptr);
}

TEST (EffectRackEditor, ScreenshotOfARackWithFourPanels)
{
    MorvaskLookAndFeel lookAndFeel;
    RackEditor ed;
    auto& p = *ed.processor;
    ed.gui->setLookAndFeel (&lookAndFeel);
    setPlain (p, "MfxS1fx", 2.0f);
    setPlain (p, "MfxS2fx", 3.0f);
    setPlain (p, "MfxS3fx", 4.0f);
    setPlain (p, "MfxS4fx", 7.0f);

    int shown = 0;
    for (auto& slot : ed.rack (0).slots)
        shown += slot.getNumChildComponents();
    EXPECT_EQ (shown, 4);

    const auto image = paint (*ed.gui);
    EXPECT_EQ (image.getWidth(), 2228);
    EXPECT_TRUE (writePng (image, "effect_rack_four_panels"));

    // The selector band in the page colour, transparent above and beside it; the bars
    // between the columns (here between two empty columns) in their own grey.
    EXPECT_EQ (image.getPixelAt (100, 25), juce::Colour (0xff27282f));
    EXPECT_EQ (image.getPixelAt (3, 25).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 52).getAlpha(), 0);
    for (int x : { 1554, 1555 })
        EXPECT_EQ (image.getPixelAt (x, 56 + 200), juce::Colour (0xff23252a)) << x;
    EXPECT_EQ (image.getPixelAt (1556, 56 + 200).getAlpha(), 0);

    // Each tab: on/off switch, face and "FX" button in proportions of the tab.
    auto& tab = ed.tab (0, 5);
    EXPECT_EQ (tab.getBounds(), juce::Rectangle<int> (1110, 0, 222, 40));
    EXPECT_EQ (tab.onOffButton.getBounds(), juce::Rectangle<int> (4, 0, 33, 40));
    EXPECT_EQ (tab.face.getBounds(), juce::Rectangle<int> (33, 0, 154, 40));
    EXPECT_EQ (tab.fxButton.getBounds(), juce::Rectangle<int> (189, 0, 33, 40));
    EXPECT_EQ (tab.onOffButton.getTooltip(), "Enable or disable Effect");
    EXPECT_EQ (tab.fxButton.getTooltip(), "Select an Effect for this slot.");
    EXPECT_EQ (tab.face.getTooltip(), "Drag Left or Right to reorder the effects.");
    ed.gui->setLookAndFeel (nullptr);
}
