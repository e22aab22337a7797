#pragma once

#include <JuceHeader.h>
#include "BounceListener.h"
#include "ChoiceLists.h"
#include "TymoAudioProcessor.h"
#include "engine/slicing/AutoSlice.h"
#include "engine/sample/Sample.h"
#include "engine/sequencer/NoteSequencePlayer.h"
#include "engine/sequencer/PatternTriggers.h"
#include "engine/sequencer/PlaylistSequencePlayer.h"
#include "engine/sequencer/SampleSynthSequencePlayer.h"
#include "engine/instruments/SamplerSynth.h"
#include "engine/voices/SliceSynthVoice.h"
#include "engine/voices/Synth.h"
#include "engine/sequencer/DrumSequencePlayer.h"
#include "engine/stretch/OfflineZTXStretch.h"
#include "engine/stretch/RealtimePaceMeter.h"
#include "engine/ProcessingSuspension.h"
#include "storage/ZipThread.h"
#include "engine/sequencer/MidiGridListener.h"
#include "effects/LinearRamp.h"
#include "effects/EffectRackHolder.h"
#include "effects/MegaAR1Reverb.h"
#include "editions/Edition.h"

// The instrument's processor: owns every engine object by value, wires them together,
// answers the host and renders each block.
class VeltrinCutwynAudioProcessor : public veltrin::TymoAudioProcessor,
                                    public veltrin::BPMAndTimeSignature::Listener,
                                    public veltrin::StringParameter::Listener,
                                    public Sample::Listener,
                                    public MidiGridListener,
                                    public veltrin::TymoAudioParameter::Listener
{
public:
    explicit VeltrinCutwynAudioProcessor (Edition edition = Edition::singleOutput);
    ~VeltrinCutwynAudioProcessor() override;

    // One stereo "Master Output", or in the multi-output edition one stereo bus per rack.
    static BusesProperties makeBusesProperties (Edition edition);

    const Edition edition;
    bool isMultiOutputEdition() const noexcept { return edition == Edition::multiOutput; }

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // The host's play position moved, or it starts again: the next offline block is the first of
    // its render. So with a host that leaves offline rendering, or takes it up, between two blocks.
    void reset() override;
    void setNonRealtime (bool nonRealtime) noexcept override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    // The host's bypass: silence, and nothing left sounding for when the bypass ends.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 10.0; }

    // In an offline render (an export), the loop's stretch settings (the tempo, speed, pitch,
    // formant) count as settled once they have held for as long as one pass of the loop at them
    // lasts, but at least the first and at most the second of these spans of audio: the block
    // there waits for their render, once. Steps shorter than that (a tempo map's sections,
    // automation that moves in whole semitones) make no render while they go on.
    static constexpr double offlineSettleMinSeconds = 2.0, offlineSettleMaxSeconds = 8.0;
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Renders one block of any length into the output buses the buffer holds (a bounce
    // hands in two channels); used by processBlock and by offline bounces.
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    // The master stage for one sample frame value: clamp, soft clip, host factor.
    float masterStage (float x) const noexcept;

    //==============================================================================
    // Transport and modes (message thread).
    void setPlaying (bool play);
    void stopAllPlayers();
    void setPlayMode (int mode);
    void startTransport();
    void setAppTempo (double bpm);
    void setLatch (bool on);
    // Takes at once the play mode and latch a host set that still wait for the timer, so
    // that the editor shows what the instrument does.
    void takeHostModes() { hostModeValues.applyPending(); }
    void setSliceSequencerMuted (bool muted);
    void setDrumSequencerMuted (bool muted);
    void setBassSequencerMuted (bool muted);
    void setDrumTrackMuted (bool muted, int track);
    // Loads "Noise Samples"/name.wav of the content folder into a rack's noise sample
    // ("---" clears it); only a plain name of an existing file there is ever used.
    void setNoiseSample (int rack, const juce::String& name, bool store);
    void setLinkSeqSliceStartNote (bool link);
    void applySliceBaseNote();
    void setLinkPitch (bool on);

    // The empty state of the browser's "Init" button.
    void resetToInitPreset();
    // Loads only the bass patterns and the bass sample of a preset or beat-starter file.
    bool loadBassPatternsFromPreset (const juce::File& file);

    // Previews.
    void stopPreviews();
    void previewSlice (int slice);
    void previewInstrumentSample (Sample& sample, float levelDb);
    void previewBrowserFile (const juce::String& path);

    //==============================================================================
    // Offline bounces to 24-bit WAV files on the desktop, on the bounce pool's thread.
    enum class BounceKind { playlist, drums, bass };
    void startPlaylistBounce();
    void startDrumBounce();
    void startBassBounce();
    // Writes a stereo buffer as a 24-bit WAV file; true on success.
    static bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
    // The file a drum pad drags out as: its pattern track rendered alone when stems are
    // exported and the pad plays in the current pattern, else the pad's own audio.
    juce::File writeDrumStemTrack (Sample& drumSample);
    // The export folder of a bounce kind for the current preset (made a legal name).
    juce::File getBounceFolder (BounceKind kind) const;

    BounceListener* bounceListener = nullptr;
    BounceListenerDrums* bounceListenerDrums = nullptr;
    BounceListenerBass* bounceListenerBass = nullptr;

    // The thirteen sequence players by number: slice 0-3, drum 4-7, bass 8-11, playlist 12.
    SequenceData* getPlayer (int index) noexcept;

    veltrin::LevelMeter* getMasterOutputMeter() const noexcept { return outputMeter; }
    // The editor's meter is there to be fed: set at the end of the editor's construction and
    // cleared at the start of its destruction. The audio thread reads only this flag, never
    // JUCE's active-editor pointer, whose lock is held while an editor is built.
    void setMeterAttached (bool attached) noexcept { meterAttached = attached; }
    bool isMeterAttached() const noexcept { return meterAttached.load(); }

    //==============================================================================
    void tempoChanged (double bpm, int numerator, int denominator) override;
    void stringValueChanged (const juce::String& name, const juce::String& value) override;
    void parameterChanged (veltrin::TymoAudioParameter*) override;
    void controlValueChanged (veltrin::TymoAudioParameter*) override;
    void gestureStarted (veltrin::TymoAudioParameter*) override;
    void gestureEnded (veltrin::TymoAudioParameter*) override;
    void stateAboutToLoad() override;
    void stateLoaded() override;
    void writeValuesToPreset (juce::XmlElement& preset) override;
    void readValuesFromPreset() override;
    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;
    void baseNoteChanged (Sample&) override;
    void setPlayPosition (float) override {}
    void seekStarted (float fraction) override;
    void seekEnded (float fraction) override;

    //==============================================================================
    static constexpr int busSize = 10000;
    static constexpr int numPlayers = 13;

    // Samples: the loop (the only sliced one), the drum pads "d1".."d10", the bass sample,
    // the sample browser's preview and one noise sample per rack (M, FX1, FX2, FX3).
    Sample loopSample { true };
    // The first frames of every slice through the real-time stretcher, rendered ahead for the
    // slice voices (declared before the synthesiser, whose voices share it).
    std::shared_ptr<SliceStartCache> sliceStarts { std::make_shared<SliceStartCache> (loopSample) };
    Sample drumSamples[10];
    Sample bassSample;
    Sample previewSample;
    Sample noiseSamples[4];

    // The loop sample's slicer; after the samples, so that it goes (and stops its
    // analysis) before them.
    AutoSlice slicer;

    ChoiceLists lists;

    // Sequence players; their names are their tags in the state.
    PlaylistSequencePlayer playlist { "playlist" };
    NoteSequencePlayer slicePlayers[4] { NoteSequencePlayer ("SliceSeq"), NoteSequencePlayer ("SliceSeq2"),
                                         NoteSequencePlayer ("SliceSeq3"), NoteSequencePlayer ("SliceSeq4") };
    SampleSynthSequencePlayer bassPlayers[4] { SampleSynthSequencePlayer ("SampleSeq"), SampleSynthSequencePlayer ("Sampler2"),
                                               SampleSynthSequencePlayer ("Sampler3"), SampleSynthSequencePlayer ("Sampler4") };
    DrumSequencePlayer drumPlayers[4] { DrumSequencePlayer ("DrumSeq"), DrumSequencePlayer ("DrumSeq2"),
                                        DrumSequencePlayer ("DrumSeq3"), DrumSequencePlayer ("DrumSeq4") };

    // Work buses: main, rack buses FX1..FX3, drum-reverb send, side-chain.
    juce::AudioBuffer<float> mainBus { 2, busSize }, fx1Bus { 2, busSize }, fx2Bus { 2, busSize },
                             fx3Bus { 2, busSize }, drumReverbSend { 2, busSize }, sideChainBus { 2, busSize };

    veltrin::KeyboardState bassKeyboardState;

    // Racks "M", "FX1".."FX3" on the main bus and the rack buses; the drum reverb on its send.
    EffectRackHolder racks { mainBus, fx1Bus, fx2Bus, fx3Bus };
    MegaAR1Reverb drumReverb;

    // Packs banks into zips on the desktop and installs dropped zips.
    ZipThread zipThread;

    // Renders the loop at the project tempo, pitch and formant for the voices.
    OfflineZTXStretch offlineStretch { loopSample };

    // Samplers of bass patterns 1-4 and of the bass keyboard (index 4).
    SamplerSynth samplers[5];

    // Internal MIDI: an always-empty input, one per bass pattern, one for the bass keyboard.
    juce::MidiBuffer emptyMidi, bassMidi[4], bassKeyboardMidi;

    // The slice synthesiser and its eight voices (owned by it); the pattern keys switch its latch.
    static constexpr int numSliceVoices = 8;
    Synth synth;
    PatternTriggers patternTriggers { &synth };

    // Renders the slice voices' real-time stretch ahead of the audio thread while the host plays
    // in real time; after the synthesiser, so that it stops before the voices go.
    SliceRenderAhead sliceRenderAhead;
    RealtimePaceMeter blockPace;

    // Calls fn on every slice voice under the synthesiser's voice lock.
    void forEachSliceVoice (const std::function<void (SliceSynthVoice&)>& fn);

    LinearRamp masterGain;
    float hostGainFactor = 1.0f;

    std::atomic<bool> realtimeRendering { true };
    std::atomic<bool> offlineRender { false };

    // Transport and tempo.
    std::atomic<int> playMode { 0 };
    // The transport of the standalone program and of a plug-in while the host stops. Its
    // position belongs to the rendering thread, which advances it; other threads ask for a
    // new position, which the next block takes (never a write into a block that renders).
    class InternalTransport
    {
    public:
        std::atomic<bool> playing { false };

        // Any thread: where the next block starts.
        void requestPosition (juce::int64 samples, double seconds) noexcept;
        // Any thread: the newest position, requested or reached.
        juce::int64 getSamples() const noexcept;
        double getSeconds() const noexcept;

        // Rendering thread, at the start of a block.
        void takeRequestedPosition() noexcept;
        // Rendering thread, at the end of a segment.
        void advance (int numSamples, double sampleRate) noexcept;

    private:
        std::atomic<juce::int64> samples { 0 }, requestedSamples { 0 };
        std::atomic<double> seconds { 0.0 }, requestedSeconds { 0.0 };
        std::atomic<bool> requested { false };
    } internalTransport;
    std::atomic<double> appTempo { 120.0 };
    juce::int64 seekSamples = -1;
    double seekSeconds = 0.0;
    bool resumePending = false;

    std::atomic<bool> hostPlaying { false };
    bool hostPlayingPrevious = false;
    bool hostPositionJumped = false;
    juce::int64 lastHostPosition = 0;
    int lastBlockLength = 0;
    std::atomic<bool> transportPlaying { false };

    std::atomic<double> currentTempo { 120.0 };
    std::atomic<double> secondsPerBeat { 0.5 };
    std::atomic<double> playPositions[numPlayers] {};
    bool playlistLoop = true;

    // The sequencer pages choose these on the message thread; a bounce steps through the
    // patterns on its own thread and puts them back.
    std::atomic<int> selectedSlicePattern { 0 }, selectedDrumPattern { 0 }, selectedBassPattern { 0 };
    bool sliceSequencerMuted = false, drumSequencerMuted = false, bassSequencerMuted = false;

    // Routing: 0 the main bus, 1..3 rack buses FX1..FX3.
    std::atomic<int> drumBusIndex { 0 }, bassBusIndex { 0 };

    // Set by a host's restore on its own thread, shown by the editor.
    std::atomic<bool> latch { false };
    float latchValue = 0.0f;
    // A state load ends when both halves are in: the state (on whatever thread the host
    // restores it) and its loop (taken in by the load itself, or by a load job on the message
    // thread). The lock makes one of the two see the other's half, so exactly one of them
    // resumes processing.
    juce::CriticalSection loadHalvesLock;
    bool stateLoadedFlag = false, loopSampleReady = false;
    // The state load's suspension is held (from its first notice until its loop is in).
    bool stateSuspensionHeld = false;
    // The loop's change count when processing last resumed for it (Sample::getChangeCount).
    juce::uint32 loopChangeResumedFor = std::numeric_limits<juce::uint32>::max();
    // The thread that rendered the last block: a state load there hands the start of the loop's
    // offline stretch to another thread.
    std::atomic<juce::Thread::ThreadID> blockThread { nullptr };
    // The rendering thread's view of the offline blocks (prepareOfflineBlock): whether the block
    // before was offline, of the same render; the loop (its change count) and the settings of its
    // stretch that block had, and the frames those settings have held for since they last moved;
    // the settings whose render the blocks play (waited for last); where the play head was.
    struct OfflineBlocks
    {
        bool running = false, hasRendered = false, playing = false, hasPosition = false;
        juce::uint32 loop = 0;
        StretchEngine::Settings settings, rendered;
        juce::int64 heldFrames = 0, position = 0;
    } offlineBlocks;
    // A prepare, a reset, a release or a change of the offline flag (any thread): the next offline
    // block is the first of its render.
    std::atomic<bool> offlineRenderStarts { true };
    // Whether offline blocks played settings that no render was made for yet (real-time play that
    // follows asks for it).
    bool offlineRestartDue = false;
    // The parameters whose values follow the tempo (a delay's beat fraction): an offline block
    // that takes a tempo tells them at once.
    juce::Array<veltrin::TymoAudioParameter*> tempoSyncedParameters;
    // The pitch link's origins (message thread); a host's state load sets the bass one again on
    // the thread it loads on.
    int pitchAtDragStart = 12;
    std::atomic<int> bassSemitoneAtDragStart { 0 };
    // The bass semitone the pitch link wrote last: its refresh notice is no change of origin.
    int linkWrittenSemitone = std::numeric_limits<int>::min();

    std::atomic<bool> drumReverbActive { false };
    std::atomic<bool> drumReverbSends[10] {};
    std::atomic<float> bassSideChainMeter { 0.0f };
    std::atomic<double> zipProgress { 1.0 };

    // Gains set by their parameters (factors).
    std::atomic<float> previewGain { 1.0f }, sampleGain { 1.0f };

    // Options from "Settings.txt".
    bool showGpuRenderer = false, beatStarter = false, appendName = false, linkPitch = true,
         linkSeqSliceStartNote = false, exportDrumStems = false;
    int loopBaseNote = 24;

    // Preview fade (2 ms at the current rate).
    int previewFadeLength = 0;
    float previewFadeStep = 0.0f;

    // Previews. Each is published whole: its fields first, then its atomic "on".
    struct SlicePreview
    {
        std::atomic<bool> on { false };
        int slice = -1, start = 0, end = 0, position = -1;
        float fade = 0.0f;
        SampleAudio::Ptr audio;
    } slicePreview;

    struct BufferPreview
    {
        std::atomic<bool> on { false };
        SampleAudio::Ptr audio;
        int position = 0;
        float gain = 1.0f, fade = 1.0f;
    } browserPreview, instrumentPreview;
    juce::String lastBrowserFile;
    // Whether the preview sample holds the last browser file's audio (message thread):
    // until it does, or when the file could not be read, it still holds the previous one's.
    bool browserFileLoaded = false;

    double currentSampleRate = 44100.0;
    // Taken from the application at construction; tests may switch it.
    bool standaloneMode = false;

protected:
    // The host that loaded the plug-in; a seam for tests.
    virtual bool isHostFLStudio() const;

private:
    void registerParameters();
    void addEffectRackParameters();
    void addRackParameters (const juce::String& prefix);
    void registerValueCallbacks();
    int getSliceModeNumber() const;
    void applyModesFromState();
    // The loop slicer takes the mode the "sliceMode" parameter holds (a list item, counted
    // from 1); recorded only, the loop keeps its slices.
    void takeSliceModeFromParameter();
    void applySettings();

    // An offline block takes the tempo of its own play head at once, and, where it is the first of
    // its render or the loop's stretch settings have settled, waits for the offline stretch made for
    // them; it names the voices' path for the notes that start in it (see processBlock).
    void prepareOfflineBlock (int numSamples);
    // The frames of audio the loop's stretch settings hold for in an offline render before they
    // count as settled (offlineSettleMinSeconds).
    juce::int64 offlineSettleFrames (const StretchEngine::Settings&) const noexcept;
    // A prepare, a reset or a release (any thread): the next offline block is the first of its
    // render, and the tempo's notices are told again.
    void endOfflineRun() noexcept;
    // A block that is not offline (the rendering thread): the same, for that thread.
    void leaveOfflineRun() noexcept;
    // Whether the calling thread is the host's audio thread (it renders blocks or runs at a
    // real-time priority).
    bool isAudioThread() const noexcept;
    juce::AudioPlayHead::CurrentPositionInfo readTransport (int numSamples);
    void renderSegment (juce::AudioBuffer<float>& out, juce::MidiBuffer& midi,
                        const juce::AudioPlayHead::CurrentPositionInfo& info);
    juce::AudioBuffer<float>& busForIndex (int index) noexcept;
    // The channels of an output bus in a block's buffer: at most the bus's own, and none
    // past the buffer's last channel (a bounce or a host may hand in fewer than all buses).
    juce::AudioBuffer<float> getOutputBusBuffer (juce::AudioBuffer<float>& out, int bus) const;
    void writeOutputs (juce::AudioBuffer<float>& out, int numSamples);
    void writeMasterOutput (juce::AudioBuffer<float>& out, int numSamples);
    void writeRackOutputs (juce::AudioBuffer<float>& out, int numSamples);
    void feedMeter (const juce::AudioBuffer<float>& out, int numSamples);
    void renderPreviews (int numSamples);
    // Audio thread, as a bypass begins: every voice stops and the previews end.
    void silenceForBypass() noexcept;
    // Plays the browser preview from its start with this audio (message thread).
    void restartBrowserPreview (SampleAudio::Ptr audio);

    // A short change of what the block renderer reads, made between blocks: the audio
    // thread is kept out by the callback lock, a bounce's blocks by the engine exclusion
    // (taken first, so that nothing waits for a bounce block while holding the lock).
    struct ScopedBlockExchange
    {
        explicit ScopedBlockExchange (VeltrinCutwynAudioProcessor& p) : exclusion (&p), lock (p.getCallbackLock()) {}
        const ScopedEngineExclusion exclusion;
        const juce::ScopedLock lock;
    };
    void startSelectedPatterns();
    void resumeAfterLoad();
    int sliceBaseNoteIndex() const;

    // "playMode" and "latch" as a host sets them: their callbacks may run on the audio
    // thread, so the value reaches setPlayMode or setLatch on the message thread, at once
    // when it was set there and otherwise through a timer that takes the newest value.
    enum HostMode { hostPlayMode, hostLatch };
    void setModeFromHost (HostMode which, float plainValue);
    void applyModeFromHost (HostMode which, float plainValue);
    // The two parameters show the play mode (as its list item) and the latch setting.
    void keepModeParametersInStep();

    class HostModeValues : private juce::Timer
    {
    public:
        explicit HostModeValues (VeltrinCutwynAudioProcessor& p) : owner (p) { startTimer (30); }
        ~HostModeValues() override { stopTimer(); }
        void post (HostMode which, float plainValue) noexcept;
        // Forgets the values posted and not yet handed over.
        void dropPending() noexcept;
        // Message thread: hands the values posted since the last call to the processor.
        void applyPending();

    private:
        void timerCallback() override { applyPending(); }

        VeltrinCutwynAudioProcessor& owner;
        std::atomic<float> values[2] {};
        std::atomic<bool> pending[2] {};
    };

    // Set while a state loads (its stored numbers are no host choices) and while a host's
    // block loads (the modes then come from the block).
    std::atomic<bool> loadingState { false };
    bool loadingHostState = false;

    // One kind of bounce as a job of the bounce pool; tells its listener slot when done.
    class BounceJob : public juce::ThreadPoolJob, private juce::AsyncUpdater
    {
    public:
        BounceJob (VeltrinCutwynAudioProcessor& p, BounceKind k);
        ~BounceJob() override;
        JobStatus runJob() override;

    private:
        void handleAsyncUpdate() override;

        VeltrinCutwynAudioProcessor& processor;
        const BounceKind kind;
        bool result = false;
        juce::File resultFile;
    };

    struct OfflineRenderScope;
    bool runBounce (BounceKind kind, juce::ThreadPoolJob& job, juce::File& firstWritten);
    void renderBounceBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);
    void startBounce (BounceKind kind);
    std::unique_ptr<BounceJob> bounceJobs[3];
    std::unique_ptr<juce::ThreadPool> bouncePool;

    veltrin::LevelMeter* outputMeter = nullptr;
    std::atomic<bool> meterAttached { false };
    // The host bypassed the last block (audio thread).
    bool bypassedBefore = false;
    juce::MidiBuffer segmentMidi;

    // Last, so that its timer stops before anything it reaches goes.
    HostModeValues hostModeValues { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrinCutwynAudioProcessor)
};
