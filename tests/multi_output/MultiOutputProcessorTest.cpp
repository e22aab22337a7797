// The processor of the multi-output edition, as this program's edition entry point builds it:
// three stereo buses, one per effect rack, each carrying only what is routed to its rack.
#include <gtest/gtest.h>
#include "MultiOutputTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"
#include "support/TestSupport.h"
#include "widgets/LevelMeter.h"

using namespace multiouttest;
using voicetest::setParameter;

namespace
{
    using Set = juce::AudioChannelSet;

    struct FLStudioProcessor : VeltrinCutwynAudioProcessor
    {
        FLStudioProcessor() : VeltrinCutwynAudioProcessor (Edition::multiOutput) {}
        bool isHostFLStudio() const override { return true; }
    };

    // A host that gave the processor fewer buses than it asked for.
    struct ShrinkableProcessor : VeltrinCutwynAudioProcessor
    {
        ShrinkableProcessor() : VeltrinCutwynAudioProcessor (Edition::multiOutput) {}
        bool canRemoveBus (bool) const override { return true; }
    };

    juce::AudioBuffer<float> constant (float value)
    {
        juce::AudioBuffer<float> audio (2, 44100);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (audio.getWritePointer (c), value, audio.getNumSamples());
        return audio;
    }

    // A loop of constant value, cut into two slices, for a slice preview of exactly that value.
    void useConstantLoop (VeltrinCutwynAudioProcessor& p, float value)
    {
        voicetest::setSampleAudio (p.loopSample, constant (value), rate);
        voicetest::setSlicePoints (p.loopSample, { 0.0, 0.5, 1.0 });
    }
}

TEST (MultiOutputProcessor, EditionEntryBuildsThreeNamedStereoBuses)
{
    auto p = makeEditionProcessor();
    ASSERT_NE (p, nullptr);

    EXPECT_TRUE (p->isMultiOutputEdition());
    EXPECT_EQ (p->getName(), "Veltrin Cutwyn (Multi Output)");
    EXPECT_EQ (p->getTotalNumInputChannels(), 0);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 6);
    ASSERT_EQ (p->getBusCount (false), 3);

    const char* names[] = { "FX Rack 1", "FX Rack 2", "FX Rack 3" };
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (p->getBus (false, b)->getName(), names[b]);
        EXPECT_EQ (p->getChannelLayoutOfBus (false, b), Set::stereo());
        EXPECT_TRUE (p->getBus (false, b)->isEnabled());
        EXPECT_EQ (p->getChannelIndexInProcessBlockBuffer (false, b, 0), 2 * b);
    }
}

TEST (MultiOutputProcessor, AcceptsExactlyThreeStereoOutputsAndNoInput)
{
    auto p = makeEditionProcessor();
    struct Case { juce::Array<Set> ins, outs; bool ok; };
    const Case cases[] = {
        { {}, { Set::stereo(), Set::stereo(), Set::stereo() }, true },
        { {}, { Set::stereo() }, false },
        { {}, { Set::stereo(), Set::stereo() }, false },
        { {}, { Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo() }, false },
        { {}, { Set::stereo(), Set::mono(), Set::stereo() }, false },
        { {}, { Set::stereo(), Set::stereo(), Set::create5point1() }, false },
        { { Set::stereo() }, { Set::stereo(), Set::stereo(), Set::stereo() }, false },
        { { Set::mono() }, { Set::stereo(), Set::stereo(), Set::stereo() }, false },
        { {}, {}, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.ins;
        layout.outputBuses = c.outs;
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.ok) << c.ins.size() << " in, " << c.outs.size() << " out";
    }
}

// Each source on each route: the default routes (slices "1", drums "2", bass "3") and every
// other choice; a rack's source is heard on its own bus only, and "--" is not heard at all.
TEST (MultiOutputProcessor, EachBusCarriesOnlyWhatIsRoutedToItsRack)
{
    struct Source { const char* routing; float firstRoute; int defaultBus; std::function<void (VeltrinCutwynAudioProcessor&, juce::MidiBuffer&)> start; };
    const Source sources[] = {
        { "gloFXRack", 0.0f, 0, [] (auto&, auto& midi) { midi.addEvent (juce::MidiMessage::noteOn (1, sliceKey, 1.0f), 0); } },
        { "drumFXRack", 1.0f, 1, [] (auto&, auto& midi) { midi.addEvent (juce::MidiMessage::noteOn (1, drumKey, 1.0f), 0); } },
        { "sampFXRack", 1.0f, 2, [] (auto& p, auto&) { p.bassKeyboardState.noteOn (1, 60, 1.0f); } },
    };

    for (const auto& source : sources)
    {
        // -1: the default; 0: "--"; 1-3: the racks.
        for (int route = -1; route <= 3; ++route)
        {
            auto p = makeEditionProcessor();
            prepareSources (*p);

            if (route >= 0)
                setParameter (*p, source.routing, source.firstRoute + (float) route);

            juce::MidiBuffer midi;
            source.start (*p, midi);
            const auto out = render (*p, 4096, midi);
            const int heard = route < 0 ? source.defaultBus : route - 1;

            for (int bus = 0; bus < 3; ++bus)
            {
                if (bus == heard)
                    EXPECT_GT (busEnergy (out, bus), 1.0) << source.routing << " " << route;
                else
                    EXPECT_EQ (busEnergy (out, bus), 0.0) << source.routing << " " << route << " bus " << bus;
            }

            // What goes to "--" is on the main bus, where bounces read it.
            if (route == 0)
                EXPECT_GT (p->mainBus.getMagnitude (0, 512), 0.0f) << source.routing;
        }
    }
}

