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

TEST (CatchUpPace, AWorkerThatKeepsItsLeadIsNeverBehindTheLine)
{
    // The worker keeps the stretcher a lead (two blocks and 20 ms) past what the note played,
    // from the moment the start's steps are done: the audio thread never has to step in.
    for (const int block : { 32, 64, 256, 1024, 2048 })
        for (const double hop : { 256.0, 512.0, 1024.0 })
        {
            SCOPED_TRACE ("block " + std::to_string (block) + ", hop " + std::to_string (hop));
            const int lead = 2 * block + 882;

            for (int played = 0; played + block < entryFrames; played += block)
            {
                const int skipped = std::min (entryFrames, played + lead);
                ASSERT_LE (CatchUpPace::debt (entryFrames, skipped, played, block, hop, fade), 0) << "played " << played;
            }
        }
}

TEST (CatchUpPace, TheAudioThreadsShareReachesTheHandOverWhereverTheWorkerStopped)
{
    // The worker keeps its lead up to a point and then stops (stalled for good); from there the
    // audio thread takes its share in each block that is behind the line. The stretcher has
    // skipped the whole entry when the note reaches the hand-over (its last block and a fade).
    for (const int block : { 64, 256, 1024 })
        for (const double hop : { 256.0, 512.0, 1024.0 })
            for (const double stopsAt : { 0.0, 0.25, 0.5, 0.9, 0.97 })
            {
                SCOPED_TRACE ("block " + std::to_string (block) + ", hop " + std::to_string (hop)
                              + ", worker stops at " + std::to_string (stopsAt));
                Stretcher s { hop };
                const int share = CatchUpPace::stepsPerBlock (block, hop, true);
                int played = 0;
                int mostStepsInABlock = 0;

                for (; played + block + fade < entryFrames; played += block)
                {
                    if (played < stopsAt * entryFrames)
                    {
                        // The worker's steps: up to its lead.
                        while (s.skipped < std::min (entryFrames, played + 2 * block + 882) && s.skipped < entryFrames)
                            s.step (1, entryFrames);
                        continue;
                    }

                    if (CatchUpPace::debt (entryFrames, s.skipped, played, block, hop, fade) > 0)
                    {
                        s.step (share, entryFrames);
                        mostStepsInABlock = std::max (mostStepsInABlock, share);
                    }
                }

                // The block that reaches the hand-over takes its share once more.
                s.step (share, entryFrames);
                EXPECT_EQ (s.skipped, entryFrames);
                EXPECT_LE (mostStepsInABlock, 1 + (int) std::ceil (2.0 * block / hop));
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
