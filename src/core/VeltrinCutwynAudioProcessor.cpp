#include "VeltrinCutwynAudioProcessor.h"
#include "DragOutFolder.h"
#include "Identifiers.h"
#include "ParameterType.h"
#include "engine/PoolShutdown.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "widgets/VeltrinLookAndFeels.h"

#include <sched.h>

using namespace veltrin;

namespace
{
// index / count with the bits of the index reversed: 0, 1/2, 1/4, 3/4, 1/8, 5/8, ... for a
// count that is a power of two.
double bitReversedFraction (int index, int count)
{
    int bits = 0;
    while ((1 << bits) < count)
        ++bits;

    int reversed = 0;
    for (int b = 0; b < bits; ++b)
        if ((index >> b) & 1)
            reversed |= 1 << (bits - 1 - b);

    return (double) reversed / (double) (1 << bits);
}
} // namespace

VeltrinCutwynAudioProcessor::BusesProperties VeltrinCutwynAudioProcessor::makeBusesProperties (Edition e)
{
    const auto stereo = juce::AudioChannelSet::stereo();

    if (e == Edition::multiOutput)
        return BusesProperties().withOutput ("FX Rack 1", stereo, true)
                                .withOutput ("FX Rack 2", stereo, true)
                                .withOutput ("FX Rack 3", stereo, true);

    return BusesProperties().withOutput ("Master Output", stereo, true);
}

VeltrinCutwynAudioProcessor::VeltrinCutwynAudioProcessor (Edition e)
    : TymoAudioProcessor (makeBusesProperties (e)), edition (e)
{
    standaloneMode = juce::JUCEApplicationBase::isStandaloneApp();

    // Files dragged out of earlier sessions have long been taken by whoever received them.
    DragOutFolder::removeOldFiles();

    for (auto& p : playPositions)
        p.store (0.0);

    for (auto* bus : { &mainBus, &fx1Bus, &fx2Bus, &fx3Bus, &drumReverbSend, &sideChainBus })
        bus->clear();

    zipThread.setCreateProgress (&zipProgress);

    // Room for the MIDI of one segment of an over-long block, so splitting never allocates.
    segmentMidi.ensureSize (64 * 1024);

    // The output meter and the product's look-and-feel belong to the plug-in state.
    outputMeter = new LevelMeter ("Out");
    pluginState.addLevelMeter (outputMeter);
    pluginState.setPresetVersion (1);
    outputMeter->setRefreshRate (20);
    pluginState.setLookAndFeel (new MorvaskLookAndFeel());

    // Content folder and presets. The first Init load comes before anything is registered
    // and only names the state: the processor does not hear it, so it neither suspends
    // nor waits for a loop that cannot come (the base listens from its own construction).
    pluginState.setProductName ("Cutwyn");
    pluginState.removeListener (this);
    pluginState.setPresetFolder (pluginState.getContentFolder().getChildFile ("Preset Banks"), "cutwyn");

    pluginState.addListener (this);
    pluginState.getTempo().addListener (this);

    lists.fill();

    for (int rack = 0; rack < 4; ++rack)
        pluginState.addIntArrayProperty (ids::fxOrder (rack));

    racks.setSlotOrders (pluginState.getIntArrayProperty (ids::fxOrder (0)), pluginState.getIntArrayProperty (ids::fxOrder (1)),
                         pluginState.getIntArrayProperty (ids::fxOrder (2)), pluginState.getIntArrayProperty (ids::fxOrder (3)));

    pluginState.addStringParameter ("Author", "");
    pluginState.addStringParameter ("SliceBaseNote", "C2");
    pluginState.addStringParameter (ids::keyScale, "---");

    registerParameters();
    registerValueCallbacks();

    for (auto* p : pluginState.getParameters())
        if (dynamic_cast<BeatFractionParameterType*> (p->getType()) != nullptr)
            tempoSyncedParameters.add (p);

    // A rack's noise recording follows its name property (presets and states set it).
    for (auto& prefix : ids::rackPrefixes)
        pluginState.addStringParameterListener (prefix + ids::analogNoise, this);
    applySettings();

    // The drum reverb is a send effect: fully wet.
    drumReverb.setMix (1.0f);
    drumReverb.setHighCut (17000.0f);
    // Samples: processor, roles and registration under their identifiers.
    previewSample.setProcessor (this);
    previewSample.addListener (this);
    loopSample.setDetectTempo (true);
    loopSample.setProcessor (this);
    loopSample.markAsLoopSample();
    bassSample.setProcessor (this);
    bassSample.storeAsWav = true;

    for (auto& noise : noiseSamples)
    {
        noise.setProcessor (this);
        noise.addListener (this);
    }

    pluginState.addSample ("Sample", &loopSample);
    pluginState.addSample ("BassSample", &bassSample);

    for (int pad = 0; pad < 10; ++pad)
    {
        drumSamples[pad].setProcessor (this);
        drumSamples[pad].storeAsWav = true;
        pluginState.addSample (ids::drumPad (pad + 1), &drumSamples[pad]);
    }

    // Sequence players: state objects, numbers, the loop for the slice patterns.
    pluginState.addStateObject (&playlist);
    for (auto& p : slicePlayers) pluginState.addStateObject (&p);
    for (auto& p : drumPlayers)  pluginState.addStateObject (&p);
    for (auto& p : bassPlayers)  pluginState.addStateObject (&p);

    std::array<SequenceData*, PatternTriggers::numPatterns> patterns {};
    for (int i = 0; i < 4; ++i)
    {
        slicePlayers[i].setSample (&loopSample);
        slicePlayers[i].setPlayerIndex (i);
        bassPlayers[i].setPlayerIndex (8 + i);
        patterns[(size_t) i] = &slicePlayers[i];
        patterns[(size_t) (4 + i)] = &drumPlayers[i];
        patterns[(size_t) (8 + i)] = &bassPlayers[i];
        bassMidi[i].ensureSize (8192);

        auto& d = drumPlayers[i];
        d.setPlayerIndex (4 + i);
        d.setGridLength (16.0);
        for (int k = 0; k < 10; ++k)
            d.getPad (k).setSample (&drumSamples[k]);
        d.setSideChainBuffer (&sideChainBus);
        d.setReverbSendBuffer (&drumReverbSend);
    }

    // Bass samplers: one "Bass" sound on the bass sample over notes 0-126, two voices per
    // pattern and one for the keyboard; the patterns' samplers duck under the drums.
    juce::BigInteger notes;
    notes.setRange (0, 127, true);

    for (int k = 0; k < 5; ++k)
    {
        auto& sampler = samplers[k];
        sampler.setSideChainBuffer (&sideChainBus);
        sampler.addSound (new SampleSound ("Bass", bassSample, notes, 60, 0.001, 0.08, 60.0));

        for (int v = 0; v < (k < 4 ? 2 : 1); ++v)
            sampler.addVoice (new SampleVoice());

        if (k < 4)
        {
            sampler.setMinimumRenderingSubdivision (32, false);
            sampler.setSideChainStateOutput (&bassSideChainMeter);
        }
    }

    // The slice synthesiser: every MIDI channel plays, one semitone of bend, sub-blocks of
    // at least 32 samples where the MIDI allows; then its eight voices.
    synth.enableLegacyMode (1, juce::Range<int> (1, 17));
    synth.setMinimumRenderingSubdivisionSize (32, false);

    // Setting changes of the voices restart the offline stretch on the message thread.
    for (int v = 0; v < numSliceVoices; ++v)
    {
        auto* voice = new SliceSynthVoice (pluginState, loopSample, sliceStarts, fx1Bus, fx2Bus, fx3Bus,
                                           [this] { offlineStretch.requestStart(); });
        // The synthesiser takes free voices in order: any few of the first voices have phases
        // far apart (0, 1/2, 1/4, 3/4, 1/8, ...).
        voice->setHopPhase (bitReversedFraction (v, numSliceVoices));
        offlineStretch.addListener (voice);
        synth.addVoice (voice);
        sliceRenderAhead.addClient (voice);
    }

    playlist.setPlayerIndex (12);
    playlist.setGridLength (300.0);
    patternTriggers.setPatternPlayers (patterns);
    playlist.setPatternPlayers (patterns);
    emptyMidi.ensureSize (256);
    bassKeyboardMidi.ensureSize (8192);

    loopSample.setBaseNote (loopBaseNote);
    setLinkSeqSliceStartNote (linkSeqSliceStartNote);
    loopSample.addListener (this);

    // The slicer starts in the mode the slice-mode control shows (its callback is not run
    // at registration), and onset analyses follow the threshold control, also after a
    // preset or a state set it quietly.
    slicer.setMode (juce::roundToIntAccurate ((double) pluginState.getParameter (ids::sliceMode)->getPlainValue()) - 1);
    slicer.setThresholdSource ([this] { return pluginState.getParameter (ids::sliceThresh)->getPlainValue(); });
    loopSample.setSliceMode (&slicer);
}

