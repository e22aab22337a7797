#include "NoteLane.h"

#include <cmath>

namespace
{
    int hopOf (const ZTXStretch& stretcher) noexcept
    {
        return juce::jlimit (1, ZTXStretch::ringCapacity / 2, (int) std::ceil (stretcher.getHopOutputFrames()));
    }

    // How far ahead the worker keeps a note's stretcher: the lead, a hop and a fade (so that it
    // stays a block and 20 ms above the lane's reserve), within the ring with room for the hop it
    // renders at a time. Where the ring cannot hold that above the reserve (a huge block at a
    // low pitch), the worker leaves the note to the audio thread.
    int laneLead (int leadFrames, const ZTXStretch& stretcher) noexcept
    {
        const int hop = hopOf (stretcher);
        return juce::jmin (leadFrames + hop + stretcher.getFadeFrames(), ZTXStretch::ringCapacity - hop);
    }
}

int NoteLane::reserve (int blockFrames) const noexcept
{
    return blockFrames + stretcher.getFadeFrames() + hopOf (stretcher);
}

bool NoteLane::isAudioThreads (int reserve) const noexcept
{
    if (lane.isClaimed())
        return true;

    switch (phase.load())
    {
        // The note holds, ahead of the reader, the precomputed frames still to play and, once its
        // stretcher has caught up with them, the ring: with less than the reserve the next blocks
        // may need the lane, and it is theirs to render, as without a worker (at the hand-over,
        // the audio thread ends a catch-up that is not done). One that owes frames is anyone's:
        // the worker makes them as the audio thread does.
        case catchingUp:
        case renderingAhead:
        {
            const int ahead = stretcher.getFramesAhead();
            return ahead >= 0 && ahead + entryLeft() < reserve;
        }
        default:             return false;
    }
}

bool NoteLane::isAhead (int leadFrames, int reserve) const noexcept
{
    if (isAudioThreads (reserve))
        return true;

    switch (phase.load())
    {
        // (Caught up with all of the precomputed frames: the next step goes on to render ahead.)
        case catchingUp:
            return skipped.load() < entryFrames.load()
                && skipped.load() >= juce::jmin (entryFrames.load(), played.load() + laneLead (leadFrames, stretcher));
        case renderingAhead:
            return stretcher.isDrained()
                || stretcher.getFramesAhead() + entryLeft() >= laneLead (leadFrames, stretcher);
        default:
            return true;
    }
}

SliceRenderAhead::Client::Step NoteLane::workerStep (SliceRenderAhead& worker, int leadFrames, BeforeWork beforeWork,
                                                     void* context, bool& noteEnded)
{
    using Step = SliceRenderAhead::Client::Step;
    noteEnded = false;

    // Where the worker cannot run above the audio thread, a note's lane is the audio thread's
    // to render: the worker only lets go of the audio of notes that ended.
    const bool lanesAllowed = worker.mayTakeLanes();

    if ((phase.load() == idle || ! lanesAllowed) && ! stopPending.load())
        return Step::idle;

    // A note far enough ahead, or one the audio thread may need in its next block, is left
    // alone: the lane stays free for the audio thread.
    const int frames = reserve (worker.getBlockFrames());

    if (! stopPending.load() && isAhead (leadFrames, frames))
        return Step::ahead;

    if (! worker.takeForStep (lane))
        return Step::ahead;

    const auto began = SliceRenderAhead::threadProcessorTime();

    // A note start looks for a lane: it gets this one.
    if (wantedForStart.load())
    {
        worker.letGoOfStep (lane);
        return Step::ahead;
    }

    bool worked = false;

    if (stopPending.exchange (false))
    {
        player.markFinished();
        player.releaseNoteAudio();
        worked = true;
    }

    // Looked at again with the lane held: a block may have read the ring below the reserve since
    // (or made the note its own), or the worker may no longer take lanes, and then the lane goes
    // back at once.
    const int work = ! lanesAllowed || isAudioThreads (frames) ? (int) idle : phase.load();

    if (beforeWork != nullptr && work != idle)
        beforeWork (context);

    if (work != idle)
        workerSteps.fetch_add (1, std::memory_order_relaxed);

    if (work == catchingUp)
    {
        // A step at a time, never further ahead of the note than the lead (a hop and a fade
        // beyond the reserve, so that it catches up before the note's last reserve of precomputed
        // frames, and renders ahead from there), so that a setting that changes meanwhile reaches
        // the note soon.
        const int entry = entryFrames.load();
        const int done = skipped.load();
        const int goal = juce::jmin (entry, played.load() + laneLead (leadFrames, stretcher));

        if (done < goal)
        {
            // (A settled reset's first steps skip no frame, but they are steps.)
            const int stepsBefore = stretcher.getSkipSteps();
            const int n = stretcher.skip (goal - done, 1);
            skipped = done + n;
            worked = worked || n > 0 || stretcher.getSkipSteps() != stepsBefore;
        }

        int expected = catchingUp;
        if (skipped.load() >= entry && phase.compare_exchange_strong (expected, renderingAhead))
            worked = true;
    }
    else if (work == renderingAhead)
    {
        // A hop's worth at a time: small pieces would pay the kit's per-call cost over and over.
        // A low pitch makes hops long, and the lead with them.
        // (Counted from the note's frame now: the precomputed frames still to play come first.)
        const int hop = hopOf (stretcher);
        const int lead = laneLead (leadFrames, stretcher) - entryLeft();

        if (stretcher.getFramesAhead() < lead)
            worked = stretcher.fillAhead (lead + hop, hop) > 0 || worked;
    }

    // What the step cost, for the waits of blocks that find a step in this lane.
    if (work != idle)
    {
        const auto cost = (SliceRenderAhead::threadProcessorTime() - began).count();
        const auto peak = stepNs.load();
        stepNs = juce::jmax ((juce::int64) cost, peak - peak / 8);
    }

    noteEnded = work != idle && phase.load() == idle;
    worker.letGoOfStep (lane);

    // A note that ended during the step leaves its audio to the next one.
    return worked || stopPending.load() ? Step::worked : Step::ahead;
}