TEST (MultiOutputProcessor, RackBusLeavesWithTheMasterGainOnlyUnclipped)
{
    auto p = makeEditionProcessor();
    prepareSources (*p);
    useConstantLoop (*p, 1.2f);
    setParameter (*p, "gain", 0.0f);

    p->previewSlice (0);
    auto out = render (*p, 2048);
    // The master gain's default, -0.3 dB, reached before the render began.
    const float g = std::pow (10.0f, -0.3f / 20.0f);

    for (int i = 512; i < 2048; i += 101)
    {
        EXPECT_FLOAT_EQ (out.getSample (0, i), 1.2f * g) << i;
        EXPECT_FLOAT_EQ (out.getSample (1, i), 1.2f * g) << i;
        EXPECT_GT (out.getSample (0, i), 1.0f);
    }

    EXPECT_EQ (busEnergy (out, 1) + busEnergy (out, 2), 0.0);

    // A master gain change ramps one step per frame, the same step on every bus: a pad
    // audition on "FX Rack 2" keeps its ratio to the slice preview on "FX Rack 1" throughout.
    setInstrumentAudio (p->drumSamples[0], constant (0.5f));
    p->previewInstrumentSample (p->drumSamples[0], 0.0f);
    setParameter (*p, "masterGain", -12.0f);
    out = render (*p, 512);
    // Still on its way after 512 frames (the ramp lasts 20 ms of the rate).
    EXPECT_GT (out.getSample (0, 511), 1.2f * std::pow (10.0f, -12.0f / 20.0f) * 1.05f);

    const float ratio = 0.6875f / 1.2f; // the audition's soft-clipped 0.5 against the slice's 1.2
    for (int i = 0; i < 512; i += 7)
        EXPECT_NEAR (out.getSample (2, i) / out.getSample (0, i), ratio, 1.0e-5f) << i;
    EXPECT_LT (out.getSample (0, 511), out.getSample (0, 0));

    // Without a clamp to stop it, a non-finite value on a rack bus would reach the host: it
    // leaves as silence, as it does from the master stage.
    useConstantLoop (*p, std::numeric_limits<float>::quiet_NaN());
    p->previewSlice (1); // slice 0 would stop the preview still playing
    ASSERT_TRUE (p->slicePreview.on.load());
    out = render (*p, 512);
    for (int i = 0; i < 512; i += 11)
        EXPECT_EQ (out.getSample (0, i), 0.0f) << i;
}

TEST (MultiOutputProcessor, InFLStudioEveryOutputCarriesTheHostFactor)
{
    FLStudioProcessor fl;
    auto plain = makeEditionProcessor();

    juce::AudioBuffer<float> outs[2];
    int k = 0;
    for (auto* p : { (VeltrinCutwynAudioProcessor*) &fl, plain.get() })
    {
        prepareSources (*p);
        useConstantLoop (*p, 0.4f);
        p->previewSlice (0);
        p->previewInstrumentSample (p->drumSamples[0], -6.0f);
        p->bassKeyboardState.noteOn (1, 60, 1.0f);
        outs[k++] = render (*p, 2048);
    }

    ASSERT_FLOAT_EQ (fl.hostGainFactor, (float) std::pow (10.0, 0.1));
    for (int ch = 0; ch < 6; ++ch)
    {
        ASSERT_GT (outs[1].getMagnitude (ch, 0, 2048), 0.01f) << ch;

        for (int i = 0; i < 2048; i += 13)
            EXPECT_NEAR (outs[0].getSample (ch, i), outs[1].getSample (ch, i) * fl.hostGainFactor, 1.0e-5f) << ch << " " << i;
    }
}

