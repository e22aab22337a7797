// Audio files that are not what they claim: a WAV cut short and a float WAV holding NaN and
// infinities. Whatever the loop takes from them, nothing that is not a number reaches the
// onset analysis, the offline stretch or the output, and the loop still sounds.
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"
#include "voices/VoiceTestSupport.h"

#include <limits>

namespace
{
constexpr double rate = 44100.0;

// Two seconds of drum-like hits on every half beat at 120 BPM, over a tone.
juce::AudioBuffer<float> makeBeat()
{
    juce::Array<int> hits;
    for (int i = 0; i < 8; ++i)
        hits.add (i * 11025);

    auto audio = testsupport::makeHits (hits, 88200, rate, 2, 0.8f, 0.05);
    const auto tone = testsupport::makeSine (220.0, rate, 2.0, 2, 0.2f);
    for (int c = 0; c < 2; ++c)
        audio.addFrom (c, 0, tone, c, 0, 88200);
    return audio;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// A 24-bit WAV whose data stops a third of the way into what its header announces.
juce::File writeTruncatedWav (const juce::File& file)
{
    EXPECT_TRUE (testsupport::writeAudioFile (file, makeBeat(), rate, 24));
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    bytes.setSize (bytes.getSize() / 3);
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

// A 32-bit float WAV with NaN, +Inf and -Inf among its samples: a run of them over one hit
// and single ones scattered through the file.
juce::File writeNonFiniteWav (const juce::File& file)
{
    auto audio = makeBeat();
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 22050; i < 22150; ++i)
            audio.setSample (c, i, bad[i % 3]);
        for (int i = 1000; i < 88200; i += 7919)
            audio.setSample (c, i, bad[(i / 7919) % 3]);
    }

    EXPECT_TRUE (testsupport::writeAudioFile (file, audio, rate, 32));
    return file;
}
} // namespace

TEST (BadAudio, NothingThatIsNotANumberReachesTheAnalysisTheStretchOrTheOutput)
{
    const auto folder = testsupport::makeTempFolder ("bad");

    struct Case { const char* name; juce::File file; };
    const Case cases[] = { { "truncated 24-bit WAV", writeTruncatedWav (folder.getChildFile ("Cut Short 120BPM.wav")) },
                           { "float WAV with NaN and Inf", writeNonFiniteWav (folder.getChildFile ("Not A Number 120BPM.wav")) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeltrinCutwynAudioProcessor p;
        p.prepareToPlay (rate, 512);
        voicetest::setParameter (p, "gain", 0.0f);
        voicetest::setParameter (p, "gloFXRack", 0.0f);

        // The load: it may keep what it could read, but only numbers.
        ASSERT_TRUE (testsupport::loadFileAndWait (p.loopSample, c.file, 20000));
        ASSERT_TRUE (p.loopSample.getLastLoadReport().succeeded) << p.loopSample.getLastLoadReport().error;
        const auto audio = p.loopSample.getAudio();
        ASSERT_NE (audio, nullptr);
        EXPECT_GT (audio->getNumFrames(), 10000);
        EXPECT_TRUE (allFinite (audio->getBuffer()));

        // The onset analysis over it: slice points that are numbers, inside the loop.
        p.slicer.setMode (8);   // "Auto: Drums"
        p.loopSample.applySliceMode();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! p.slicer.getAnalyser().isWorkerBusy(); }, 20000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());
        const auto points = p.loopSample.getSlicePoints();
        ASSERT_GE (points.size(), 2);
        for (auto point : points)
        {
            EXPECT_TRUE (std::isfinite (point));
            EXPECT_GE (point, 0.0);
            EXPECT_LE (point, audio->getNumFrames() / rate + 1.0e-6);
        }

        // The offline stretch to another tempo: numbers only.
        struct Stretched : OfflineZTXStretch::Listener
        {
            void stretchFinishedAsync (Sample*, OfflineZTXStretch*) override { ++count; }
            int count = 0;
        } stretched;
        p.offlineStretch.addListener (&stretched);
        p.getPluginState().getTempo().setTempo (100.0, 4, 4);
        p.getPluginState().getTempo().timerCallback();
        voicetest::setParameter (p, "folBPM", 1.0f);
        p.offlineStretch.start();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return stretched.count > 0; }, 60000));
        p.offlineStretch.removeListener (&stretched);
        const auto result = p.loopSample.getStretchedAudio();
        ASSERT_NE (result, nullptr);
        EXPECT_TRUE (allFinite (result->getBuffer()));

        // The output: every slice played in turn sounds, and keeps sounding after the part
        // that held the bad samples.
        float loudestLate = 0.0f;
        for (int block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            if (block % 25 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, p.loopSample.baseNote.load() + block / 25 % points.size(), 1.0f), 0);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer)) << "block " << block;
            ASSERT_TRUE (allFinite (p.mainBus)) << "block " << block;
            if (block >= 150)
                loudestLate = juce::jmax (loudestLate, buffer.getMagnitude (0, 512));
        }
        EXPECT_GT (loudestLate, 0.01f) << "the output went silent";
    }
}

// A state is outside input too: a pad stored as a float WAV that holds NaN and infinities
// comes back as numbers.
TEST (BadAudio, APadStoredWithNaNInAStateComesBackAsNumbers)
{
    juce::AudioBuffer<float> pad (2, 4410);
    pad.clear();
    pad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    pad.setSample (1, 20, std::numeric_limits<float>::infinity());
    pad.setSample (0, 30, 0.5f);

    VeltrinCutwynAudioProcessor source;
    testsupport::setSampleAudio (source.drumSamples[0], std::move (pad), rate);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    VeltrinCutwynAudioProcessor target;
    target.setStateInformation (state.getData(), (int) state.getSize());
    const auto loaded = target.drumSamples[0].getAudio();
    ASSERT_NE (loaded, nullptr);
    EXPECT_TRUE (allFinite (loaded->getBuffer()));
    EXPECT_EQ (loaded->getBuffer().getSample (0, 10), 0.0f);
    EXPECT_EQ (loaded->getBuffer().getSample (0, 30), 0.5f);
}
