#pragma once

// Header-only: the steps of a WholeFileSet commit, refused or stopped by a test, the bound
// of its lock waits, and the journal a stopped commit leaves.

#include "ChildTest.h"
#include "storage/WholeFileSet.h"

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

// A step filter that ends this process at once (SIGKILL), as a crash would, just before the
// first change of that kind to the file of that name.
inline std::function<bool (const veltrin::WholeFileSet::Step&)> killedBefore (veltrin::WholeFileSet::Change change,
                                                                            const juce::String& targetName)
{
    return [change, targetName] (const veltrin::WholeFileSet::Step& s)
    {
        if (s.change == change && s.target.getFileName() == targetName)
            killThisProcess();

        return true;
    };
}

// A step as a trace names it: "moving the new file in of Q.cutwyn".
inline juce::String describe (const veltrin::WholeFileSet::Step& step)
{
    const char* const changes[] = { "keeping the old file", "copying the old file", "moving the new file in",
                                    "removing the file", "putting the old file back", "dropping the old file",
                                    "writing the journal", "putting the new folder in place", "waiting for the lock",
                                    "keeping a file of the crash" };
    const auto& named = step.target != juce::File() ? step.target : step.file;
    return juce::String (changes[(int) step.change]) + " of " + named.getFileName();
}

// The journal a commit stopped in a folder left there.
inline juce::File journalIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*.journal").getFirst();
}

// Rewrites a journal as an earlier build wrote it: "set2/", its entries alone, no counts of
// its records and no records of the new files' contents.
inline void asAnEarlierBuildWroteIt (const juce::File& journal)
{
    const auto fields = juce::StringArray::fromTokens (journal.loadFileAsString(), "/", {});
    juce::String text = "set2/";

    for (int i = fields[0] == "set3" ? 3 : 1; i + 6 <= fields.size(); i += 6)
        if (fields[i].isNotEmpty())
            text << fields[i] << "/" << fields[i + 1] << "/" << fields[i + 2] << "/" << fields[i + 3] << "/" << fields[i + 4] << "//";

    journal.replaceWithText (text);
}
} // namespace testsupport
