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

    // How far (frames) the stretcher is behind the line it must keep to reach the hand-over at
    // a bounded pace; positive where the audio thread must catch it up. The line: what is left
    // to catch up (the start's own steps while none is taken) must fit into the frames left to
    // play before the hand-over (after this block, less a fade) at half the pace of the audio
    // thread's share per block, and at least a quarter more than a running note's. So the audio
    // thread makes up for blocks that find the lane taken in the blocks after them, and a worker
    // that keeps its lead is never behind the line.
    static int debt (int entryFrames, int skipped, int played, int blockFrames, double hop, int fade) noexcept;

    // The steps the audio thread takes of its own accord in a block where no worker runs: the
    // steps left spread over the frames left to play before the spare share (added to `credit`,
    // whose whole part is taken).
    static int ownPace (int entryFrames, int skipped, int played, int blockFrames, double hop, double& credit) noexcept;

    // The steps of a block where the note's settings moved away from the entry's: the stretcher
    // must reach the note's place to take over, at twice the pace of the note.
    static int movedPace (int blockFrames, double hop, double& credit) noexcept;
};
