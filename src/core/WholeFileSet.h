#pragma once

#include "WholeFileWriter.h"
#include <memory>
#include <vector>

namespace veltrin
{

// Replaces several files as one (a preset and its loop): every new file is written whole
// first, each through its own WholeFileWriter, and only then are the targets touched. The
// old files are moved aside under short names of their own and dropped once every new
// file is in place; should a move fail, every target gets its old file back. A file the
// new set no longer has (a loop beside a preset saved without one) is moved aside with
// the old files, so a failed replace brings it back too.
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

private:
    std::vector<std::unique_ptr<WholeFileWriter>> writers;
    juce::Array<juce::File> removals;

    JUCE_DECLARE_NON_COPYABLE (WholeFileSet)
};

} // namespace veltrin
