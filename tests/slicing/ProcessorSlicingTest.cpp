#include <gtest/gtest.h>
#include <thread>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "sample/EngineTestSupport.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;

void setPlain (veltrin::PluginState& s, const char* id, float plain)
{
    auto* p = s.getParameter (id);
    p->setValue (p->convertToNormalised (plain));
}

juce::Array<double> detectDirectly (const juce::AudioBuffer<float>& audio, const juce::String& method, float threshold)
{
    AnalysisSettings settings;
    settings.method = method;
    settings.threshold = threshold;
    juce::Array<double> points;
    AudioAnalyser::detectOnsets (audio, rate, settings, points);
    return points;
}

TEST (ProcessorSlicing, TheSlicerStartsWithTheControlsShownAndFollowsThem)
{
    VeltrinCutwynAudioProcessor p;
    auto& s = p.getPluginState();
    EXPECT_EQ (p.loopSample.getSliceMode(), &p.slicer);
    EXPECT_EQ (p.slicer.getMode(), 3);                // "2 Beats", the control's default
    EXPECT_FLOAT_EQ (p.slicer.getCurrentThreshold(), 0.3f);

    juce::Array<int> hits;
    for (double t = 0.1; t < 2.9; t += 0.35)
        hits.add ((int) (t * rate));

    const auto audio = testsupport::makeHits (hits, (int) (3.0 * rate), rate, 2, 0.8f, 0.02);
    giveAudio (p.loopSample, audio);

    // The analyses are seen through the notices of their results (counted: an analysis may
    // start and end between two looks at a flag). The notice of the audio given comes first.
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    RecordingListener notices;
    p.loopSample.addListener (&notices);   // which tells it the current slices at once
    const int toldAtOnce = notices.count ("slices");
    const auto analysed = [&] (int before)
    {
        return testsupport::runMessageLoopUntil ([&] { return notices.count ("slices") > before && ! p.slicer.isAnalysing(); }, 10000);
    };

    // From a parameter thread: the mode is recorded, the threshold only queued.
    std::thread ([&]
    {
        setPlain (s, "sliceMode", 9.0f);             // item 9: "Auto: Drums"
        for (float t : { 0.8f, 0.6f, 0.45f })
            setPlain (s, "sliceThresh", t);
    }).join();

    EXPECT_EQ (p.slicer.getMode(), 8);
    EXPECT_EQ (p.slicer.getKeyword(), "hfc");
    EXPECT_FALSE (p.slicer.isAnalysing());
    EXPECT_FALSE (p.isSuspended());

    ASSERT_TRUE (analysed (toldAtOnce));
    EXPECT_FALSE (p.loopSample.busy.load());
    EXPECT_FALSE (p.isSuspended());
    EXPECT_EQ (p.loopSample.getSlicePoints(), detectDirectly (audio, "hfc", 0.45f));

    // A threshold set quietly (as presets and states do) is what the next analysis uses.
    s.getParameter ("sliceThresh")->setValueQuietly (s.getParameter ("sliceThresh")->convertToNormalised (0.9f));
    const int before = notices.count ("slices");
    p.loopSample.applySliceMode();
    EXPECT_TRUE (p.loopSample.busy.load());
    ASSERT_TRUE (analysed (before));
    EXPECT_EQ (p.loopSample.getSlicePoints(), detectDirectly (audio, "hfc", 0.9f));
    p.loopSample.removeListener (&notices);
}

TEST (ProcessorSlicing, TheHostStateCarriesTheSlicersOwnMode)
{
    VeltrinCutwynAudioProcessor source;
    source.slicer.setMode (11);   // as the editor's list sets it, without the parameter

    juce::MemoryBlock block;
    source.getStateInformation (block);
    EXPECT_EQ (source.slicer.getMode(), 11);

    VeltrinCutwynAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (target.slicer.getMode(), 11);
    EXPECT_EQ (target.slicer.getKeyword(), "specdiff");
}
} // namespace
