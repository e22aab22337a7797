#include <gtest/gtest.h>
#include "engine/stretch/RealtimePaceMeter.h"

#include <cmath>
#include <vector>

TEST (RealtimePaceMeter, TellsBlockByBlockWhetherTheRenderKeepsRealTime)
{
    // Blocks at given wall-clock times; the verdict after each is checked where the case says.
    static constexpr double rate = 44100.0;
    static constexpr int frames = 512;

    struct Block
    {
        double at;
        int frames;
        // 1 or 0 where checked, -1 where not.
        int workerMayRun, early;
    };

    struct Timeline
    {
        std::vector<Block> blocks;
        double now = 0.0;

        // Blocks at the pace of real time (with jitter in [-j, j]); the worker may run once a
        // window has passed.
        Timeline& paced (double seconds, double jitter = 0.0, int n = 512)
        {
            juce::Random random (17);
            const double start = now;
            const double p = n / rate;
            const bool first = blocks.empty();
            const int count = (int) std::ceil (seconds / p);

            for (int i = 0; i < count; ++i)
            {
                const double t = i * p;
                const double shift = jitter * (2.0 * random.nextDouble() - 1.0);
                const int worker = ! first ? 1 : i == 0 ? 0 : t >= RealtimePaceMeter::window + 2.0 * jitter + p ? 1 : -1;
                blocks.push_back ({ start + t + shift, n, worker, 0 });
            }

            now = start + count * p;
            return *this;
        }

        // Blocks back to back: the worker off from the block `offFrom` on, early from `earlyFrom`.
        Timeline& backToBack (int count, int offFrom, int earlyFrom)
        {
            for (int i = 0; i < count; ++i)
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, i >= earlyFrom ? 1 : -1 });

            return *this;
        }

        // Twice real time with gaps: two blocks back to back, then a block's length of nothing
        // (a throttled export). The worker is off from the cycle `offFrom` on.
        Timeline& twiceRealTime (int cycles, int offFrom)
        {
            const double p = frames / rate;

            for (int i = 0; i < cycles; ++i)
            {
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, -1 });
                blocks.push_back ({ now, frames, i >= offFrom ? 0 : -1, -1 });
                now += p;
            }

            return *this;
        }

        Timeline& pause (double seconds)
        {
            now += seconds;
            return *this;
        }

        Timeline& lateBlock (double late, int n)
        {
            now += late;
            blocks.push_back ({ now, n, 1, 0 });
            now += n / rate;
            return *this;
        }
    };

    struct Case
    {
        const char* name;
        Timeline timeline;
    };

    const Case cases[] = {
        { "steady blocks", Timeline().paced (1.0) },
        { "paced, then back to back", Timeline().paced (0.3).backToBack (40, 2, 2) },
        { "paced, a pause, then back to back", Timeline().paced (1.0).pause (2.0).backToBack (40, 0, 2) },
        { "jitter and one long late block", Timeline().paced (1.0, 0.008).lateBlock (0.020, 2048).paced (1.0, 0.008) },
        { "paced, then twice real time with gaps", Timeline().paced (1.0).twiceRealTime (200, 4) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double now = 0.0;
        RealtimePaceMeter meter ([&now] { return now; });
        int checked = 0;

        for (size_t i = 0; i < c.timeline.blocks.size(); ++i)
        {
            const auto& b = c.timeline.blocks[i];
            now = b.at;
            const auto verdict = meter.blockStarted (b.frames, rate);

            if (b.workerMayRun >= 0)
            {
                EXPECT_EQ (verdict.workerMayRun, b.workerMayRun == 1) << "block " << i << " at " << b.at;
                ++checked;
            }

            if (b.early >= 0)
                EXPECT_EQ (verdict.blockIsEarly, b.early == 1) << "block " << i << " at " << b.at;
        }

        EXPECT_GT (checked, 20);
    }
}

namespace
{
    // A device-driven host, simulated: the device asks for a period whenever it has played one
    // (by its own clock, which may drift against the system's), a number of periods at once at
    // the start; the host renders each period as one block or several back to back, and may
    // call late and catch up. Yields each block's start on the meter's clock and its length.
    struct SimulatedHost
    {
        double rate = 44100.0;
        int period = 512, blocksPerPeriod = 1, prefill = 1;
        double seconds = 6.0;
        // The device's clock against the system's, in parts per million (positive: fast).
        double driftPpm = 0.0;
        // One callback this late (seconds) at this time; the ones due meanwhile follow at once.
        double lateAt = -1.0, late = 0.0;
        // The device stops for this long at this time, then asks for `prefill` periods again.
        double xrunAt = -1.0, xrun = 0.0;
        // The system clock slewed back by this much (seconds), evenly over the middle of the run.
        double slew = 0.0;

