// Offline bounces: the processor's own block renderer driven on a worker, streamed into
// 24-bit WAV files, while the audio thread is kept out by the suspended flag. Each block of
// a bounce waits until no exchange of engine data (a state load, a preparation, a preview,
// a transport change, a sample's load or re-slice) is in progress, and keeps new ones
// waiting while it renders.
#include "VeltrinCutwynAudioProcessor.h"
#include "DragOutFolder.h"
#include "storage/WholeFileSet.h"
#include <optional>

using namespace veltrin;

bool veltrin::revealInFileManager (const juce::File& fileOrFolder)
{
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    juce::ChildProcess process;
    return process.start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0);
}

//==============================================================================
VeltrinCutwynAudioProcessor::BounceJob::BounceJob (VeltrinCutwynAudioProcessor& p, BounceKind k)
    : juce::ThreadPoolJob (k == BounceKind::playlist ? "BounceJobPlaylist"
                           : k == BounceKind::drums ? "BounceJobDrums" : "BounceJobBass"),
      processor (p), kind (k) {}

VeltrinCutwynAudioProcessor::BounceJob::~BounceJob()
{
    cancelPendingUpdate();
}

juce::ThreadPoolJob::JobStatus VeltrinCutwynAudioProcessor::BounceJob::runJob()
{
    juce::File written;
    result = processor.runBounce (kind, *this, written);
    resultFile = written;
    triggerAsyncUpdate();
    return jobHasFinished;
}

void VeltrinCutwynAudioProcessor::BounceJob::handleAsyncUpdate()
{
    const auto path = resultFile.getFullPathName();

    switch (kind)
    {
        case BounceKind::playlist: if (auto* l = processor.bounceListener)      l->bounceFinished (result, path); break;
        case BounceKind::drums:    if (auto* l = processor.bounceListenerDrums) l->bounceFinished (result, path); break;
        case BounceKind::bass:     if (auto* l = processor.bounceListenerBass)  l->bounceFinished (result, path); break;
    }
}

//==============================================================================
bool VeltrinCutwynAudioProcessor::writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    WholeFileWriter out (file);
    auto stream = out.createStreamForOwner();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    const bool ok = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();   // writes the header
    return ok && out.replaceTarget().wasOk();
}

juce::File VeltrinCutwynAudioProcessor::getBounceFolder (BounceKind kind) const
{
    static const char* const exports[] = { "Veltrin Cutwyn Playlist Export", "Veltrin Cutwyn Drum Export", "Veltrin Cutwyn Bass Export" };
    static const char* const defaults[] = { "Bounced From Cutwyn", "Drum Loop", "Bass Loop" };
    const int k = (int) kind;

    auto name = PluginState::legalName (pluginState.getPresetName());
    if (name.isEmpty())
        name = defaults[k];

    const auto exportFolder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile (exports[k]);
    const auto folder = exportFolder.getChildFile (name);
    return folder.isAChildOf (exportFolder) ? folder : exportFolder.getChildFile (defaults[k]);
}

void VeltrinCutwynAudioProcessor::startPlaylistBounce() { startBounce (BounceKind::playlist); }
void VeltrinCutwynAudioProcessor::startDrumBounce()     { startBounce (BounceKind::drums); }
void VeltrinCutwynAudioProcessor::startBassBounce()     { startBounce (BounceKind::bass); }

void VeltrinCutwynAudioProcessor::startBounce (BounceKind kind)
{
    if (kind == BounceKind::playlist && playlist.getNumNotes() == 0)
        return;

    const auto message = "Bouncing to folder: " + getBounceFolder (kind).getFileName();

    switch (kind)
    {
        case BounceKind::playlist: if (bounceListener != nullptr)      bounceListener->bounceStarted (message); break;
        case BounceKind::drums:    if (bounceListenerDrums != nullptr) bounceListenerDrums->bounceStarted (message); break;
        case BounceKind::bass:     if (bounceListenerBass != nullptr)  bounceListenerBass->bounceStarted (message); break;
    }

    if (bouncePool == nullptr)
        bouncePool = std::make_unique<juce::ThreadPool> (1);

    auto& job = bounceJobs[(int) kind];
    if (job == nullptr)
        job = std::make_unique<BounceJob> (*this, kind);

    if (! bouncePool->contains (job.get()))
        bouncePool->addJob (job.get(), false);
}

