// The rack editor of the multi-output edition: it opens on rack 1 and keeps the master rack,
// whose output this edition does not have, out of reach.
#include <gtest/gtest.h>
#include "MultiOutputTestSupport.h"
#include "editor/EditorComponent.h"
#include "editor/MainUI.h"
#include "effects_ui/EffectRacksGUI.h"
#include "support/TestSupport.h"

using namespace multiouttest;

namespace
{
// Holds a processor and a rack editor built on its state. The processor is declared first, so it
// exists before the constructor body runs and outlives the editor.
struct RackEditor
{
    explicit RackEditor (const juce::var& savedTab)
    {
        processor->getPluginState().setContentFolder (testsupport::makeTempFolder ("content"));
        // Saved before the editor is built, so that its constructor already meets the old tab.
        processor->getPluginState().setProperty ("EffectTab", savedTab);
        gui = std::make_unique<EffectRacksGUI> (processor->getPluginState());
        gui->setBounds (0, 0, 2228, 404);
    }

    ~RackEditor()
    {
        // The editor goes first, while the state its controls are bound to is still whole; the
        // detach then runs with no editor left.
        gui.reset();
        processor->getPluginState().detachAllControls();
    }

    // Gives the index of the one visible rack, -1 if there is none and 99 if there are several.
    // With racks 1 and 2 both visible, shown goes -1, 1, 99, which no test expects.
    int shownRack() const
    {
        int shown = -1;
        for (int r = 0; r < 4; ++r)
            if (gui->getRack (r).isVisible())
                shown = shown < 0 ? r : 99;
        return shown;
    }

    // An unset property casts to 0, so it can't pass for rack 1.
    int savedTab() const { return (int) processor->getPluginState().getProperty ("EffectTab"); }

    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = makeEditionProcessor();
    std::unique_ptr<EffectRacksGUI> gui;
};
} // namespace

TEST (MultiOutputRackEditor, OpensOnRackOneWhateverTheStateSaved)
{
    // Two other racks, the master rack at index 0, and a void var for a state with no tab saved.
    for (const auto& saved : { juce::var (2), juce::var (3), juce::var (0), juce::var() })
    {
        RackEditor ed (saved);
        EXPECT_EQ (ed.shownRack(), 1) << saved.toString();
        EXPECT_EQ (ed.savedTab(), 1) << saved.toString();

        for (int r = 0; r < 4; ++r)
            EXPECT_EQ (ed.gui->getRackButton (r)->getToggleState(), r == 1) << saved.toString();
    }
}

TEST (MultiOutputRackEditor, MasterIsDisabledAndSaysWhyWhileTheRackButtonsSwitch)
{
    RackEditor ed (2);
    auto& master = ed.gui->masterButton;

    EXPECT_FALSE (master.isEnabled());
    EXPECT_EQ (master.getTooltip(), "Master Rack is not used in the multi output version of cutwyn. "
                                    "Outputs are only available for FX1, FX2 and FX3");
    EXPECT_EQ (master.getButtonText(), "Master");

    // A click on "Master" does nothing; "1", "2" and "3" switch racks and are saved.
    for (int r : { 0, 3, 0, 2, 1, 0 })
    {
        // Starting from rack 1, the clicks should leave racks 1, 3, 3, 2, 1, 1 showing.
        const int before = ed.shownRack();
        ed.gui->getRackButton (r)->triggerClick();
        // triggerClick only posts the click, so the message loop must run before the checks.
        testsupport::runMessageLoop (30);

        EXPECT_EQ (ed.shownRack(), r == 0 ? before : r) << r;
        EXPECT_EQ (ed.savedTab(), r == 0 ? before : r) << r;
    }

    // The master rack's controls stay bound to its parameters.
    auto& slot = ed.gui->getRack (0).tabs.getTab (0)->onOffButton;
    ed.processor->getPluginState().getParameter ("MfxS1On")->setValueNotifyingHost (1.0f);
    testsupport::runMessageLoop (30);
    EXPECT_TRUE (slot.getToggleState());
}

TEST (MultiOutputRackEditor, MainEditorPageLeavesItOnRackOne)
{
    auto p = makeEditionProcessor();
    p->getPluginState().setContentFolder (testsupport::makeTempFolder ("content"));
    p->getPluginState().setProperty ("EffectTab", 2);

    // Declared after the processor, so the interface is destroyed before the state it refers to.
    MainUI main (p->getPluginState());
    auto& racks = *main.getEditorPage().effectRacks;

    EXPECT_TRUE (racks.getRack (1).isVisible());
    EXPECT_FALSE (racks.getRack (0).isVisible());
    EXPECT_FALSE (racks.masterButton.getToggleState());
    EXPECT_FALSE (racks.masterButton.isEnabled());
    EXPECT_EQ ((int) p->getPluginState().getProperty ("EffectTab"), 1);
}