VeltrinCutwynAudioProcessor::~VeltrinCutwynAudioProcessor()
{
    // A running bounce is asked to stop and waited for before anything it uses goes; it
    // looks for the request at every block, so the wait has no limit.
    endThreadPool (bouncePool);

    sliceRenderAhead.stop();

    // The voices go before the stretcher that tells them: it stops telling first.
    offlineStretch.stopAndWait();
    forEachSliceVoice ([this] (SliceSynthVoice& v) { offlineStretch.removeListener (&v); });

    loopSample.removeListener (this);
    previewSample.removeListener (this);

    for (auto& noise : noiseSamples)
        noise.removeListener (this);

    for (auto& prefix : ids::rackPrefixes)
        pluginState.removeStringParameterListener (prefix + ids::analogNoise, this);

    pluginState.getTempo().removeListener (this);
    pluginState.removeStringParameterListener (ids::appBpm, this);

    for (auto* id : { "pitch", "samplerSemitone" })
        pluginState.getParameter (id)->removeListener (this);

    pluginState.removeListener (this);

    // A state load that never got its loop leaves no count behind for a later processor.
    if (stateSuspensionHeld)
        ScopedProcessingSuspension::resume (this);
}

//==============================================================================
void VeltrinCutwynAudioProcessor::registerValueCallbacks()
{
    auto& s = pluginState;
    auto dbToGain = [] (float db) { return juce::Decibels::decibelsToGain (db, -1000.0f); };

    s.addParameterListener ("playListLoop", [this] (float v) { playlistLoop = v != 0.0f; playlist.setLooping (v != 0.0f); }, true);
    auto rounded = [] (float v) { return juce::roundToIntAccurate ((double) v); };
    auto eachDrum = [this] (auto fn) { for (auto& d : drumPlayers) fn (d); };
    auto eachSampler = [this] (auto fn) { for (auto& sm : samplers) fn (sm); };

    s.addParameterListener ("drumSwing", [eachDrum] (float v) { eachDrum ([v] (DrumSequencePlayer& d) { d.setSwing (v); }); }, true);
    // Saved states keep the stored range; the engine only ever sees a mode of its list.
    s.addParameterListener ("drumPlayback", [eachDrum, rounded] (float v)
    {
        const int mode = rounded (v) - 1;
        if (juce::isPositiveAndBelow (mode, 3))
            eachDrum ([mode] (DrumSequencePlayer& d) { d.setPlaybackMode (mode); });
    }, true);
    s.addParameterListener ("drumVerbPre", [this] (float v) { drumReverb.setPreDelay (v); }, true);
    s.addParameterListener ("drumVerbSize", [this] (float v) { drumReverb.setSize (v); }, true);
    s.addParameterListener ("drumVerbDamp", [this] (float v) { drumReverb.setDamping (v); }, true);
    s.addParameterListener ("drumVerbWidth", [this] (float v) { drumReverb.setWidth (v); }, true);
    s.addParameterListener ("previewLevel", [this, dbToGain] (float v) { previewGain = dbToGain (v); }, true);
    s.addParameterListener ("gain", [this, dbToGain] (float v) { sampleGain = dbToGain (v); }, true);

    for (int i = 0; i < 10; ++i)
    {
        s.addParameterListener (ids::drumPad (i + 1) + "VerbVal", [this, i] (float v)
        {
            drumReverbSends[i] = v > 0.0f;

            bool any = false;
            for (auto& send : drumReverbSends)
                any = any || send.load();

            drumReverbActive = any;
        }, true);
    }

    // The stretch algorithm: the list has three items, the stored range is wider.
    s.addParameterListener ("stretchAlgo", [this, rounded] (float v)
    {
        const int i = rounded (v) - 1;
        if (i >= 0)
        {
            offlineStretch.setLambda (201 + juce::jmin (i, 2));
            offlineStretch.requestStart();
        }
    }, true);

    s.addParameterListener ("samplerLevel", [eachSampler, dbToGain] (float v) { eachSampler ([g = dbToGain (v)] (SamplerSynth& sm) { sm.setGain (g); }); }, true);
    s.addParameterListener ("samplerPan", [eachSampler] (float v) { eachSampler ([v] (SamplerSynth& sm) { sm.setPan (v); }); }, true);
    s.addParameterListener ("samplerSemitone", [eachSampler] (float v) { eachSampler ([v] (SamplerSynth& sm) { sm.setTranspose (v); }); }, true);
    s.addParameterListener ("samplerFine", [eachSampler] (float v) { eachSampler ([v] (SamplerSynth& sm) { sm.setFineTune (v); }); }, true);
    s.addParameterListener ("sideOnOff", [this] (float v) { for (int k = 0; k < 4; ++k) samplers[k].setSideChainOn (v != 0.0f); }, true);
    s.addParameterListener ("sideThresh", [eachSampler] (float v) { eachSampler ([v] (SamplerSynth& sm) { sm.getSideChainCompressor().setThreshold (v); }); }, true);
    s.addParameterListener ("sideRel", [eachSampler] (float v) { eachSampler ([v] (SamplerSynth& sm) { sm.getSideChainCompressor().setRelease (v); }); }, true);

    for (int i = 0; i < 10; ++i)
        s.addParameterListener (ids::drumPad (i + 1) + "level", [eachDrum, dbToGain, i] (float v) { eachDrum ([i, g = dbToGain (v)] (DrumSequencePlayer& d) { d.setPadLevel (i, g); }); }, true);
    for (int i = 0; i < 10; ++i)
        s.addParameterListener (ids::drumPad (i + 1) + "panVal", [eachDrum, i] (float v) { eachDrum ([i, v] (DrumSequencePlayer& d) { d.setPadPan (i, v); }); }, true);
    for (int i = 0; i < 10; ++i)
        s.addParameterListener (ids::drumPad (i + 1) + "VerbVal", [eachDrum, i] (float v) { eachDrum ([i, v] (DrumSequencePlayer& d) { d.setPadSendLevel (i, v); }); }, true);
    for (int i = 0; i < 10; ++i)
        s.addParameterListener (ids::drumPad (i + 1) + "pitch", [eachDrum, i] (float v) { eachDrum ([i, v] (DrumSequencePlayer& d) { d.setPadPitch (i, v); }); }, true);
    for (int i = 0; i < 10; ++i)
        s.addParameterListener (ids::drumPad (i + 1) + "Side", [eachDrum, i] (float v) { eachDrum ([i, v] (DrumSequencePlayer& d) { d.setPadSideChain (i, v != 0.0f); }); }, true);

    s.addParameterListener ("drumNumBeats", [eachDrum, rounded] (float v) { eachDrum ([b = rounded (v)] (DrumSequencePlayer& d) { d.setNumBeats (b); }); }, true);
    s.addParameterListener ("sliceSeqNumBeats", [this, rounded] (float v) { for (auto& p : slicePlayers) p.setNumBeats (rounded (v)); }, true);
    s.addParameterListener ("sampleSeqNumBeats", [this, rounded] (float v) { for (auto& p : bassPlayers) p.setNumBeats (rounded (v)); }, true);
    s.addParameterListener ("playlistNumBeats", [this, rounded] (float v) { playlist.setNumBeats (4 * rounded (v)); }, true);

    // The selected slice's own pitch; nothing while no slice is selected.
    s.addParameterListener ("sliceDetune", [this] (float v)
    {
        if (auto* settings = loopSample.getSliceSettings (loopSample.selectedSlice.load()))
            settings->detune = v / 100.0;
    }, true);
    s.addParameterListener ("slicePitch", [this] (float v)
    {
        if (auto* settings = loopSample.getSliceSettings (loopSample.selectedSlice.load()))
            settings->pitch = v;
    }, true);

    // List values count from 1; the routing index counts buses from 0 (the main bus).
    s.addParameterListener ("drumFXRack", [this] (float v) { drumBusIndex = (int) std::round (v) - 1; }, true);
    s.addParameterListener ("sampFXRack", [this] (float v) { bassBusIndex = (int) std::round (v) - 1; }, true);
    s.addParameterListener (ids::masterGain, [this, dbToGain] (float v) { masterGain.setTarget (dbToGain (v)); }, true);
    s.addParameterListener ("drumSeqGain", [eachDrum, dbToGain] (float v) { eachDrum ([g = dbToGain (v)] (DrumSequencePlayer& d) { d.setLevel (g); }); }, true);

    // Both may run on the audio thread: the threshold only asks the message thread to re-slice
    // (coalesced), the mode is only recorded. Neither is called now: the loop is empty, and a
    // re-slice asked for now would run only after the first state a host restores, replacing
    // the slice points that state brought.
    s.addParameterListener (ids::sliceThresh, [this] (float v) { slicer.requestThresholdSlice (v, loopSample); }, false);
    s.addParameterListener (ids::sliceMode, [this] (float v) { slicer.setMode (juce::roundToIntAccurate ((double) v) - 1); }, false);

    // Set by a host (automation, or its own restore of values), the modes follow on the
    // message thread.
    s.addParameterListener (ids::playMode, [this] (float v) { setModeFromHost (hostPlayMode, v); }, false);
    s.addParameterListener (ids::latch, [this] (float v) { setModeFromHost (hostLatch, v); }, false);
}