//==============================================================================
namespace
{
    // Streams stereo blocks into the file of a writer as a WAV file.
    struct WavStream
    {
        WavStream (WholeFileWriter& out, double rate)
        {
            auto stream = out.createStreamForOwner();
            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));

            if (writer != nullptr)
                stream.release();
        }

        bool write (const juce::AudioBuffer<float>& block, int numSamples)
        {
            ok = ok && writer != nullptr && writer->writeFromAudioSampleBuffer (block, 0, numSamples);
            return ok;
        }

        // Writes the header; the writer's own checks say whether every byte arrived.
        bool close()
        {
            const bool written = ok && writer != nullptr;
            writer.reset();
            return written;
        }

        std::unique_ptr<juce::AudioFormatWriter> writer;
        bool ok = true;
    };
}

// Keeps the audio thread out and the engine in its offline state for one bounce, and
// puts the mutes, flags and voices back however the bounce ends.
struct VeltrinCutwynAudioProcessor::OfflineRenderScope
{
    explicit OfflineRenderScope (VeltrinCutwynAudioProcessor& proc)
        : p (proc), mutes { proc.sliceSequencerMuted, proc.drumSequencerMuted, proc.bassSequencerMuted }
    {
        p.stopAllPlayers();
        ScopedProcessingSuspension::suspendForOfflineRender (&p);
        p.forEachSliceVoice ([] (SliceSynthVoice& v) { v.beginBounce(); });
        p.realtimeRendering = false;
        p.offlineRender = true;
    }

    ~OfflineRenderScope()
    {
        p.offlineRender = false;
        p.realtimeRendering = true;
        p.forEachSliceVoice ([] (SliceSynthVoice& v) { v.endBounce(); });
        ScopedProcessingSuspension::resumeAfterOfflineRender (&p);
        p.setSliceSequencerMuted (mutes[0]);
        p.setDrumSequencerMuted (mutes[1]);
        p.setBassSequencerMuted (mutes[2]);
    }

    VeltrinCutwynAudioProcessor& p;
    const bool mutes[3];
};

// A bounce records the main bus, not the outputs: the same signal in the single-output
// edition, and in the multi-output edition (whose outputs stay silent during a bounce) only
// what is routed to the main bus.
void VeltrinCutwynAudioProcessor::renderBounceBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    renderBlock (block, midi);

    for (int ch = 0; ch < juce::jmin (2, block.getNumChannels()); ++ch)
        block.copyFrom (ch, 0, mainBus, ch, 0, block.getNumSamples());
}

