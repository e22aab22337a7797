#pragma once

#include <JuceHeader.h>
#include <utility>
#include <vector>

namespace veltrin
{

// The one way the storage keeps a crash's files for the user, where it cannot tell for
// certain what they were: each group of files (one save's preset with its loop, part of a
// save, or one file alone) is copied into a folder of its own beside the set's folder,
// "Q (old)", "Q (kept 2)" beside "Q", each file named after the set's folder renamed with
// it ("Q.cutwyn" as "Q (old).cutwyn"), so that a preset is kept as a preset the browser
// lists and opens, and a loop as a loop beside it or alone. Only a group that holds one
// save whole is named after that save ("old", "new"); any other is "kept". Each kept file
// is a copy of its own, never a second name of the file, which a program writing that file
// in place would change too. Where the set's parent takes no new folder, the group is kept
// inside the set's folder instead, and a notice names the folder that refused.
//
// A kept folder is put together out of sight (a hidden folder of its own ending, held
// locked while it is filled: HiddenFolder) and then moved into place whole, holding a
// mark (markName) that only the keeping writes: the set's folder it was kept from, the
// crash's records it was kept for, which save it holds and whether whole, each file with
// its bytes' content, and whether the user has been told of it. The storage knows its
// folders by that mark alone, whatever their names: a folder of the user's named "Q (old)"
// is the user's. A group every file of which lies in a folder kept for the same crash
// (from an earlier look a kill or a full drive cut short) is not kept again. An earlier
// build's kept folders carry no mark: they are the user's folders to it, so a crash they
// were kept for is kept again, never taken for kept. Nothing of the set's folder changes.
//
// Not for the audio thread: it does file work.
namespace KeptFiles
{
    // The mark of a kept folder, a hidden file in it. It travels with the folder in an
    // export or a library copy; a copy under another name is no kept folder any more, and
    // counts as kept for no crash but the one its mark names.
    constexpr const char* markName = ".cutwynKept";
    // The ending of the hidden folders a keeping fills (HiddenFolder).
    constexpr const char* keepingEnding = ".keep";

    struct Group
    {
        juce::String side;   // "old" or "new" for files of one save; empty for a file alone
        bool whole = false;  // the group holds every file of its save
        std::vector<std::pair<juce::String, juce::String>> files;   // a name in the set's folder, the target it stands for
    };

    // Keeps each group of the set in the open folder for the crash that the records (the
    // names of its records in the set's folder) tell of. False when one could be kept
    // nowhere: reason then says why, naming the folders; what was kept before stays, and
    // tell names it. notices receive why a group had to be kept inside the set's folder.
    bool keep (int folder, const juce::File& folderFile, const juce::StringArray& records, const std::vector<Group>& groups,
               juce::StringArray& notices, juce::String& reason);

    // Names, one notice each, every folder kept of the set's folder (beside it or in it),
    // whoever kept it, of which the user has not been told (markTold), and adds its path
    // to folders.
    void tell (const juce::File& folderFile, juce::StringArray& notices, juce::StringArray& folders);

    // The user has been shown the notices that name these kept folders: tell passes them by
    // from now on. A folder whose mark cannot be written is named again.
    void markTold (const juce::StringArray& folders);

    // Removes every hidden folder of a keeping that nobody fills any more (a killed look's)
    // from the open folder and from its parent. True when one went.
    bool removeLeftovers (int folder, const juce::File& folderFile);

    // Where a preset file is one the keeping put aside without its loop (its kept folder's
    // mark holds those bytes under that name, in no whole save and with no file of the
    // loop's name, and no such loop lies beside it): what its load tells the user, naming
    // the kept folders of the same crash that hold a loop. Empty for any other file.
    juce::String keptWithoutItsLoop (const juce::File& presetFile, const juce::File& loopFile);

    // The target a file of unknown meaning in the open folder most likely stands for, for
    // its name where it is kept: the file named after the folder whose XML root element it
    // shares (a preset's, a loop's); the folder's own name where none does.
    juce::String likelyTarget (int folder, const juce::File& folderFile, const juce::String& name);
}

} // namespace veltrin
