#pragma once

#include "WholeFileWriter.h"
#include <functional>
#include <memory>
#include <vector>

namespace veltrin
{

// Replaces several files as one (a preset and its loop): every new file is written whole
// first, each through its own WholeFileWriter, and only then are the targets touched.
// Each old target is kept as a backup under a short hidden name (a second name for the
// same file, or a copy where the folder takes none), then the new file is moved straight
// over it, so every target is there at every instant, old or new, whatever stops the
// commit. A file the new set no longer has (a loop beside a preset saved without one) is
// removed last. Should a step fail, every target gets its old file back; a backup that
// cannot be moved back is kept, never deleted, and the reason names it.
//
// Commits into a folder are serialised across threads and processes (two instances saving
// one preset leave one instance's whole set). Each commit lists its hidden files in a
// hidden journal beside them until it ends; the next commit into the folder deals with
// what a crash left there: a backup whose target is missing goes back, every other listed
// file goes.
class WholeFileSet
{
public:
    WholeFileSet() = default;

    // The writer of one more file of the set; write into its stream before commit().
    WholeFileWriter& write (const juce::File& target);

    // A file that is not there once the set is in place. A folder of that name is left
    // alone: it is no file of the set.
    void remove (const juce::File& target);

    // Puts the set in place: all of it, or nothing changed and the reason.
    juce::Result commit();

    //==============================================================================
    // Each change commit() makes to a folder.
    enum class Change
    {
        linkOld,    // an old target kept as a backup: a second name for it
        copyOld,    // the same as a copy, where the folder takes no second names
        moveIn,     // a new file moved over its target
        remove,     // a target the set no longer has removed
        putBack,    // a backup moved back over its target
        dropOld     // a backup no longer needed removed
    };

    struct Step
    {
        Change change;
        juce::File file, target;   // the file changed or moved, and the target it belongs to
    };

    // For tests: each change is offered to the filter before it is made. An answer of false
    // refuses it, as the file system would; a throw stops the commit where it stands, as a
    // crash would. Set it while no commit runs; an empty function removes it.
    static void setStepFilter (std::function<bool (const Step&)> filter);

private:
    std::vector<std::unique_ptr<WholeFileWriter>> writers;
    juce::Array<juce::File> removals;

    JUCE_DECLARE_NON_COPYABLE (WholeFileSet)
};

} // namespace veltrin
