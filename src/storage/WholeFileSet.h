#pragma once

#include "FolderLock.h"
#include "SetRead.h"
#include "StorageSteps.h"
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
// The files of a set are one thing to whoever reads them (SetRead). Commits and reads of
// a folder are serialised across threads and processes by a lock on that folder alone
// (FolderLock), whose wait is bounded: a folder that another program keeps locked past the
// bound fails the commit (nothing is written) or the read, and the reason says so. Each
// commit lists its hidden files, with what each target was before and is to be after (the
// new files by their contents, which survive a remount or a copy), in a hidden journal
// beside them until it ends (SetJournal). The next commit or read of the folder deals with
// what a crash left there first (FolderTidyUp, SetRollBack); a commit into a folder where
// a crash's record stays (it cannot be settled, or it cannot be trusted and what it may
// concern cannot be kept) fails and says why, before anything is written.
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

    // What a crash's settlement kept for the user beside the folders of the last commit(),
    // and the kept folders those notices name, until the user is told (KeptFiles::markTold).
    const juce::StringArray& getNotices() const noexcept { return notices; }
    const juce::StringArray& getKeptFolders() const noexcept { return keptFolders; }

    //==============================================================================
    using OpenedFile = veltrin::OpenedFile;

    // SetRead::read.
    static juce::Result read (const juce::Array<juce::File>& files, std::vector<std::shared_ptr<OpenedFile>>& opened,
                              juce::StringArray* notices = nullptr, bool loadNoWait = false, juce::StringArray* keptFolders = nullptr)
    {
        return SetRead::read (files, opened, notices, loadNoWait, keptFolders);
    }

    // Makes a folder that is there whole or not at all: fill writes into a hidden folder
    // beside it (HiddenFolder), which is renamed into place once fill succeeded, never over
    // anything. Runs with the parent folder locked, which also removes a hidden folder a
    // crashed call left there. Where the folder is there already (another program made it
    // first) fill writes into it instead.
    static juce::Result createFolder (const juce::File& folder, const std::function<juce::Result (const juce::File&)>& fill);

    //==============================================================================
    // How long a commit or read waits for a folder that someone else has locked.
    static constexpr int defaultLockWaitMilliseconds = FolderLock::defaultWaitMilliseconds;
    // For tests: another bound; a value below zero brings the default back.
    static void setLockWaitLimit (int milliseconds);

    //==============================================================================
    // The changes of a commit and the points where a test may refuse or stop them
    // (StorageSteps). A refused wait for a lock gives up as at the bound.
    using Change = StorageSteps::Change;
    using Step = StorageSteps::Step;
    static void setStepFilter (std::function<bool (const Step&)> filter) { StorageSteps::setFilter (std::move (filter)); }

private:
    std::vector<std::unique_ptr<WholeFileWriter>> writers;
    juce::Array<juce::File> removals;
    juce::StringArray notices, keptFolders;

    JUCE_DECLARE_NON_COPYABLE (WholeFileSet)
};

} // namespace veltrin
