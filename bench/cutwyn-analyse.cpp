// cutwyn-analyse FILE...
// Loads each file as the instrument loads a dropped loop (on the sample's worker: read at
// most 120 s, trim the silence, tempo from the name or the estimator) and prints one JSON
// object per line. The format is described in bench/README.md; keep it stable.

#include <JuceHeader.h>
#include <iostream>
#include "engine/Sample.h"

namespace
{
struct Waiter : public Sample::Listener
{
    void sampleChanged (Sample&) override { done = true; }
    bool done = false;
};

juce::String tempoSourceName (SampleTempoSource source)
{
    switch (source)
    {
        case SampleTempoSource::fileName:    return "name";
        case SampleTempoSource::estimator:   return "estimate";
        case SampleTempoSource::targetTempo: return "target";
        case SampleTempoSource::stored:      return "stored";
        case SampleTempoSource::unchanged:   break;
    }

    return "none";
}

juce::var number (double value)
{
    if (value == std::floor (value) && std::abs (value) < 2.0e9)
        return juce::var ((int) value);

    return juce::var (value);
}

juce::String analyse (const juce::File& file)
{
    auto* result = new juce::DynamicObject();
    juce::var json (result);
    result->setProperty ("file", file.getFullPathName());

    if (! file.existsAsFile())
    {
        result->setProperty ("ok", false);
        result->setProperty ("error", "The file does not exist.");
        return juce::JSON::toString (json, true);
    }

    // The loop's role: tempo detection on.
    Sample sample (true);
    sample.setDetectTempo (true);

    Waiter waiter;
    sample.addListener (&waiter);
    sample.loadFile (file);

    const auto giveUp = juce::Time::getMillisecondCounter() + 300000;

    while (! waiter.done && juce::Time::getMillisecondCounter() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    sample.removeListener (&waiter);
    const auto report = sample.getLastLoadReport();

    if (! report.finished || ! report.succeeded)
    {
        result->setProperty ("ok", false);
        result->setProperty ("error", report.finished ? report.error : juce::String ("The load did not finish."));
        return juce::JSON::toString (json, true);
    }

    result->setProperty ("ok", true);
    result->setProperty ("sampleRate", number (sample.sampleRate.load()));
    result->setProperty ("framesRead", report.framesRead);
    result->setProperty ("trimStart", report.trimStart);
    result->setProperty ("frames", sample.length.load());
    result->setProperty ("bpm", number (sample.fileBpm.load()));
    result->setProperty ("bpmSource", tempoSourceName (report.tempoSource));
    return juce::JSON::toString (json, true);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: cutwyn-analyse FILE..." << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    int failures = 0;

    for (int i = 1; i < argc; ++i)
    {
        const auto path = juce::String::fromUTF8 (argv[i]);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        const auto line = analyse (file);
        std::cout << line << std::endl;

        if (! line.contains ("\"ok\": true"))
            ++failures;
    }

    return failures == 0 ? 0 : 1;
}