void VeltrinCutwynAudioProcessor::applySettings()
{
    auto settings = pluginState.loadSettings();

    if (settings == nullptr)
    {
        loopBaseNote = 24;
        return;
    }

    if (settings->hasAttribute ("StartNote"))
    {
        const auto name = settings->getStringAttribute ("StartNote", "C2");
        loopBaseNote = juce::jmax (24, lists.findNoteName (name) + 24);
        pluginState.setStringValue ("SliceBaseNote", name);
    }

    showGpuRenderer = settings->getBoolAttribute ("EnableGUIRenderer", false);
    beatStarter = settings->getBoolAttribute ("BeatStarter", false);
    appendName = settings->getBoolAttribute ("AppendName", false);
    linkPitch = settings->getBoolAttribute ("LinkPitch", true);
    exportDrumStems = settings->getBoolAttribute ("ExportDrumStems", false);
    linkSeqSliceStartNote = settings->getBoolAttribute ("LinkSeqSliceStartNote", false);
    offlineStretch.setQuality (StretchEngine::qualityForSettingText (settings->getStringAttribute ("Quality", "Good")));
}

//==============================================================================
void VeltrinCutwynAudioProcessor::InternalTransport::requestPosition (juce::int64 newSamples, double newSeconds) noexcept
{
    requestedSamples = newSamples;
    requestedSeconds = newSeconds;
    requested = true; // raised after the values are in place
}

