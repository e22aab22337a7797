/*
 * Checks the effect panels at three levels: pixel placement of their children, the binding of
 * their controls to parameters in the four racks, and the tape panel's choice of a noise
 * recording. The placement test uses bare panels, while the other two build a processor and then
 * an EffectRacksGUI on its state, reaching the panels through getRack(). Rack index, parameter
 * prefix and noise sample index run in parallel, so rack 2 goes with "FX2" and noiseSamples[2].
 * Both of these tests detach the controls from the state at the end, while the GUI still exists.
 */
#include "EffectsUiTestSupport.h"
#include "support/TestSupport.h"

using namespace fxuitest;

TEST (EffectPanels, PlacementInASlotColumn)
{
    // The expected rectangle is x, y, width, height relative to the child's parent; the text only
    // labels a failure.
    struct Case { const char* what; juce::Component* child; juce::Rectangle<int> expected; };

    DistortionComponent distortion;
    ReverbComponent reverb;
    TapeComponent tape;
    CompressorComponent compressor;
    MultibandComponent multiband;
    DelayComponent delay;

    // The casts give the list one element type, since a braced list of different pointer types
    // can't be deduced in a range-for.
    for (EffectComponent* panel : { (EffectComponent*) &distortion, (EffectComponent*) &reverb, (EffectComponent*) &tape,
                                    (EffectComponent*) &compressor, (EffectComponent*) &multiband, (EffectComponent*) &delay })
    {
        // 200 x 300 is the size a panel has straight after construction. The rectangles below hold
        // for 222 x 308, one column of a 2228 x 348 rack: 2228 / 10 gives 222 in whole pixels, and
        // 348 less the 40 of the tab row gives 308.
        EXPECT_EQ (panel->getWidth(), 200);
        EXPECT_EQ (panel->getHeight(), 300);
        panel->setSize (222, 308);
    }

    // The caption is reached by child index, so adding a child before it in the panel breaks this
    // lookup; the cast to a Label further down would notice another kind of component.
    const auto boost = distortion.getChildComponent (1);
    const Case cases[] = {
        { "distortion knob", distortion.findControl ("distAmt"), { 80, 105, 60, 54 } },
        { "Boost caption", boost, { 62, 164, 90, 24 } },
        { "reverb pre-delay", reverb.findControl ("verbPreDelay"), { 29, 31, 60, 54 } },
        { "reverb size", reverb.findControl ("verbSize"), { 129, 31, 60, 54 } },
        { "reverb width", reverb.findControl ("verbWidth"), { 29, 123, 60, 54 } },
        { "reverb damping", reverb.findControl ("verbDamp"), { 129, 123, 60, 54 } },
        { "reverb high cut", reverb.findControl ("verbHighcut"), { 29, 216, 60, 54 } },
        { "reverb mix", reverb.findControl ("verbMix"), { 129, 216, 60, 54 } },
        { "noise chooser", &tape.noiseButton, { 27, 25, 98, 25 } },
        { "noise level", tape.findControl ("anaNoiseGain"), { 142, 16, 44, 41 } },
        { "compressor meter", compressor.meter, { 169, 25, 25, 88 } },
        { "mid-band meter", multiband.meters[1], { 95, 115, 25, 72 } },
        { "ping-pong switch", delay.findControl ("dPingPong"), { 53, 0, 100, 34 } },
    };

    for (const auto& c : cases)
    {
        // A null child ends the test here, before the next line dereferences it.
        ASSERT_NE (c.child, nullptr) << c.what;
        EXPECT_EQ (c.child->getBounds(), c.expected) << c.what;
    }

    auto* caption = dynamic_cast<juce::Label*> (boost);
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (caption->getText(), "Boost");
    EXPECT_EQ (caption->getFont().getHeight(), 24.0f);
    EXPECT_EQ (caption->findColour (juce::Label::textColourId), juce::Colour (0xff000000));
    EXPECT_FALSE (caption->isEditableOnSingleClick() || caption->isEditableOnDoubleClick());
}

