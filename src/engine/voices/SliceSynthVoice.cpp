#include "SliceSynthVoice.h"

#include "core/PluginState.h"

#include <cmath>
#include <limits>

namespace
{
    // Below this envelope level a released note has died away.
    const float silenceLevel = (float) std::pow (10.0, -4.8);
}

SliceSynthVoice::SliceSynthVoice (veltrin::PluginState& state, Sample& loopSample,
                                  std::shared_ptr<SliceStartCache> starts,
                                  juce::AudioBuffer<float>& fx1, juce::AudioBuffer<float>& fx2, juce::AudioBuffer<float>& fx3,
                                  std::function<void()> startStretch)
    : pluginState (state), sample (loopSample), fxBus1 (fx1), fxBus2 (fx2), fxBus3 (fx3),
      offlineStretchStarter (std::move (startStretch)), bridge (loopSample)
{
    for (auto& l : lanes)
        l = std::make_unique<NoteLane> (loopSample);

    lane = lanes[0].get();
    voiceBuffer.clear();

    pluginState.getTempo().addListener (this);
    forEachLane ([] (NoteLane& l) { l.player.attachToSample(); });
    bridge.attachToSample();

    // Rises, holds at full level and releases.
    envelope.setDecay (0.0f);
    envelope.setSustain (1.0f);

    sample.addListener (this);

    startCache = std::move (starts);
    jassert (startCache != nullptr);
    registerCallbacks();
    startCache->addClient (this);
}

SliceSynthVoice::~SliceSynthVoice()
{
    alive->store (false);
    startCache->removeClient (this);
    startEntry = nullptr;
    pluginState.getTempo().removeListener (this);
    sample.removeListener (this);
    forEachLane ([] (NoteLane& l) { l.player.detachFromSample(); });
    bridge.detachFromSample();
}

//==============================================================================
void SliceSynthVoice::startOfflineStretch()
{
    // The stretched audio no longer matches the settings: new notes take the real-time path
    // until the render of the new settings is in.
    realtimePending = true;

    if (offlineStretchStarter)
        offlineStretchStarter();
}

void SliceSynthVoice::setSoundingTimeRatio (double ratio)
{
    // A note on the real-time path follows the new tempo at once; one that plays the stretched
    // audio for its own pitch keeps that audio's tempo.
    if (! ownPitchOnly.load())
        forEachLane ([ratio] (NoteLane& l) { l.stretcher.setTimeRatio (ratio); });
}

double SliceSynthVoice::projectTempoRatio() const
{
    if (! followTempo.load())
        return 1.0;

    const double fileBpm = sample.fileBpm.load();
    const double bpm = pluginState.getTempo().getBpm();

    if (! (fileBpm > 0.0) || ! std::isfinite (fileBpm) || ! (bpm > 0.0) || ! std::isfinite (bpm))
        return 1.0;

    return fileBpm / bpm;
}

void SliceSynthVoice::registerCallbacks()
{
    auto token = alive;
    auto add = [this, token] (const char* id, std::function<void (float)> reaction)
    {
        pluginState.addParameterListener (id, [this, token, reaction] (float v)
        {
            if (token->load())
            {
                reaction (v);
                startCache->settingsChanged();
            }
        }, true);
    };

    add ("perserveForm", [this] (float v)
    {
        const bool f = v != 0.0f;

        if (f != sample.formantCorrection.load())
        {
            sample.formantCorrection = f;
            startOfflineStretch();
        }

        forEachLane ([f] (NoteLane& l) { l.stretcher.setFormantCorrection (f); });
    });

    add ("att", [this] (float v) { attackSeconds = v; });
    add ("rel", [this] (float v) { releaseSeconds = v; });
    add ("sAtt", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.fadeInFraction = v; }); });
    add ("sDec", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.fadeOutFraction = v; }); });
    add ("loop", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.globalLoop = v != 0.0f; }); });
    add ("reverse", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.globalReverse = v != 0.0f; }); });
    add ("playToEnd", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.playToEnd = v != 0.0f; }); });
    add ("gain", [this] (float v) { gain = (float) std::pow (10.0, (double) v / 20.0); });

    add ("folBPM", [this] (float v)
    {
        followTempo = v != 0.0f;
        tempoRatio = projectTempoRatio();
        const double ratio = speedFactor.load() * tempoRatio.load();
        sample.timeRatio = ratio;
        setSoundingTimeRatio (ratio);
        sample.followBpm = followTempo.load();
        startOfflineStretch();
    });

    add ("speed", [this] (float v)
    {
        const int index = juce::jlimit (0, 2, (int) std::lround ((double) v + 1.5e-8));
        const double factor = speedTable[index];
        speedFactor = factor;

        const double ratio = factor * tempoRatio.load();
        sample.timeRatio = ratio;

        if (factor != sample.speed.load())
        {
            sample.speed = factor;
            startOfflineStretch();
        }

        forEachLane ([ratio] (NoteLane& l)
        {
            l.player.positionScale = (float) ratio;
            l.player.displayScale = 1.0 / ratio;
        });
        setSoundingTimeRatio (ratio);
    });

    add ("stretchAlgo", [] (float) {});

    add ("pitch", [this] (float v)
    {
        pitch = (double) v;

        if ((double) v != sample.pitch.load())
        {
            sample.pitch = (double) v;
            startOfflineStretch();
        }

        if (! ownPitchOnly.load())
        {
            const double semitones = (double) v + notePitchOffset.load();
            forEachLane ([semitones] (NoteLane& l) { l.stretcher.setPitch (semitones); });
        }
    });

    add ("formantShift", [this] (float v)
    {
        formantShift = (double) v;

        if ((double) v != sample.formant.load())
        {
            sample.formant = (double) v;
            startOfflineStretch();
        }

        if (! ownPitchOnly.load())
            forEachLane ([v] (NoteLane& l) { l.stretcher.setFormant ((double) v); });
    });

    add ("gloFXRack", [this] (float v) { rackIndex = (int) std::lround (v); });
    add ("gate", [this] (float v) { forEachLane ([v] (NoteLane& l) { l.player.gate = v; }); });
}

//==============================================================================
void SliceSynthVoice::applyEnvelopeTimes()
{
    envelope.setAttack (attackSeconds.load());
    envelope.setRelease (releaseSeconds.load());
}

