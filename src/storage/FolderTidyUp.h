#pragma once

#include <JuceHeader.h>
#include <map>

namespace veltrin
{

// The first thing every commit and read does in a folder it holds locked (FolderLock):
// what crashes left there is dealt with. Each journal's set is settled (SetRollBack);
// then, when no journal is left, every hidden file of the whole-file code that no live
// writer holds goes (and, where asked, every hidden folder a crashed
// WholeFileSet::createFolder left).
//
// A journal that cannot be settled stays (a read-only mount, a refused step), and the
// outcome says why and what a reader gets instead: for each target of its set, the file
// that holds what the settled set would have there. A journal that cannot be read, or
// does not read whole (SetJournal::isWhole), is no evidence of what its commit did, and
// nothing is judged or deleted on its word: every file the crash may concern is kept
// beside the folder (KeptFiles; both sets where the record's whole entries tell them apart,
// each file alone otherwise), the folder is cleared of them, so that nothing there loads
// the half of one save beside the half of another, and only then does the journal go.
// Where that cannot be done, it stays, nothing is deleted, and the folder's sets are
// unknown. A folder whose sets are unknown or unsettled takes no new commit: two records
// never meet there (WholeFileSet).
//
// Every look then removes the hidden folders that a keeping killed while it filled them
// left in the folder or beside it, and names every folder kept of a crash there of which
// the user has not been told, whichever look kept it, whether or not this one ended well.
//
// Not for the audio thread: it does file work.
namespace FolderTidyUp
{
    struct Outcome
    {
        juce::String unsettled;               // why a journal is left; empty when none is
        bool unknown = false;                 // a journal that cannot be read, or not whole, is left
        std::map<juce::String, juce::String> readInstead;   // target: the name to read (empty: no file)
        juce::StringArray notices;            // what was kept of a crash, and where
        juce::StringArray keptFolders;        // the kept folders the notices name (KeptFiles::markTold)
    };

    Outcome tidyUp (int folder, const juce::File& folderFile, bool scratchFolders);
}

} // namespace veltrin
