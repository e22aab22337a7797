#pragma once

#include <atomic>

#include "engine/sample/Sample.h"
#include "engine/stretch/RenderLane.h"
#include "engine/stretch/SliceRenderAhead.h"
#include "engine/stretch/ZTXStretch.h"
#include "engine/voices/SlicerPlayer.h"

// A note's player and stretcher, and what the render-ahead worker may do with them: the lane
// that one thread at a time holds (RenderLane), the phase of the worker's work ahead, how far a
// catch-up over the frames the note plays precomputed has come, and the worker's step here.
// The voice renders the note (and a voice has two lanes, so that a note can start in one while
// the worker finishes a step in the other); this decides whether the worker may take the note,
// and does the worker's step in it.
//
// The worker takes the lane only where the note holds, beyond the reader, its reserve (the
// largest block of late, a fade and a hop of the stretcher's output; the precomputed frames still
// to play count): below that the note is the audio thread's to render, as without a worker, so the
// worker holds a lane the next block needs only where its step is held off its core. It keeps a
// note `leadFrames` ahead, a hop at a time, from the end of the catch-up on (while the precomputed
// frames still play, so that the note holds its lead when they end).
//
// Threads: the audio thread and the worker touch the player and the stretcher only while they
// hold the lane (so does the message thread while the voice is prepared); the atomics are read
// without it.
struct NoteLane
{
    explicit NoteLane (Sample& s) : player (s), stretcher (player) {}

    // Nothing; catch the stretcher up over the precomputed frames the note plays; render the
    // stretcher's output ahead.
    enum Phase { idle, catchingUp, renderingAhead };

    // The frames the ring must hold beyond the reader for the worker to take the lane, where the
    // largest block of late is `blockFrames`.
    int reserve (int blockFrames) const noexcept;
    // Whether the note may need the audio thread within the next block (the worker leaves it
    // alone): less than the reserve ahead of the reader (the precomputed frames still to play and
    // the ring), or a claimed lane.
    bool isAudioThreads (int reserve) const noexcept;
    // Whether the worker's step would find nothing to do here (read without the lane).
    bool isAhead (int leadFrames, int reserve) const noexcept;
    // The precomputed frames the note still plays before its stretcher's (none once it plays
    // the stretcher's).
    int entryLeft() const noexcept { return juce::jmax (0, entryFrames.load() - played.load()); }

    // The worker's step here (SliceRenderAhead::Client::renderAheadStep, for one lane): lets go of
    // the audio of a note that ended, catches the stretcher up a step or renders a hop ahead,
    // where the lane is free and the note not ahead; `beforeWork (context)` runs with the lane
    // held before the work (none: null). `noteEnded`: the note ended during the step.
    using BeforeWork = void (*) (void* context);
    SliceRenderAhead::Client::Step workerStep (SliceRenderAhead& worker, int leadFrames, BeforeWork beforeWork, void* context,
                                               bool& noteEnded);

    SlicerPlayer player;
    ZTXStretch stretcher;
    // Who renders the note now: the audio thread or the worker (or the message thread while the
    // voice is prepared); claimed, the audio thread's until a note starts in it again.
    RenderLane lane;
    std::atomic<int> phase { idle };
    // A note start looks for a lane: the worker lets go of one it has just taken.
    std::atomic<bool> wantedForStart { false };
    // While catching up: the precomputed frames, how many the stretcher has skipped, and how
    // many the note has played (the worker keeps its lead over these).
    std::atomic<int> entryFrames { 0 }, skipped { 0 }, played { 0 };
    // The note ended while the worker held the lane: whoever holds it next lets go of the
    // note's audio.
    std::atomic<bool> stopPending { false };
    // The worker's steps here since the note started in the lane.
    std::atomic<int> workerSteps { 0 };
    // What a worker step here costs in processor time: the peak of the steps here, decaying by an
    // eighth a step (zero: no step yet). A block that renders the lane itself pays that for each
    // hop, which comes off its wait.
    std::atomic<juce::int64> stepNs { 0 };
};
