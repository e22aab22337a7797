#pragma once

#include <JuceHeader.h>
#include <utility>
#include <vector>

namespace veltrin
{

// The one way the storage keeps a crash's files for the user, where it cannot tell for
// certain what they were: each group of files (one save's preset with its loop, or one file
// alone) is copied into a folder of its own beside the set's folder, "Q (old)", "Q (kept 2)"
// beside "Q", each file named after the set's folder renamed with it ("Q.cutwyn" as
// "Q (old).cutwyn"), so that a preset is kept as a preset the browser lists and opens, and
// a loop as a loop beside it or alone. Each kept file is a copy of its own, never a second
// name of the file, which a program writing that file in place would change too. A kept
// folder appears only whole: it is put together out of sight and then moved into place.
// Where the set's parent takes no new folder, the group is kept inside the set's folder
// instead, and the notice names the folder that refused. A group kept already (every one
// of its files' bytes in a kept folder of the set's, from an earlier look at the same
// crash) is not kept again, nor told again. Nothing of the set's folder changes.
//
// Not for the audio thread: it does file work.
namespace KeptFiles
{
    struct Group
    {
        juce::String word;   // "old", "new", "kept"
        std::vector<std::pair<juce::String, juce::String>> files;   // a name in the set's folder, the target it stands for
    };

    // Keeps each group of the set in the open folder. False when one could be kept nowhere:
    // reason then says why, naming the folders. notices receive where each group not kept
    // before went, one line each.
    bool keep (int folder, const juce::File& folderFile, const std::vector<Group>& groups, juce::StringArray& notices,
               juce::String& reason);

    // The target a file of unknown meaning in the open folder most likely stands for, for
    // its name where it is kept: the file named after the folder whose XML root element it
    // shares (a preset's, a loop's); the folder's own name where none does.
    juce::String likelyTarget (int folder, const juce::File& folderFile, const juce::String& name);
}

} // namespace veltrin