SliceSynthVoice::StartPlan SliceSynthVoice::planNoteStart (SlicerPlayer& target, ZTXStretch& targetStretcher,
                                                           int note, bool stretchedAudioAvailable, OfflinePath path) const
{
    // Without stretched audio there is nothing to read directly: the note goes through the
    // real-time stretcher as it does while a stretch runs.
    const bool pending = path == OfflinePath::none ? realtimePending.load() : path == OfflinePath::realTime;
    const bool p = pending || ! stretchedAudioAvailable;
    const float scale = p ? 1.0f : (float) sample.timeRatio.load();
    target.positionScale = scale;
    target.displayScale = 1.0 / (double) scale;
    target.useUnstretchedAudio.exchange (p);

    auto* record = target.startSlice (note);
    const double d = record != nullptr ? record->pitch.load() + record->detune.load() : 0.0;

    const double ratio = speedFactor.load() * tempoRatio.load();
    StartPlan plan;
    plan.throughStretcher = p;
    plan.slicePitch = d;

    if (d == 0.0 || p)
    {
        targetStretcher.setTimeRatio (ratio);
        targetStretcher.setPitch (pitch.load() + d);
        targetStretcher.setFormant (formantShift.load());
    }
    else
    {
        // The stretched audio already carries the global pitch and formant shift; the
        // stretcher adds only the slice's own pitch.
        plan.ownPitchOnly = true;
        plan.throughStretcher = true;
        targetStretcher.setTimeRatio (1.0);
        targetStretcher.setPitch (d);
        targetStretcher.setFormant (0.0);
    }

    return plan;
}

bool SliceSynthVoice::prepareNoteStart (SlicerPlayer& target, ZTXStretch& targetStretcher, int note,
                                        bool stretchedAudioAvailable) const
{
    // Every lane carries the same settings.
    const auto& settings = *lanes[0];
    target.globalLoop = settings.player.globalLoop.load();
    target.globalReverse = settings.player.globalReverse.load();
    target.playToEnd = settings.player.playToEnd.load();
    target.gate = settings.player.gate.load();
    target.fadeInFraction = settings.player.fadeInFraction.load();
    target.fadeOutFraction = settings.player.fadeOutFraction.load();
    targetStretcher.setFormantCorrection (settings.stretcher.getFormantCorrection());

    return planNoteStart (target, targetStretcher, note, stretchedAudioAvailable).throughStretcher;
}

void SliceSynthVoice::noteStarted()
{
    const auto note = getCurrentlyPlayingNote();
    velocityGain = (float) note.noteOnVelocity.as14BitInt() / 16383.0f;
    currentNote = note.initialNote;

    // The note takes the voice's lane, or the other one while the worker is at work in it. The
    // worker holds one lane at a time and lets go of one that a note start wants, so a few
    // tries find one free.
    NoteLane* const previous = lane.load();
    NoteLane* const other = previous == lanes[0].get() ? lanes[1].get() : lanes[0].get();
    NoteLane* l = nullptr;
    previous->wantedForStart = true;
    other->wantedForStart = true;

    for (int attempt = 0; l == nullptr && attempt < 64; ++attempt)
    {
        if (previous->lane.tryTake())
            l = previous;
        else if (other->lane.tryTake())
            l = other;
    }

    // Both taken in turn all along: the worker's step in the previous one ends soon.
    if (l == nullptr && waitForLane (*previous, renderTime (*previous, laneReserve (*previous)), false) == SliceRenderAhead::LaneWait::taken)
        l = previous;

    previous->wantedForStart = false;
    other->wantedForStart = false;

    if (l == nullptr)
    {
        clearCurrentNote();
        return;
    }

    l->lane.startNote();

    // A lane a note left for a worker step that held it is free again once the step let go: it
    // lets go of that note's audio, and the worker may take it for a note again.
    if (NoteLane* left = l == previous ? other : previous; left->lane.isClaimed() && left->lane.tryTake())
    {
        left->player.markFinished();
        left->player.releaseNoteAudio();
        left->phase = NoteLane::idle;
        left->lane.startNote();
        left->lane.letGo();
    }

    if (l != previous)
    {
        // The previous note's lane lets go of its audio when it is next held.
        previous->phase = NoteLane::idle;
        previous->stopPending = true;
        lane = l;
    }

    l->stopPending = false;
    l->phase = NoteLane::idle;

    const auto path = offlinePath.load();
    const bool offline = path != OfflinePath::none;
    const auto plan = planNoteStart (l->player, l->stretcher, currentNote, sample.hasStretchedAudio(), path);
    ownPitchOnly = plan.ownPitchOnly;
    notePitchOffset = plan.slicePitch;
    realtimeActive.exchange (plan.throughStretcher);

    // Offline, what a worker has ready depends on its timing: the note starts in full.
    startEntry = plan.throughStretcher && ! offline ? startCache->find (l->player.getSliceIndex(), startCache->makeKey (l->player, l->stretcher))
                                                    : nullptr;

    // No precomputed start for these settings (they changed, and the cache renders again): the
    // previous stretched audio plays the first frames while the stretcher starts behind it.
    // (Not where the cache is bypassed: that is the reference of full starts; nor offline.)
    endBridge();
    bridging = startEntry == nullptr && plan.throughStretcher && plan.slicePitch == 0.0 && ! startCache->isBypassed()
            && ! offline && startBridge (*l);

    // Playing on from precomputed frames needs the stretcher to continue them exactly: it starts
    // as the cache's did, from a settled reset, whose extra work the catch-up spreads out too.
    // Offline every note does: a full reset keeps some of what the stretcher played before.
    if (startEntry != nullptr || bridging || offline || startCache->isBypassed())
        l->stretcher.resetSettled();
    else
        l->stretcher.reset();

    entryPosition = 0;
    noteInput = 0.0;
    entryFadingOut = false;
    handOverAt = startEntry != nullptr ? startEntry->numFrames : bridging ? bridgeFrames : 0;
    // Voices that start together take their catch-up steps in different blocks.
    stepCredit = hopPhase;
    plainLine.start (hopPhase);

    l->skipped = 0;
    l->played = 0;
    l->workerSteps = 0;
    l->entryFrames = handOverAt;

    // The worker may catch the stretcher up at once; a note started in full is rendered ahead
    // once the audio thread has rendered its first block.
    if ((startEntry != nullptr && ! startEntry->endsWithin) || bridging)
        l->phase = NoteLane::catchingUp;

    l->lane.letGo();

    if (l->phase.load() != NoteLane::idle)
        wakeWorker();

    applyEnvelopeTimes();
    envelope.triggerFromSilence();

    lastNote = currentNote;
}

