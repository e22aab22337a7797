/*
 * Keeps a private list of steps beside plain public settings; the list leaves the object as a
 * locked copy or as XML and is replaced by loading XML.
 */
#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// A step-pattern record that only travels with the states ("SeqPreset").
class StepSequence
{
public:
    struct Step
    {
        int a = 0, b = 0;
        double value = 0.0;
        bool flag = false;
        bool operator== (const Step& o) const { return a == o.a && b == o.b && value == o.value && flag == o.flag; }
    };

    std::unique_ptr<juce::XmlElement> createXml() const;
    void loadFromXml (const juce::XmlElement* xml);

    juce::Array<Step> getSteps() const;

    double speed = 0.0;
    int steps = 16, arpMode = 0;
    juce::String name { "---" };
    bool human = false;

private:
    // Guards stepList; the public settings are not covered by it.
    juce::CriticalSection lock;
    juce::Array<Step> stepList;
};

} // namespace veltrin
