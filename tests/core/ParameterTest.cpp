#include <gtest/gtest.h>
#include "core/TymoAudioParameter.h"
#include "core/PluginState.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include <map>
#include "support/TestSupport.h"

using namespace veltrin;

namespace
{
    struct TextCase
    {
        std::function<TymoAudioParameter*()> make;
        float plainOrNormalised;
        bool isNormalised;
        juce::String expected;
    };

    float normalisedFor (TymoAudioParameter& p, const TextCase& c)
    {
        return c.isNormalised ? c.plainOrNormalised : p.convertToNormalised (c.plainOrNormalised);
    }
}

TEST (Parameters, UnitTextsFormatTheValueTheyAreGivenAndParseBack)
{
    const juce::StringArray items { "Vocal/Mono", "Drums", "Melodic" };

    const std::vector<TextCase> cases {
        { [] { return new DecibelsParameter ("d", "D", 0, -60, 6); },        -60.0f,  false, "-INF dB" },
        { [] { return new DecibelsParameter ("d", "D", 0, -36, 6); },        -36.0f,  false, "-36.00 dB" },
        { [] { return new DecibelsParameter ("d", "D", 0, -36, 6); },          0.0f,  false, "+0.00 dB" },
        { [] { return new DecibelsParameter ("d", "D", 0, -24, 3); },         -0.3f,  false, "-0.30 dB" },
        { [] { return new MixParameter ("m", "M", 0.5f); },                    0.0f,  true,  "100/0" },
        { [] { return new MixParameter ("m", "M", 0.5f); },                    0.5f,  true,  "50/50" },
        { [] { return new SecondsParameter ("s", "S", 0, 0, 4, 0, 0.5f); },    0.25f, false, "250 ms" },
        { [] { return new SecondsParameter ("s", "S", 0, 0, 4, 0, 0.5f); },    1.0f,  false, "1.00 sec" },
        { [] { return new MilliSecondsParameter ("m", "M", 20, 4, 1500); },   20.0f,  false, "20.0 ms" },
        { [] { return new MilliSecondsParameter ("m", "M", 20, 4, 1500); }, 1500.0f,  false, "1.50 sec" },
        { [] { return new OnOffParameter ("o", "O", false); },                 0.3f,  true,  "On" },
        { [] { return new OnOffParameter ("o", "O", false); },                 0.0f,  true,  "Off" },
        { [] { return new PercentParameter ("p", "P", 0.1f, 0.001f, 0.5f); },  0.5f,  false, "100.0%" },
        { [=] { return new StringListParameter ("l", "L", 1, items, 10); },    0.0f,  false, "" },
        { [=] { return new StringListParameter ("l", "L", 1, items, 10); },    1.0f,  false, "Vocal/Mono" },
        { [=] { return new StringListParameter ("l", "L", 1, items, 10); },    3.0f,  false, "Melodic" },
        { [] { return new FrequencyParameter ("f", "F", 1000, 20, 20000); }, 1000.0f, false, "1000.00 hz" },
        { [] { return new TymoAudioParameter ("t", "T", 0.3f, 0.001f, 1.0f, 0.001f, 0.5f); }, 0.3f, false, "0.30" },
    };

    for (const auto& c : cases)
    {
        std::unique_ptr<TymoAudioParameter> p (c.make());
        const float v = normalisedFor (*p, c);
        EXPECT_EQ (p->getText (v, 100), c.expected) << c.expected;

        // Hosts draw automation lanes from arbitrary values and parse typed text back.
        if (c.expected.isNotEmpty())
            EXPECT_EQ (p->getText (p->getValueForText (c.expected), 100), c.expected) << "round trip";
    }
}

TEST (Parameters, GetValueForTextIsNormalisedAndClamped)
{
    DecibelsParameter db ("d", "D", 0, -24, 3);
    EXPECT_NEAR (db.getValueForText ("-6.00 dB"), (18.0f / 27.0f), 1.0e-5f);
    EXPECT_EQ (db.getValueForText ("+40 dB"), 1.0f);
    EXPECT_EQ (db.getValueForText ("-INF dB"), 0.0f);

    MixParameter mix ("m", "M", 0.5f);
    EXPECT_NEAR (mix.getValueForText ("25/75"), 0.75f, 1.0e-6f);

    OnOffParameter onOff ("o", "O", false);
    EXPECT_EQ (onOff.getValueForText ("On"), 1.0f);

    // Text that names nothing keeps the current value.
    TymoAudioParameter plain ("t", "T", 5, 0, 10);
    EXPECT_EQ (plain.getValueForText ("garbage"), plain.getValue());
}

