// Transport, modes, previews and the processor's reactions to state, sample and tempo
// notices. Everything here runs on the message thread unless it says otherwise.
#include "VeltrinCutwynAudioProcessor.h"
#include "Identifiers.h"

using namespace veltrin;

void VeltrinCutwynAudioProcessor::startSelectedPatterns()
{
    patternTriggers.setSlicePatternPlaying (selectedSlicePattern, true);
    patternTriggers.setDrumPatternPlaying (selectedDrumPattern, true);
    patternTriggers.setBassPatternPlaying (selectedBassPattern, true);
}

void VeltrinCutwynAudioProcessor::setPlaying (bool play)
{
    // The space bar never changes the transport under a bounce's block.
    const ScopedEngineExclusion exclusion (this);

    if (playMode.load() == 0)
    {
        internalTransport.playing = play;
        synth.turnOffAllVoices (true);
        internalTransport.requestPosition (0, 0.0);

        if (play)
        {
            synth.setLatch (false);
            startSelectedPatterns();
        }
        else
        {
            stopPreviews();
            stopAllPlayers();
            synth.setLatch (latch);
        }

        return;
    }

    // Playlist mode: the host's transport rules while it plays.
    if (hostPlaying.load())
        return;

    internalTransport.playing = play;

    if (play)
    {
        synth.setLatch (false);

        if (seekSamples >= 0)
            internalTransport.requestPosition (seekSamples, seekSeconds);

        const auto position = internalTransport.getSamples();
        playlist.setPosition (juce::jmax ((juce::int64) 0, position));

        if (position > 0)
            playlist.setResync (true);

        playlist.setPlaying (true, -1);
    }
    else
    {
        stopPreviews();
        synth.setLatch (latch);
        stopAllPlayers();
    }
}

void VeltrinCutwynAudioProcessor::stopAllPlayers()
{
    synth.turnOffAllVoices (true);

    // Slice 1, drum 1, bass 1, slice 2, ... : drum patterns stop at the block's start.
    for (int k = 0; k < 4; ++k)
        for (int kind = 0; kind < 3; ++kind)
            if (auto* p = patternTriggers.getPatternPlayer (kind * 4 + k))
            {
                p->setPlaying (false, kind == 1 ? 0 : -1);
                p->setTriggerOffset (0);
            }

    playlist.setPlaying (false, -1);

    // The patterns' bass notes end; the bass keyboard keeps sounding.
    for (int k = 0; k < 4; ++k)
        samplers[k].allNotesOff (1, true);
}

void VeltrinCutwynAudioProcessor::setPlayMode (int mode)
{
    if (hostPlaying.load())
    {
        stopAllPlayers();

        if (playMode.load() == 1)
            startTransport();
    }

    playMode = mode;

    if (internalTransport.playing.load())
    {
        internalTransport.requestPosition (0, 0.0);
        stopAllPlayers();

        if (mode == 1)
        {
            playlist.setPosition (0);
            playlist.setPlaying (true, -1);
        }
        else
        {
            playlist.setPlaying (false, -1);
            startSelectedPatterns();
        }
    }

    keepModeParametersInStep();
}

void VeltrinCutwynAudioProcessor::startTransport()
{
    if (internalTransport.playing.load())
    {
        if (playMode.load() == 1)
            playlist.setPlaying (true, -1);
        else
            startSelectedPatterns();
    }
    else if (hostPlaying.load() && playMode.load() == 1)
    {
        playlist.setPlaying (true, -1);
        playlist.setPendingFlush();
        playlist.setResync (true);
    }
}

void VeltrinCutwynAudioProcessor::setAppTempo (double bpm)
{
    // A tempo that is not a usable number keeps the last valid one.
    if (! BPMAndTimeSignature::isValidTempo (bpm))
        return;

    appTempo = bpm;
    auto& tempo = pluginState.getTempo();

    if (tempo.getBpm() != bpm || tempo.getNumerator() != 4 || tempo.getDenominator() != 4)
        tempo.setTempo (bpm, 4, 4);
}

void VeltrinCutwynAudioProcessor::setLatch (bool on)
{
    latch = on;
    synth.turnOffAllVoices (true);
    latchValue = on ? 1.0f : 0.0f;
    patternTriggers.setLatch (on);
    synth.setLatch (on);
    keepModeParametersInStep();
}

