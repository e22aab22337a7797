// A bounce plays what the user hears: the drum pattern bounced to a file has its hits on
// the same samples as the pattern played live from the transport, the first hit included
// (the bounce is the first render of a prepared processor here).
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"

namespace
{
struct Done : BounceListenerDrums
{
    void bounceStarted (const juce::String&) override {}
    void bounceFinished (bool r, const juce::String& f) override { done = true; result = r; file = f; }
    bool done = false, result = false;
    juce::String file;
};

// The samples where a sound starts after a quiet stretch: above a tenth of the loudest
// sample, after at least 400 samples below it.
std::vector<int> onsetsOf (const juce::AudioBuffer<float>& audio)
{
    const float threshold = 0.1f * audio.getMagnitude (0, 0, audio.getNumSamples());
    std::vector<int> onsets;
    int quiet = 400;

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        if (std::abs (audio.getSample (0, i)) > threshold)
        {
            if (quiet >= 400)
                onsets.push_back (i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }

    return onsets;
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;

    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    return audio;
}

// A host that is stopped and tells its tempo.
struct StoppedHost : juce::AudioPlayHead
{
    explicit StoppedHost (double tempo) : bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setIsPlaying (false);
        return info;
    }

    double bpm;
};
} // namespace

// At the default tempo and rate, and at another of each.
class BounceTiming : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P (BounceTiming, ABouncedDrumPatternHasItsHitsWhereTheLivePatternHasThem)
{
    const auto [bpm, rate] = GetParam();
    VeltrinCutwynAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    processor.getPluginState().setPresetName ("Timing");

    // The host's tempo reaches the processor with a block.
    StoppedHost host (bpm);
    processor.setPlayHead (&host);
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // A short click on pad 1 (the bottom row), struck on beats 0, 1, 2.5, 3.25, 5 and 7 of the
    // 8-beat pattern; the click is at 44.1 kHz, as the factory's samples, whatever the host's rate.
    testsupport::setSampleAudio (processor.drumSamples[0], testsupport::makeHits ({ 0 }, 2205, 44100.0, 2, 0.9f, 0.002),
                                 44100.0, "Click.wav");
    processor.drumSamples[0].handleAsyncUpdate();   // the pads take the audio, as after a load

    for (float beat : { 0.0f, 1.0f, 2.5f, 3.25f, 5.0f, 7.0f })
        processor.drumPlayers[0].noteAdded (DrumSequencePlayer::numPads - 1, beat, 0.25f, 1.0f, SequenceData::createNoteId());

    // Bounced.
    Done done;
    processor.bounceListenerDrums = &done;
    processor.startDrumBounce();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return done.done; }, 60000));
    ASSERT_TRUE (done.result);
    const auto bounced = readWav (juce::File (done.file));
    ASSERT_GT (bounced.getNumSamples(), 0) << done.file;

    // Played live from the start of the transport, in blocks as a sound card asks for them.
    processor.setPlaying (true);
    juce::AudioBuffer<float> live (2, bounced.getNumSamples());
    for (int start = 0; start < live.getNumSamples(); start += 441)
    {
        const int n = juce::jmin (441, live.getNumSamples() - start);
        juce::AudioBuffer<float> block (2, n);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        live.copyFrom (0, start, block, 0, 0, n);
        live.copyFrom (1, start, block, 1, 0, n);
    }
    processor.setPlaying (false);
    processor.setPlayHead (nullptr);

    // Six hits in a pattern of 8 beats, each on the sample nearest its beat's time.
    const auto heard = onsetsOf (live);
    const double samplesPerBeat = 60.0 / bpm * rate;

    std::vector<int> beats;
    for (double beat : { 0.0, 1.0, 2.5, 3.25, 5.0, 7.0 })
        beats.push_back ((int) std::lround (beat * samplesPerBeat));

    // One pass of the pattern as it loops, whole samples: nothing of the next pass (its first
    // hit) at the end of the file.
    EXPECT_EQ (bounced.getNumSamples(), (int) (8.0 * samplesPerBeat));
    ASSERT_GE (heard.size(), beats.size());
    EXPECT_EQ (std::vector<int> (heard.begin(), heard.begin() + (long) beats.size()), beats);
    EXPECT_EQ (onsetsOf (bounced), heard);

    // The first hit as loud as the next: nothing fades the bounce in.
    const int next = beats[1];
    EXPECT_NEAR (bounced.getMagnitude (0, 0, 2000), bounced.getMagnitude (0, next, 2000), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (TempoAndRate, BounceTiming,
                          ::testing::Values (std::make_pair (120.0, 44100.0), std::make_pair (174.0, 96000.0)));