TEST (Parameters, DecibelFloorDependsOnTheMinimum)
{
    DecibelsParameter shallow ("a", "A", 0, -36, 6);
    DecibelsParameter deep ("b", "B", 0, -60, 6);
    EXPECT_NE (shallow.getText (0.0f, 100), "-INF dB");
    EXPECT_EQ (deep.getText (0.0f, 100), "-INF dB");
}

TEST (Parameters, BeatFractionNamesAndRateFollowTheTempo)
{
    BPMAndTimeSignature tempo;
    TymoAudioParameter p ("dspe", "Delay Rate", 10, 0, 18, 1, 1);
    p.setType (new BeatFractionParameterType (tempo));

    struct Case { float v; const char* name; };
    for (auto c : { Case { 0.0f, "1/1D" }, Case { 1.0f, "1/64" }, Case { 0.5f, "1/4T" }, Case { 0.4f, "1/4" } })
    {
        p.setValue (c.v);
        EXPECT_EQ (p.getText (p.getValue(), 100), c.name);
    }

    EXPECT_DOUBLE_EQ (BeatFractionParameterType::lengthInWholeNotes (0), 12.0);
    EXPECT_DOUBLE_EQ (BeatFractionParameterType::lengthInWholeNotes (18), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ (BeatFractionParameterType::lengthInWholeNotes (32), 1.0 / 256.0);

    // "1/4" at 120 BPM in 4/4 repeats twice a second; the callbacks follow a tempo change.
    float lastRate = 0.0f;
    p.addValueCallback ([&] (float hz) { lastRate = hz; });
    p.setValue (0.4f);
    EXPECT_NEAR (p.getPlainValue(), 2.0f, 1.0e-5f);

    tempo.setTempo (60.0, 4, 4);
    tempo.timerCallback();
    EXPECT_NEAR (lastRate, 1.0f, 1.0e-5f);
}

TEST (Parameters, SetValueRunsCallbacksOnlyOnChangeAndRejectsBadNumbers)
{
    TymoAudioParameter p ("x", "X", 0, -12, 12, 1, 1);
    std::vector<float> seen;
    p.addValueCallback ([&] (float v) { seen.push_back (v); });

    p.setValue (0.5f);
    p.setValue (0.5f);                        // same value: nothing
    p.setValue (std::numeric_limits<float>::quiet_NaN());
    p.setValue (7.0f);                        // clamped to the top

    ASSERT_EQ (seen.size(), 1u);
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (p.getPlainValue(), 12.0f);
}

TEST (Parameters, FrequencyParameterMapsLogarithmicallyAndCanBeInverted)
{
    FrequencyParameter damp ("drumVerbDamp", "Drum Verb Damping", 7000, 1200, 12000);
    damp.setInverted (true);
    // The stored default keeps the uninverted position of 7000 Hz.
    EXPECT_NEAR (damp.getDefaultValue(), 0.7659f, 1.0e-4f);
    EXPECT_NEAR (damp.getPlainValue(), 6200.0f, 0.5f);
}

namespace
{
    struct CountingListener : TymoAudioParameter::Listener
    {
        int changes = 0;
        void parameterChanged (TymoAudioParameter*) override { ++changes; }
    };
}

TEST (Parameters, ListenersHearAtOnceAndAfterTheAsynchronousRefresh)
{
    TymoAudioParameter p ("x", "X", 0, 0, 1);
    CountingListener l;
    p.addListener (&l);
    EXPECT_EQ (l.changes, 1); // told at once on adding

    p.setValue (0.25f);       // no control bound: the refresh still runs
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.changes == 2; }, 2000));
    p.removeListener (&l);
}