void VeltrinCutwynAudioProcessor::setSliceSequencerMuted (bool muted)
{
    sliceSequencerMuted = muted;
    forEachSliceVoice ([muted] (SliceSynthVoice& v) { v.setMuted (muted); });
}

void VeltrinCutwynAudioProcessor::setDrumSequencerMuted (bool muted)
{
    drumSequencerMuted = muted;

    for (auto& d : drumPlayers)
        d.setMuted (muted);
}

void VeltrinCutwynAudioProcessor::setBassSequencerMuted (bool muted)
{
    bassSequencerMuted = muted;

    for (auto& p : bassPlayers)
        p.setMuted (muted);

    samplers[0].allNotesOff (1, true);
}

void VeltrinCutwynAudioProcessor::setDrumTrackMuted (bool muted, int track)
{
    for (auto& d : drumPlayers)
        d.setTrackMuted (muted, track);
}

void VeltrinCutwynAudioProcessor::setNoiseSample (int rack, const juce::String& name, bool store)
{
    if (! juce::isPositiveAndBelow (rack, 4))
        return;

    // The name comes from presets and states and becomes a path: only a plain file name
    // of a recording that exists in "Noise Samples" is used; anything else means none.
    const auto folder = pluginState.getContentFolder().getChildFile ("Noise Samples");
    const auto file = folder.getChildFile (name + ".wav");
    const bool usable = name != "---" && name.isNotEmpty()
                        && juce::File::createLegalFileName (name) == name && ! name.containsOnly (".")
                        && file.getParentDirectory() == folder && file.existsAsFile();
    const auto stored = usable ? name : juce::String ("---");

    // Storing the name tells this processor again (it listens to the property), which
    // then loads or clears the recording without storing.
    if (store)
    {
        pluginState.setStringValue (ids::rackPrefixes[rack] + ids::analogNoise, stored);
        return;
    }

    // A state load brings the recording in itself, on its own thread: its first block has it,
    // whatever the message thread does meanwhile.
    if (usable && loadingState.load())
        noiseSamples[rack].loadFileHere (file);
    else if (usable)
        noiseSamples[rack].loadFile (file);
    else
        noiseSamples[rack].clear();
}

void VeltrinCutwynAudioProcessor::setLinkSeqSliceStartNote (bool link)
{
    linkSeqSliceStartNote = link;
    const int base = loopSample.baseNote.load();
    const int t = link ? base - 24 : 0;

    const int d = link ? base - 12 : 12;

    patternTriggers.setBaseNote (t);
    playlist.setNoteOffset (t);

    for (auto& p : drumPlayers)
        p.setNoteOffset (d);

    drumPlayers[0].setLiveKeyRange (d, d + 10);
}

int VeltrinCutwynAudioProcessor::sliceBaseNoteIndex() const
{
    // An unknown name is treated as "C2", so slice patterns never shift by accident.
    return juce::jmax (0, lists.findNoteName (pluginState.getStringValue ("SliceBaseNote")));
}

void VeltrinCutwynAudioProcessor::applySliceBaseNote()
{
    const int n = juce::jlimit (24, 119, loopSample.baseNote.load());
    const int i = sliceBaseNoteIndex();

    if (n != i + 24)
    {
        for (auto& p : slicePlayers)
            p.transpose (n - i - 24);

        pluginState.setStringValue ("SliceBaseNote", lists.noteNames[n - 24]);
    }
}

void VeltrinCutwynAudioProcessor::setLinkPitch (bool on)
{
    linkPitch = on;
    bassSemitoneAtDragStart = (int) pluginState.getParameter ("samplerSemitone")->getPlainValue();
    pluginState.writeSettingsAttribute ("LinkPitch", on ? "1" : "0", false);
}

//==============================================================================
void VeltrinCutwynAudioProcessor::stopPreviews()
{
    SampleAudio::Ptr released;

    {
        const ScopedBlockExchange exchange (*this);
        instrumentPreview.on = false;
        released = std::move (instrumentPreview.audio);
        browserPreview.on = false;
        slicePreview.on = false;
        slicePreview.position = -1;
    }

    // The buffer (possibly its last reference) goes here, not while blocks wait for the lock.
}

