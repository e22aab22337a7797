#pragma once

#include <JuceHeader.h>
#include <functional>

namespace veltrin
{

// The changes the storage makes to the user's folders, each offered first to a test's
// filter, which may refuse it as a full disk would (the change then fails with ENOSPC) or
// stop the process there as a crash would. The bottom of the storage: every unit that
// changes a folder offers its changes here, and it knows none of them.
//
// Any thread; the filter may be called from several at once.
namespace StorageSteps
{
    enum class Change
    {
        linkOld,      // an old target kept as a backup: a second name for it
        copyOld,      // the same as a copy, where the folder takes no second names
        moveIn,       // a new file moved over its target
        remove,       // a target the set no longer has removed
        putBack,      // a backup moved back over its target
        dropOld,      // a backup no longer needed removed
        journal,      // the journal of a folder written (target: none)
        placeFolder,  // a filled hidden folder renamed into place (a new preset's folder, a bank's arrival)
        waitForLock,  // a folder found locked by someone else: waiting starts (file: the folder)
        keepVisible   // a file of a crash kept for the user (file: what is kept, target: where)
    };

    struct Step
    {
        Change change;
        juce::File file, target;   // the file changed or moved, and the target it belongs to
    };

    // For tests: each change is offered to the filter before it is made. An answer of false
    // refuses it; a throw stops the change where it stands. Set it while nothing is saved;
    // an empty function removes it.
    void setFilter (std::function<bool (const Step&)> filter);

    // Offers a change to the filter: false (errno ENOSPC) when it is refused.
    bool offer (Change change, const juce::File& file, const juce::File& target);
}

} // namespace veltrin