juce::int64 VeltrinCutwynAudioProcessor::InternalTransport::getSamples() const noexcept
{
    return requested.load() ? requestedSamples.load() : samples.load();
}

double VeltrinCutwynAudioProcessor::InternalTransport::getSeconds() const noexcept
{
    return requested.load() ? requestedSeconds.load() : seconds.load();
}

void VeltrinCutwynAudioProcessor::InternalTransport::takeRequestedPosition() noexcept
{
    if (requested.exchange (false))
    {
        samples = requestedSamples.load();
        seconds = requestedSeconds.load();
    }
}

void VeltrinCutwynAudioProcessor::InternalTransport::advance (int numSamples, double sampleRate) noexcept
{
    samples = samples.load() + numSamples;
    seconds = seconds.load() + numSamples / sampleRate;
}

SequenceData* VeltrinCutwynAudioProcessor::getPlayer (int index) noexcept
{
    if (index == 12)
        return &playlist;

    return patternTriggers.getPatternPlayer (index);
}

//==============================================================================
const juce::String VeltrinCutwynAudioProcessor::getName() const
{
    return isMultiOutputEdition() ? "Veltrin Cutwyn (Multi Output)" : "Veltrin Cutwyn";
}

bool VeltrinCutwynAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() || layouts.outputBuses.size() != (isMultiOutputEdition() ? 3 : 1))
        return false;

    for (const auto& bus : layouts.outputBuses)
        if (bus != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

bool VeltrinCutwynAudioProcessor::isHostFLStudio() const
{
    return juce::PluginHostType().isFruityLoops();
}

void VeltrinCutwynAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Hosts prepare while their audio thread is stopped; a running bounce is kept out here.
    const ScopedEngineExclusion exclusion (this);

    hostGainFactor = isHostFLStudio() ? (float) std::pow (10.0, 0.1) : 1.0f;
    drumReverb.setSampleRate (sampleRate);

    if (std::isfinite (sampleRate) && sampleRate > 0.0)
    {
        synth.setCurrentPlaybackSampleRate (sampleRate);

        for (auto& sm : samplers)
            sm.setCurrentPlaybackSampleRate (sampleRate);
    }

    // A rate that is not a usable number leaves the previous preparation in place.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    currentSampleRate = sampleRate;
    racks.prepare (sampleRate);

    playlist.setSampleRate (sampleRate);
    for (int i = 0; i < PatternTriggers::numPatterns; ++i)
        if (auto* p = patternTriggers.getPatternPlayer (i))
            p->setSampleRate (sampleRate);

    masterGain.setRampLength ((int) std::floor (sampleRate * 0.02));

    previewFadeLength = juce::jmax (1, 2 * (int) (sampleRate / 1000.0));
    previewFadeStep = 1.0f / (float) previewFadeLength;

    // The render-ahead worker runs from here until releaseResources().
    sliceRenderAhead.start();
    endOfflineRun();
}

void VeltrinCutwynAudioProcessor::releaseResources()
{
    sliceRenderAhead.stop();
    endOfflineRun();
}

void VeltrinCutwynAudioProcessor::reset()
{
    endOfflineRun();
}

void VeltrinCutwynAudioProcessor::setNonRealtime (bool nonRealtime) noexcept
{
    // Some wrappers say it before every block: only a change starts a render.
    if (nonRealtime != isNonRealtime())
        offlineRenderStarts = true;

    AudioProcessor::setNonRealtime (nonRealtime);
}

void VeltrinCutwynAudioProcessor::endOfflineRun() noexcept
{
    offlineRenderStarts = true;
    pluginState.getTempo().releaseFromBlocks();
}

void VeltrinCutwynAudioProcessor::leaveOfflineRun() noexcept
{
    if (std::exchange (offlineBlocks.running, false))
        pluginState.getTempo().releaseFromBlocks();
}

juce::AudioProcessorEditor* VeltrinCutwynAudioProcessor::createEditor()
{
    return new VeltrinCutwynAudioProcessorEditor (*this);
}

