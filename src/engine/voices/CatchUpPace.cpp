/*
 * Turns the frames still to catch up into whole steps for one block, with the fraction carried to
 * the next block as credit. The plain line simulates such a catch-up, and a real stretcher's
 * progress is measured against it. Its advance() must run before the block's steps are asked for.
 */
#include "CatchUpPace.h"

#include <algorithm>
#include <cmath>
#include <limits>

int CatchUpPace::stepsPerBlock (int blockFrames, double hop, bool deviceWaits) noexcept
{
    if (! deviceWaits)
        return std::numeric_limits<int>::max();

    return 1 + (int) std::ceil (2.0 * blockFrames / hop);
}

double CatchUpPace::PlainLine::behind (int skipped, int stepsTaken, double hop) const noexcept
{
    const double progress = skipped > 0 ? startSteps + skipped / std::max (1.0, hop) : std::min ((double) stepsTaken, startSteps);
    return taken - progress;
}

int CatchUpPace::PlainLine::stepsFor (int skipped, int stepsTaken, double hop) const noexcept
{
    // The small margin keeps rounding noise just above a whole number from costing one more step.
    const double steps = std::min ((double) now, std::ceil (behind (skipped, stepsTaken, hop) - 1.0e-9));
    return steps > 0.0 ? (int) steps : 0;
}

void CatchUpPace::PlainLine::advance (int entryFrames, int played, int blockFrames, double hop) noexcept
{
    // The frames the plain path's stretcher has skipped: a hop a step, once the start's are done.
    const double skipped = std::min ((double) entryFrames, std::max (0.0, (taken - startSteps) * hop));
    now = ownPace (entryFrames, (int) skipped, played, blockFrames, hop, credit);
    taken += now;
}

int CatchUpPace::ownPace (int entryFrames, int skipped, int played, int blockFrames, double hop, double& credit) noexcept
{
    const double framesToPlay = entryFrames * (1.0 - spareFraction) - played;
    const double stepsLeft = (entryFrames - skipped) / hop + (skipped == 0 ? startSteps : 0.0);
    // With entry 10000, hop 256 and block 512, the first block adds 51.06 x 512 / 9700 = 2.70: two
    // steps, 0.70 carried. From the spare share on, the factor is 1 and all steps left fall due.
    credit += stepsLeft * std::min (1.0, blockFrames / std::max (1.0, framesToPlay));
    const int steps = (int) credit;
    credit -= steps;
    return steps;
}

int CatchUpPace::movedPace (int blockFrames, double hop, double& credit) noexcept
{
    credit += 2.0 * blockFrames / hop;
    const int steps = (int) credit;
    credit -= steps;
    return steps;
}