void SliceSynthVoice::noteStopped (bool allowTailOff)
{
    if (allowTailOff)
    {
        envelope.setRelease (releaseSeconds.load());

        if (! envelope.isIdle())
            envelope.release();

        return;
    }

    stopNow();
}

void SliceSynthVoice::stopNow()
{
    clearCurrentNote();
    startEntry = nullptr;
    endBridge();

    auto& l = *lane.load();
    l.phase = NoteLane::idle;

    if (l.lane.tryTake())
    {
        l.player.markFinished();
        l.player.releaseNoteAudio();
        l.stopPending = false;
        l.lane.letGo();
    }
    else
    {
        // The worker lets go of the note's audio after its step.
        l.stopPending = true;
        wakeWorker();
    }

    sample.playPosition = -1.0;
}

void SliceSynthVoice::setMuted (bool muted) noexcept
{
    forEachLane ([muted] (NoteLane& l) { l.player.audible = ! muted; });
    bridge.audible = ! muted;
}

bool SliceSynthVoice::holdForAudio (NoteLane& l, bool needed, std::chrono::nanoseconds render, bool* waited) noexcept
{
    if (l.lane.tryTake())
        return true;

    // Another thread holds the lane. A block that needs it waits once, and a worker step in
    // flight ends within its own work unless the machine keeps it off its core: the worker runs
    // above this thread meanwhile. A step that outlasts the wait leaves the lane claimed: the
    // audio thread's until its note ends, the step raised until it lets go, and each later block
    // that needs the lane waits for it again (the frames the ring holds still play). A claimed
    // lane that something else holds is not waited for again: no raise hastens it. A block that
    // may not wait leaves the lane as it is.
    if (! needed || (l.lane.isClaimed() && ! l.lane.isHeldByAStep()))
        return false;

    const auto wait = waitForLane (l, render, true);

    if (waited != nullptr)
        *waited = wait != SliceRenderAhead::LaneWait::refused;

    return wait == SliceRenderAhead::LaneWait::taken;
}

SliceRenderAhead::LaneWait SliceSynthVoice::waitForLane (NoteLane& l, std::chrono::nanoseconds render, bool claimIfNotTaken) noexcept
{
    if (auto* worker = renderAhead.load(); worker != nullptr && ! bouncing.load())
        return worker->waitForLane (l.lane, render, claimIfNotTaken);

    // A bounce, or a voice without a worker, has no device waiting for it: it sleeps on the
    // lane, at most the offline budget.
    WorkerRaise none;
    const auto deadline = std::chrono::steady_clock::now()
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                              std::chrono::duration<double> (SliceRenderAhead::offlineWaitBudget));
    return l.lane.waitFor (none, nullptr, deadline, false, claimIfNotTaken) ? SliceRenderAhead::LaneWait::taken
                                                                            : SliceRenderAhead::LaneWait::timedOut;
}

void SliceSynthVoice::claim (NoteLane& l) noexcept
{
    if (auto* worker = renderAhead.load(); worker != nullptr && ! bouncing.load())
    {
        worker->claim (l.lane);
    }
    else
    {
        WorkerRaise none;
        l.lane.claim (none, nullptr);
    }
}

std::chrono::nanoseconds SliceSynthVoice::renderTime (const NoteLane& l, int frames) const noexcept
{
    // A step of this lane, as the worker timed it there (or in the voice's other lane, where it
    // has taken no step in this one yet), renders a hop.
    auto stepNs = l.stepNs.load();

    for (auto& other : lanes)
        stepNs = stepNs > 0 ? stepNs : other->stepNs.load();

    const double hops = std::ceil (juce::jmax (0, frames) / juce::jmax (1.0, l.stretcher.getHopOutputFrames()));
    return std::chrono::nanoseconds ((juce::int64) (hops * (double) stepNs));
}

std::chrono::nanoseconds SliceSynthVoice::restartTime (const NoteLane& l, int frames) const noexcept
{
    // A run's start, about three hops' work, and the block's frames; or what starts elsewhere
    // have cost of late, where more.
    const auto estimate = renderTime (l, frames) + 3 * renderTime (l, 1);
    const auto* worker = renderAhead.load();
    return juce::jmax (estimate, worker != nullptr ? worker->getRestartCost() : std::chrono::nanoseconds (0));
}

bool SliceSynthVoice::workerOn() const noexcept
{
    const auto* worker = renderAhead.load();
    return worker != nullptr && worker->isEnabled() && ! bouncing.load();
}

bool SliceSynthVoice::rendersAhead() const noexcept
{
    return workerOn() && renderAhead.load()->mayTakeLanes();
}

juce::int64 SliceSynthVoice::getClaims() const noexcept
{
    return overLanes ([] (const NoteLane& l) { return l.lane.getClaims(); });
}

juce::int64 SliceSynthVoice::getJumps() const noexcept
{
    return overLanes ([] (const NoteLane& l) { return l.stretcher.getJumps(); });
}

bool SliceSynthVoice::isLaneAudioThreads() const noexcept
{
    for (auto& l : lanes)
        if (l->lane.isClaimed())
            return true;

    return false;
}

void SliceSynthVoice::wakeWorker() noexcept
{
    if (auto* worker = renderAhead.load())
        worker->wake();
}

juce::int64 SliceSynthVoice::getUnderrunFrames() const noexcept
{
    return overLanes ([] (const NoteLane& l) { return l.stretcher.getUnderrunFrames(); });
}

juce::int64 SliceSynthVoice::getShortfalls() const noexcept
{
    return handOverShortfalls.load() + overLanes ([] (const NoteLane& l) { return l.stretcher.getShortfalls(); });
}

juce::int64 SliceSynthVoice::getSkipStepsMade() const noexcept
{
    return overLanes ([] (const NoteLane& l) { return l.stretcher.getSkipStepsMade(); });
}

juce::int64 SliceSynthVoice::getFramesMade() const noexcept
{
    return overLanes ([] (const NoteLane& l) { return l.stretcher.getFramesMade(); });
}

