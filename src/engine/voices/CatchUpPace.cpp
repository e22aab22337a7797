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

int CatchUpPace::debt (int entryFrames, int skipped, int played, int blockFrames, double hop, int fade) noexcept
{
    if (skipped >= entryFrames)
        return 0;

    const double pace = std::max (1.25, 1.0 + hop / (2.0 * std::max (1, blockFrames)));
    const double toCatchUp = entryFrames - skipped + (skipped == 0 ? startSteps * hop : 0.0);
    const double toPlay = entryFrames - fade - played - blockFrames;
    return (int) std::ceil (toCatchUp - pace * toPlay);
}

int CatchUpPace::ownPace (int entryFrames, int skipped, int played, int blockFrames, double hop, double& credit) noexcept
{
    const double framesToPlay = entryFrames * (1.0 - spareFraction) - played;
    const double stepsLeft = (entryFrames - skipped) / hop + (skipped == 0 ? startSteps : 0.0);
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
