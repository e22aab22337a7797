#pragma once

#include <JuceHeader.h>
#include <array>
#include <functional>

// Tells, block by block, how the blocks arrive against the wall clock. The audio rendered
// before a block, less the wall-clock time since the first, is the render's level; a block's
// lead is how far that level stands above its reference: the lowest level of the last second
// at the end of a run of blocks, where the next block came at the pace of real time (after a
// gap of at least three quarters of the block before it; blocks that come back to back fill a
// buffer, catch up or run ahead). So the lead measures the rate of the last second of blocks,
// not an offset that only grows: a late callback that is caught up, a device clock that drifts
// against the system's or an export that the host did not flag are forgotten within a second.
// A buffer filled at the start, or again after a stop or an xrun, is forgotten sooner: once a
// run of blocks back to back is followed by a window of blocks all at pace, the levels before
// it no longer count (a render that runs ahead comes back to back again within the window).
// (With no block at pace for a second, the last reference holds.)
//  - A block is early when the lead exceeds 20 ms and the longest gap between two blocks of the
//    last second or so (the host's period, where it renders a period as several blocks back to
//    back): the render runs faster than real time (an offline render that the host does not
//    flag, a burst). The audio thread then stretches the notes itself, and the worker is off.
//  - The worker may run once blocks have kept real time for a whole window (50 ms of wall
//    time) with no early block; an early block, or a pause (a level 50 ms, and a period, below
//    its reference: a stopped device, the gap before an export), starts the window again.
//  - The slack is how long the block could wait and still be in time: half its own length plus
//    its lead, and never more than its own length (a block that waits is never longer than the
//    period, whatever its lead).
// Audio thread only, no locks. The clock (seconds, any origin) is injectable for tests.
class RealtimePaceMeter
{
public:
    using Clock = std::function<double()>;

    static constexpr double window = 0.05, earlyLead = 0.02, pauseLength = 0.05;
    // How long the reference and the host's period are remembered.
    static constexpr double memory = 1.0;

    struct Verdict
    {
        bool workerMayRun = false;
        bool blockIsEarly = false;
        double slack = 0.0;
    };

    explicit RealtimePaceMeter (Clock clock = {});
    // Not while blocks are rendered.
    void setClock (Clock clock);

    // Called at the start of every block.
    Verdict blockStarted (int numFrames, double sampleRate) noexcept;
    bool isPaced() const noexcept { return verdict.workerMayRun; }
    Verdict getVerdict() const noexcept { return verdict; }

private:
    // The reference: the lowest level of each eighth of the memory, the current one last.
    static constexpr int numSpans = 8;
    // Moves the spans on to `now`, and notes a level (unless none is given).
    void noteLevel (double now, double value) noexcept;
    double reference() noexcept;
    void notePeriod (double gap, double now) noexcept;

    Clock clock;
    bool started = false;
    double lastStart = 0.0, lastDuration = 0.0, level = 0.0, pacedSince = 0.0, lastReference = 0.0;
    std::array<double, numSpans> lowest {};
    int span = 0;
    double spanSince = 0.0;
    double periodNow = 0.0, periodBefore = 0.0, periodSince = 0.0;
    // The block before came back to back; since when every block has come at pace after a run
    // of such blocks (negative: not since the last run).
    bool afterRun = false;
    double steadySince = -1.0;
    Verdict verdict;
};