//==============================================================================
int SliceSynthVoice::laneReserve (const NoteLane& l) const noexcept
{
    const auto* worker = renderAhead.load();
    return l.reserve (worker != nullptr ? worker->getBlockFrames() : 0);
}

bool SliceSynthVoice::isAhead (int leadFrames) const
{
    if (! workerOn())
        return true;

    const bool lanesAllowed = renderAhead.load()->mayTakeLanes();

    for (auto& l : lanes)
        if (l->stopPending.load() || (lanesAllowed && ! l->isAhead (leadFrames, laneReserve (*l))))
            return false;

    return true;
}

SliceRenderAhead::Client::Step SliceSynthVoice::renderAheadStep (int leadFrames)
{
    auto found = Step::idle;
    forEachLane ([&] (NoteLane& l) { found = juce::jmax (found, workerStep (l, leadFrames)); });
    return found;
}

bool SliceSynthVoice::runAsWorkerStep (const std::function<void()>& whileHeld)
{
    auto* worker = renderAhead.load();
    auto& l = *lane.load();

    if (worker == nullptr || ! worker->takeForStep (l.lane))
        return false;

    whileHeld();
    worker->letGoOfStep (l.lane);
    return true;
}

bool SliceSynthVoice::runWithLaneHeld (const std::function<void()>& whileHeld)
{
    auto& l = *lane.load();

    if (! l.lane.tryTake())
        return false;

    whileHeld();
    l.lane.letGo();
    return true;
}

SliceRenderAhead::Client::Step SliceSynthVoice::workerStep (NoteLane& l, int leadFrames)
{
    if (! workerOn())
        return Step::idle;

    bool ended = false;
    const auto step = l.workerStep (*renderAhead.load(), leadFrames, &l == lane.load() ? &SliceSynthVoice::callWorkerStepHook : nullptr,
                                    this, ended);

    // A note that ended during the step shows no play position the step reported.
    if (ended)
        sample.playPosition = -1.0;

    return step;
}

void SliceSynthVoice::callWorkerStepHook (void* voice)
{
    if (auto* hook = workerStepHook.load())
        hook (*static_cast<SliceSynthVoice*> (voice));
}

//==============================================================================
void SliceSynthVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // The stretcher's ring and the voice buffer take a bounded amount per call.
    while (numSamples > 0 && isActive())
    {
        const int n = juce::jmin (numSamples, maxSubBlock);
        renderChunk (output, startSample, n);
        startSample += n;
        numSamples -= n;
    }
}

