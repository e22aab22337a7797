#include "RealtimePaceMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

RealtimePaceMeter::RealtimePaceMeter (Clock c)
{
    setClock (std::move (c));
}

void RealtimePaceMeter::setClock (Clock c)
{
    clock = c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes() * 0.001; });
    started = false;
    verdict = {};
}

RealtimePaceMeter::Verdict RealtimePaceMeter::blockStarted (int numFrames, double sampleRate) noexcept
{
    const double now = clock();
    const double duration = sampleRate > 0.0 && numFrames > 0 ? numFrames / sampleRate : 0.0;

    if (! started)
    {
        started = true;
        level = lastReference = 0.0;
        pacedSince = spanSince = periodSince = now;
        // No reference until a block comes at pace: blocks back to back from the start (a
        // device filling its buffer) are measured against the first block's level until then,
        // and forgotten with that block.
        lowest.fill (std::numeric_limits<double>::infinity());
        periodNow = periodBefore = 0.0;
        afterRun = false;
        steadySince = -1.0;
    }
    else
    {
        const double gap = now - lastStart, before = level;
        level += lastDuration - gap;
        constexpr double none = std::numeric_limits<double>::quiet_NaN();

        // Far below the reference, further than a period of the host's: the render stood still
        // (a stopped device, the moment before an export). It starts over from here.
        if (level < reference() - juce::jmax (pauseLength, periodNow, periodBefore))
        {
            pacedSince = spanSince = now;
            lowest.fill (std::numeric_limits<double>::infinity());
            lastReference = level;
            noteLevel (now, none);
            afterRun = false;
            steadySince = -1.0;
        }
        else
        {
            notePeriod (gap, now);
            // At pace, the block before ended a run: its level counts. (Blocks back to back come
            // sooner, unless each takes three quarters of its own length to render.)
            const bool atPace = gap >= 0.75 * lastDuration;

            // A run of blocks back to back and then a window of blocks all at pace: a buffer
            // filled (at a start, after a stop or a late callback), not a render running ahead.
            // The levels before it are forgotten: the rate since is real time's.
            if (! atPace)
                steadySince = -1.0;
            else if (afterRun)
                steadySince = now;
            else if (steadySince >= 0.0 && now - steadySince >= window)
            {
                steadySince = -1.0;
                lowest.fill (std::numeric_limits<double>::infinity());
            }

            afterRun = ! atPace;
            noteLevel (now, atPace ? before : none);
        }
    }

    const double lead = level - reference();
    verdict.blockIsEarly = lead > juce::jmax (earlyLead, periodNow, periodBefore);

    if (verdict.blockIsEarly)
        pacedSince = now;

    verdict.workerMayRun = ! verdict.blockIsEarly && now - pacedSince >= window;
    verdict.slack = juce::jmin (0.5 * duration + lead, duration);

    lastStart = now;
    lastDuration = duration;
    return verdict;
}

void RealtimePaceMeter::noteLevel (double now, double value) noexcept
{
    // A new span starts every eighth of the memory, and the oldest is forgotten.
    const double spanLength = memory / numSpans;

    for (int moved = 0; now - spanSince >= spanLength && moved < numSpans; ++moved)
    {
        span = (span + 1) % numSpans;
        lowest[(size_t) span] = std::numeric_limits<double>::infinity();
        spanSince += spanLength;
    }

    if (now - spanSince >= spanLength)
        spanSince = now;

    if (! std::isnan (value))
        lowest[(size_t) span] = juce::jmin (lowest[(size_t) span], value);
}

double RealtimePaceMeter::reference() noexcept
{
    const double least = *std::min_element (lowest.begin(), lowest.end());

    if (std::isfinite (least))
        lastReference = least;

    return lastReference;
}

void RealtimePaceMeter::notePeriod (double gap, double now) noexcept
{
    // Half a memory at a time: the longest gap of the half before still counts.
    if (now - periodSince >= 0.5 * memory)
    {
        periodBefore = periodNow;
        periodNow = 0.0;
        periodSince = now;
    }

    periodNow = juce::jmax (periodNow, gap);
}
