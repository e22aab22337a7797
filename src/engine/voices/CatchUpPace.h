#pragma once

// The arithmetic of a note that plays its first frames precomputed (an entry of the slice-start
// cache) while its own stretcher catches up over them: the stretcher skips the entry's frames,
// feeding the kit one input block per step (about a hop of output; what costs), and takes over
// where the entry ends. Frames are output frames of the stretcher; `hop` its output per step.
//
// Pure numbers: the voice asks, tests drive it with numbers.
struct CatchUpPace
{
    // The steps a settled reset and the run's start take before the first skipped frame
    // (measured on the kit: about a dozen).
    static constexpr double startSteps = 12.0;
    // The audio thread's own pace ends the catch-up when this share of the entry is left.
    static constexpr double spareFraction = 0.03;

    // The steps a block of `blockFrames` may take where a device waits for it: about what two
    // blocks of a running note cost, and a step more. Without a device waiting (an offline
    // render, a bounce) every step at once.
    static int stepsPerBlock (int blockFrames, double hop, bool deviceWaits) noexcept;

    // The plain path's catch-up (no worker: the audio thread's own pace) as it goes from the
    // note's start, block by block: where a worker runs, a stretcher that has taken fewer steps
    // than the plain path's would have by now takes the plain path's steps of the block, never
    // more, so that what a worker held off its core left undone is spread as the plain path
    // spreads it, never piled into a block (one still behind at the hand-over jumps there).
    struct PlainLine
    {
        int taken = 0, now = 0;
        double credit = 0.0;

        // A note starts (`credit`: the voice's hop phase).
        void start (double startCredit) noexcept { taken = now = 0; credit = startCredit; }
        // The block of `blockFrames` that follows `played` frames of the entry.
        void advance (int entryFrames, int played, int blockFrames, double hop) noexcept;
        // The steps a stretcher takes in the block that has skipped `skipped` frames with
        // `stepsTaken` steps (its progress in the plain path's steps: the start's, then a hop a
        // step): none where it is as far as the plain path's.
        int stepsFor (int skipped, int stepsTaken, double hop) const noexcept;
        // How many steps the plain path's is further.
        double behind (int skipped, int stepsTaken, double hop) const noexcept;
    };

    // The steps the audio thread takes of its own accord in a block where no worker runs: the
    // steps left spread over the frames left to play before the spare share (added to `credit`,
    // whose whole part is taken).
    static int ownPace (int entryFrames, int skipped, int played, int blockFrames, double hop, double& credit) noexcept;

    // The steps of a block where the note's settings moved away from the entry's: the stretcher
    // must reach the note's place to take over, at twice the pace of the note.
    static int movedPace (int blockFrames, double hop, double& credit) noexcept;
};