//==============================================================================
void VeltrinCutwynAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    bypassedBefore = false;

    if (realtimeRendering.load())
    {
        const bool offline = isNonRealtime();
        blockThread = juce::Thread::getCurrentThreadId();

        // An offline render plays the instrument as loaded, at the tempo of its own play head
        // (prepareOfflineBlock). A real-time block never waits; where offline blocks played
        // settings that no render was made for, it asks for one, as a moving tempo does.
        if (offline)
        {
            prepareOfflineBlock (buffer.getNumSamples());
        }
        else
        {
            leaveOfflineRun();

            if (std::exchange (offlineRestartDue, false))
                offlineStretch.requestStart();
        }

        // The voices' stretching runs ahead on a worker only while the blocks come in real time;
        // a wait for a step in flight lasts no longer than the block can spare.
        const auto pace = blockPace.blockStarted (buffer.getNumSamples(), currentSampleRate);
        sliceRenderAhead.setBlockSize (buffer.getNumSamples(), currentSampleRate);
        sliceRenderAhead.setWaitBudget (offline ? SliceRenderAhead::offlineWaitBudget : pace.slack, ! offline);
        sliceRenderAhead.setEnabled (pace.workerMayRun && ! offline);

        if (! offline)
            sliceRenderAhead.followAudioThreadPriority();
        renderBlock (buffer, midi);
        sliceRenderAhead.markRendered();

        // The path an offline block named was for the notes that start in it.
        if (offline)
            forEachSliceVoice ([] (SliceSynthVoice& v) { v.setOfflinePath (SliceSynthVoice::OfflinePath::none); });
    }
    else
    {
        buffer.clear(); // a bounce owns the engine; the host may have handed in anything
        leaveOfflineRun();
    }

    midi.clear();
}

void VeltrinCutwynAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The next offline block is the first of its render.
    leaveOfflineRun();

    // Nothing renders while the host bypasses: what sounded when the bypass began would hang
    // (a looped slice) or come back later, so it ends here, as all notes off ends notes.
    if (! bypassedBefore)
    {
        bypassedBefore = true;

        if (realtimeRendering.load())
            silenceForBypass();
    }

    buffer.clear();
    midi.clear();
}

void VeltrinCutwynAudioProcessor::silenceForBypass() noexcept
{
    synth.turnOffAllVoices (false);

    for (auto& sampler : samplers)
        sampler.allNotesOff (0, false);

    // The previews keep their audio (it is let go of on the message thread) and end.
    slicePreview.on = false;
    slicePreview.position = -1;
    loopSample.playPosition = -1.0;
    browserPreview.on = false;
    instrumentPreview.on = false;
}

juce::AudioBuffer<float>& VeltrinCutwynAudioProcessor::busForIndex (int index) noexcept
{
    switch (index)
    {
        case 1:  return fx1Bus;
        case 2:  return fx2Bus;
        case 3:  return fx3Bus;
        default: return mainBus;
    }
}

float VeltrinCutwynAudioProcessor::masterStage (float x) const noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    x = juce::jlimit (-0.99999f, 0.99999f, x);
    const float y = 1.5f * x - 0.5f * x * x * x;
    return y * (offlineRender.load() ? 1.0f : hostGainFactor);
}

void VeltrinCutwynAudioProcessor::prepareOfflineBlock (int numSamples)
{
    auto& tempo = pluginState.getTempo();
    auto& run = offlineBlocks;

    // The blocks tell the engine of their tempo themselves: what the message thread would tell of
    // it meanwhile could only be older, and would reach the loop and the voices at any moment.
    tempo.holdForBlocks();

    auto* playHead = standaloneMode ? nullptr : getPlayHead();
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto hostBpm = position.hasValue() ? position->getBpm() : juce::Optional<double>();
    const double bpm = hostBpm.hasValue() && BPMAndTimeSignature::isValidTempo (*hostBpm) ? *hostBpm : 0.0;

    if (bpm > 0.0 && bpm != loopSample.targetBpm.load())
    {
        // The loop's target first: the message thread's later notice of this tempo finds it
        // taken. The voices and the tempo-synced effects take it here too; the slicer display
        // and the rest hear of it from that notice.
        loopSample.targetBpm = bpm;
        tempo.setTempo (bpm, tempo.getNumerator(), tempo.getDenominator());
        forEachSliceVoice ([&tempo] (SliceSynthVoice& v) { v.tempoChanged (tempo.getBpm(), tempo.getNumerator(), tempo.getDenominator()); });

        for (auto* p : tempoSyncedParameters)
            p->callValueCallbacks();
    }

    // A play head that plays after a stop, or that moved back, starts the host's render again.
    bool playHeadStartsAgain = false;

    if (position.hasValue())
    {
        const bool playing = position->getIsPlaying();
        const auto samples = position->getTimeInSamples();
        playHeadStartsAgain = run.running && playing
                           && (! run.playing || (samples.hasValue() && run.hasPosition && *samples < run.position));
        run.playing = playing;
        run.hasPosition = samples.hasValue();
        run.position = samples.orFallback (0);
    }

    // What the block plays is decided from audio alone (blocks and frames, never the clock), so an
    // export is the same file on every run. The first block of a render (the first offline block
    // after any other block, a prepare, a reset, a change of the host's offline flag, a play head
    // that starts again, or a new loop)
    // plays the stretch made for the loop as it is now, whatever came before (a load, real-time
    // blocks, a notice, another export), and waits for it where it is not in place. So does a
    // block whose settings are those it waited for last. Other settings (a ramp, the steps of a
    // tempo map or of automation) play through the voices' real-time stretchers, and nothing is
    // rendered for them, until they have held for offlineSettleFrames: that block waits for their
    // render, once. A ramp that ends while still moving leaves its last settings' render to the
    // real-time play that follows.
    const auto settings = offlineStretch.currentSettings();
    const auto loop = loopSample.getChangeCount();
    const bool first = offlineRenderStarts.exchange (false) || ! run.running || loop != run.loop || playHeadStartsAgain;

    if (first || settings != run.settings)
        run.heldFrames = 0;

    const bool wait = first || (run.hasRendered && settings == run.rendered) || run.heldFrames >= offlineSettleFrames (settings);
    run.running = true;
    run.loop = loop;
    run.settings = settings;
    run.heldFrames += numSamples;
    bool stretched = false;

    if (wait)
    {
        run.rendered = settings;
        run.hasRendered = true;
        stretched = offlineStretch.waitForCurrentRender() == OfflineZTXStretch::Current::rendered;
    }

    // Settings that the notes play through the real-time stretchers (or that render nothing) are
    // left to the real-time play that follows; a block that plays their render answers them.
    offlineRestartDue = ! stretched;

    const auto path = stretched ? SliceSynthVoice::OfflinePath::stretched : SliceSynthVoice::OfflinePath::realTime;
    forEachSliceVoice ([path] (SliceSynthVoice& v) { v.setOfflinePath (path); });
}

