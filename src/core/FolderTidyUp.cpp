/*
 * Cleans a folder of what unfinished saves left in it. One listing of names is walked twice: the
 * first pass settles each save journal and then removes it, the second removes scratch files, and
 * scratch folders on request, that no process holds. The second pass runs only when the first left
 * nothing unsettled, because a journal still in place may refer to those files. What stays
 * unsettled is reported in the outcome, with a map from each affected target to the name a reader
 * should open instead.
 */
#include "FolderTidyUp.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "SetJournal.h"
#include "SetRollBack.h"
#include "WholeFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using namespace FolderEntries;

    // A plain file of ours by its name that no live writer holds (a killed one's, or a
    // backup whose journal is gone) is removed.
    bool removeIfUnheld (int folder, const juce::File& folderFile, const juce::String& name)
    {
        struct stat listed {}, opened {}, locked {};
        const auto* raw = name.toRawUTF8();

        if (::fstatat (folder, raw, &listed, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (listed.st_mode))
            return false;

        // The name may have changed hands since the check above: O_NOFOLLOW refuses a link put
        // there, and O_NONBLOCK keeps the open from waiting on a pipe.
        const int fd = ::openat (folder, raw, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        // The tests below run in order and stop at the first that fails, so offer is asked only
        // once the lock is held and the file is known to be the same. The lock lasts until the
        // close, past the removal.
        bool removed = false;

        // The name still names the file opened and locked: no writer made a new one there meanwhile.
        if (::fstat (fd, &opened) == 0 && opened.st_ino == listed.st_ino && opened.st_dev == listed.st_dev
            && ::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat (folder, raw, &locked, AT_SYMLINK_NOFOLLOW) == 0
            && locked.st_ino == opened.st_ino && locked.st_dev == opened.st_dev
            && offer (WholeFileSet::Change::dropOld, childOf (folderFile, name), {}))
            removed = unlinkAt (folder, name);

        ::close (fd);
        return removed;
    }

    // What the settled set would have at each target, for a reader of a folder where it
    // cannot be settled.
    void noteWhatToRead (int folder, const juce::StringArray& fields, std::map<juce::String, juce::String>& readInstead)
    {
        if (SetJournal::isCurrent (fields))
        {
            const auto entries = SetJournal::entriesOf (fields);
            const auto verdict = SetRollBack::judge (folder, entries, false);

            for (size_t i = 0; i < entries.size(); ++i)
                readInstead[entries[i].target] = SetRollBack::settledName (folder, verdict, entries, i);

            return;
        }

        // In the older form the hidden file stands in only where its target is missing; a target
        // that exists is read as it is.
        for (const auto& [hidden, target] : SetJournal::olderPairs (fields))
            if (isRegularAt (folder, hidden) && ! existsAt (folder, target))
                readInstead[target] = hidden;
    }
}

namespace FolderTidyUp
{

Outcome tidyUp (int folder, const juce::File& folderFile, bool scratchFolders)
{
    Outcome outcome;
    // Both passes use this one listing, so a journal removed in the first is met again in the
    // second, where it is no longer a regular file and is passed over.
    const auto names = namesIn (folder);
    bool changed = false;

    for (const auto& name : names)
    {
        if (! WholeFileWriter::isScratchName (name, SetJournal::ending))
            continue;

        juce::String text;
        const auto read = SetJournal::read (folder, name, text);

        if (read != SetJournal::Read::read)
        {
            // An unreadable journal adds to unsettled and so also holds back the second pass;
            // other results that are not a read are skipped silently.
            if (read == SetJournal::Read::unreadable)
            {
                outcome.unknown = true;
                outcome.unsettled << "; the record of a save into " << folderFile.getFullPathName()
                                  << " that did not end cannot be read (" << lastError() << ")";
            }

            continue;
        }

        // Set before settling, so that even a settlement that stops halfway is followed by the
        // folder sync.
        changed = true;
        const auto fields = juce::StringArray::fromTokens (text, "/", {});
        juce::String reason;
        const bool settled = SetJournal::isCurrent (fields)
                                 ? SetRollBack::settle (folder, folderFile, SetJournal::entriesOf (fields), false, reason, outcome.notices)
                                 : SetRollBack::settleOlder (folder, folderFile, SetJournal::olderPairs (fields), reason);

        // The journal goes last: if the process ends before this, the next run still finds the
        // record. A refused offer or a failed unlink falls through and is reported.
        if (settled && (offer (WholeFileSet::Change::dropOld, childOf (folderFile, name), {}) && unlinkAt (folder, name)))
            continue;

        if (settled)
            reason << "; the record of a save into " << folderFile.getFullPathName() << " could not be removed (" << lastError() << ")";

        outcome.unsettled << reason;
        noteWhatToRead (folder, fields, outcome.readInstead);
    }

    if (outcome.unsettled.isEmpty())
    {
        for (const auto& name : names)
        {
            if (! WholeFileWriter::isScratchName (name))
                continue;

            // The removal stands left of the "or" so that it runs even when changed is already
            // true.
            if (isRegularAt (folder, name))
                changed = removeIfUnheld (folder, folderFile, name) || changed;
            else if (scratchFolders && isFolderAt (folder, name))
                changed = HiddenFolder::removeIfUnheld (folder, folderFile, name) || changed;
        }
    }

    if (changed)
        WholeFileWriter::syncFolder (folder);

    // Messages are joined by a leading separator, so "; a; b" becomes "a; b".
    if (outcome.unsettled.startsWith ("; "))
        outcome.unsettled = outcome.unsettled.substring (2);

    return outcome;
}

} // namespace FolderTidyUp
} // namespace veltrin