        template <typename Fn>
        void run (Fn&& onBlock) const
        {
            const double periodSeconds = period / rate / (1.0 + driftPpm * 1.0e-6);
            double due = 0.0, free = 0.0, stopped = 0.0;
            bool lateDone = false, xrunDone = false;
            const auto slewed = [&] (double t)
            {
                const double from = 0.25 * seconds, to = 0.75 * seconds;
                return t - slew * juce::jlimit (0.0, 1.0, (t - from) / (to - from));
            };

            for (int k = 0; due + stopped < seconds; ++k)
            {
                double at = due + stopped;

                if (! lateDone && lateAt >= 0.0 && at >= lateAt)
                {
                    lateDone = true;
                    at += late;
                }

                if (! xrunDone && xrunAt >= 0.0 && at >= xrunAt)
                {
                    xrunDone = true;
                    stopped += xrun;
                    at += xrun;
                    // The device starts again with a full buffer to fill.
                    due -= (prefill - 1) * periodSeconds;
                }

                // A callback starts once the previous one has returned (they take no time here).
                at = juce::jmax (at, free);
                free = at;

                for (int b = 0; b < blocksPerPeriod; ++b)
                    onBlock (slewed (at), period / blocksPerPeriod, rate);

                // The first periods of the buffer are due at once.
                if (k >= prefill - 1)
                    due += periodSeconds;
            }
        }
    };
}

TEST (RealtimePaceMeter, AnOrdinaryRealTimeHostKeepsTheWorker)
{
    // However a real-time host fills its buffer at the start (or again after an xrun), calls
    // late or runs on a clock of its own, the worker runs from the first blocks at pace on.
    const auto host = [] (auto change) { SimulatedHost h; change (h); return h; };

    const struct { const char* name; SimulatedHost host; } cases[] = {
        { "steady", host ([] (auto&) {}) },
        { "4 x 512 back to back at the start", host ([] (auto& h) { h.prefill = 4; }) },
        { "4 x 480 at 48 kHz at the start", host ([] (auto& h) { h.prefill = 4; h.period = 480; h.rate = 48000.0; }) },
        { "3 x 1024 at the start", host ([] (auto& h) { h.prefill = 3; h.period = 1024; }) },
        { "a 1024 callback 25 ms late, caught up", host ([] (auto& h) { h.period = 1024; h.lateAt = 3.0; h.late = 0.025; }) },
        { "2048 periods as 4 x 512", host ([] (auto& h) { h.period = 2048; h.blocksPerPeriod = 4; h.prefill = 2; }) },
        { "4096 periods as 4 x 1024", host ([] (auto& h) { h.period = 4096; h.blocksPerPeriod = 4; }) },
        { "the system clock slewed 25 ms back", host ([] (auto& h) { h.slew = 0.025; h.prefill = 4; }) },
        { "an xrun and a refill", host ([] (auto& h) { h.prefill = 4; h.xrunAt = 3.0; h.xrun = 0.1; }) },
        { "a 15 ms stop and a refill of four periods", host ([] (auto& h) { h.prefill = 4; h.xrunAt = 3.0; h.xrun = 0.015; }) },
        { "a 15 ms stop and a refill of three 1024-frame periods",
          host ([] (auto& h) { h.period = 1024; h.prefill = 3; h.xrunAt = 3.0; h.xrun = 0.015; }) },
        { "device 20 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 20.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 50 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 50.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 100 ppm fast, 20 minutes", host ([] (auto& h) { h.driftPpm = 100.0; h.seconds = 1200.0; h.prefill = 4; }) },
        { "device 100 ppm slow, 20 minutes", host ([] (auto& h) { h.driftPpm = -100.0; h.seconds = 1200.0; h.prefill = 4; }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double now = 0.0;
        RealtimePaceMeter meter ([&now] { return now; });
        int counted = 0, workerOn = 0;

        c.host.run ([&] (double at, int frames, double rate)
        {
            now = at;
            const auto verdict = meter.blockStarted (frames, rate);

            // From a fifth of a second on: the buffer filled at the start and the window the
            // worker waits for after it.
            if (at >= 0.2)
            {
                ++counted;
                workerOn += verdict.workerMayRun ? 1 : 0;
            }
        });

        std::printf ("%s: %.4f\n", c.name, (double) workerOn / counted);
        ASSERT_GT (counted, 100);
        EXPECT_GE ((double) workerOn / counted, 0.95) << workerOn << " of " << counted << " blocks";
    }
}