TEST (MultiOutputProcessor, PreviewsPlayThroughTheirRacks)
{
    const auto file = testsupport::makeTempFolder ("browser").getChildFile ("Tone.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (330.0, rate, 1.0), rate));

    struct Case { const char* name; int bus; std::function<bool (VeltrinCutwynAudioProcessor&)> start; };
    const Case cases[] = {
        { "slice preview", 0, [] (auto& p) { p.previewSlice (1); return p.slicePreview.on.load(); } },
        { "pad audition", 1, [] (auto& p) { p.previewInstrumentSample (p.drumSamples[3], 0.0f); return p.instrumentPreview.on.load(); } },
        { "bass audition", 1, [] (auto& p) { p.previewInstrumentSample (p.bassSample, 0.0f); return p.instrumentPreview.on.load(); } },
        { "browser preview", 0, [&file] (auto& p)
          {
              p.previewBrowserFile (file.getFullPathName());
              return testsupport::runMessageLoopUntil ([&p] { return p.browserPreview.on.load(); }, 10000);
          } },
    };

    for (const auto& c : cases)
    {
        auto p = makeEditionProcessor();
        prepareSources (*p);
        ASSERT_TRUE (c.start (*p)) << c.name;

        const auto out = render (*p, 2048);
        for (int bus = 0; bus < 3; ++bus)
        {
            if (bus == c.bus)
                EXPECT_GT (busEnergy (out, bus), 1.0) << c.name;
            else
                EXPECT_EQ (busEnergy (out, bus), 0.0) << c.name << " bus " << bus;
        }

        EXPECT_EQ (p->mainBus.getMagnitude (0, 512), 0.0f) << c.name;
    }
}

// The previews join their buses before the racks run: a reverb in the rack of a preview's bus
// rings on after the preview has ended, on that bus alone; a reverb in another rack adds nothing.
TEST (MultiOutputProcessor, PreviewsAreProcessedByTheRackOfTheirBus)
{
    struct Case { const char* name; int bus; std::function<void (VeltrinCutwynAudioProcessor&)> start; };
    const Case cases[] = {
        { "slice preview", 0, [] (auto& p) { p.previewSlice (0); } },
        { "pad audition", 1, [] (auto& p) { p.previewInstrumentSample (p.drumSamples[0], 0.0f); } },
    };

    for (const auto& c : cases)
    {
        for (int reverbRack = 1; reverbRack <= 3; ++reverbRack)
        {
            auto p = makeEditionProcessor();
            prepareSources (*p);

            // Sounds of 50 ms: slice 0 of the loop and drum pad 1.
            voicetest::setSampleAudio (p->loopSample, testsupport::makeSine (440.0, rate, 1.0, 2, 0.5f), rate);
            voicetest::setSlicePoints (p->loopSample, { 0.0, 0.05, 1.0 });
            setInstrumentAudio (p->drumSamples[0], testsupport::makeSine (440.0, rate, 0.05, 2, 0.5f));

            const auto rack = "FX" + juce::String (reverbRack);
            for (const auto& [suffix, plain] : { std::pair { "fxS1fx", 5.0f }, { "verbMix", 1.0f }, { "fxS1On", 1.0f } })
                p->getPluginState().getParameter (rack + suffix)->setPlainValueNotifyingHost (plain); // a reverb, all wet

            c.start (*p);
            const auto out = render (*p, 16384);
            const juce::String what = juce::String (c.name) + ", reverb in " + rack;

            juce::AudioBuffer<float> tail (6, 8192); // from 186 ms on
            for (int ch = 0; ch < 6; ++ch)
                tail.copyFrom (ch, 0, out, ch, 8192, 8192);

            for (int bus = 0; bus < 3; ++bus)
            {
                const bool rings = bus == c.bus && reverbRack == c.bus + 1;

                if (bus == c.bus)
                    EXPECT_GT (busEnergy (out, bus), 1.0) << what;
                if (rings)
                    EXPECT_GT (busEnergy (tail, bus), 1.0e-3) << what;
                else
                    EXPECT_EQ (busEnergy (tail, bus), 0.0) << what << " bus " << bus;
            }
        }
    }
}

TEST (MultiOutputProcessor, OutputsStaySilentDuringABounceWhichRecordsTheBuses)
{
    auto p = makeEditionProcessor();
    prepareSources (*p);
    setParameter (*p, "drumFXRack", 1.0f); // drums on "--"

    // Rendering offline: the sources reach their buses, the host's outputs stay silent.
    p->offlineRender = true;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, sliceKey, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, drumKey, 1.0f), 0);
    p->bassKeyboardState.noteOn (1, 60, 1.0f);
    juce::AudioBuffer<float> out (6, 512);
    p->renderBlock (out, midi);
    p->offlineRender = false;

    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_GT (p->mainBus.getMagnitude (0, 512), 0.01f);
    EXPECT_GT (p->fx1Bus.getMagnitude (0, 512), 0.01f);
    EXPECT_GT (p->fx3Bus.getMagnitude (0, 512), 0.01f);

    // A real drum bounce (two-channel blocks into a processor of three buses) writes the
    // drums it finds on the main bus.
    struct Finished : BounceListenerDrums
    {
        void bounceStarted (const juce::String&) override {}
        void bounceFinished (bool r, const juce::String& f) override { result = r; file = f; done = true; }
        std::atomic<bool> done { false };
        bool result = false;
        juce::String file;
    } listener;

    p->bounceListenerDrums = &listener;
    p->getPluginState().setPresetName ("Multi");
    p->drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    p->startDrumBounce();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return listener.done.load(); }, 30000));
    ASSERT_TRUE (listener.result);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (juce::File (listener.file).createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> written (2, (int) reader->lengthInSamples);
    reader->read (&written, 0, written.getNumSamples(), 0, true, true);
    EXPECT_GT (written.getMagnitude (0, written.getNumSamples()), 0.01f);
    p->bounceListenerDrums = nullptr;
}

