// cutwyn-analyse [--mode N] [--thresh T] FILE...
// Loads each file as the instrument loads a dropped loop (on the sample's worker: read at
// most 120 s, trim the silence, tempo from the name or the estimator) and prints one JSON
// object per line. With --mode the loop is also sliced in that slice mode (the index of
// the slice-mode list) and the slice points are printed once any analysis has finished.
// The format is described in bench/README.md; keep it stable.

#include <JuceHeader.h>
#include <iostream>
#include "engine/slicing/AutoSlice.h"
#include "engine/sample/Sample.h"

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

struct SliceOptions
{
    bool slice = false;
    int mode = 0;
    double threshold = 0.3;   // the threshold control's default
};

juce::String analyse (const juce::File& file, const SliceOptions& options)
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

    // Attached before the load, as in the instrument: a finished load slices at once.
    AutoSlice slicer;
    slicer.setMode (options.mode);
    slicer.setThresholdSource ([&options] { return (float) options.threshold; });

    if (options.slice)
        sample.setSliceMode (&slicer);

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

    if (options.slice)
    {
        while (slicer.isAnalysing() && juce::Time::getMillisecondCounter() < giveUp)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // The points are in place; their posted notices are not needed here.
        juce::Array<juce::var> points;

        for (auto p : sample.getSlicePoints())
            points.add (number (p));

        result->setProperty ("sliceMode", options.mode);
        result->setProperty ("sliceKeyword", slicer.getKeyword());
        result->setProperty ("sliceThresh", number (options.threshold));
        result->setProperty ("slicePoints", points);
    }

    return juce::JSON::toString (json, true);
}
} // namespace

int main (int argc, char** argv)
{
    const auto usage = [] { std::cerr << "usage: cutwyn-analyse [--mode N] [--thresh T] FILE..." << std::endl; return 2; };

    SliceOptions options;
    juce::StringArray paths;

    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);

        if (arg == "--mode" || arg == "--thresh")
        {
            if (i + 1 >= argc)
                return usage();

            const auto value = juce::String::fromUTF8 (argv[++i]).trim();

            if (arg == "--mode")
            {
                if (! value.containsOnly ("0123456789") || value.isEmpty() || value.getIntValue() >= AutoSlice::numModes)
                    return usage();

                options.slice = true;
                options.mode = value.getIntValue();
            }
            else
            {
                const double t = value.getDoubleValue();

                if (! value.containsOnly ("0123456789.") || ! std::isfinite (t) || t < 0.001 || t > 1.0)
                    return usage();

                options.threshold = t;
            }
        }
        else
        {
            paths.add (arg);
        }
    }

    if (paths.isEmpty())
        return usage();

    const juce::ScopedJuceInitialiser_GUI juce;
    int failures = 0;

    for (const auto& path : paths)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        const auto line = analyse (file, options);
        std::cout << line << std::endl;

        if (! line.contains ("\"ok\": true"))
            ++failures;
    }

    return failures == 0 ? 0 : 1;
}
