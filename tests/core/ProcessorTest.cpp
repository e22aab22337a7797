/*
 * Drives a processor the way a host would and checks what comes back: its description, parameter
 * list, prepared lengths, master stage, tempo, transport, rack output and start-up settings. Tests
 * on the fixture get a processor prepared at 44100 Hz; tests that need sound build their own and
 * load a loop through prepareReadyLoop. The master gain is not read from a field but worked out
 * from audio: two runs are rendered, the soft clip is undone on both, and their ratio is the gain
 * over time. Several tests also read or set public fields of the processor directly, so they
 * depend on its internal state as well as its output.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"
#include "voices/VoiceTestSupport.h"
#include "widgets/LevelMeter.h"

using namespace veltrin;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    // An index outside the list gives null, since juce::Array returns a default element there, and
    // so does a parameter of another type. Callers must check the result before use.
    TymoAudioParameter* hostParameter (juce::AudioProcessor& p, int index)
    {
        return dynamic_cast<TymoAudioParameter*> (p.getParameters()[index]);
    }

    // A host that answers with a fixed transport.
    struct FakePlayHead : juce::AudioPlayHead
    {
        // The position is built anew from the fields on each call, so a test changes the transport
        // by assigning to them between two blocks. Seconds are derived at 44100 Hz, the fixture's
        // usual rate: sample 100000 becomes about 2.27 s. At another rate samples and seconds
        // would disagree.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeSignature (TimeSignature { num, 4 });
            info.setTimeInSamples (position);
            info.setTimeInSeconds ((double) position / 44100.0);
            info.setIsPlaying (playing);
            return info;
        }

        double bpm = 120.0;
        int num = 4;
        juce::int64 position = 0;
        bool playing = false;
    };

    struct FLStudioProcessor : VeltrinCutwynAudioProcessor
    {
        // A virtual call made from the base constructor would not reach this override, so the test
        // prepares the object after construction and only then reads the gain factor.
        bool isHostFLStudio() const override { return true; }
    };

    // A processor whose loop is ready to play from its keys: the audio cut into eight
    // slices, its offline stretch finished, so that the voices play the stretched audio
    // rather than the real-time path.
    void prepareReadyLoop (VeltrinCutwynAudioProcessor& p, juce::AudioBuffer<float> audio, double rate)
    {
        // The audio has to be in place first, because the next step reads it back from the loop.
        voicetest::prepareSlicedLoop (p, std::move (audio), rate, 120.0);
        // The loop's own audio serves as its stretched version, so no background stretch has to
        // run and the expected sound is known.
        p.loopSample.setStretchedAudio (p.loopSample.getAudio());
        // Each voice is told separately that the stretch is done. The cast is not checked, so
        // every voice of the synth must be a SliceSynthVoice.
        for (int v = 0; v < p.synth.getNumVoices(); ++v)
            dynamic_cast<SliceSynthVoice*> (p.synth.getVoice (v))->stretchFinished();
    }

    // The input of the master stage for one of its outputs: the stage's soft clip undone
    // (it rises monotonically over -1..1; the standard host factor is 1).
    double beforeMasterStage (float y)
    {
        // Bisection over an interval of width 2: sixty halvings go below the resolution of a
        // double here. For y = 0.6875 the first midpoint 0 lies below and raises lo, the next,
        // 0.5, gives exactly 0.6875 and lowers hi, and from then on lo closes in on 0.5.
        double lo = -1.0, hi = 1.0;
        for (int i = 0; i < 60; ++i)
        {
            // The conditional yields a reference to lo or hi, so the assignment moves the bound on
            // the side where the curve misses y. This works only because the curve rises over the
            // whole interval.
            const double mid = 0.5 * (lo + hi);
            ((1.5 * mid - 0.5 * mid * mid * mid) < (double) y ? lo : hi) = mid;
        }
        // Close to -1 and 1 the curve is flat, so a small change of y there means a large change
        // of the result.
        return 0.5 * (lo + hi);
    }

    // The master gain that the output shows, sample by sample: a held note rendered twice in
    // blocks of 64, the second time with "masterGain" set to newDb before block changeBlock,
    // as the ratio of the two outputs before the master stage (where the note is loud enough
    // to measure; 0 elsewhere).
    std::vector<double> masterGainSeenInTheOutput (double rate, float newDb, int changeBlock, int blocks)
    {
        // Zero marks a sample that was not measured; readers of the result must skip it rather
        // than take it for a gain of zero.
        std::vector<double> ratio ((size_t) (blocks * 64), 0.0);
        juce::AudioBuffer<float> outputs[2] { { 2, blocks * 64 }, { 2, blocks * 64 } };

        for (int run = 0; run < 2; ++run)
        {
            // Each run gets a fresh processor, so the gain change is the one thing that differs
            // between the two outputs.
            VeltrinCutwynAudioProcessor p;
            prepareReadyLoop (p, testsupport::makeSine (441.0, rate, 4.0, 2, 0.3f), rate);

            for (int b = 0; b < blocks; ++b)
            {
                // The parameter changes between two blocks, so the ramp can begin no earlier than
                // sample changeBlock * 64, which is 512 for block 8.
                if (run == 1 && b == changeBlock)
                    voicetest::setParameter (p, "masterGain", newDb);

                juce::AudioBuffer<float> block (2, 64);
                juce::MidiBuffer midi;
                // The note starts with the first sample and is never released, so it can sound on
                // both sides of the gain change.
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, p.loopSample.baseNote.load(), 1.0f), 0);
                p.processBlock (block, midi);
                // The ratio is taken from the left channel, so the right one is not kept.
                outputs[run].copyFrom (0, b * 64, block, 0, 0, 64);
            }
        }

        for (size_t i = 0; i < ratio.size(); ++i)
        {
            // The threshold looks at the run without the change, which is the divisor; dividing by
            // samples near zero would turn rounding noise into large false gains.
            const float a = outputs[0].getSample (0, (int) i), b = outputs[1].getSample (0, (int) i);
            if (std::abs (a) > 0.05f)
                ratio[i] = beforeMasterStage (b) / beforeMasterStage (a);
        }

        return ratio;
    }

    // Where the ramp that starts at `from` reaches `target` (within 1e-5), counted from `from`
    // and including that sample; -1 when it does not.
    int rampLengthIn (const std::vector<double>& ratio, int from, double target)
    {
        // The tolerance is far below one step of the ramps measured here (about 0.00055 for 882
        // steps), so the sample before the last step cannot pass for the target. Unmeasured
        // samples are passed over, so the count is exact only if the landing sample was loud
        // enough.
        for (int i = from; i < (int) ratio.size(); ++i)
            if (ratio[(size_t) i] != 0.0 && std::abs (ratio[(size_t) i] - target) < 1.0e-5)
                return i - from + 1;
        return -1;
    }

    // The tests divide two of these, because the unchanged run already carries the default of -0.3
    // dB: going to -6 dB gives 0.501 / 0.966, a ratio of about 0.519.
    double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
}

// GoogleTest builds a new fixture for each test, so flags, play heads and tempos set in one test
// do not reach the next.
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (44100.0, 512); }

    // The output is thrown away: this serves tests that look at the processor's state after a
    // block. Without a MIDI buffer from the caller an empty local one is used, as processBlock
    // needs one to write to.
    void render (int numSamples, juce::MidiBuffer* midi = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer empty;
        processor.processBlock (buffer, midi != nullptr ? *midi : empty);
    }

    VeltrinCutwynAudioProcessor processor;
};

TEST_F (ProcessorTest, AnswersTheHostAsAOneProgramStereoInstrument)
{
    EXPECT_EQ (processor.getName(), "Veltrin Cutwyn");
    EXPECT_EQ (processor.getTailLengthSeconds(), 10.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Master Output");

    using Set = juce::AudioChannelSet;
    struct Case { juce::Array<Set> ins, outs; bool ok; };
    // Of these layouts only a single stereo output without inputs may pass; a second output, a
    // mono output, an added input and no bus at all are each refused.
    const Case cases[] = {
        { {}, { Set::stereo() }, true },
        { {}, { Set::mono() }, false },
        { {}, { Set::stereo(), Set::stereo() }, false },
        { {}, { Set::stereo(), Set::stereo(), Set::stereo() }, false }, // the multi-output edition's
        { { Set::stereo() }, { Set::stereo() }, false },
        { {}, {}, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.ins;
        layout.outputBuses = c.outs;
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.ok);
    }
}

// The entry point the standalone program and the VST3 plug-in of this edition create.
TEST (SingleOutputEdition, EditionEntryBuildsTheMasterOutputProcessor)
{
    // The entry point hands over ownership, so the pointer is wrapped at once and the processor is
    // freed even when an assertion ends the test early.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* p = dynamic_cast<VeltrinCutwynAudioProcessor*> (created.get());
    ASSERT_NE (p, nullptr);

    EXPECT_FALSE (p->isMultiOutputEdition());
    EXPECT_EQ (p->getName(), "Veltrin Cutwyn");
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Master Output");
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
}

TEST_F (ProcessorTest, HostSeesItsParametersInRegistrationOrder)
{
    // The two counts differ by three: the parameters hidden from the host, which are checked by
    // name further down.
    EXPECT_EQ (processor.getParameters().size(), 399);
    EXPECT_EQ (processor.getPluginState().getParameters().size(), 402);

    struct Case { int index; const char* id; const char* name; const char* text; };
    // Each row ties a host index to an id, so a parameter inserted or moved ahead of it shifts the
    // row and fails the test.
    const Case cases[] = {
        { 0,   "sAtt",         "Fade In",                 "0.0%" },
        { 2,   "stretchAlgo",  "Stretch Mode",            "Melodic" },
        { 3,   "sliceMode",    "Slice Mode",              "2 Beats" },
        { 5,   "speed",        "Stretch",                 "100% - No Change" },
        { 11,  "sliceThresh",  "Threshold",               "0.30" },
        { 12,  "numVoices",    "Voices",                  "2.00" },
        { 72,  "masterGain",   "Master Gain",             "-0.30 dB" },
        { 74,  "playMode",     "Play Mode",               "Pattern" },
        { 75,  "MfxS1fx",      "M S1 Effect",             "No Effect" },
        { 99,  "Mdspe",        "M Delay Rate",            "1/8" },
        { 150, "FX1fxS1fx",    "FX1 S1 Effect",           "No Effect" },
        { 374, "FX3sp16",      "FX3 Not Used",            "0.00" },
        { 375, "d1VerbVal",    "Drum1 Verb Amount",       "0.00" },
        { 385, "drumVerbPre",  "Drum Verb PreDelay",      "10.0 ms" },
        { 387, "drumVerbDamp", "Drum Verb Damping",       "6200.00 hz" },
        { 398, "latch",        "Latch",                   "Off" },
    };

    for (const auto& c : cases)
    {
        auto* p = hostParameter (processor, c.index);
        ASSERT_NE (p, nullptr) << c.index;
        EXPECT_EQ (p->getParameterID(), c.id) << c.index;
        EXPECT_EQ (p->getName (100), c.name) << c.index;
        // The text is made from the current value of an untouched processor, so the row also fixes
        // the default value.
        EXPECT_EQ (p->getText (p->getValue(), 100), c.text) << c.index;
    }

    // Hidden from the host, still in the registry, restored quietly.
    for (auto* id : { "sliceDetune", "slicePitch", "previewLevel" })
    {
        // JUCE reports index -1 for a parameter that was never added to a processor, which shows
        // that the host cannot reach it.
        auto* p = processor.getPluginState().getParameter (id);
        EXPECT_TRUE (p->hostHidden) << id;
        EXPECT_TRUE (p->quietLoad) << id;
        EXPECT_EQ (p->getParameterIndex(), -1) << id;
    }

    // Together with the three hidden ones these make five quiet parameters, the number that the
    // conversion test of the host state subtracts from 402.
    for (auto* id : { "sliceMode", "sliceThresh" })
        EXPECT_TRUE (processor.getPluginState().getParameter (id)->quietLoad) << id;
}

TEST_F (ProcessorTest, PrepareSetsRampAndFadeLengths)
{
    // The master gain's ramp lasts 20 ms of the rate (at least ten samples), as the output
    // shows it.
    struct Case { double rate; int ramp; int fade; };
    // The ramp is 0.02 times the rate and the fade about 0.002 times it: 44100 Hz gives 882 and
    // 88, 48000 Hz gives 960 and 96, and 500 Hz gives 10 and 1.
    for (auto c : { Case { 44100.0, 882, 88 }, Case { 48000.0, 960, 96 }, Case { 500.0, 10, 1 } })
    {
        // The change comes at sample 256. Forty blocks are 2560 samples, enough for the longest
        // ramp of 960; at 500 Hz they would outlast the four-second loop of 2000 samples, so
        // twelve blocks are rendered there.
        const auto ratio = masterGainSeenInTheOutput (c.rate, -6.0f, 4, c.rate < 1000.0 ? 12 : 40);
        EXPECT_EQ (rampLengthIn (ratio, 4 * 64, dbToGain (-6.0) / dbToGain (-0.3)), c.ramp) << c.rate;

        // The measurement above used processors of its own, so the fixture's one is prepared here
        // before its fields are read.
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.previewFadeLength, c.fade);
        EXPECT_FLOAT_EQ (processor.previewFadeStep, 1.0f / (float) c.fade);
    }

    // A rate that is not a rate changes nothing: the ramp keeps the length of the last rate.
    for (double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        processor.prepareToPlay (bad, 512);
        // The value 10 comes from the 500 Hz case, the last one above, so the order of the cases
        // matters here.
        EXPECT_EQ (processor.masterGain.rampLength, 10);
        EXPECT_GE (processor.previewFadeLength, 1);
    }
}

TEST_F (ProcessorTest, MasterStageClampsSoftClipsAndAppliesTheHostFactor)
{
    // By the curve, 1.5 * 0.5 - 0.5 * 0.125 = 0.6875. An input of 2 must be clamped to 1 before
    // the curve, which then gives 1; unclamped, 3 - 4 would flip the sign to -1.
    EXPECT_FLOAT_EQ (processor.masterStage (0.5f), 0.6875f);
    EXPECT_FLOAT_EQ (processor.masterStage (2.0f), 1.0f);
    EXPECT_FLOAT_EQ (processor.masterStage (-2.0f), -1.0f);
    // Input that is not finite becomes silence rather than full scale, infinity included.
    EXPECT_EQ (processor.masterStage (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (processor.masterStage (std::numeric_limits<float>::infinity()), 0.0f);

    FLStudioProcessor fl;
    fl.prepareToPlay (44100.0, 512);
    // This is 10^(2/20), a boost of 2 dB. It multiplies the clipped value: 0.6875 * 1.2589254 is
    // about 0.8655.
    EXPECT_FLOAT_EQ (fl.hostGainFactor, 1.2589254f);
    EXPECT_NEAR (fl.masterStage (0.5f), 0.8655112f, 1.0e-6f);
    fl.offlineRender = true; // bounces are not boosted
    EXPECT_FLOAT_EQ (fl.masterStage (0.5f), 0.6875f);
    EXPECT_FLOAT_EQ (processor.hostGainFactor, 1.0f);
}

TEST_F (ProcessorTest, MasterGainRampsOverTwentyMilliseconds)
{
    // The first target is taken at once, before any preparation.
    EXPECT_NEAR (processor.masterGain.current, std::pow (10.0f, -0.3f / 20.0f), 1.0e-6f);

    // In the output: a change before block 8 (of 64 samples) leaves the samples before it
    // alone and moves the gain in 882 equal steps from the block's first sample, the last
    // landing on the new gain, which then holds.
    const auto ratio = masterGainSeenInTheOutput (44100.0, -6.0f, 8, 40);
    const int change = 8 * 64;
    // The target is about 0.519, so each of the 882 steps lowers the gain by roughly 0.00055.
    const double target = dbToGain (-6.0) / dbToGain (-0.3), step = (target - 1.0) / 882.0;
    int measured = 0;

    for (int i = 0; i < (int) ratio.size(); ++i)
    {
        if (ratio[(size_t) i] == 0.0)
            continue;

        ++measured;
        const int j = i - change;
        // The first changed sample already carries one step (j = 0 gives 1 + step), and j = 881
        // gives 1 + 882 * step, the target itself.
        const double expected = j < 0 ? 1.0 : j < 882 ? 1.0 + (j + 1) * step : target;
        // The steps add up in single precision: within a fifth of a step.
        ASSERT_NEAR (ratio[(size_t) i], expected, 1.0e-4) << "sample " << i;
    }

    // Quiet samples are skipped above, so without this check a silent output would pass with
    // nothing compared.
    EXPECT_GT (measured, (int) ratio.size() / 2);
}

TEST_F (ProcessorTest, ProcessBlockNeverEmitsMidiAndClearsWhatTheHostHandsIn)
{
    for (bool realtime : { true, false })
    {
        processor.realtimeRendering = realtime;
        juce::AudioBuffer<float> buffer (2, 256);
        // The buffer starts full of 0.7, so input left in place would show in the magnitude. The
        // fixture has no loop loaded, so the note adds no sound and the expected output is exact
        // silence.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, 256);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
        processor.processBlock (buffer, midi);

        EXPECT_TRUE (midi.isEmpty()) << realtime;
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f) << realtime;
    }
}

TEST_F (ProcessorTest, LongBlocksRenderInSegmentsWithoutOverrun)
{
    // A loop that sounds: one block of 12000 frames with a note near its end renders what
    // blocks of 512 render, every sample finite, and the note is heard.
    const auto render = [] (int blockSize)
    {
        // A new processor per block size keeps voices and transport of one rendering out of the
        // other.
        VeltrinCutwynAudioProcessor p;
        prepareReadyLoop (p, voicetest::makeHitsOverTone(), 44100.0);
        p.internalTransport.playing = true;

        juce::AudioBuffer<float> out (2, 12000);
        for (int start = 0; start < 12000; start += blockSize)
        {
            // The last block may be shorter: at 512 there are 23 full blocks and one of 224
            // frames.
            const int n = juce::jmin (blockSize, 12000 - start);
            juce::AudioBuffer<float> block (2, n);
            juce::MidiBuffer midi;
            // The note's absolute frame is turned into an offset in the block that contains it. At
            // a block size of 512 frame 11000 lies in the block from 10752, at offset 248.
            if (11000 >= start && 11000 < start + n)
                midi.addEvent (juce::MidiMessage::noteOn (1, p.loopSample.baseNote.load(), 0.8f), 11000 - start);
            if (11999 >= start && 11999 < start + n)
                midi.addEvent (juce::MidiMessage::noteOff (1, p.loopSample.baseNote.load()), 11999 - start);
            p.processBlock (block, midi);
            EXPECT_TRUE (midi.isEmpty());
            out.copyFrom (0, start, block, 0, 0, n);
            out.copyFrom (1, start, block, 1, 0, n);
        }

        // The transport must count each frame once, however the block is cut up inside.
        EXPECT_EQ (p.internalTransport.getSamples(), 12000) << blockSize;
        return out;
    };

    const auto whole = render (12000), parts = render (512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 12000; ++i)
            ASSERT_TRUE (std::isfinite (whole.getSample (ch, i))) << ch << " " << i;

    // Complete silence up to frame 11000 shows that the note did not begin early, for instance at
    // the start of an inner segment.
    EXPECT_EQ (whole.getMagnitude (0, 11000), 0.0f);
    EXPECT_GT (whole.getMagnitude (11000, 1000), 0.05f);
    EXPECT_LT (voicetest::maxDifference (whole, parts), 1.0e-5f);
}

TEST (ProcessorRacks, RackOutputIsTheSameForEveryBlockSize)
{
    // One slice through a delay on rack FX1, rendered with blocks below, at and above the
    // work buses' length: the echoes after the slice must not depend on the block size.
    constexpr double rate = 44100.0;
    constexpr int total = 3 * 44100, sliceEnd = 22050;

    auto echoEnergy = [&] (int blockSize)
    {
        VeltrinCutwynAudioProcessor p;
        // Eight slices over four seconds are half a second each, so the first slice ends at sample
        // 22050, the value of sliceEnd.
        prepareReadyLoop (p, testsupport::makeHits ({ 0, 22050, 44100, 66150 }, 4 * 44100, rate, 2, 0.8f, 0.1), rate);
        voicetest::setParameter (p, "playToEnd", 0.0f);
        voicetest::setParameter (p, "gloFXRack", 1.0f);
        voicetest::setParameter (p, "FX1fxS1fx", 4.0f); // "Delay"
        voicetest::setParameter (p, "FX1fxS1On", 1.0f);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, p.loopSample.baseNote.load(), (juce::uint8) 127), 0);
        double energy = 0.0;

        for (int start = 0; start < total; start += blockSize)
        {
            const int n = juce::jmin (blockSize, total - start);
            juce::AudioBuffer<float> buffer (2, n);
            juce::MidiBuffer part;
            // Events from this block's range are copied and shifted to start at 0; the one note
            // therefore reaches the first block alone.
            part.addEvents (midi, start, n, -start);
            p.processBlock (buffer, part);

            // Counting begins 4410 samples (0.1 s) after the slice, at sample 26460, so that the
            // slice's own end is left out. In a block that starts later the difference is negative
            // and jmax makes the whole block count.
            for (int i = juce::jmax (0, sliceEnd + 4410 - start); i < n; ++i)
                energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }

        return energy;
    };

    const double reference = echoEnergy (512);
    // The later comparisons divide by this value, and without audible echoes they would say
    // nothing.
    ASSERT_GT (reference, 0.5);

    for (int blockSize : { 9000, 10000, 12000 })
        EXPECT_NEAR (echoEnergy (blockSize) / reference, 1.0, 0.02) << blockSize;
}

TEST_F (ProcessorTest, RenderingAllocatesNothing)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    render (512); // first block outside the count

    // An open editor makes processBlock feed the meter too, so that path is included in the count.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    for (int blockSize : { 512, 12000 })
    {
        juce::AudioBuffer<float> b (2, blockSize);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), blockSize - 1);

        // Counting begins here, after the audio buffer and the event were made, so that it covers
        // the call to processBlock and not the set-up.
        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedMallocCounter mallocs;
        processor.processBlock (b, midi);
        EXPECT_EQ (counter.getCount() + mallocs.getCount(), 0u) << blockSize;
    }

    // The processor has to forget the editor before the unique_ptr deletes it, or it would keep a
    // dangling pointer.
    processor.editorBeingDeleted (editor.get());
}

TEST_F (ProcessorTest, MeterIsFedOnlyWhileAnEditorIsOpen)
{
    auto* meter = processor.getMasterOutputMeter();
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getName(), "Out");
    EXPECT_EQ (meter->getRefreshRate(), 20);

    render (1024);
    EXPECT_FALSE (meter->isReady());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    render (1024);
    EXPECT_TRUE (meter->isReady());
    // The timer callback is called by hand, so the test needs no running message loop to see the
    // meter take up its data.
    meter->timerCallback();
    EXPECT_FALSE (meter->isReady());
    processor.editorBeingDeleted (editor.get());
}

TEST_F (ProcessorTest, FollowsTheHostTempoAndKeepsTheLastValidOne)
{
    // The play head lives on this test's stack while the processor belongs to the fixture and
    // outlives it, so it must be detached before the test ends.
    FakePlayHead head;
    processor.setPlayHead (&head);
    auto& tempo = processor.getPluginState().getTempo();

    head.bpm = 95.0;
    head.num = 3;
    render (256);
    EXPECT_EQ (tempo.getBpm(), 95.0);
    EXPECT_EQ (tempo.getNumerator(), 3);
    EXPECT_TRUE (tempo.hasPendingChange());
    EXPECT_DOUBLE_EQ (processor.secondsPerBeat.load(), 60.0 / 95.0);

    // Zero, negative, too large and undefined tempos are each ignored, and both the state's tempo
    // and the processor's stay at 95.
    for (double bad : { 0.0, -1.0, 5000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        head.bpm = bad;
        render (256);
        EXPECT_EQ (tempo.getBpm(), 95.0);
        EXPECT_EQ (processor.currentTempo.load(), 95.0);
    }

    // Playing: a position that does not follow the last block is a jump.
    head.bpm = 120.0;
    head.playing = true;
    head.position = 0;
    render (256);
    head.position = 256;
    render (256);
    EXPECT_FALSE (processor.hostPositionJumped);
    EXPECT_TRUE (processor.hostPlaying.load());
    // After the block at 256 the next position would be 512, so 100000 is a jump. The block at
    // 100256 follows on again and clears the flag, which therefore describes the latest block
    // alone.
    head.position = 100000;
    render (256);
    EXPECT_TRUE (processor.hostPositionJumped);
    head.position = 100256;
    render (256);
    EXPECT_FALSE (processor.hostPositionJumped);

    processor.setPlayHead (nullptr);
    render (256);
    EXPECT_FALSE (processor.hostPlaying.load());
}

TEST_F (ProcessorTest, StandaloneTempoComesFromAppBpm)
{
    processor.standaloneMode = true;
    auto& state = processor.getPluginState();
    state.setStringValue ("AppBPM", "133");
    // No block has been rendered yet: setting the string updates the tempo by itself.
    EXPECT_EQ (processor.appTempo.load(), 133.0);
    EXPECT_EQ (state.getTempo().getBpm(), 133.0);

    // Neither a zero tempo nor text without a number may replace the last good value.
    state.setStringValue ("AppBPM", "0");
    state.setStringValue ("AppBPM", "abc");
    EXPECT_EQ (processor.appTempo.load(), 133.0);

    state.setStringValue ("AppBPM", "95.7");
    EXPECT_EQ (processor.appTempo.load(), 95.7);

    render (256);
    EXPECT_DOUBLE_EQ (processor.secondsPerBeat.load(), 60.0 / 95.7);
}

TEST (ProcessorSettings, StartNoteFromSettingsFile)
{
    struct Case { const char* note; int base; const char* stored; };
    // Without a file the start note is C2, number 24, and C3 lies one octave up at 36. Text that
    // names no note leaves the number at 24 but is stored as it stands.
    for (auto c : { Case { nullptr, 24, "C2" }, Case { "C3", 36, "C3" }, Case { "X", 24, "X" } })
    {
        auto content = PluginState::defaultBaseFolder().getChildFile ("Cutwyn");
        content.createDirectory();
        // The settings must be on disk before the processor is constructed, as the checks follow
        // right after construction. A file left by an earlier run would spoil the case without
        // one.
        content.getChildFile ("Settings.txt").deleteFile();

        if (c.note != nullptr)
        {
            juce::XmlElement settings ("Settings");
            settings.setAttribute ("StartNote", c.note);
            settings.setAttribute ("LinkPitch", "0");
            ASSERT_TRUE (settings.writeTo (content.getChildFile ("Settings.txt")));
        }

        VeltrinCutwynAudioProcessor processor;
        EXPECT_EQ (processor.loopBaseNote, c.base) << c.stored;
        EXPECT_EQ (processor.getPluginState().getStringValue ("SliceBaseNote"), c.stored);
        EXPECT_EQ (processor.linkPitch, c.note == nullptr);
        EXPECT_FALSE (processor.getPluginState().isContentMissing() && c.note != nullptr);
        // Removing the file again keeps these settings away from processors built in later tests.
        content.getChildFile ("Settings.txt").deleteFile();
    }
}

TEST_F (ProcessorTest, RoutingAndReverbSendCallbacksDriveTheEngineState)
{
    auto& s = processor.getPluginState();
    EXPECT_EQ (processor.drumBusIndex.load(), 2); // defaults: drums on FX2, bass on FX3
    EXPECT_EQ (processor.bassBusIndex.load(), 3);
    EXPECT_TRUE (processor.playlistLoop);
    EXPECT_NEAR (processor.previewGain.load(), std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);

    // Takes a value in the parameter's own units and normalises it, since setValue expects 0..1.
    auto setPlain = [&] (const char* id, float v) { auto* p = s.getParameter (id); p->setValue (p->convertToNormalised (v)); };

    setPlain ("d3VerbVal", 0.5f);
    setPlain ("d5VerbVal", 0.2f);
    EXPECT_TRUE (processor.drumReverbActive.load());
    // The reverb stays active while at least one pad still sends to it, here pad 5 at 0.2, and
    // stops when the last send reaches zero.
    setPlain ("d3VerbVal", 0.0f);
    EXPECT_TRUE (processor.drumReverbActive.load());
    setPlain ("d5VerbVal", 0.0f);
    EXPECT_FALSE (processor.drumReverbActive.load());

    setPlain ("drumFXRack", 1.0f);
    // The parameter counts its choices from 1 and the bus index from 0, so choice 1 gives bus 0.
    EXPECT_EQ (processor.drumBusIndex.load(), 0);
    setPlain ("playListLoop", 0.0f);
    EXPECT_FALSE (processor.playlistLoop);
}