// Hosts and bounces may hand in buffers that do not hold every bus; a bus with no channels in
// the buffer is not written, and a bus count other than one or three writes nothing at all.
TEST (MultiOutputProcessor, WritesOnlyTheBusesABufferHolds)
{
    {
        auto p = makeEditionProcessor();
        prepareSources (*p);
        p->bassKeyboardState.noteOn (1, 60, 1.0f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, sliceKey, 1.0f), 0);

        for (int channels : { 0, 1, 2, 3, 5 })
        {
            juce::AudioBuffer<float> out (channels, 1024);
            p->processBlock (out, midi);
            if (channels > 0)
                EXPECT_GT (out.getMagnitude (0, 0, 1024), 0.0f) << channels; // slices on "FX Rack 1"
        }
    }

    // Two buses: nothing is written.
    {
        ShrinkableProcessor p;
        prepareSources (p);
        setParameter (p, "gloFXRack", 0.0f);
        ASSERT_TRUE (p.removeBus (false));
        ASSERT_EQ (p.getBusCount (false), 2);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, sliceKey, 1.0f), 0);
        midi.addEvent (juce::MidiMessage::noteOn (1, drumKey, 1.0f), 0);
        EXPECT_EQ (render (p, 2048, midi, 4).getMagnitude (0, 2048), 0.0f);
    }

    // One bus: the main bus goes through the master stage to it; the racks are not heard.
    for (float route : { 0.0f, 1.0f })
    {
        ShrinkableProcessor p;
        prepareSources (p);
        setParameter (p, "gloFXRack", route);
        ASSERT_TRUE (p.removeBus (false) && p.removeBus (false));

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, sliceKey, 1.0f), 0);
        const auto out = render (p, 2048, midi, 2);

        if (route == 0.0f)
        {
            EXPECT_GT (busEnergy (out, 0), 1.0);
            EXPECT_LT (out.getMagnitude (0, 2048), 1.0f);
        }
        else
        {
            EXPECT_EQ (out.getMagnitude (0, 2048), 0.0f);
        }
    }
}

TEST (MultiOutputProcessor, RenderingAllocatesNothingAndTheMeterShowsRackOne)
{
    auto p = makeEditionProcessor();
    prepareSources (*p);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());

    struct Peaks : veltrin::LevelMeter::Listener
    {
        void peakLevelsChanged (float left, float right) override { peak = juce::jmax (peak, left, right); }
        float peak = 0.0f;
    } peaks;
    auto* meter = p->getMasterOutputMeter();
    meter->addListener (&peaks);

    // Drums on "FX Rack 2" and bass on "FX Rack 3" leave the meter at rest ...
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, drumKey, 1.0f), 0);
    p->bassKeyboardState.noteOn (1, 60, 1.0f);
    render (*p, 4096, midi);
    ASSERT_TRUE (meter->isReady());
    meter->timerCallback();
    EXPECT_EQ (peaks.peak, 0.0f);

    // ... slices on "FX Rack 1" move it; no block of any length allocates.
    for (int blockSize : { 512, 12000 })
    {
        juce::AudioBuffer<float> out (6, blockSize);
        juce::MidiBuffer notes;
        notes.ensureSize (4096);
        notes.addEvent (juce::MidiMessage::noteOn (1, sliceKey + 1, 1.0f), 0);

        testsupport::ScopedAllocationCounter counter;
        testsupport::ScopedMallocCounter mallocs;
        p->processBlock (out, notes);
        EXPECT_EQ (counter.getCount() + mallocs.getCount(), 0u) << blockSize;
    }

    meter->timerCallback(); // the block the drums completed
    render (*p, 4096);
    ASSERT_TRUE (meter->isReady());
    meter->timerCallback();
    EXPECT_GT (peaks.peak, 0.01f);
    meter->removeListener (&peaks);
    editor.reset();
}