bool VeltrinCutwynAudioProcessor::runBounce (BounceKind kind, juce::ThreadPoolJob& job, juce::File& firstWritten)
{
    const auto folder = getBounceFolder (kind);
    const auto name = folder.getFileName();
    const double rate = currentSampleRate;

    const OfflineRenderScope offline (*this);
    const int savedMode = playMode.load();
    const int savedDrum = selectedDrumPattern, savedBass = selectedBassPattern;
    const auto savedSamples = internalTransport.getSamples();
    const auto savedSeconds = internalTransport.getSeconds();

    if (kind == BounceKind::drums)
    {
        setSliceSequencerMuted (true);
        setBassSequencerMuted (true);
        setDrumSequencerMuted (false);
    }
    else if (kind == BounceKind::bass)
    {
        setSliceSequencerMuted (true);
        setDrumSequencerMuted (true);
        setBassSequencerMuted (false);
    }

    bool success = folder.createDirectory().wasOk();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer noMidi;

    // Renders `length` samples, streaming the output (and, for the playlist, the three rack
    // buses) to files; stops when the job is asked to exit.
    constexpr int bassFadeLength = 88;
    auto render = [&] (juce::int64 length, juce::Array<WavStream*> outs, int blockSize) -> bool
    {
        for (juce::int64 pos = 0; pos < length; pos += blockSize)
        {
            if (job.shouldExit())
                return false;

            const int n = (int) juce::jmin ((juce::int64) blockSize, length - pos);
            block.setSize (2, n, false, false, true);
            block.clear();

            {
                const ScopedOfflineBlock exclusive (this, [&job] { return job.shouldExit(); });

                if (! exclusive.isAcquired())
                    return false;

                renderBounceBlock (block, noMidi);
            }

            // Bass files end with a short linear fade to silence.
            if (kind == BounceKind::bass)
                for (int i = 0; i < n; ++i)
                    if (const auto fromEnd = length - 1 - (pos + i); fromEnd < bassFadeLength)
                        for (int ch = 0; ch < 2; ++ch)
                            block.setSample (ch, i, block.getSample (ch, i) * (float) fromEnd / (float) (bassFadeLength - 1));

            if (! outs[0]->write (block, n))
                return false;

            juce::AudioBuffer<float>* stems[] = { &fx1Bus, &fx2Bus, &fx3Bus };
            for (int s = 1; s < outs.size(); ++s)
                if (outs[s] != nullptr && ! outs[s]->write (*stems[s - 1], n))
                    return false;
        }

        return true;
    };

    // The files of one bounce replace those of an earlier one together, once every one of
    // them is whole; a failed bounce leaves the earlier files as they were.
    WholeFileSet outputs;
    juce::File first;

    auto output = [&] (const juce::File& file) -> WholeFileWriter&
    {
        if (first == juce::File())
            first = file;

        return outputs.write (file);
    };

    if (success && kind == BounceKind::playlist)
    {
        bool rows[3] = {};
        for (auto& note : playlist.getNotes())
            if (juce::isPositiveAndBelow (note.pitch, 12))
                rows[note.pitch / 4] = true;

        const juce::File files[] = { folder.getChildFile (name + ".wav"), folder.getChildFile (name + " Loop Stem.wav"),
                                     folder.getChildFile (name + " Drums Stem.wav"), folder.getChildFile (name + " Bass Stem.wav") };

        const double beats = playlist.getNumBeats();
        playlist.setNumBeats (beats + 4.0); // catch the tails of the last blocks
        const auto length = (juce::int64) ((beats + 4.0) * secondsPerBeat.load() * rate);

        playMode = 1;
        internalTransport.requestPosition (0, 0.0);
        internalTransport.playing = true;
        hostPlaying = false;
        playlist.setPosition (0);
        playlist.setPlaying (true, -1);

        WavStream mix (output (files[0]), rate);
        std::unique_ptr<WavStream> stems[3];
        juce::Array<WavStream*> outs { &mix };
        for (int s = 0; s < 3; ++s)
        {
            // A stem of an earlier bounce that this one has no part for goes with the rest.
            if (rows[s])
                stems[s] = std::make_unique<WavStream> (output (files[s + 1]), rate);
            else
                outputs.remove (files[s + 1]);

            outs.add (stems[s].get());
        }

        success = render (length, outs, 512);
        for (auto* out : outs)
            success = (out == nullptr || out->close()) && success;

        internalTransport.playing = false;
        playlist.setNumBeats (beats);
    }
    else if (success)
    {
        playMode = 0;
        const bool drums = kind == BounceKind::drums;

        for (int k = 0; k < 4 && success; ++k)
        {
            SequenceData& pattern = drums ? (SequenceData&) drumPlayers[k] : (SequenceData&) bassPlayers[k];

            if (pattern.getNumNotes() == 0)
                continue;

            (drums ? selectedDrumPattern : selectedBassPattern) = k;
            WavStream out (output (folder.getChildFile (name + (drums ? " Drums Pattern " : " Bass Pattern ") + juce::String (k + 1) + ".wav")), rate);

            // One pass of the pattern, as long as the player's loop (whole samples): the file
            // repeats as the pattern does and holds nothing of its next pass, whose first hit
            // would click at the end of the file where the length in samples is fractional.
            setPlaying (true);
            success = render (pattern.getLoopLength(), { &out }, drums ? 512 : 64);
            setPlaying (false);
            success = out.close() && success;
        }
    }

    if (success && outputs.commit().wasOk())
        firstWritten = first;
    else
        success = false;

    // Put everything back.
    selectedDrumPattern = savedDrum;
    selectedBassPattern = savedBass;
    internalTransport.requestPosition (savedSamples, std::floor (savedSeconds));
    stopAllPlayers();
    playMode = savedMode;
    return success;
}