juce::int64 VeltrinCutwynAudioProcessor::offlineSettleFrames (const StretchEngine::Settings& settings) const noexcept
{
    // One pass of the loop at these settings: what their render makes.
    const auto* audio = loopSample.audioForAudioThread().get();
    double pass = 0.0;

    if (audio != nullptr && audio->getSampleRate() > 0.0)
        pass = (double) audio->getNumFrames() / audio->getSampleRate() * juce::jlimit (0.0, 1.0e3, settings.timeFactor);

    if (! std::isfinite (pass))
        pass = offlineSettleMaxSeconds;

    return (juce::int64) std::ceil (juce::jlimit (offlineSettleMinSeconds, offlineSettleMaxSeconds, pass) * currentSampleRate);
}

bool VeltrinCutwynAudioProcessor::isAudioThread() const noexcept
{
    if (juce::Thread::getCurrentThreadId() == blockThread.load())
        return true;

    const int policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

juce::AudioPlayHead::CurrentPositionInfo VeltrinCutwynAudioProcessor::readTransport (int numSamples)
{
    auto& tempo = pluginState.getTempo();

    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = currentTempo.load();
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.timeInSamples = 0;
    info.timeInSeconds = 0.0;
    info.isPlaying = false;

    bool hostReported = false;

    if (realtimeRendering.load() && ! standaloneMode)
    {
        if (auto* playHead = getPlayHead())
        {
            if (auto pos = playHead->getPosition())
            {
                hostReported = true;

                // A tempo that is not a usable number keeps the last valid one.
                if (auto bpm = pos->getBpm(); bpm.hasValue() && BPMAndTimeSignature::isValidTempo (*bpm))
                    info.bpm = *bpm;

                if (auto sig = pos->getTimeSignature(); sig.hasValue() && sig->numerator > 0 && sig->denominator > 0)
                {
                    info.timeSigNumerator = sig->numerator;
                    info.timeSigDenominator = sig->denominator;
                }

                info.timeInSamples = pos->getTimeInSamples().orFallback (0);
                info.timeInSeconds = pos->getTimeInSeconds().orFallback (0.0);
                info.isPlaying = pos->getIsPlaying();

                if (info.bpm != tempo.getBpm() || info.timeSigNumerator != tempo.getNumerator()
                    || info.timeSigDenominator != tempo.getDenominator())
                    tempo.setTempo (info.bpm, info.timeSigNumerator, info.timeSigDenominator);

                if (info.isPlaying)
                {
                    const auto expected = lastHostPosition + lastBlockLength;

                    if (std::abs (info.timeInSamples - expected) >= 1)
                    {
                        hostPositionJumped = true;

                        if (playMode.load() == 1)
                            playlist.setPendingFlush();
                    }
                    else if (hostPositionJumped)
                    {
                        if (playMode.load() == 1)
                        {
                            playlist.setPendingFlush();
                            playlist.setResync (true);
                        }

                        hostPositionJumped = false;
                    }
                }

                lastHostPosition = info.timeInSamples;
                lastBlockLength = numSamples;
            }
        }
    }

    hostPlaying.exchange (hostReported && info.isPlaying);
    currentTempo = info.bpm;

    juce::AudioPlayHead::CurrentPositionInfo block = info;

    if (standaloneMode || ! hostPlaying.load())
    {
        if (standaloneMode)
        {
            block.bpm = appTempo.load();
            block.timeSigNumerator = 4;
            block.timeSigDenominator = 4;
        }

        block.isPlaying = internalTransport.playing.load();
        block.timeInSamples = internalTransport.getSamples();
        block.timeInSeconds = internalTransport.getSeconds();
    }

    secondsPerBeat = 60.0 / block.bpm;
    transportPlaying = block.isPlaying;

    // Playlist mode follows the host's start and stop.
    const bool hostNow = hostPlaying.load();

    if (playMode.load() == 1 && hostNow != hostPlayingPrevious)
    {
        if (hostNow)
        {
            synth.setLatch (false);
            internalTransport.playing = false;
            playlist.setPlaying (true, -1);
        }
        else if (realtimeRendering.load())
        {
            internalTransport.playing = false;
            synth.setLatch (latch);
            stopAllPlayers();
        }
    }

    hostPlayingPrevious = hostNow;
    return block;
}

void VeltrinCutwynAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int total = buffer.getNumSamples();
    internalTransport.takeRequestedPosition();
    const auto block = readTransport (total);

    if (total <= busSize)
    {
        renderSegment (buffer, midi, block);
        return;
    }

    // The work buses hold busSize samples: a longer block renders in segments, each
    // with its share of the MIDI and the transport advanced to its start.
    for (int start = 0; start < total; start += busSize)
    {
        const int length = juce::jmin (busSize, total - start);
        juce::AudioBuffer<float> segment (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        segmentMidi.clear();
        segmentMidi.addEvents (midi, start, length, -start);

        auto info = block;
        info.timeInSamples += start;
        info.timeInSeconds += start / currentSampleRate;

        renderSegment (segment, segmentMidi, info);
    }

    segmentMidi.clear();
    midi.clear();
}

void VeltrinCutwynAudioProcessor::renderSegment (juce::AudioBuffer<float>& out, juce::MidiBuffer& midi,
                                                 const juce::AudioPlayHead::CurrentPositionInfo& info)
{
    const int n = out.getNumSamples();
    const double spb = secondsPerBeat.load();

    out.clear();

    // The racks write their buses through pointers of their own, so no bus may be marked
    // clear (a whole-buffer clear would mark it): a marked bus is skipped when it joins the
    // main bus and is never cleared again. Clear the samples through write pointers.
    for (auto* bus : { &sideChainBus, &mainBus, &fx1Bus, &fx2Bus, &fx3Bus, &drumReverbSend })
        for (int ch = 0; ch < bus->getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (bus->getWritePointer (ch), n);

    for (int i = 0; i < PatternTriggers::numPatterns; ++i)
        if (auto* p = patternTriggers.getPatternPlayer (i))
        {
            p->setStartPosition (0);
            if (i >= 4)
                p->setTriggerOffset (0);
        }

    // The playlist starts and stops patterns through its trigger notes.
    if (playMode.load() == 1)
    {
        playPositions[12] = playlist.renderNextBlock (midi, spb, n, info);

        if (! playlistLoop && playlist.getLoopLength() > 0 && info.timeInSamples >= playlist.getLoopLength())
            stopAllPlayers();
    }

    // The on-screen keyboard's notes join the host's.
    pluginState.getKeyboardState().processNextMidiBuffer (midi, 0, n, true);

    patternTriggers.processTriggerKeys (midi, n, info);

    for (int i = 0; i < 4; ++i)
        playPositions[i] = slicePlayers[i].renderNextBlock (midi, spb, n, info);

    // Drums: pattern 1 also plays its pads live from the host's notes.
    auto& drumBus = busForIndex (drumBusIndex.load());
    for (int i = 0; i < 4; ++i)
        playPositions[4 + i] = drumPlayers[i].renderNextBlock (i == 0 ? midi : emptyMidi, drumBus, spb, n, info, i == 0);

    // The drum reverb runs on its send only while some pad sends to it.
    if (drumReverbActive.load())
    {
        drumReverb.processStereo (drumReverbSend.getWritePointer (0), drumReverbSend.getWritePointer (1), n);
        drumBus.addFrom (0, 0, drumReverbSend, 0, 0, n);
        drumBus.addFrom (1, 0, drumReverbSend, 1, 0, n);
    }

    // Bass keyboard, then the bass patterns, on the bass bus.
    bassKeyboardState.processNextMidiBuffer (bassKeyboardMidi, 0, n, true);
    auto& bassBus = busForIndex (bassBusIndex.load());
    samplers[4].renderNextBlock (bassBus, bassKeyboardMidi, n);
    const bool hostDrives = ! standaloneMode && hostPlaying.load();

    for (int i = 0; i < 4; ++i)
        playPositions[8 + i] = bassPlayers[i].renderNextBlock (bassMidi[i], bassBus, spb, n, &samplers[i], info, hostDrives);

    if (internalTransport.playing.load())
        internalTransport.advance (n, currentSampleRate);

    // Slice synthesiser: the host's notes (with the keyboard's and the slice patterns') into
    // the main bus; each voice writes to the rack bus its routing chooses.
    if (loopSample.audioForAudioThread() != nullptr)
        synth.renderNextBlock (mainBus, midi, 0, n);

    renderPreviews (n);

    // Racks FX1..FX3 on their buses; what they feed depends on the edition.
    for (int b = 1; b <= 3; ++b)
        racks.process (b, n);

    writeOutputs (out, n);

    midi.clear();
    emptyMidi.clear();
    bassKeyboardMidi.clear();
    for (auto& m : bassMidi)
        m.clear();

    // The meter shows output bus 0 ("FX Rack 1" in the multi-output edition).
    const auto meterBus = getOutputBusBuffer (out, 0);
    if (meterBus.getNumChannels() >= 2)
        feedMeter (meterBus, n);
}

juce::AudioBuffer<float> VeltrinCutwynAudioProcessor::getOutputBusBuffer (juce::AudioBuffer<float>& out, int bus) const
{
    if (! juce::isPositiveAndBelow (bus, getBusCount (false)))
        return {};

    const int first = getChannelIndexInProcessBlockBuffer (false, bus, 0);
    const int count = juce::jmin (getChannelCountOfBus (false, bus), out.getNumChannels() - first);

    if (count <= 0)
        return {};

    return juce::AudioBuffer<float> (out.getArrayOfWritePointers() + first, count, out.getNumSamples());
}

void VeltrinCutwynAudioProcessor::writeOutputs (juce::AudioBuffer<float>& out, int n)
{
    if (! isMultiOutputEdition())
    {
        // The rack buses join the main bus, and rack M processes the sum.
        for (int b = 1; b <= 3; ++b)
        {
            auto& bus = busForIndex (b);
            mainBus.addFrom (0, 0, bus, 0, 0, n);
            mainBus.addFrom (1, 0, bus, 1, 0, n);
        }

        racks.process (0, n);
    }

    // With another number of buses than these, the outputs stay cleared.
    const int outputBuses = getBusCount (false);

    if (outputBuses == 1)
        writeMasterOutput (out, n);
    else if (outputBuses == 3 && isMultiOutputEdition())
        writeRackOutputs (out, n);
}

void VeltrinCutwynAudioProcessor::writeMasterOutput (juce::AudioBuffer<float>& out, int n)
{
    // One gain per sample frame, then clamp, soft clip and host factor, into the main bus
    // (which bounces read) and output bus 0.
    auto output = getOutputBusBuffer (out, 0);
    auto* mainL = mainBus.getWritePointer (0);
    auto* mainR = mainBus.getWritePointer (1);
    auto* outL = output.getNumChannels() > 0 ? output.getWritePointer (0) : nullptr;
    auto* outR = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const float g = masterGain.getNextValue();
        mainL[i] = masterStage (mainL[i] * g);
        mainR[i] = masterStage (mainR[i] * g);

        if (outL != nullptr) outL[i] = mainL[i];
        if (outR != nullptr) outR[i] = mainR[i];
    }
}

void VeltrinCutwynAudioProcessor::writeRackOutputs (juce::AudioBuffer<float>& out, int n)
{
    // The master rack and the master stage are left out: each rack bus goes to its own
    // output with the master gain only, neither clamped nor soft-clipped.
    const bool offline = offlineRender.load();
    juce::AudioBuffer<float>* rackBuses[] = { &fx1Bus, &fx2Bus, &fx3Bus };

    if (const float factor = offline ? 1.0f : hostGainFactor; factor != 1.0f)
        for (auto* bus : rackBuses)
            bus->applyGain (0, n, factor);

    // A bounce reads the buses themselves; the host hears nothing meanwhile.
    if (offline || standaloneMode)
        return;

    juce::AudioBuffer<float> outputs[] = { getOutputBusBuffer (out, 0), getOutputBusBuffer (out, 1), getOutputBusBuffer (out, 2) };

    for (int i = 0; i < n; ++i)
    {
        const float g = masterGain.getNextValue();

        for (int b = 0; b < 3; ++b)
        {
            for (int c = 0; c < juce::jmin (2, outputs[b].getNumChannels()); ++c)
            {
                const float x = rackBuses[b]->getSample (c, i);
                outputs[b].setSample (c, i, std::isfinite (x) ? g * x : 0.0f);
            }
        }
    }
}

void VeltrinCutwynAudioProcessor::feedMeter (const juce::AudioBuffer<float>& out, int numSamples)
{
    // Only while an editor shows the meter; a flag, so no block waits for an editor being built.
    if (! meterAttached.load() || outputMeter == nullptr)
        return;

    outputMeter->pushSamples (out.getReadPointer (0), out.getReadPointer (1), numSamples);
}

//==============================================================================
//==============================================================================
void VeltrinCutwynAudioProcessor::forEachSliceVoice (const std::function<void (SliceSynthVoice&)>& fn)
{
    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        const juce::ScopedLock sl (synth.getVoiceLock());

        if (auto* v = dynamic_cast<SliceSynthVoice*> (synth.getVoice (i)))
            fn (*v);
    }
}

