#pragma once

// Header-only: the steps of a WholeFileSet commit, refused or stopped by a test, and the
// bound of its lock waits.

#include "core/WholeFileSet.h"

namespace testsupport
{
// Thrown from a step filter: the commit stops where it stands, as at a crash.
struct Crash {};

// Offers every step of every commit to a function while it lives.
class StepFilter
{
public:
    explicit StepFilter (std::function<bool (const veltrin::WholeFileSet::Step&)> filter)
    {
        veltrin::WholeFileSet::setStepFilter (std::move (filter));
    }

    ~StepFilter() { veltrin::WholeFileSet::setStepFilter ({}); }

    JUCE_DECLARE_NON_COPYABLE (StepFilter)
};

// Another bound for the waits for a locked folder while it lives.
class LockWaitLimit
{
public:
    explicit LockWaitLimit (int milliseconds) { veltrin::WholeFileSet::setLockWaitLimit (milliseconds); }
    ~LockWaitLimit() { veltrin::WholeFileSet::setLockWaitLimit (-1); }

    JUCE_DECLARE_NON_COPYABLE (LockWaitLimit)
};

// A step as a trace names it: "moving the new file in of Q.cutwyn".
inline juce::String describe (const veltrin::WholeFileSet::Step& step)
{
    const char* const changes[] = { "keeping the old file", "copying the old file", "moving the new file in",
                                    "removing the file", "putting the old file back", "dropping the old file",
                                    "writing the journal", "putting the new folder in place", "waiting for the lock",
                                    "keeping the file visible" };
    const auto& named = step.target != juce::File() ? step.target : step.file;
    return juce::String (changes[(int) step.change]) + " of " + named.getFileName();
}
} // namespace testsupport