void SliceSynthVoice::renderChunk (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    float* channels[2] { voiceBuffer.getWritePointer (0), voiceBuffer.getWritePointer (1) };
    const bool throughStretcher = realtimeActive.load();
    chunkDone = 0;

    if (throughStretcher && (startEntry != nullptr || bridging))
    {
        renderPrecomputed (channels, numSamples);
    }
    else if (throughStretcher)
    {
        renderStretched (*lane.load(), channels, numSamples);
        crossOver (channels, numSamples);
    }
    else
    {
        // The worker leaves a note on the stretched audio alone.
        voiceBuffer.clear (0, numSamples);
        lane.load()->player.getNextAudioBlock (channels, 0, numSamples);
    }

    // (The block may have started the note again in the other lane.)
    auto& l = *lane.load();

    if (throughStretcher)
    {
        // The input the note's next frame belongs to, for a start elsewhere.
        noteInput += numSamples / juce::jmax (0.01, l.stretcher.getTimeRatio());

        // A note the worker keeps ahead wakes it where the block took it below its lead.
        if (rendersAhead() && ! l.isAhead (renderAhead.load()->getLeadFrames(), laneReserve (l)))
            wakeWorker();
    }


    const int rack = rackIndex.load();
    auto& destination = rack == 1 ? fxBus1 : rack == 2 ? fxBus2 : rack == 3 ? fxBus3 : output;

    if (destination.getNumChannels() > 0 && startSample + numSamples <= destination.getNumSamples())
    {
        float* outL = destination.getWritePointer (0);
        float* outR = destination.getNumChannels() > 1 ? destination.getWritePointer (1) : nullptr;
        const float* inL = channels[0];
        const float* inR = channels[1];
        const float g = gain.load() * velocityGain;

        for (int i = 0; i < numSamples; ++i)
        {
            const float a = envelope.getNextSample() * g;
            outL[startSample + i] += a * inL[i];

            if (outR != nullptr)
                outR[startSample + i] += a * inR[i];
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            envelope.getNextSample();
    }

    // A long attack can sit below the silence level for a while: only a released (or idle)
    // envelope ends the note by its level.
    const int stage = envelope.getState();
    const bool died = (stage == veltrin::ADSR::releaseState || stage == veltrin::ADSR::idleState)
                      && envelope.getLevel() < silenceLevel;
    // On the real-time path the slice lasts until the stretcher has handed out all of it.
    const bool ended = ! throughStretcher          ? l.player.isFinished()
                     : bridging                    ? false
                     : startEntry == nullptr       ? l.stretcher.isFinished()
                                                   : startEntry->endsWithin && entryPosition >= startEntry->numFrames;

    if (died || ended)
        stopNow();

    // What the block has cost so far counts as its work (SliceRenderAhead::beginWait).
    if (auto* worker = renderAhead.load(); worker != nullptr && ! bouncing.load())
        worker->markRendered();
}

bool SliceSynthVoice::settingsMovedSince (const SliceStartCache::Key& key) const noexcept
{
    const auto& l = *lane.load();
    return l.stretcher.getTimeRatio() != key.timeRatio || l.stretcher.getPitchFactor() != key.pitchFactor
        || l.stretcher.getFormantFactor() != key.formantFactor
        || l.stretcher.getFormantCorrection() != key.formantCorrection
        || l.player.audible.load() != key.player.audible;
}

void SliceSynthVoice::renderStretched (NoteLane& l, float* const* channels, int numSamples, bool laneHeld)
{
    // The audio thread renders what the ring lacks of the block and its hop phase's lead, as
    // without a worker, and never more: a note the worker does not keep ahead (one started in
    // full, one whose ring the worker let fall below its reserve, one started again elsewhere) is
    // rendered as without a worker from then on, each block making its own frames, so that no
    // block makes a reserve for a worker (the voices' heavy hops stay apart, as without one).
    const bool worker = rendersAhead() && ! l.lane.isClaimed();
    const int ahead = l.stretcher.getFramesAhead();
    const int phaseLead = l.stretcher.getPhaseLeadFrames();
    // The block needs the lane where the ring lacks its frames, or the frames that would fade
    // them out if the lane stayed taken.
    const bool needed = ahead < numSamples + l.stretcher.getFadeFrames();
    bool stalled = false;

    if (! worker || ahead < numSamples + juce::jmax (phaseLead, l.stretcher.getFadeFrames()))
    {
        // A block that waits for the lane renders, once it has it, its own frames and skips those
        // owed (making them, or jumping over more than twice the block at a new run's cost);
        // where the wait ends without it, it starts the note again elsewhere (a run's start and
        // the block): whichever costs more comes off its wait.
        const int owed = juce::jmax (0, -ahead);
        const int make = juce::jmax (0, numSamples - juce::jmax (0, ahead))
                       + (owed > ZTXStretch::owedPerFill * numSamples ? ZTXStretch::jumpCostFrames : owed);

        if (laneHeld || holdForAudio (l, needed, juce::jmax (renderTime (l, make), restartTime (l, numSamples))))
        {
            if (worker)
                audioThreadFills.fetch_add (1, std::memory_order_relaxed);

            // A note's first block pays for its stretcher's start: it makes its own frames and no
            // more (no hop phase ahead); the blocks after it make those. So does the block in
            // which the stretcher takes over from the note's first frames (their end).
            const Work before (l.stretcher);

            if (l.phase.load() == NoteLane::idle || l.phase.load() == NoteLane::catchingUp)
                l.stretcher.fillWithoutLead (numSamples);
            else
                l.stretcher.fill (channels, 0, numSamples);

            countWork (before, l.stretcher);

            int expected = NoteLane::idle;
            l.phase.compare_exchange_strong (expected, NoteLane::renderingAhead);

            if (! laneHeld)
                l.lane.letGo();
        }
        else if (ahead <= numSamples)
        {
            // A worker step holds the lane past what the block can wait, and the ring runs out
            // with this block: the lane is the audio thread's from here on (the step raised until
            // it lets go), and the note plays on in the voice's other lane, at its time, from the
            // frames the ring holds. (A ring that holds more than the block plays it whole, and
            // the next block looks again.)
            claim (l);
            const auto began = SliceRenderAhead::threadProcessorTime();

            if (auto* elsewhere = playOnElsewhere (l, juce::jmax (0, ahead - l.stretcher.getFadeFrames())))
            {
                crossToRestart (l, *elsewhere, channels, numSamples);
                elsewhere->lane.letGo();
                noteRestartCost (SliceRenderAhead::threadProcessorTime() - began);
                return;
            }

            // (The other lane is not free: the frames after the ring's are lost, once.)
            stalled = true;
        }
    }

    // read() writes every frame: silence where the worker still owes frames, which the note
    // then skips. Where the block lacks frames that the lane's holder has not made, the last
    // frames made fade out.
    l.stretcher.read (channels, numSamples, stalled);
}

NoteLane* SliceSynthVoice::playOnElsewhere (NoteLane& from, int framesOn) noexcept
{
    NoteLane* const to = &from == lanes[0].get() ? lanes[1].get() : lanes[0].get();

    // The worker holds one lane at a time, the one the note leaves: the other is free unless the
    // voice is being prepared.
    if (! to->lane.tryTake())
        return nullptr;

    to->lane.startNote();
    to->stopPending = false;
    to->phase = NoteLane::idle;

    // The same slice, audio and stretch as the note had, from a full reset, its player moved on
    // to the input of the frame `framesOn` from the next one to play (no audio read): a run's
    // start, whatever the note's length.
    to->player.positionScale = from.player.positionScale.load();
    to->player.displayScale = from.player.displayScale.load();
    to->player.useUnstretchedAudio.exchange (from.player.useUnstretchedAudio.load());
    to->player.startSlice (currentNote, &from.player);
    to->stretcher.copySettingsFrom (from.stretcher);
    to->stretcher.reset();
    const double ratio = juce::jmax (0.01, from.stretcher.getTimeRatio());
    to->player.skip ((juce::int64) std::llround (noteInput + (chunkDone + framesOn) / ratio));
    to->stretcher.fadeInNext();
    to->skipped = 0;
    to->played = 0;
    to->workerSteps = 0;
    to->entryFrames = 0;

    // The lane left behind keeps the note's audio until a note starts in it.
    from.phase = NoteLane::idle;
    lane = to;
    restarts.fetch_add (1, std::memory_order_relaxed);
    // (The new run's start, in the work the audio thread counts: about what a jump costs.)
    audioThreadWork.fetch_add (ZTXStretch::jumpCostFrames, std::memory_order_relaxed);
    return to;
}

void SliceSynthVoice::crossToRestart (NoteLane& from, NoteLane& to, float* const* channels, int numSamples) noexcept
{
    // The ring's frames play, the last of them (a fade at most) crossed over into the note's new
    // run, which starts that many frames before the ring ends and fades in.
    const int ahead = juce::jlimit (0, numSamples, from.stretcher.getFramesAhead());
    const int start = juce::jmax (0, ahead - from.stretcher.getFadeFrames());
    const int overlap = ahead - start;

    if (ahead > 0)
        from.stretcher.read (channels, ahead);

    float* fresh[2] { voiceBuffer.getWritePointer (0, restartScratch), voiceBuffer.getWritePointer (1, restartScratch) };
    const Work before (to.stretcher);
    to.stretcher.fillWithoutLead (numSamples - start);
    countWork (before, to.stretcher);
    to.stretcher.read (fresh, numSamples - start);
    to.phase = NoteLane::renderingAhead;

    for (int i = 0; i < numSamples - start; ++i)
    {
        const float fading = i < overlap ? ZTXStretch::fadeGain (overlap - i, overlap) : 0.0f;

        for (int c = 0; c < 2; ++c)
            channels[c][start + i] = (i < overlap ? channels[c][start + i] * fading : 0.0f) + fresh[c][i];
    }
}

int SliceSynthVoice::catchUp (NoteLane& l, const FirstFrames& entry, int numSamples)
{
    const Work before (l.stretcher);
    const int handOver = catchUpSteps (l, entry, numSamples);
    countWork (before, l.stretcher);
    return handOver;
}

int SliceSynthVoice::catchUpSteps (NoteLane& l, const FirstFrames& entry, int numSamples)
{
    // Once the stretcher has taken over from a point, it renders from there, whatever the
    // settings do next.
    if (handOverAt < entry.numFrames)
        return handOverAt;

    // The lane's count: the worker may have skipped since the last block.
    int entrySkipped = l.skipped.load();

    // The stretcher skips the frames that the entry plays, a few input blocks per block; in
    // the blocks that leave the entry it must have skipped them all. Where it is far behind
    // (the worker that kept it was stalled), a block that a device waits for takes a bounded
    // share of that (catchUpSteps), and the note fades out until the stretcher is there.
    const int left = entry.numFrames - entrySkipped;
    const bool moved = entry.key == nullptr || settingsMovedSince (*entry.key);

    if (moved)
    {
        // The entry no longer sounds as the note should: the stretcher takes over where it
        // has got to, once the note reaches that point (the paced catch-up keeps it near),
        // and steps up its pace where it is behind.
        if (entrySkipped < entryPosition)
            if (const int steps = CatchUpPace::movedPace (numSamples, l.stretcher.getHopOutputFrames(), stepCredit); steps > 0)
                entrySkipped += l.stretcher.skip (entryPosition - entrySkipped, steps);

        // (Not before it has skipped a frame: until then its start is still to come, and taking
        // over would make a block pay for all of it.)
        if (entrySkipped >= entryPosition && entrySkipped > 0)
        {
            handOverAt = entrySkipped;
            l.skipped = entrySkipped;
            l.entryFrames = entrySkipped;
            // The worker renders on from there.
            int expected = NoteLane::catchingUp;
            if (l.phase.compare_exchange_strong (expected, NoteLane::renderingAhead))
                wakeWorker();
            return handOverAt;
        }
    }

    if (entryPosition + numSamples + l.stretcher.getFadeFrames() >= entry.numFrames)
    {
        entrySkipped += l.stretcher.skip (left, catchUpSteps (numSamples, l));

        // The entry ends in this block with the stretcher still behind it (a worker that kept it
        // was stalled): it jumps to the hand-over, so that the note plays on in this block (the
        // entry fading out into it), not silent until a paced catch-up arrives.
        if (entry.numFrames - entryPosition <= numSamples && entrySkipped < entry.numFrames)
            entrySkipped += l.stretcher.jump (entry.numFrames - entrySkipped);
    }
    else if (! moved)
    {
        // Without the worker the audio thread keeps the pace itself, and so it does until the
        // worker's first step here (a worker that does not come leaves each block the plain
        // path's steps); from there it takes the plain path's steps of the block wherever the
        // worker has not gone as far as the plain path's stretcher would be by now, never more
        // (what a worker held off its core left undone is not piled into a block: one still
        // behind at the hand-over jumps there). A block a device waits for takes a bounded share
        // either way.
        int steps = 0;
        const double hop = l.stretcher.getHopOutputFrames();

        if (! rendersAhead() || l.lane.isClaimed() || l.workerSteps.load() == 0)
            steps = CatchUpPace::ownPace (entry.numFrames, entrySkipped, entryPosition, numSamples, hop, stepCredit);
        else
            steps = plainLine.stepsFor (entrySkipped, l.stretcher.getSkipSteps(), hop);

        if (steps > 0)
            entrySkipped += l.stretcher.skip (left, juce::jmin (steps, catchUpSteps (numSamples, l)));
    }

    l.skipped = entrySkipped;

    // Caught up with all of the precomputed frames: the worker may render ahead from there.
    if (int expected = NoteLane::catchingUp; entrySkipped >= entry.numFrames && l.phase.compare_exchange_strong (expected, NoteLane::renderingAhead))
        wakeWorker();

    return entry.numFrames;
}

bool SliceSynthVoice::isBehindThePlainPath (const NoteLane& l, int skipped) const noexcept
{
    // Until the worker's first step here the stretcher is where the plain path's would be: the
    // block keeps the plain path's pace, so that a worker that never comes leaves each block
    // exactly the plain path's work.
    return l.workerSteps.load() == 0 || plainLine.stepsFor (skipped, l.stretcher.getSkipSteps(), l.stretcher.getHopOutputFrames()) > 0;
}

SliceSynthVoice::Work::Work (const ZTXStretch& s) noexcept
    : frames (s.getFramesMade()), steps (s.getSkipStepsMade()), jumps (s.getJumps())
{
}

void SliceSynthVoice::countWork (const Work& before, const ZTXStretch& s) noexcept
{
    const auto work = (s.getFramesMade() - before.frames)
                    + (juce::int64) std::llround ((double) (s.getSkipStepsMade() - before.steps) * s.getHopOutputFrames())
                    + (s.getJumps() - before.jumps) * ZTXStretch::jumpCostFrames;
    audioThreadWork.fetch_add (work, std::memory_order_relaxed);
}

int SliceSynthVoice::catchUpSteps (int numSamples, const NoteLane& l) const noexcept
{
    // Offline, all of it: nobody waits for the block.
    const auto* worker = renderAhead.load();
    const bool deviceWaits = worker != nullptr && ! bouncing.load() && worker->doesDeviceWait();
    return CatchUpPace::stepsPerBlock (numSamples, l.stretcher.getHopOutputFrames(), deviceWaits);
}


SliceSynthVoice::FirstFrames SliceSynthVoice::firstFrames() const noexcept
{
    if (startEntry != nullptr)
        return { startEntry->numFrames, startEntry->endsWithin, &startEntry->key, &startEntry->audio };

    return { bridgeFrames, false, nullptr, nullptr };
}

bool SliceSynthVoice::startBridge (const NoteLane& l) noexcept
{
    const auto& settings = l.player;
    bridge.globalLoop = settings.globalLoop.load();
    bridge.globalReverse = settings.globalReverse.load();
    bridge.playToEnd = settings.playToEnd.load();
    bridge.gate = settings.gate.load();
    bridge.fadeInFraction = settings.fadeInFraction.load();
    bridge.fadeOutFraction = settings.fadeOutFraction.load();
    bridge.audible = settings.audible.load();

    // The stretched audio is read as a note reads it when it is current, at the note's ratio.
    const double ratio = l.stretcher.getTimeRatio();
    bridge.useUnstretchedAudio.exchange (false);
    bridge.positionScale = (float) ratio;
    bridge.displayScale = 1.0 / ratio;
    bridge.startSlice (currentNote);

    // It keeps the note's time where its length is the loop's at the ratio in force (the offline
    // stretch gives round (frames x ratio)): a pitch or formant change, not a tempo or speed one.
    const auto own = l.player.getStartState(), from = bridge.getStartState();
    const bool keepsTime = from.started && own.started && from.source != nullptr && own.source != nullptr
                        && from.source != own.source
                        && std::abs (from.source->getNumFrames() - own.source->getNumFrames() * ratio) <= 2.0
                        && from.sliceIndex == own.sliceIndex;

    if (! keepsTime)
    {
        bridge.markFinished();
        bridge.releaseNoteAudio();
    }

    return keepsTime;
}

void SliceSynthVoice::endBridge() noexcept
{
    if (bridging || crossOverDone >= 0)
    {
        bridge.markFinished();
        bridge.releaseNoteAudio();
    }

    bridging = false;
    crossOverDone = -1;
}

void SliceSynthVoice::crossOver (float* const* channels, int numSamples) noexcept
{
    if (crossOverDone < 0)
        return;

    // The stretcher fades in over the bridge's frames at the same places, which fade out.
    const int fade = lane.load()->stretcher.getFadeFrames();
    const int n = juce::jmin (numSamples, fade - crossOverDone, bridgeBuffer.getNumSamples());
    float* from[2] { bridgeBuffer.getWritePointer (0), bridgeBuffer.getWritePointer (1) };
    bridgeBuffer.clear (0, n);
    bridge.getNextAudioBlock (from, 0, n);

    for (int i = 0; i < n; ++i)
    {
        const float g = ZTXStretch::fadeGain (crossOverDone + i + 1, fade);
        channels[0][i] = channels[0][i] * g + from[0][i] * (1.0f - g);
        channels[1][i] = channels[1][i] * g + from[1][i] * (1.0f - g);
    }

    crossOverDone += n;

    if (crossOverDone >= fade)
        endBridge();
}

void SliceSynthVoice::renderPrecomputed (float* const* channels, int numSamples)
{
    const auto entry = firstFrames();
    NoteLane* playing = lane.load();
    // Where the note's own stretcher takes over; while the worker holds the lane, the entry
    // plays on up to the hand-over known so far. Held, the lane stays held through the block's
    // tail, so the worker can't come in between the entry and the stretcher's first frames.
    // The block needs the stretcher where the entry ends within it (or within a fade after it),
    // unless the worker has caught it up and rendered what the block plays of it, and a fade,
    // ahead; or where the stretcher is so far behind the line that the audio thread must catch it
    // up (a worker held off its core while it holds the lane: the wait lends it this priority).
    // Once it has the lane, the block catches up a share of steps and renders its own frames;
    // where a wait ends without it, it may start the stretcher again elsewhere (a run's start):
    // whichever costs more comes off its wait.
    const int fade = playing->stretcher.getFadeFrames();
    const bool needed = entryPosition + numSamples + fade >= handOverAt;
    const bool ready = playing->skipped.load() >= handOverAt
                    && playing->stretcher.getFramesAhead() >= juce::jmax (0, entryPosition + numSamples - handOverAt) + fade;
    const double shareFrames = catchUpSteps (numSamples, *playing) * playing->stretcher.getHopOutputFrames();
    if (! entry.endsWithin && handOverAt >= entry.numFrames)
        plainLine.advance (entry.numFrames, entryPosition, numSamples, playing->stretcher.getHopOutputFrames());
    else
        plainLine.now = 0;

    const bool behind = rendersAhead() && handOverAt >= entry.numFrames && isBehindThePlainPath (*playing, playing->skipped.load());
    const auto render = juce::jmax (renderTime (*playing, (int) std::ceil (shareFrames) + numSamples), restartTime (*playing, numSamples));
    // (A claimed lane a step still holds is waited for only where the block needs its frames.)
    bool held = ! entry.endsWithin && holdForAudio (*playing, (needed && ! ready) || (behind && ! playing->lane.isClaimed()), render);
    bool restarted = false;
    const auto began = SliceRenderAhead::threadProcessorTime();

    // A worker step holds the stretcher past what the block can wait, and the hand-over comes in
    // this block: the lane is the audio thread's from here on (the step raised until it lets go),
    // and the note's stretcher starts again in the voice's other lane, from the hand-over. (Where
    // it comes within a fade after the block, the entry plays on whole and the next block looks
    // again.)
    if (! held && ! ready && ! entry.endsWithin && ! entryFadingOut && handOverAt - entryPosition <= numSamples)
    {
        claim (*playing);

        if (auto* elsewhere = playOnElsewhere (*playing, handOverAt - entryPosition))
        {
            elsewhere->entryFrames = handOverAt;
            elsewhere->skipped = handOverAt;
            elsewhere->played = entryPosition;
            playing = elsewhere;
            held = restarted = true;
        }
    }

    auto& l = *playing;
    const auto jumpsBefore = l.stretcher.getJumps();
    const int handOver = held ? catchUp (l, entry, numSamples) : handOverAt;
    // A stretcher that jumped to the hand-over does not continue the entry exactly.
    const bool jumped = l.stretcher.getJumps() != jumpsBefore;

    const int fromEntry = juce::jlimit (0, numSamples, handOver - entryPosition);

    // A note played whole from the entry has no stretcher to hand over to: a mute silences it at
    // once, as it does a note on the stretched audio.
    const bool silenced = entry.endsWithin && ! l.player.audible.load();

    for (int c = 0; c < 2 && fromEntry > 0; ++c)
    {
        if (silenced || entry.audio == nullptr)
            juce::FloatVectorOperations::clear (channels[c], fromEntry);
        else
            juce::FloatVectorOperations::copy (channels[c], entry.audio->getReadPointer (c, entryPosition), fromEntry);
    }

    if (entry.audio == nullptr && fromEntry > 0)
        bridge.getNextAudioBlock (channels, 0, fromEntry);

    // The stretcher cannot take over at the hand-over (it is further behind than the blocks up to
    // the hand-over catch up, or the worker holds it past the deadline of the block in which the
    // hand-over comes: the note loses frames, once, and is the audio thread's from there): the
    // entry's last frames fade out (once begun, to the end, over a fade or the frames left), and
    // the stretcher's first frames fade in. A block that the entry's frames last beyond plays
    // them whole, and the next block looks again.
    if (needed && ! entry.endsWithin && ! entryFadingOut)
    {
        const int behind = handOver - l.skipped.load();
        const bool endsHere = handOver - entryPosition <= numSamples;
        entryFadingOut = restarted || jumped || (held ? behind > (endsHere ? 0 : 2 * numSamples) : endsHere && ! ready);
        entryFadeFrames = juce::jlimit (1, l.stretcher.getFadeFrames(), handOver - entryPosition);

        if (entryFadingOut && ! held)
            claim (l);
    }

    if (entryFadingOut)
    {
        const int fade = entryFadeFrames;

        for (int i = 0; i < fromEntry; ++i)
        {
            const int left = handOver - (entryPosition + i);

            if (left <= fade)
            {
                const float g = ZTXStretch::fadeGain (left, fade);
                channels[0][i] *= g;
                channels[1][i] *= g;
            }
        }

        if (entryPosition + fromEntry >= handOver)
        {
            l.stretcher.fadeInNext();

            if (entryPosition < handOver)
                handOverShortfalls.fetch_add (1, std::memory_order_relaxed);
        }
    }

    entryPosition += fromEntry;
    l.played = entryPosition;

    // The stretcher continues the entry only once it has skipped all the entry played.
    const bool caughtUp = ! entry.endsWithin && (l.skipped.load() >= handOver || l.stretcher.isFinished());

    if (const int rest = numSamples - fromEntry; rest > 0)
    {
        float* tail[2] { channels[0] + fromEntry, channels[1] + fromEntry };

        if (caughtUp)
        {
            chunkDone = fromEntry;
            renderStretched (l, tail, rest, held);
        }
        else if (! entry.endsWithin)
        {
            // The worker, still catching up, holds the lane: the stretcher owes these frames,
            // and the note skips them once it has caught up.
            l.stretcher.read (tail, rest, true);
        }
        else
        {
            juce::FloatVectorOperations::clear (tail[0], rest);
            juce::FloatVectorOperations::clear (tail[1], rest);
        }
    }

    // From here on the note is its own stretcher's (the cache keeps the entry alive). From the
    // bridge it crosses over, unless the bridge faded out (its stretcher was stalled).
    if (entryPosition >= handOver && caughtUp)
    {
        startEntry = nullptr;

        if (bridging)
        {
            bridging = false;

            if (entryFadingOut)
            {
                endBridge();
            }
            else
            {
                crossOverDone = 0;
                const int rest = numSamples - fromEntry;
                float* tail[2] { channels[0] + fromEntry, channels[1] + fromEntry };
                crossOver (tail, rest);
            }
        }

        int expected = NoteLane::catchingUp;

        if (l.phase.compare_exchange_strong (expected, NoteLane::renderingAhead))
            wakeWorker();
    }

    if (held)
        l.lane.letGo();

    if (restarted)
        noteRestartCost (SliceRenderAhead::threadProcessorTime() - began);
}

void SliceSynthVoice::noteRestartCost (std::chrono::nanoseconds cost) noexcept
{
    if (auto* worker = renderAhead.load())
        worker->noteRestartCost (cost);
}

void SliceSynthVoice::setHopPhase (double fraction)
{
    hopPhase = juce::jlimit (0.0, 1.0, fraction);
    forEachLane ([this] (NoteLane& l) { l.stretcher.setHopPhase (hopPhase); });
}

void SliceSynthVoice::setCurrentSampleRate (double rate)
{
    if (! (rate > 0.0))
        return;

    juce::MPESynthesiserVoice::setCurrentSampleRate (rate);
    envelope.setSampleRate (rate);
    applyEnvelopeTimes();
    bridge.setOutputSampleRate (rate);

    // Not the audio thread: it may wait for a worker step in flight.
    forEachLane ([rate] (NoteLane& l)
    {
        l.lane.take();

        l.player.setOutputSampleRate (rate);
        l.stretcher.prepare (2, 512, rate);
        l.lane.letGo();
    });
    outputRate = rate;
    startCache->settingsChanged();
}

//==============================================================================
void SliceSynthVoice::sampleLoadStarted (Sample&)
{
    // A sounding note keeps the audio it holds; new notes wait for the new audio's stretch.
    startCache->settingsChanged();
    realtimePending = true;
}

void SliceSynthVoice::sampleChanged (Sample&)
{
    tempoRatio = projectTempoRatio();
}

void SliceSynthVoice::stretchStarted()
{
    // A sounding note keeps the audio and the path it started with; only new notes take the
    // real-time path until the render is in.
    startCache->settingsChanged();
    stretchRunning = true;
    realtimePending = true;
}

void SliceSynthVoice::stretchFinished()
{
    startCache->settingsChanged();
    if (bouncing.load())
        stretchRunning = false;
    else
        realtimePending = false;
}

void SliceSynthVoice::tempoChanged (double bpm, int, int)
{
    const double ratioBefore = tempoRatio.load();

    if (followTempo.load() && bpm > 0.0)
    {
        const double fileBpm = sample.fileBpm.load();
        tempoRatio = (fileBpm > 0.0 && std::isfinite (fileBpm)) ? fileBpm / bpm : 1.0;
    }
    else
    {
        tempoRatio = 1.0;
    }

    // Following the tempo, a new tempo means a new offline stretch (the processor asks for it).
    if (followTempo.load() && tempoRatio.load() != ratioBefore)
        realtimePending = true;

    const double x = tempoRatio.load() * speedFactor.load();
    forEachLane ([x] (NoteLane& l)
    {
        l.player.positionScale = (float) x;
        l.player.displayScale = 1.0 / x;
    });
    setSoundingTimeRatio (x);
    startCache->settingsChanged();
}

void SliceSynthVoice::setOfflinePath (OfflinePath path) noexcept
{
    offlinePath = path;

    if (path == OfflinePath::stretched)
        realtimePending = false;
}

void SliceSynthVoice::beginBounce()
{
    bouncing = true;
}

void SliceSynthVoice::endBounce()
{
    startCache->settingsChanged();
    bouncing = false;

    if (! stretchRunning.load())
        realtimePending = false;
}