TEST (Parameters, BoundSliderAndParameterStayInStepWithoutLosingUserInput)
{
    TymoAudioParameter p ("x", "X", 0, 0, 10);
    juce::Slider slider;
    p.attachSlider (&slider);
    EXPECT_EQ (slider.getMaximum(), 10.0);

    // The user moves the slider: the parameter follows.
    slider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_NEAR (p.getPlainValue(), 4.0f, 1.0e-5f);

    // Automation changes the value; before the refresh has run, the user moves the
    // slider again: that input must not be dropped.
    p.setValue (0.9f);
    slider.setValue (2.0, juce::sendNotificationSync);
    EXPECT_NEAR (p.getPlainValue(), 2.0f, 1.0e-5f);

    // The refresh brings the slider to the parameter's value.
    p.setValue (0.7f);
    testsupport::runMessageLoopUntil ([&] { return std::abs (slider.getValue() - 7.0) < 1.0e-4; }, 2000);
    EXPECT_NEAR (slider.getValue(), 7.0, 1.0e-4);

    // A disabled bound slider reads "Disabled"; a double click returns to the default.
    slider.setEnabled (false);
    EXPECT_EQ (p.getText (p.getValue(), 100), "Disabled");
    p.detachControls();
}

TEST (Parameters, StringListComboBoxShowsItsItemsAndDrivesTheValue)
{
    StringListParameter p ("mode", "Mode", 2, { "A", "B", "C" }, 3);
    juce::ComboBox box;
    p.attachComboBox (&box, true);

    EXPECT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getText(), "B");

    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.getPlainValue(), 3.0f);
    p.detachControls();
}

//==============================================================================
// What a host sees of every parameter given to it, through the interface the plug-in
// wrappers read: the VST3 wrapper turns getNumSteps into the step count of a discrete
// parameter (normalised step i = i / (steps - 1)), shows getText for a step and parses a
// typed text with getValueForText.
TEST (Parameters, HostsSeeListsAndSwitchesAsNamedStepsAndTheRestAsContinuous)
{
    VeltrinCutwynAudioProcessor processor;

    // Plain parameters with texts per whole value.
    const std::map<juce::String, juce::StringArray> textLists {
        { "speed", { "50% - Half Time", "100% - No Change", "200% - Double Time" } },
        { "gloFXRack", { "--", "1", "2", "3" } },
        { "McompRatio", { "2", "4", "10" } },
        { "FX1compRatio", { "2", "4", "10" } },
        { "FX2compRatio", { "2", "4", "10" } },
        { "FX3compRatio", { "2", "4", "10" } },
    };

    int switches = 0, lists = 0, continuous = 0;

    for (auto* hostParameter : processor.getParameters())
    {
        const juce::AudioProcessorParameter& p = *hostParameter;
        auto* own = dynamic_cast<TymoAudioParameter*> (hostParameter);
        ASSERT_NE (own, nullptr);
        SCOPED_TRACE (own->getParameterID().toStdString());

        // The names a host lists for a discrete parameter: "" where a plain value names nothing.
        juce::StringArray expected;

        if (dynamic_cast<OnOffParameter*> (own) != nullptr)
        {
            ++switches;
            EXPECT_TRUE (p.isBoolean());
            expected = { "Off", "On" };
        }
        else if (auto* list = dynamic_cast<StringListParameter*> (own))
        {
            ++lists;
            EXPECT_FALSE (p.isBoolean());

            // Plain values 0 .. maximum; plain value k names item k - 1.
            for (int k = 0; k <= juce::roundToInt (own->getRange().end); ++k)
                expected.add (list->getItems()[k - 1]);
        }
        else if (textLists.count (own->getParameterID()) > 0)
        {
            ++lists;
            EXPECT_FALSE (p.isBoolean());
            expected = textLists.at (own->getParameterID());
        }
        else
        {
            ++continuous;
            EXPECT_FALSE (p.isDiscrete());
            EXPECT_FALSE (p.isBoolean());
            EXPECT_EQ (p.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
            continue;
        }

        EXPECT_TRUE (p.isDiscrete());
        const int steps = p.getNumSteps();
        ASSERT_EQ (steps, expected.size());
        EXPECT_EQ (p.getAllValueStrings(), expected);

        for (int i = 0; i < steps; ++i)
        {
            const float v = (float) i / (float) (steps - 1);
            EXPECT_EQ (p.getText (v, 128), expected[i]) << i;
            EXPECT_FLOAT_EQ (own->convertToPlain (v), own->getRange().start + (float) i) << i;

            // A name the host shows reads back as its own step (a name that repeats an
            // earlier one reads as the first).
            if (expected[i].isNotEmpty() && expected.indexOf (expected[i]) == i)
                EXPECT_FLOAT_EQ (p.getValueForText (expected[i]), v) << expected[i];
        }
    }

    EXPECT_GT (switches, 40);
    EXPECT_GT (lists, 40);
    EXPECT_GT (continuous, 100);
}