TEST (EffectPanels, EveryControlFollowsItsRackParameterInAllFourRacks)
{
    auto p = makeProcessor();
    auto& state = p->getPluginState();
    EffectRacksGUI gui (state);
    const juce::StringArray prefixes { "M", "FX1", "FX2", "FX3" };
    int checked = 0;

    for (int r = 0; r < 4; ++r)
    {
        auto& rack = gui.getRack (r);
        EXPECT_EQ (rack.prefix, prefixes[r]);
        EXPECT_EQ (rack.tape.rackNumber, r);

        // The button branch below expects a toggle that is on, so ping-pong is switched on before
        // the controls are read.
        state.getParameter (prefixes[r] + "dPingPong")->setValueNotifyingHost (1.0f);

        settle();

        for (int i = 0; i < EffectSlotComponent::numPanels; ++i)
        {
            auto* panel = rack.getPanel (i);
            EXPECT_EQ (panel->index, i);

            for (auto& suffix : panel->getSuffixes())
            {
                auto* param = state.getParameter (prefixes[r] + suffix);
                auto* control = panel->findControl (suffix);

                // ASSERT leaves the whole test, which keeps getName() below from running on a null
                // control.
                ASSERT_NE (control, nullptr) << suffix;
                ASSERT_EQ (param->getParameterID(), prefixes[r] + suffix); // not the stand-in for unknown names
                // The binding names the control after its parameter.
                EXPECT_EQ (control->getName(), param->getParameterName()) << prefixes[r] << suffix;

                if (dynamic_cast<juce::Slider*> (control) != nullptr)
                    EXPECT_TRUE (control->isVisible());
                else if (auto* button = dynamic_cast<juce::Button*> (control))
                    EXPECT_TRUE (button->getToggleState()) << prefixes[r] << suffix;
                else
                    ADD_FAILURE() << "no control for " << suffix;

                // Counting guards against a pass without checks: a panel returning no suffixes
                // would skip the loop body silently.
                ++checked;
            }
        }

        // And the other way: turning a knob sets the rack's parameter, not another rack's.
        auto* knob = dynamic_cast<juce::Slider*> (rack.reverb.findControl ("verbMix"));
        // The synchronous notification runs the slider's listeners inside this call, so the
        // parameter can be read on the next line without a message loop.
        knob->setValue (knob->getMinimum(), juce::sendNotificationSync);
        EXPECT_EQ (state.getParameter (prefixes[r] + "verbMix")->getValue(), 0.0f);
        // The previous rack was turned down in its own pass and must still be at 0, while the next
        // one is untouched and must not be. With r = 1, "M" and "FX1" read 0 and "FX2" does not.
        // The conditions keep the prefix index within 0 to 3.
        if (r > 0)
            EXPECT_EQ (state.getParameter (prefixes[r - 1] + "verbMix")->getValue(), 0.0f);
        if (r < 3)
            EXPECT_NE (state.getParameter (prefixes[r + 1] + "verbMix")->getValue(), 0.0f);

        // Meters are bound to nothing.
        EXPECT_EQ (rack.compressor.meter->getMinimum(), -6.0);
        EXPECT_EQ (rack.compressor.meter->getMaximum(), 0.0);
    }

    // 11 panels: 1 + 3 + 7 + 6 + 4 + 5 + 2 + 2 + 2 + 2 + 6 controls.
    EXPECT_EQ (checked, 4 * 40);
    state.detachAllControls();
}

namespace
{
void writeNoise (const juce::File& file)
{
    // At 44100 Hz, 0.05 s makes a file of 2205 samples. A failed ASSERT returns from this helper
    // only; the calling test goes on.
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (440.0, 44100.0, 0.05), 44100.0, 16));
}
} // namespace

TEST (TapePanel, NoiseListingAndChoice)
{
    auto p = makeProcessor();
    auto& state = p->getPluginState();
    const auto folder = state.getContentFolder().getChildFile ("Noise Samples");
    EffectRacksGUI gui (state);
    auto& tape = gui.getRack (2).tape;
    EXPECT_EQ (tape.noiseFolder, folder);

    // No folder yet: "---" alone.
    EXPECT_EQ (tape.getNoiseMenuEntries(), juce::StringArray ({ "---" }));

    // The folder appears after the GUI was built, so the entries read later show that the menu
    // looks at the disk on each request.
    ASSERT_TRUE (folder.createDirectory());
    for (auto name : { "b.wav", "A.wav", "c.WAV", "tape.hiss.wav" })
        writeNoise (folder.getChildFile (name));
    // Three things that must not be listed: a wrong extension, a directory whose name matches the
    // pattern, and a recording one level down.
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    folder.getChildFile ("sub.wav").createDirectory();
    writeNoise (folder.getChildFile ("sub.wav").getChildFile ("deep.wav"));

    // The folder scan lists every match ignoring case, without the extension ...
    juce::StringArray listed;
    TapeComponent::listNoiseFiles (folder.getFullPathName(), listed, "*.wav");
    // Directory scans promise no order, so the list is sorted, ignoring case, before comparing.
    // "tape.hiss" shows that only the last extension is removed.
    listed.sort (true);
    EXPECT_EQ (listed, juce::StringArray ({ "A", "b", "c", "tape.hiss" }));

    // ... leaves the list alone for a missing folder or an empty path ...
    TapeComponent::listNoiseFiles (folder.getChildFile ("missing").getFullPathName(), listed, "*.wav");
    TapeComponent::listNoiseFiles ({}, listed, "*.wav");
    // Still four names: neither call cleared the list or added to it.
    EXPECT_EQ (listed.size(), 4);

    // ... and the menu offers only what the processor can load: "c.WAV" is not "c.wav".
    const auto entries = tape.getNoiseMenuEntries();
    EXPECT_EQ (entries, juce::StringArray ({ "---", "A", "b", "tape.hiss" }));

    // Choosing "b" stores it in rack FX2's noise parameter and loads the recording.
    tape.noiseMenuResult (3, entries);
    EXPECT_EQ (tape.noiseButton.getButtonText(), "b");
    EXPECT_EQ (state.getStringValue ("FX2analogNoise"), "b");
    EXPECT_EQ (state.getStringValue ("ManalogNoise"), "---");
    // The recording arrives through the message loop, so the test waits for it instead of checking
    // at once.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return p->noiseSamples[2].hasAudio(); }));

    // A dismissed menu keeps the choice and reloads nothing.
    tape.noiseMenuResult (0, entries);
    EXPECT_EQ (tape.noiseName, "b");
    EXPECT_EQ (state.getStringValue ("FX2analogNoise"), "b");

    // A preset changing the parameter shows on the chooser; "---" clears the recording.
    state.setStringValue ("FX2analogNoise", "tape.hiss");
    EXPECT_EQ (tape.noiseButton.getButtonText(), "tape.hiss");
    tape.noiseMenuResult (1, entries);
    EXPECT_EQ (tape.noiseButton.getButtonText(), "---");
    EXPECT_EQ (state.getStringValue ("FX2analogNoise"), "---");
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! p->noiseSamples[2].hasAudio(); }));
    state.detachAllControls();
}
