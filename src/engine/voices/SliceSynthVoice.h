#pragma once
// engine/voices: the slice voices and synthesisers, and the players that read the loop for them.

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "engine/stretch/OfflineZTXStretch.h"
#include "engine/sample/Sample.h"
#include "engine/stretch/SliceRenderAhead.h"
#include "engine/stretch/SliceStartCache.h"
#include "engine/voices/CatchUpPace.h"
#include "engine/voices/NoteLane.h"
#include "engine/voices/SlicerPlayer.h"
#include "engine/voices/TymoMPESynthesiser.h"
#include "engine/stretch/ZTXStretch.h"
#include "engine/BPMAndTimeSignature.h"
#include "effects/ADSR.h"

namespace veltrin { class PluginState; }

// One voice of the slice synthesiser: plays the slice of its note through its SlicerPlayer,
// either straight from the loop's offline-stretched audio or through its own real-time
// stretcher (from the unstretched audio, or from the stretched audio when the slice has a
// pitch of its own), shapes it with an envelope, the note velocity and a gain, and adds it
// to the main output or to one of the three effect-rack buses.
//
// A note on the real-time path plays its slice's first frames from the shared SliceStartCache
// when the cache holds them for exactly this note's settings, and catches its own stretcher up
// meanwhile, at about a running note's pace, so that a note start costs about what a running
// note costs; from the end of those frames on (or earlier, where the stretch settings change
// meanwhile) it plays its own stretcher. A note that ends within those frames is played whole
// from them. Otherwise its stretcher starts in full in the note's first block. A note that starts
// in an offline block takes neither these frames nor the bridge below (setOfflinePath).
//
// While the offline stretch of a setting change renders, a note on the real-time path that finds
// no precomputed start plays its first frames from the loop's previous stretched audio (the
// note as it sounded before the change) while its stretcher starts behind it from a settled
// reset, caught up at twice the note's pace (or by the worker); once there, the note crosses
// over to its stretcher over a fade. So such a note costs its first block what a running note
// costs, not a stretcher's whole start; only where that audio is missing or does not keep the
// note's time (a new loop, a tempo or speed change) does the stretcher start in full.
//
// Each voice has a hop phase: voices that start notes together do their stretchers' heavy work
// in different blocks.
//
// With a SliceRenderAhead worker running, the worker does a real-time note's stretching (and
// the catch-up over precomputed frames) ahead of the audio thread, into the stretcher's ring;
// the audio thread reads the ring and renders only what the worker has not, never more than it
// renders without the worker (no reserve for the worker; a catch-up the worker left behind at the
// plain path's pace, CatchUpPace::PlainLine). The output is the same whoever renders it. A note's
// player and stretcher sit in a lane that one thread at a time holds (NoteLane, its protocol
// RenderLane); a voice has two lanes, so that a new note can start in one while the worker
// finishes a step in the other. The worker keeps a note only where it holds the next block, a
// fade and a hop beyond the reader (a note from precomputed frames, which the worker catches up
// and renders ahead before they end; and only where it can run above the audio thread and the
// host's blocks leave the time, see SliceRenderAhead): a note started in full, or one whose ring
// the worker let run down, is the audio thread's to its end. So the audio thread needs a lane the
// worker holds only where a step was held off its core. It then waits once, keeping its core,
// until the block's slack less what it then renders (SliceRenderAhead::waitForLane). A block that
// may not wait plays what the ring holds, leaves the lane as it is and looks again next block.
// Where the wait passes, or the ring (or the precomputed frames) runs out with a block that may
// not wait, the block claims the lane (the step that holds it runs above the audio thread until
// it lets go) and the note plays on in the other lane in that block: started again there at its
// place (playOnElsewhere: the player moved on without reading the audio, the stretcher from a
// full reset), the ring's last frames crossed over into it. The note is the audio thread's from
// there; nothing the held step does reaches a later block. Only where the other lane is not free
// (the voice being prepared) are the frames the ring lacks silence, faded out; the first block
// that has the lane again skips them all at once (ZTXStretch: made where few, jumped over where
// more) and the note comes back in that block, in time, faded in (getUnderrunFrames() counts
// them). A catch-up still behind in the block where the precomputed frames end jumps to the
// hand-over, the precomputed frames fading out into it.
//
// Threads: rendering and note starts run on the audio thread under the synthesiser's voice
// lock; parameter callbacks and the stretch and tempo notices write atomics from any thread;
// the cache's worker asks prepareNoteStart() on its own thread, the render-ahead worker
// renderAheadStep() on its own.
class SliceSynthVoice : public veltrin::TymoMPESynthesiserVoice,
                        public Sample::Listener,
                        public SliceStartCache::Client,
                        public OfflineZTXStretch::Listener,
                        public SliceRenderAhead::Client,
                        public veltrin::BPMAndTimeSignature::Listener
{
public:
    // The longest stretch of output rendered in one go; longer calls are split.
    static constexpr int maxSubBlock = 2048;
    static constexpr int voiceBufferFrames = 8192;

    // startOfflineStretch is called where a setting change needs the loop's offline stretch
    // rendered again (may be empty).
    // `starts` is the loop's slice-start cache, shared by all voices of the loop.
    SliceSynthVoice (veltrin::PluginState& state, Sample& loopSample, std::shared_ptr<SliceStartCache> starts,
                     juce::AudioBuffer<float>& fx1, juce::AudioBuffer<float>& fx2, juce::AudioBuffer<float>& fx3,
                     std::function<void()> startOfflineStretch = {});
    ~SliceSynthVoice() override;

    //==============================================================================
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override {}
    void notePitchbendChanged() override {}
    void noteTimbreChanged() override {}
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}
    void setCurrentSampleRate (double rate) override;

    //==============================================================================
    // Sample::Listener
    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;

    // The offline stretch: a render was queued (before it replaces the stretched audio),
    // and a render finished with its result in the sample.
    void stretchStarted();
    void stretchFinished();
    void stretchStarted (Sample*, OfflineZTXStretch*) override  { stretchStarted(); }
    void stretchFinished (Sample*, OfflineZTXStretch*) override { stretchFinished(); }

    // BPMAndTimeSignature::Listener
    void tempoChanged (double bpm, int numerator, int denominator) override;

    // Bounces keep every voice on the real-time path for their whole length.
    void beginBounce();
    void endBounce();

    // An offline block (an export) names the path of the notes that start in it, decided from the
    // state of the loop's stretch (the processor's offline block): the stretched audio, or the
    // real-time stretcher, which then starts in full from a settled reset, with no precomputed
    // start and no bridge, so that what the note plays depends on its settings and the loop alone,
    // not on when a render finished, what a worker had ready or what the stretcher played before.
    // `none` (every other block, and bounces): the offline stretch's notices decide; a block that
    // found the stretched audio to be the render of the loop as it is now leaves them nothing to
    // wait for. The thread that renders the blocks.
    enum class OfflinePath { none, stretched, realTime };
    void setOfflinePath (OfflinePath path) noexcept;

    // Where in each hop of the real-time stretcher this voice does its heavy work (0 to 1, see
    // ZTXStretch::setHopPhase); voices with different phases spread the work of notes that start
    // together over the blocks. Set while the voices are made.
    void setHopPhase (double fraction);

    // Slice mute: the note runs as usual but outputs silence.
    void setMuted (bool muted) noexcept;

    // SliceRenderAhead::Client (the worker's thread; attaching, the message thread).
    Step renderAheadStep (int leadFrames) override;
    bool isAhead (int leadFrames) const override;
    void attachRenderAhead (SliceRenderAhead* worker) override { renderAhead = worker; }
    // Frames the voice played as silence because the worker had not made them yet.
    juce::int64 getUnderrunFrames() const noexcept;
    // Times the voice's output fell silent that way (each with at most a fade on either side).
    juce::int64 getShortfalls() const noexcept;
    // Frames the voice's stretchers (both lanes) made, by whichever thread, since it was made,
    // and the steps they took to catch up over precomputed frames.
    juce::int64 getFramesMade() const noexcept;
    juce::int64 getSkipStepsMade() const noexcept;
    // Run `whileHeld` with the sounding note's lane held (to see what the audio thread does
    // meanwhile), as a step of the worker holds it (the worker raised for waits and claims of it),
    // or as a thread that is not the worker holds it; false when the lane was not free.
    bool runAsWorkerStep (const std::function<void()>& whileHeld);
    bool runWithLaneHeld (const std::function<void()>& whileHeld);
    // Whether a thread waits for the sounding note's lane (the audio thread in a block that needs
    // its frames, while a worker step holds it).
    bool isLaneWaitedFor() const noexcept { return lane.load()->lane.isWaitedFor(); }
    // Whether a block took a lane of the voice from a worker step that held it past the block's
    // deadline (the note then plays on in the other lane): the worker leaves that lane until a
    // note starts in it.
    bool isLaneAudioThreads() const noexcept;
    // Lanes that blocks took from worker steps, and notes started again in the other lane for
    // that, since the voice was made; and the jumps of its stretchers (a note whose catch-up was
    // still behind where its precomputed frames ended, or that owed more frames than a block
    // makes): each the start of a new run of the note's stretcher, at its time.
    juce::int64 getClaims() const noexcept;
    juce::int64 getRestarts() const noexcept { return restarts.load(); }
    juce::int64 getJumps() const noexcept;
    // The stretcher work the audio thread did for the voice since it was made, in frames of
    // output (frames made, a hop for each catch-up step, jumpCostFrames for each jump or new run):
    // a measure of a block's work to set beside the plain path's.
    juce::int64 getAudioThreadWork() const noexcept { return audioThreadWork.load(); }
    // For tests: called on the worker's thread in each step it takes in the sounding note's lane,
    // with the lane held, before the step's work (what the step then costs counts as the step's).
    using WorkerStepHook = void (*) (SliceSynthVoice& voice);
    static inline std::atomic<WorkerStepHook> workerStepHook { nullptr };
    // Processor time of one worker step in the sounding note's lane, as the worker timed its
    // steps there (a peak that decays by an eighth a step; zero: no step yet).
    std::chrono::nanoseconds getStepProcessorTime() const noexcept { return std::chrono::nanoseconds (lane.load()->stepNs.load()); }
    // How far the sounding note's stretcher has caught up over its precomputed frames.
    int getFramesCaughtUp() const noexcept { return lane.load()->skipped.load(); }
    // Blocks in which the audio thread rendered stretched frames itself although the worker ran
    // (its first block of a note, or where the worker had fallen behind).
    juce::int64 getAudioThreadFills() const noexcept { return audioThreadFills.load(); }

    //==============================================================================
    bool isRealtimeActive() const noexcept   { return realtimeActive.load(); }
    bool isRealtimePending() const noexcept  { return realtimePending.load(); }
    int getRackIndex() const noexcept        { return rackIndex.load(); }
    float getGain() const noexcept           { return gain.load(); }
    double getTempoRatio() const noexcept    { return tempoRatio.load(); }
    double getSpeedFactor() const noexcept   { return speedFactor.load(); }
    int getCurrentNote() const noexcept      { return currentNote; }
    int getLastNote() const noexcept         { return lastNote; }

    // Whether the sounding note plays frames that the cache rendered ahead.
    bool isPlayingPrecomputedStart() const noexcept { return startEntry != nullptr; }
    // Whether the sounding note plays its first frames from the previous stretched audio (and
    // until its cross-over to its own stretcher has ended).
    bool isBridging() const noexcept { return bridging || crossOverDone >= 0; }
    // The most frames a note plays from the previous stretched audio before its stretcher takes
    // over (it normally does after a few thousand).
    static constexpr int bridgeFrames = 16384;
    SliceStartCache& getStartCache() noexcept { return *startCache; }

    // SliceStartCache::Client
    bool prepareNoteStart (SlicerPlayer& target, ZTXStretch& targetStretcher, int note,
                           bool stretchedAudioAvailable) const override;
    double getOutputRate() const override { return outputRate.load(); }

    // The sounding (or last) note's player and stretcher.
    SlicerPlayer& getPlayer() noexcept       { return lane.load()->player; }
    ZTXStretch& getStretcher() noexcept      { return lane.load()->stretcher; }
    veltrin::ADSR& getEnvelope() noexcept    { return envelope; }