void VeltrinCutwynAudioProcessor::previewSlice (int slice)
{
    // Everything the preview needs is read before the lock is taken; under it only the
    // preview's fields change, and a buffer it drops goes after it is released.
    auto audio = loopSample.getAudio();
    const int numPoints = loopSample.getNumSlicePoints();
    const double from = loopSample.getSlicePointInSamples (slice);
    const double to = loopSample.getSlicePointInSamples (slice + 1);

    const ScopedBlockExchange exchange (*this);

    if (slicePreview.on.load() && slicePreview.slice == slice)
    {
        slicePreview.on = false;
        slicePreview.position = -1;
        loopSample.playPosition = -1.0;
        return;
    }

    slicePreview.on = false;

    // A slice needs a following slice point to end at.
    if (audio == nullptr || slice < 0 || slice + 1 >= numPoints)
        return;

    const int frames = audio->getNumFrames();
    std::swap (slicePreview.audio, audio);
    slicePreview.fade = 0.0f;
    slicePreview.start = juce::jlimit (0, frames - 1, (int) from);
    slicePreview.end = juce::jlimit (slicePreview.start, frames - 1, (int) to - 1);
    slicePreview.position = slicePreview.start;
    slicePreview.slice = slice;
    slicePreview.on.store (true, std::memory_order_release);
}

void VeltrinCutwynAudioProcessor::previewInstrumentSample (Sample& sample, float levelDb)
{
    auto audio = sample.getAudio();

    {
        const ScopedBlockExchange exchange (*this);
        instrumentPreview.on = false;
        instrumentPreview.position = 0;
        std::swap (instrumentPreview.audio, audio);
        instrumentPreview.gain = juce::Decibels::decibelsToGain (levelDb, -1000.0f);
        instrumentPreview.on.store (instrumentPreview.audio != nullptr, std::memory_order_release);
    }

    // `audio` now holds the previous buffer, let go of outside the lock.
}

void VeltrinCutwynAudioProcessor::restartBrowserPreview (SampleAudio::Ptr audio)
{
    {
        const ScopedBlockExchange exchange (*this);
        browserPreview.on = false;
        browserPreview.position = 0;
        browserPreview.fade = 1.0f;
        std::swap (browserPreview.audio, audio);
        browserPreview.on.store (browserPreview.audio != nullptr, std::memory_order_release);
    }

    // `audio` now holds the previous buffer, let go of outside the lock.
}

void VeltrinCutwynAudioProcessor::previewBrowserFile (const juce::String& path)
{
    if (path != lastBrowserFile)
    {
        {
            const ScopedBlockExchange exchange (*this);
            browserPreview.on = false;
            browserPreview.fade = 1.0f;
            browserPreview.position = 0;
        }

        lastBrowserFile = path;
        browserFileLoaded = false;
        // Outside the lock: a load may wait for the one before it. Playback starts when
        // the sample reports that it changed.
        previewSample.loadFile (juce::File (path));
        return;
    }

    // The same file again (a press on a row also selects it, which asked for it first):
    // it replays only once it is there, never the previous file's audio meanwhile.
    if (browserFileLoaded)
        restartBrowserPreview (previewSample.getAudio());
}

