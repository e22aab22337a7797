/*
 * Turns the chosen mode into slice points. Position 0 gives a start and an end, 1 to 6 a beat
 * grid, and other values pass the work to the analyser, whose points arrive later. The immediate
 * modes and reset() cancel a pending analysis before they write, so a late result cannot replace
 * their points. Threshold requests only store atomics and trigger the updater, whose callback has
 * the sample re-slice.
 */
#include "AutoSlice.h"
#include "engine/sample/Sample.h"
#include "core/ChoiceLists.h"

namespace
{
    // Grid lengths in beats of the keywords at positions 1 to 6.
    constexpr double gridBeats[] = { 0.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.25 };
    // From here on, and for -1, the analyser does the work; each lower position needs its entry in
    // gridBeats, where entry 0 is never read.
    constexpr int firstOnsetMode = 7;
    constexpr int initialKeyword = 9;   // "complex"

    double durationOf (const Sample& sample)
    {
        const double rate = sample.sampleRate.load();
        return rate > 0.0 ? (double) sample.length.load() / rate : 0.0;
    }
}

static_assert (AutoSlice::numModes == ChoiceLists::numSliceModes, "one index for the slicer and the list");

AutoSlice::AutoSlice()
    : threshold (0.06f)
{
    settings.method = keywordFor (initialKeyword);
    settings.threshold = 0.06f;
    settings.bufferSize = 256;
    settings.hopSize = 128;
    settings.sampleRate = 44100;
    settings.pitchUnit = "midi";
}

AutoSlice::~AutoSlice()
{
    cancelRealtimeUpdate();
}

juce::String AutoSlice::keywordFor (int index)
{
    return juce::isPositiveAndBelow (index, numModes) ? juce::String (ChoiceLists::sliceKeywords[index]) : juce::String();
}

juce::String AutoSlice::getKeyword() const
{
    return keywordFor (keywordIndex.load());
}

void AutoSlice::setMode (int index)
{
    modeIndex = index;
    // An index outside the list still reads back from getMode(), but its keyword is -1, which
    // slice() sends to the analyser with an empty method.
    keywordIndex = juce::isPositiveAndBelow (index, numModes) ? index : -1;
}

int AutoSlice::getMode() const
{
    return modeIndex.load();
}

//==============================================================================
void AutoSlice::setThresholdSource (std::function<float()> source)
{
    thresholdSource = std::move (source);
}

float AutoSlice::getCurrentThreshold() const
{
    return thresholdSource ? thresholdSource() : threshold.load();
}

void AutoSlice::requestThresholdSlice (float newThreshold, Sample& sample)
{
    threshold = newThreshold;
    // Both values are stored before the trigger so that the callback finds them; only a pointer is
    // kept, so the sample must still exist when it runs.
    thresholdSample = &sample;
    triggerRealtimeUpdate();
}

void AutoSlice::handleRealtimeUpdate()
{
    // With a source set, the sample gets the source's value rather than the requested one.
    if (auto* sample = thresholdSample.load())
        sample->applySliceThreshold (getCurrentThreshold());
}

//==============================================================================
void AutoSlice::slice (Sample& sample)
{
    settings.sampleRate = (int) sample.sampleRate.load();
    const int k = keywordIndex.load();

    if (k == 0)
    {
        // A grid or a manual cut replaces whatever an earlier analysis would still bring.
        analyser.cancel();
        sample.clearSlicePoints();
        sample.addSlicePoint (0.0);
        sample.addSlicePoint (durationOf (sample));
    }
    else if (k > 0 && k < firstOnsetMode)
    {
        analyser.cancel();
        sliceOnGrid (sample, gridBeats[k]);
    }
    else
    {
        settings.threshold = getCurrentThreshold();
        startAnalysis (sample);
    }
}

void AutoSlice::refresh (Sample&)
{
}

void AutoSlice::reset (Sample& sample)
{
    analyser.cancel();
    sample.clearSlicePoints();
    sample.addSlicePoint (0.0);
    sample.addSlicePoint (durationOf (sample));
}

// Takes the given value even where a source is set, unlike slice(). Points already there are not
// cleared here.
void AutoSlice::sliceWithThreshold (float newThreshold, Sample& sample)
{
    threshold = newThreshold;
    settings.threshold = newThreshold;
    settings.sampleRate = (int) sample.sampleRate.load();

    // Only the onset modes depend on the threshold; aubio would refuse the other keywords.
    const int k = keywordIndex.load();

    if (k < 0 || k >= firstOnsetMode)
        startAnalysis (sample);

    // One slice over the whole sample until the analysis ends.
    if (sample.getNumSlicePoints() == 0)
    {
        sample.addSlicePoint (0.0);
        sample.addSlicePoint (durationOf (sample));
    }
}

void AutoSlice::startAnalysis (Sample& sample)
{
    settings.method = getKeyword();
    analyser.start (sample, settings);
}

void AutoSlice::sliceOnGrid (Sample& sample, double beats)
{
    const double duration = durationOf (sample);
    const double bpm = sample.fileBpm.load();
    // Keyword 5 at 120 bpm steps 60 / 120 * 0.5 = 0.25 s, so a 1 s loop gets 0, 0.25, 0.5, 0.75
    // and the end. A tempo of 0 gives infinity, which the check below rejects.
    const double step = 60.0 / bpm * beats;

    sample.clearSlicePoints();

    if (std::isfinite (step) && step > 0.0)
    {
        // The grid is summed step by step. Beyond the per-slice records the later grid
        // lines are dropped; the end marker always stays at the end.
        double t = 0.0, next = step;

        for (int added = 0; added < Sample::maxSlicePoints - 1; ++added)
        {
            sample.addSlicePoint (t);

            // Equality stops too, so a grid line on the end does not double the end marker.
            if (duration <= next)
                break;

            t = next;
            next += step;
        }
    }
    else
    {
        sample.addSlicePoint (0.0);
    }

    sample.addSlicePoint (duration);
}