private:
    struct StartPlan
    {
        bool throughStretcher = true, ownPitchOnly = false;
        double slicePitch = 0.0;   // the slice's own pitch and detune, in semitones
    };

    // Sets up a player and a stretcher for the note the way this voice plays it now (on the path
    // an offline block named, where it named one).
    StartPlan planNoteStart (SlicerPlayer& target, ZTXStretch& targetStretcher, int note,
                             bool stretchedAudioAvailable, OfflinePath path = OfflinePath::none) const;
    template <typename Fn> void forEachLane (Fn&& fn) { for (auto& l : lanes) fn (*l); }
    // A count of both lanes', summed.
    template <typename Count> juce::int64 overLanes (Count&& count) const noexcept
    {
        juce::int64 n = 0;
        for (auto& l : lanes)
            n += count (*l);
        return n;
    }
    // The audio thread takes the lane where it is free; where the block `needs` the lane, it
    // waits for a worker step in flight once, until the block's slack less `render` (what it
    // then pays to render the lane), and says so in `waited`; where the wait ends without it,
    // it claims the lane. A claimed lane is waited for again only while a worker step holds it.
    // A block that may not wait leaves the lane as it is.
    bool holdForAudio (NoteLane& l, bool needed, std::chrono::nanoseconds render, bool* waited = nullptr) noexcept;
    // One wait for the lane: a device's block through the worker (SliceRenderAhead::waitForLane);
    // a bounce, or a voice without a worker, asleep on it for the offline budget at most.
    SliceRenderAhead::LaneWait waitForLane (NoteLane& l, std::chrono::nanoseconds render, bool claimIfNotTaken) noexcept;
    // The lane is the audio thread's until its note ends; a step of the worker that holds it
    // runs above the audio thread until it lets go (SliceRenderAhead::claim).
    void claim (NoteLane& l) noexcept;
    // What rendering `frames` of the lane's output costs the audio thread: a step of the lane,
    // as the worker timed it, for each hop (zero where no step was timed).
    std::chrono::nanoseconds renderTime (const NoteLane& l, int frames) const noexcept;
    // What starting the note again elsewhere and making `frames` there costs the audio thread.
    std::chrono::nanoseconds restartTime (const NoteLane& l, int frames) const noexcept;
    void noteRestartCost (std::chrono::nanoseconds cost) noexcept;
    // Whether the worker runs now, and whether it renders notes ahead (it may take lanes: see
    // SliceRenderAhead::mayTakeLanes).
    bool workerOn() const noexcept;
    bool rendersAhead() const noexcept;
    // The note plays on in the other lane, at its time, from the frame `framesOn` after the next
    // one of the chunk to play: its player started as the note's and moved there, its stretcher
    // from a full reset (a run's start, whatever the note's length). `from` is claimed already
    // and is left to the step that holds it. Null (nothing changed) where the other lane is not
    // free. The lane returned is held.
    NoteLane* playOnElsewhere (NoteLane& from, int framesOn) noexcept;
    // The block's frames from the ring of the lane left, the last of them (a fade at most) crossed
    // over into the new run, which fades in from there.
    void crossToRestart (NoteLane& from, NoteLane& to, float* const* channels, int numSamples) noexcept;
    // The frames a lane's ring holds beyond the reader where the worker may take it (NoteLane),
    // with the largest block of late the worker has seen.
    int laneReserve (const NoteLane& l) const noexcept;
    void wakeWorker() noexcept;
    // The worker's step in a lane (NoteLane::workerStep); the test hook runs in the sounding one.
    Step workerStep (NoteLane& l, int leadFrames);
    static void callWorkerStepHook (void* voice);
    // The stretcher's output for the block: the frames rendered ahead, and what the audio
    // thread must render itself (with the lane already held, or taking it).
    void renderStretched (NoteLane& l, float* const* channels, int numSamples, bool laneHeld = false);
    // The real-time path while the note's first frames come from the cache. A note whose
    // stretch settings (or mute) change meanwhile hands over to its own stretcher early.
    void renderPrecomputed (float* const* channels, int numSamples);
    // The frames a note plays before its own stretcher takes over: a precomputed entry's, or the
    // previous stretched audio's (no key: the note's settings are not its).
    struct FirstFrames
    {
        int numFrames = 0;
        bool endsWithin = false;
        const SliceStartCache::Key* key = nullptr;
        const juce::AudioBuffer<float>* audio = nullptr;
    };
    FirstFrames firstFrames() const noexcept;
    // Starts the bridge player on the note's slice in the previous stretched audio, where that
    // audio keeps the note's time; false (and nothing held) otherwise.
    bool startBridge (const NoteLane& l) noexcept;
    void endBridge() noexcept;
    // The cross-over from the bridge to the stretcher, over the frames given.
    void crossOver (float* const* channels, int numSamples) noexcept;
    // The catch-up over the first frames, with the lane held; returns where the note's own
    // stretcher takes over.
    int catchUp (NoteLane& l, const FirstFrames& first, int numSamples);
    int catchUpSteps (NoteLane& l, const FirstFrames& first, int numSamples);
    // The stretcher work the audio thread did (frames made, catch-up steps and jumps, in frames of
    // output: a step a hop's, a jump jumpCostFrames), counted from a stretcher's counts before it.
    struct Work
    {
        explicit Work (const ZTXStretch& s) noexcept;
        juce::int64 frames, steps, jumps;
    };
    void countWork (const Work& before, const ZTXStretch& s) noexcept;
    // Whether the lane's stretcher is not as far in its catch-up as the plain path's would be by
    // now (CatchUpPace::PlainLine): the block keeps the plain path's pace then.
    bool isBehindThePlainPath (const NoteLane& l, int skipped) const noexcept;
    // How many input blocks the stretcher may skip in a block near the hand-over.
    int catchUpSteps (int numSamples, const NoteLane& l) const noexcept;

    bool settingsMovedSince (const SliceStartCache::Key& key) const noexcept;
    void registerCallbacks();
    void startOfflineStretch();
    double projectTempoRatio() const;
    void setSoundingTimeRatio (double ratio);
    void applyEnvelopeTimes();
    void renderChunk (juce::AudioBuffer<float>& output, int startSample, int numSamples);
    void stopNow();

    veltrin::PluginState& pluginState;
    Sample& sample;
    juce::AudioBuffer<float>& fxBus1;
    juce::AudioBuffer<float>& fxBus2;
    juce::AudioBuffer<float>& fxBus3;
    std::function<void()> offlineStretchStarter;

    std::atomic<int> rackIndex { 0 };
    std::atomic<bool> followTempo { false };
    std::atomic<double> pitch { 0.0 }, formantShift { 0.0 };
    std::atomic<double> tempoRatio { 1.0 }, speedFactor { 1.0 };
    static constexpr double speedTable[3] { 2.0, 1.0, 0.5 };
    std::atomic<float> gain { 1.0f };
    std::atomic<float> attackSeconds { 0.001f }, releaseSeconds { 0.1f };

    std::atomic<bool> stretchRunning { false }, bouncing { false }, realtimePending { true };
    std::atomic<bool> realtimeActive { true };
    std::atomic<OfflinePath> offlinePath { OfflinePath::none };
    // The note plays the stretched audio through the stretcher for its own pitch only: that
    // audio already carries the tempo, the global pitch and the formant shift, which the
    // stretcher therefore leaves alone (they reach the next note, through a new render).
    std::atomic<bool> ownPitchOnly { false };
    // The sounding note's own pitch, which global pitch changes on the real-time path add to.
    std::atomic<double> notePitchOffset { 0.0 };

    std::array<std::unique_ptr<NoteLane>, 2> lanes;
    std::atomic<NoteLane*> lane { nullptr };
    std::atomic<SliceRenderAhead*> renderAhead { nullptr };
    std::atomic<juce::int64> audioThreadFills { 0 };
    // Precomputed starts that faded out because their stretcher could not take over in time.
    std::atomic<juce::int64> handOverShortfalls { 0 };
    juce::AudioBuffer<float> voiceBuffer { 2, voiceBufferFrames };
    veltrin::ADSR envelope;

    int currentNote = -1, lastNote = -1;

    std::atomic<double> outputRate { 0.0 };
    std::shared_ptr<SliceStartCache> startCache;
    SliceStartCache::Entry::Ptr startEntry;
    int entryPosition = 0, handOverAt = 0;
    // The input (the player's frames) the note's first frame of the chunk belongs to, and the
    // frames of the chunk made so far: where a start elsewhere moves the player.
    double noteInput = 0.0;
    int chunkDone = 0;
    std::atomic<juce::int64> restarts { 0 }, audioThreadWork { 0 };
    // Where in the voice buffer a new run's first frames go before they cross over (clear of the
    // chunk's frames, which take at most maxSubBlock).
    static constexpr int restartScratch = voiceBufferFrames / 2;
    // The entry's last frames fade out, over this many: the stretcher that takes over from them
    // was stalled.
    bool entryFadingOut = false;
    int entryFadeFrames = 0;
    // The note's first frames come from `bridge`; then, the frames of the cross-over made so far
    // (-1: none under way).
    SlicerPlayer bridge;
    bool bridging = false;
    int crossOverDone = -1;
    juce::AudioBuffer<float> bridgeBuffer { 2, maxSubBlock };
    double stepCredit = 0.0, hopPhase = 0.0;
    // The plain path's catch-up of the sounding note, as it would go.
    CatchUpPace::PlainLine plainLine;

    // Callbacks stay registered with the parameters; they check this before touching the voice.
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };

    JUCE_DECLARE_NON_COPYABLE (SliceSynthVoice)
};
