#include <gtest/gtest.h>
#include "engine/voices/CatchUpPace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

// The catch-up over a precomputed start, with numbers: a stretcher whose steps skip a hop of
// output each, once the dozen steps of its start are taken (the model the pace is built on).
namespace
{
    struct Stretcher
    {
        double hop;
        int startStepsLeft = (int) CatchUpPace::startSteps;
        int skipped = 0;

        void step (int steps, int entryFrames)
        {
            for (int s = 0; s < steps && skipped < entryFrames; ++s)
            {
                if (startStepsLeft > 0)
                    --startStepsLeft;
                else
                    skipped = std::min (entryFrames, skipped + (int) std::ceil (hop));
            }
        }
    };

    constexpr int entryFrames = 65536, fade = 128;
}

TEST (CatchUpPace, WhereTheWorkerStopsTheAudioThreadTakesNoMoreThanThePlainPathsSteps)
{
    // The worker keeps the stretcher its lead (two blocks and 20 ms) past what the note played
    // up to a point, and then stops (held off its core for good), holding the stretcher for a
    // while or not at all. A worker that never came leaves every block exactly the plain path's
    // steps (the audio thread keeps its own pace, as the plain path does); one that stopped later
    // leaves each block the plain path's steps where the stretcher is not as far as the plain
    // path's would be, and no block more than the plain path's same block. Where the worker
    // did not hold the stretcher, it is no further from the hand-over than a worker's lead (what
    // the blocks at the hand-over end, as for a worker that kept its lead to the end); what a held
    // worker left undone is spread over the blocks left, not made up in one.
    for (const int block : { 64, 256, 1024 })
        for (const double hop : { 256.0, 512.0, 1024.0 })
            for (const double stopsAt : { 0.0, 0.25, 0.5, 0.9, 0.97 })
                for (const int heldBlocks : { 0, 40 })
                {
                    SCOPED_TRACE ("block " + std::to_string (block) + ", hop " + std::to_string (hop) + ", worker stops at "
                                  + std::to_string (stopsAt) + ", holding it " + std::to_string (heldBlocks) + " blocks");
                    Stretcher s { hop }, plain { hop };
                    CatchUpPace::PlainLine line;
                    line.start (0.0);
                    double plainCredit = 0.0, credit = 0.0;
                    int played = 0, stepsTaken = 0, workerSteps = 0, heldLeft = heldBlocks, mostBeyond = 0;

                    for (; played + block < entryFrames; played += block)
                    {
                        line.advance (entryFrames, played, block, hop);
                        // The plain path itself, for the comparison.
                        const int plainSteps = CatchUpPace::ownPace (entryFrames, plain.skipped, played, block, hop, plainCredit);
                        plain.step (plainSteps, entryFrames);
                        ASSERT_EQ (line.now, plainSteps) << "played " << played;

                        if (played < stopsAt * entryFrames)
                        {
                            // The worker's steps: up to its lead.
                            while (s.skipped < std::min (entryFrames, played + 2 * block + 882))
                            {
                                s.step (1, entryFrames);
                                ++stepsTaken;
                                ++workerSteps;
                            }

                            continue;
                        }

                        if (heldLeft-- > 0)
                            continue;

                        const int steps = workerSteps == 0 ? CatchUpPace::ownPace (entryFrames, s.skipped, played, block, hop, credit)
                                                           : line.stepsFor (s.skipped, stepsTaken, hop);

                        if (heldBlocks == 0 && workerSteps == 0)
                            ASSERT_EQ (steps, plainSteps) << "played " << played;

                        mostBeyond = std::max (mostBeyond, workerSteps == 0 ? 0 : steps - plainSteps);

                        s.step (steps, entryFrames);
                        stepsTaken += steps;
                    }

                    EXPECT_LE (mostBeyond, 0);

                    if (heldBlocks == 0)
                        EXPECT_GE (s.skipped, entryFrames - (2 * block + 882) - (int) hop);
                }
}

TEST (CatchUpPace, WithoutTheWorkerTheAudioThreadsOwnPaceEndsBeforeTheSpareShare)
{
    for (const int block : { 64, 256, 1024 })
        for (const double hop : { 256.0, 512.0, 1024.0 })
        {
            SCOPED_TRACE ("block " + std::to_string (block) + ", hop " + std::to_string (hop));
            Stretcher s { hop };
            double credit = 0.0;
            int played = 0, mostSteps = 0;

            while (s.skipped < entryFrames && played < entryFrames)
            {
                const int steps = CatchUpPace::ownPace (entryFrames, s.skipped, played, block, hop, credit);
                mostSteps = std::max (mostSteps, steps);
                s.step (steps, entryFrames);
                played += block;
            }

            EXPECT_EQ (s.skipped, entryFrames);
            EXPECT_LE (played, (int) (entryFrames * (1.0 - CatchUpPace::spareFraction)) + 2 * block);
            // About a running note's pace, not a burst.
            EXPECT_LE (mostSteps, 2 + (int) std::ceil (1.5 * block / hop)) << mostSteps;
        }
}

TEST (CatchUpPace, SettingsThatMovedCatchUpAtTwiceTheNotesPaceAndOfflineAllAtOnce)
{
    double credit = 0.0;
    int steps = 0;

    for (int b = 0; b < 64; ++b)
        steps += CatchUpPace::movedPace (256, 512.0, credit);

    EXPECT_EQ (steps, 64);   // two blocks of 256 frames per hop of 512: one step a block
    EXPECT_EQ (CatchUpPace::stepsPerBlock (256, 512.0, false), INT_MAX);
    EXPECT_EQ (CatchUpPace::stepsPerBlock (256, 512.0, true), 2);
}
