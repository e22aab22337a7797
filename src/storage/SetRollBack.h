#pragma once

#include "KeptFiles.h"
#include "SetJournal.h"

namespace veltrin
{

// Brings the set of one journal to one whole state, old or new, and tells where it cannot.
//
// Each target is judged by what survives a remount or a copy of the folder: the old file
// by the bytes of its backup, the new one by the content the journal records for it
// (FileContent). A journal of an earlier build records no content: there a new file is
// known within one mount by the identity recorded, and after a remount only by its size
// and its hidden new file being gone, which is no certainty.
//
// A set found all old or all new stays as it is; a set found partly new gets its old files
// back. Where that cannot be decided for certain, both sets are kept first, "Q (old)" and
// "Q (new)" where each is there whole (KeptFiles), so that a preset is kept with its loop
// where a browser lists presets: a set with a file that someone changed since (removed,
// renamed, replaced by hand) is then left as the user has it, and a set whose new files are
// known only by their sizes goes back to its old files like any other. Then the hidden
// files go. The last copy of a file is never deleted.
//
// Not for the audio thread: it does file work.
namespace SetRollBack
{
    enum class State { before, after, changed };

    struct Verdict
    {
        std::vector<State> states;   // one for each entry
        bool rollBack = false;       // the targets found new get their old files back
        bool keepAll = false;        // both whole sets are kept beside the folder first
    };

    // What settle would do with the set as the open folder holds it now. undo: the old
    // files go back wherever the set stands partly or wholly new (a failed commit's own).
    Verdict judge (int folder, const std::vector<SetJournal::Entry>& entries, bool undo);

    // The two sets of the journal's entries, old and new, as the folder holds them: for each
    // target, the name of its old file (its backup, or the target where it stands old) and
    // of its new one (the new file not yet moved in, or the target where it stands new).
    // A set is whole where the folder holds a file for each of its entries.
    std::vector<KeptFiles::Group> sidesOf (int folder, const std::vector<SetJournal::Entry>& entries, const Verdict& verdict);

    // The name in the folder that holds what entry i's target has once the set is
    // settled by the verdict: the target itself, the backup that goes back to it, or empty
    // for no file.
    juce::String settledName (int folder, const Verdict& verdict, const std::vector<SetJournal::Entry>& entries, size_t i);

    // Settles the set of the journal named record. False when a step of it failed (the
    // journal then stays, and a later look tries again); why goes into reason, and into
    // notices why a keeping went inside the folder (KeptFiles::tell names what was kept).
    bool settle (int folder, const juce::File& folderFile, const std::vector<SetJournal::Entry>& entries, bool undo,
                 const juce::String& record, juce::String& reason, juce::StringArray& notices);

    // A journal of the oldest kind: a backup goes back where its target is missing, never
    // over a file, and stays until it does; every other listed file goes. False when a step
    // failed.
    bool settleOlder (int folder, const juce::File& folderFile,
                      const std::vector<std::pair<juce::String, juce::String>>& pairs, juce::String& reason);
}

} // namespace veltrin