//==============================================================================
int VeltrinCutwynAudioProcessor::getSliceModeNumber() const
{
    return juce::jlimit (0, ChoiceLists::numSliceModes - 1, slicer.getMode());
}

void VeltrinCutwynAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    recordEditorSize();
    auto xml = pluginState.createStateXml (true);

    // The modes that live outside their parameters travel in the saved element; the
    // live parameters and the host are left alone, so a save never dirties a project.
    // The slice mode is stored counted from 0, as saved states always had it.
    auto store = [&] (const char* id, float plain)
    {
        auto* p = pluginState.getParameter (id);
        xml->setAttribute (id, (double) p->convertToNormalised (plain));
    };

    store (ids::playMode, (float) playMode.load());
    store (ids::latch, latchValue);
    store (ids::sliceMode, (float) getSliceModeNumber());

    writeStateBlock (*xml, destData);
}

void VeltrinCutwynAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A rejected block changes nothing: the modes come only with a state that loaded (the
    // live parameters hold list items counted from 1, which are no stored modes).
    const juce::ScopedValueSetter<bool> fromHost (loadingHostState, true);

    if (loadHostState (data, sizeInBytes))
        applyModesFromState();

    pluginState.callListeners (&PluginState::Listener::stateRestoredFromHost);
}

// A preset carries the slice mode its loop was cut in as the "sliceMode" list item, which
// counts from 1 (host blocks count from 0; see getStateInformation). The slice-mode box
// changes the slicer alone, so the live parameter may hold another mode: the preset gets
// the slicer's.
void VeltrinCutwynAudioProcessor::writeValuesToPreset (juce::XmlElement& preset)
{
    auto* p = pluginState.getParameter (ids::sliceMode);
    preset.setAttribute (ids::sliceMode, (double) p->convertToNormalised ((float) (getSliceModeNumber() + 1)));
}

