/*
 * Turns a step list and its scalar settings into a SeqPreset element and reads them back. The
 * steps are flattened into one comma-separated attribute, four tokens per step on writing, while
 * reading also takes a three-token layout. The lock covers the step list; the scalars are handled
 * outside it.
 */
#include "StepSequence.h"

namespace veltrin
{

namespace
{
    // Bounds what a hostile state can make us allocate.
    constexpr int maxSteps = 4096;
}

std::unique_ptr<juce::XmlElement> StepSequence::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("SeqPreset");
    juce::StringArray tokens;

    {
        const juce::ScopedLock sl (lock);

        for (const auto& s : stepList)
        {
            tokens.add (juce::String (s.a));
            tokens.add (juce::String (s.b));
            tokens.add (juce::String (s.value, 5));
            tokens.add (s.flag ? "1" : "0");
        }
    }

    xml->setAttribute ("Version", 2);
    xml->setAttribute ("Seq", tokens.joinIntoString (","));
    xml->setAttribute ("Speed", speed);
    xml->setAttribute ("Steps", steps);
    xml->setAttribute ("ArpMode", arpMode);
    xml->setAttribute ("Name", name);
    xml->setAttribute ("Human", human ? 1 : 0);
    return xml;
}

void StepSequence::loadFromXml (const juce::XmlElement* xml)
{
    if (xml == nullptr || ! xml->hasTagName ("SeqPreset"))
        return;

    const int version = xml->getIntAttribute ("Version", 1);
    const auto tokens = juce::StringArray::fromTokens (xml->getStringAttribute ("Seq"), ",", "");
    // A missing Version counts as 1, and a version other than 2 is read as three tokens per step
    // without a flag: "1,2,0.5,3,4,0.25" gives two steps.
    const int perStep = version == 2 ? 4 : 3;

    {
        const juce::ScopedLock sl (lock);
        stepList.clearQuick();

        // An index past the end yields an empty string, which parses as 0, so a cut-off last step
        // loads with zeros.
        auto token = [&tokens] (int i) { return juce::isPositiveAndBelow (i, tokens.size()) ? tokens[i] : juce::String(); };

        for (int i = 0; i < tokens.size() && stepList.size() < maxSteps; i += perStep)
        {
            Step s;
            s.a = token (i).getIntValue();
            s.b = token (i + 1).getIntValue();
            s.value = token (i + 2).getDoubleValue();
            s.flag = perStep == 4 && token (i + 3).getIntValue() != 0;
            stepList.add (s);
        }
    }

    // Absent attributes keep the current values, and a speed that is not finite is dropped.
    const double newSpeed = xml->getDoubleAttribute ("Speed", speed);
    speed = std::isfinite (newSpeed) ? newSpeed : speed;
    steps = xml->getIntAttribute ("Steps", steps);
    arpMode = xml->getIntAttribute ("ArpMode", arpMode);
    name = xml->getStringAttribute ("Name", name);
    human = xml->getIntAttribute ("Human", human ? 1 : 0) != 0;
}

juce::Array<StepSequence::Step> StepSequence::getSteps() const
{
    const juce::ScopedLock sl (lock);
    return stepList;
}

} // namespace veltrin