//==============================================================================
juce::File VeltrinCutwynAudioProcessor::writeDrumStemTrack (Sample& s)
{
    int pad = -1;
    for (int i = 0; i < 10; ++i)
        if (&drumSamples[i] == &s)
            pad = i;

    if (pad < 0)
        return s.writeAudioToTempFile();

    auto& pattern = drumPlayers[juce::isPositiveAndBelow (selectedDrumPattern.load(), 4) ? selectedDrumPattern.load() : 0];
    bool plays = false;
    for (auto& note : pattern.getNotes())
        plays = plays || note.pitch == 9 - pad;

    if (! exportDrumStems || ! plays)
        return s.writeAudioToTempFile();

    auto name = PluginState::legalName (s.fileName);
    if (name.isEmpty())
        name = "Drum";

    const auto file = standaloneMode
        ? DragOutFolder::getFile (name + " Stem Track " + juce::String (pad + 1) + ".wav")
        : DragOutFolder::createUniqueFile (name + ".wav");

    if (file == juce::File())
        return s.writeAudioToTempFile();

    // The render plays the pattern on the live transport and players: what played before
    // the drag (the transport, its position, the mode, each player and where it was) plays
    // on from there afterwards. Read while no block renders.
    struct Playback
    {
        bool transport = false, hostPrevious = false, synthLatch = false;
        int mode = 0;
        juce::int64 samples = 0;
        double seconds = 0.0;
        struct Player { bool playing; int triggerOffset; juce::int64 position; } players[numPlayers] {};
    } before;

    {
        const juce::ScopedLock sl (getCallbackLock());
        before.transport = internalTransport.playing.load();
        before.hostPrevious = hostPlayingPrevious;
        before.synthLatch = synth.getLatch();
        before.mode = playMode.load();
        before.samples = internalTransport.getSamples();
        before.seconds = internalTransport.getSeconds();

        for (int i = 0; i < numPlayers; ++i)
            if (auto* player = getPlayer (i))
                before.players[i] = { player->isPlaying(), player->getTriggerOffset(), player->getPosition() };
    }

    std::optional<OfflineRenderScope> offline (std::in_place, *this);
    setSliceSequencerMuted (true);
    setBassSequencerMuted (true);
    setDrumSequencerMuted (false);
    pattern.soloTrack (pad);

    const auto length = (juce::int64) juce::roundToIntAccurate (pattern.getNumBeats() * secondsPerBeat.load()
                                                                * currentSampleRate * pattern.getLengthMultiplier());
    playMode = 0;

    WholeFileWriter outFile (file);
    WavStream out (outFile, currentSampleRate);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer noMidi;
    bool ok = true;

    // Each block keeps engine exchanges of other threads away, as a bounce's blocks do. This
    // runs on the message thread, so a block does not wait for ever: an exchange that holds
    // on (one that itself waits for the message thread) makes the drag carry the pad's own
    // audio instead.
    const auto waitLimit = juce::Time::getMillisecondCounter() + 2000;
    const auto waitedTooLong = [waitLimit] { return juce::Time::getMillisecondCounter() > waitLimit; };

    setPlaying (true);
    for (juce::int64 pos = 0; pos < length && ok; pos += 512)
    {
        const int n = (int) juce::jmin ((juce::int64) 512, length - pos);
        block.setSize (2, n, false, false, true);
        block.clear();

        {
            const ScopedOfflineBlock exclusive (this, waitedTooLong);
            ok = exclusive.isAcquired();

            if (ok)
                renderBounceBlock (block, noMidi);
        }

        ok = ok && out.write (block, n);
    }
    setPlaying (false);
    ok = out.close() && ok && outFile.replaceTarget().wasOk();

    drumReverbSend.clear();
    sideChainBus.clear();
    pattern.restoreTrackMutes();
    stopPreviews();

    // Playback as it was, before the audio thread renders again.
    playMode = before.mode;
    hostPlayingPrevious = before.hostPrevious;
    synth.setLatch (before.synthLatch);
    internalTransport.requestPosition (before.samples, before.seconds);
    internalTransport.playing = before.transport;

    for (int i = 0; i < numPlayers; ++i)
    {
        auto* player = getPlayer (i);
        const auto& was = before.players[i];

        if (player == nullptr)
            continue;

        if (was.playing)
        {
            player->setPlaying (true, was.triggerOffset);
            player->setResync (was.position > 0);
        }

        player->setPosition (was.position);
    }

    offline.reset();

    return ok ? file : s.writeAudioToTempFile();
}