void VeltrinCutwynAudioProcessor::readValuesFromPreset()
{
    takeSliceModeFromParameter();
}

void VeltrinCutwynAudioProcessor::takeSliceModeFromParameter()
{
    const auto item = juce::roundToIntAccurate ((double) pluginState.getParameter (ids::sliceMode)->getPlainValue());
    slicer.setMode (juce::jlimit (0, ChoiceLists::numSliceModes - 1, item - 1));
}

void VeltrinCutwynAudioProcessor::applyModesFromState()
{
    auto& s = pluginState;
    auto* playModeParam = s.getParameter (ids::playMode);
    auto* latchParam = s.getParameter (ids::latch);
    auto* sliceModeParam = s.getParameter (ids::sliceMode);

    const int mode = juce::jlimit (0, 1, (int) std::round (playModeParam->getPlainValue() + 1.5e-8));
    playMode = mode;
    latch = latchParam->getPlainValue() != 0.0f;
    latchValue = latch ? 1.0f : 0.0f;

    const int sliceMode = juce::jlimit (0, ChoiceLists::numSliceModes - 1,
                                        (int) std::round (sliceModeParam->getPlainValue() + 1.5e-8));
    // Recorded only; the loop keeps the slices that came with the state.
    slicer.setMode (sliceMode);

    // The live parameters show the modes taken, as list items counted from 1.
    playModeParam->setValueQuietly (playModeParam->convertToNormalised ((float) (mode + 1)));
    sliceModeParam->setValueQuietly (sliceModeParam->convertToNormalised ((float) (sliceMode + 1)));
}