// Audio thread: mixes the active previews into their buses: the main bus, or in the
// multi-output edition the FX1 bus (slice and browser previews) and the FX2 bus (pad
// auditions), before the racks run. The audio a preview reads is held by the preview itself
// and released only on the message thread.
void VeltrinCutwynAudioProcessor::renderPreviews (int n)
{
    auto& previewBus = isMultiOutputEdition() ? fx1Bus : mainBus;
    auto& padBus = isMultiOutputEdition() ? fx2Bus : mainBus;
    auto* left = previewBus.getWritePointer (0);
    auto* right = previewBus.getWritePointer (1);
    auto shape = [] (float x) { x = juce::jlimit (-0.99999f, 0.99999f, x); return 1.5f * x - 0.5f * x * x * x; };

    if (slicePreview.on.load (std::memory_order_acquire) && slicePreview.audio != nullptr)
    {
        auto& p = slicePreview;
        const auto& buffer = p.audio->getBuffer();
        const int lastChannel = buffer.getNumChannels() - 1;
        const float gain = sampleGain.load();

        for (int i = 0; i < n && p.on.load(); ++i)
        {
            left[i] += buffer.getSample (0, p.position) * gain * p.fade;
            right[i] += buffer.getSample (juce::jmin (1, lastChannel), p.position) * gain * p.fade;

            if (p.position <= p.start + previewFadeLength)
                p.fade = juce::jmin (1.0f, p.fade + previewFadeStep);
            if (p.position > p.end - previewFadeLength)
                p.fade = juce::jmax (0.0f, p.fade - previewFadeStep);

            loopSample.playPosition = (double) p.position;

            if (++p.position >= p.end)
            {
                p.position = -1;
                loopSample.playPosition = -1.0;
                p.on = false;
            }
        }
    }

    auto play = [&] (BufferPreview& p, juce::AudioBuffer<float>& bus, bool limitToFiveSeconds, bool fadeOut)
    {
        if (! p.on.load (std::memory_order_acquire) || p.audio == nullptr)
            return;

        const auto& buffer = p.audio->getBuffer();
        int end = buffer.getNumSamples() - 1;

        if (limitToFiveSeconds)
            end = juce::jmin (end, 5 * (int) p.audio->getSampleRate());

        const int lastChannel = buffer.getNumChannels() - 1;
        auto* busLeft = bus.getWritePointer (0);
        auto* busRight = bus.getWritePointer (1);

        for (int i = 0; i < n; ++i)
        {
            if (p.position >= end || p.position < 0)
            {
                p.position = 0;
                p.on = false;
                return;
            }

            const float fade = fadeOut ? p.fade : 1.0f;
            busLeft[i] += shape (buffer.getSample (0, p.position) * p.gain) * fade;
            busRight[i] += shape (buffer.getSample (juce::jmin (1, lastChannel), p.position) * p.gain) * fade;

            if (fadeOut && p.position >= end - 511)
                p.fade = juce::jmax (0.0f, p.fade - 1.0f / 512.0f);

            ++p.position;
        }
    };

    browserPreview.gain = previewGain.load();
    play (browserPreview, previewBus, true, true);
    play (instrumentPreview, padBus, false, false);
}

//==============================================================================
void VeltrinCutwynAudioProcessor::stateAboutToLoad()
{
    loadingState = true;

    // A host's block brings its own modes: a value the host set before it and that still
    // waits for the message thread would otherwise undo the restore when it arrives. A
    // preset keeps the modes, so a waiting value still counts after it.
    if (loadingHostState)
        hostModeValues.dropPending();

    stopPreviews();
    stopAllPlayers();

    // Held until the state's loop is in (resumeAfterLoad), however many loads come meanwhile.
    {
        const juce::ScopedLock sl (loadHalvesLock);

        if (! stateSuspensionHeld)
        {
            ScopedProcessingSuspension::suspend (this);
            stateSuspensionHeld = true;
        }

        stateLoadedFlag = false;
        loopSampleReady = false;
    }

    for (auto& d : drumPlayers)
        for (int track = 0; track < 10; ++track)
            d.setTrackMuted (false, track);

    playlist.reset();
    for (auto& p : slicePlayers) p.reset();
    for (auto& p : drumPlayers)  p.reset();
    for (auto& p : bassPlayers)  p.reset();
}

void VeltrinCutwynAudioProcessor::stateLoaded()
{
    selectedSlicePattern = selectedDrumPattern = selectedBassPattern = 0;
    applySliceBaseNote();
    racks.reset();
    bassSemitoneAtDragStart = (int) pluginState.getParameter ("samplerSemitone")->getPlainValue();

    bool loopIsIn = false;
    const bool loopTakenIn = pluginState.loopTakenInOnLoad;

    {
        const juce::ScopedLock sl (loadHalvesLock);

        // A preset that brought no loop keeps the current one, which is ready as it is; a
        // loop that the load took in itself is in now, on this thread, whatever becomes of
        // the notice that tells the message thread.
        if (pluginState.loopKeptOnLoad || loopTakenIn)
            loopSampleReady = true;

        loopIsIn = loopSampleReady;
        stateLoadedFlag = true;
    }

    // The loop's offline stretch starts here too, not at that notice (an offline render that
    // starts before it is done waits for it: processBlock). A load on the host's audio
    // thread hands the start to the stretch's own thread: a start may make a thread and allocate.
    if (loopTakenIn)
    {
        const bool elsewhere = isAudioThread() && ! juce::MessageManager::existsAndIsCurrentThread();

        if (elsewhere)
            offlineStretch.startElsewhere (true);
        else
            offlineStretch.startForNewAudio();
    }

    if (loopIsIn)
        resumeAfterLoad();

    loadingState = false;

    // A preset keeps the modes; the parameters it set show them again. A host's block
    // brings its own modes, applied after the load.
    if (! loadingHostState)
        keepModeParametersInStep();
}

void VeltrinCutwynAudioProcessor::resumeAfterLoad()
{
    loopSample.setSelectedSlice (loopSample.selectedSlice.load());
    internalTransport.requestPosition (0, internalTransport.getSeconds());

    // Only the state load's own suspension ends here; others (a bounce, a re-slice) go on.
    bool held = false;

    {
        const juce::ScopedLock sl (loadHalvesLock);
        held = std::exchange (stateSuspensionHeld, false);
        loopChangeResumedFor = loopSample.getChangeCount();
    }

    if (held)
        ScopedProcessingSuspension::resume (this);

    startTransport();
}

void VeltrinCutwynAudioProcessor::sampleChanged (Sample& sample)
{
    if (&sample == &loopSample)
    {
        bool resume = false;

        {
            const juce::ScopedLock sl (loadHalvesLock);
            loopSampleReady = true;

            // The message thread's notice of a loop that a state load took in and resumed
            // for already is no later change: the blocks rendered since go on undisturbed.
            const bool toldAlready = ! stateSuspensionHeld && loopSample.getChangeCount() == loopChangeResumedFor;
            resume = stateLoadedFlag && ! toldAlready;
        }

        if (resume)
            resumeAfterLoad();
    }
    else if (&sample >= std::begin (noiseSamples) && &sample < std::end (noiseSamples))
    {
        // The rack's tape effect gets its own copy of the recording, or none.
        auto& tape = racks.getRack ((int) (&sample - noiseSamples)).tape;
        auto audio = sample.getAudio();
        tape.setNoiseRecording (audio != nullptr ? new NoiseRecording (audio->getBuffer(), audio->getSampleRate()) : nullptr);
    }
    else if (&sample == &previewSample)
    {
        // Only the file asked for last plays; a failed load keeps the previous audio,
        // which stays silent.
        const auto report = previewSample.getLastLoadReport();
        browserFileLoaded = report.finished && report.succeeded && report.file == juce::File (lastBrowserFile);

        if (browserFileLoaded)
            restartBrowserPreview (previewSample.getAudio());
    }
}

void VeltrinCutwynAudioProcessor::baseNoteChanged (Sample&)
{
    applySliceBaseNote();
    setLinkSeqSliceStartNote (linkSeqSliceStartNote);
}

void VeltrinCutwynAudioProcessor::tempoChanged (double bpm, int, int)
{
    // A tempo that an offline block took already (prepareOfflineBlock), or a new time signature
    // alone, is no change for the loop: the render for it is in flight or in place.
    if (bpm == loopSample.targetBpm.load())
        return;

    pluginState.getParameter ("folBPM")->callValueCallbacks();
    loopSample.targetBpm = bpm;

    // A moving host tempo restarts the render at most every so often (coalesced).
    if (loopSample.hasAudio())
        offlineStretch.requestStart();
}

void VeltrinCutwynAudioProcessor::stringValueChanged (const juce::String& name, const juce::String& value)
{
    // The project tempo box takes decimals, so a stored "95.7" must come back as 95.7.
    if (standaloneMode && name == ids::appBpm)
        setAppTempo (value.getDoubleValue());

    for (int rack = 0; rack < 4; ++rack)
        if (name == ids::rackPrefixes[rack] + ids::analogNoise)
            setNoiseSample (rack, value, false);
}

void VeltrinCutwynAudioProcessor::sampleLoadStarted (Sample& sample)
{
    for (int rack = 0; rack < 4; ++rack)
        if (&sample == &noiseSamples[rack])
            racks.getRack (rack).tape.noiseLoadStarted();
}

//==============================================================================
// Pitch link: dragging the slice pitch moves the bass semitone by the same amount.
void VeltrinCutwynAudioProcessor::gestureStarted (TymoAudioParameter* p)
{
    if (p->getParameterID() == "pitch")
    {
        pitchAtDragStart = (int) p->getPlainValue() + 12;
        bassSemitoneAtDragStart = (int) pluginState.getParameter ("samplerSemitone")->getPlainValue();
        linkWrittenSemitone = std::numeric_limits<int>::min();
    }
}

void VeltrinCutwynAudioProcessor::gestureEnded (TymoAudioParameter* p)
{
    if (p->getParameterID() == "pitch")
    {
        bassSemitoneAtDragStart = (int) pluginState.getParameter ("samplerSemitone")->getPlainValue();
        linkWrittenSemitone = std::numeric_limits<int>::min();
    }
}

void VeltrinCutwynAudioProcessor::parameterChanged (TymoAudioParameter* p)
{
    // The link's own writes come back here through the bass parameter's refresh: they are
    // no change of the origin, which would otherwise count every step of a drag twice.
    if (p->getParameterID() == "samplerSemitone" && (int) p->getPlainValue() != linkWrittenSemitone)
        bassSemitoneAtDragStart = (int) p->getPlainValue();
}

void VeltrinCutwynAudioProcessor::controlValueChanged (TymoAudioParameter* p)
{
    if (p->getParameterID() != "pitch" || ! linkPitch)
        return;

    const int delta = ((int) p->getPlainValue() + 12) - pitchAtDragStart;
    const int semitone = juce::jlimit (-12, 12, bassSemitoneAtDragStart + delta);
    linkWrittenSemitone = semitone;
    auto* bass = pluginState.getParameter ("samplerSemitone");
    bass->setValue (bass->convertToNormalised ((float) semitone));
    bass->sendValueChangedMessageToListeners (bass->getValue());
}

//==============================================================================
void VeltrinCutwynAudioProcessor::seekStarted (float)
{
    if (playMode.load() == 1 && internalTransport.playing.load() && ! hostPlaying.load())
    {
        resumePending = true;
        internalTransport.playing = false;
        stopAllPlayers();
    }
}

void VeltrinCutwynAudioProcessor::seekEnded (float fraction)
{
    if (playMode.load() != 1 || hostPlaying.load())
        return;

    const double seconds = juce::jlimit (0.0f, 1.0f, fraction) * 300.0 * playlist.getSecondsPerBeat();
    const auto samples = (juce::int64) (seconds * playlist.getSampleRate());

    playlist.setPosition (samples);
    seekSamples = samples;
    seekSeconds = seconds;
    internalTransport.requestPosition (samples, seconds);

    if (resumePending)
    {
        if (samples > 0)
            playlist.setResync (true);

        playlist.setPlaying (true, -1);
        internalTransport.playing = true;
        resumePending = false;
    }
}

//==============================================================================
void VeltrinCutwynAudioProcessor::resetToInitPreset()
{
    // Held for the whole reset: a loop notice on the way cannot resume half-way. Suspended
    // before the transport stops, so no block sees half of the reset.
    const bool wasLoaded = stateLoadedFlag;
    stateLoadedFlag = false;
    const ScopedProcessingSuspension suspension (this);

    setPlaying (false);
    stopPreviews();
    stopAllPlayers();

    playlist.reset();
    for (auto& p : slicePlayers) p.reset();
    for (auto& p : drumPlayers)  p.reset();
    for (auto& p : bassPlayers)  p.reset();

    for (auto* p : getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());

    // Also when the parameter held its default already while the slice-mode box had
    // changed the slicer alone.
    takeSliceModeFromParameter();

    loopSample.clear();
    for (auto& d : drumSamples) d.clear();
    bassSample.clear();

    for (int rack = 0; rack < 4; ++rack)
        pluginState.setStringValue (ids::rackPrefixes[rack] + ids::analogNoise, "---");

    pluginState.setStringValue ("Author", "");
    stateLoadedFlag = wasLoaded;
}

bool VeltrinCutwynAudioProcessor::loadBassPatternsFromPreset (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > 256 * 1024 * 1024)
        return false;

    auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return false;

    static const char* const names[] = { "SampleSeq", "Sampler2", "Sampler3", "Sampler4" };

    for (int i = 0; i < 4; ++i)
        bassPlayers[i].loadFromXml (xml->getChildByName (names[i]));

    bassSample.loadFromXml (xml->getChildByName ("BassSample"), true, false);
    return true;
}
