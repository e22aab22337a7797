#include "WholeFileSet.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "FolderTidyUp.h"
#include "HiddenFolder.h"
#include "KeptFiles.h"
#include "SetJournal.h"
#include "SetRollBack.h"
#include "StorageSteps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using namespace FolderEntries;

    const char* raw (const juce::String& s) { return s.toRawUTF8(); }

    // The old target under a second name; where the folder takes none (a file system
    // without hard links), a copy under that name.
    juce::Result keepOld (const juce::File& target, const juce::File& backup)
    {
        if (StorageSteps::offer (StorageSteps::Change::linkOld, backup, target)
            && ::link (raw (target.getFullPathName()), raw (backup.getFullPathName())) == 0)
            return juce::Result::ok();

        if (errno == EEXIST || ! StorageSteps::offer (StorageSteps::Change::copyOld, backup, target))
            return juce::Result::fail ("Could not keep the old " + target.getFullPathName() + ": " + lastError());

        return WholeFileWriter::copyFile (target, backup);
    }

    bool moveIn (const juce::File& fresh, const juce::File& target)
    {
        return StorageSteps::offer (StorageSteps::Change::moveIn, fresh, target)
               && ::rename (raw (fresh.getFullPathName()), raw (target.getFullPathName())) == 0;
    }

    bool removeTarget (const juce::File& target)
    {
        return StorageSteps::offer (StorageSteps::Change::remove, target, target) && ::unlink (raw (target.getFullPathName())) == 0;
    }

    juce::String identityOfFile (const juce::File& f)
    {
        const int fd = openFolder (f.getParentDirectory());

        if (fd < 0)
            return {};

        const auto identity = SetJournal::identityAt (fd, f.getFileName());
        ::close (fd);
        return identity == "?" ? juce::String() : identity;
    }

    // A look into each folder, held locked, before anything is written there: why a crash's
    // record is left in one of them, or empty.
    juce::String tidyUp (const FolderLock& lock, const juce::Array<juce::File>& folders, bool scratchFolders, juce::StringArray& notices,
                         juce::StringArray& keptFolders)
    {
        juce::StringArray unsettled;

        for (const auto& f : folders)
        {
            if (const int fd = lock.descriptorOf (f); fd >= 0)
            {
                const auto outcome = FolderTidyUp::tidyUp (fd, f, scratchFolders);
                notices.addArray (outcome.notices);
                keptFolders.addArray (outcome.keptFolders);

                if (outcome.unsettled.isNotEmpty())
                    unsettled.add (outcome.unsettled);
            }
        }

        return unsettled.joinIntoString ("; ");
    }
}

//==============================================================================
void WholeFileSet::setLockWaitLimit (int milliseconds)
{
    FolderLock::setWaitLimit (milliseconds);
}

WholeFileWriter& WholeFileSet::write (const juce::File& target)
{
    writers.push_back (std::make_unique<WholeFileWriter> (target));
    return *writers.back();
}

void WholeFileSet::remove (const juce::File& target)
{
    removals.addIfNotAlreadyThere (target);
}

juce::Result WholeFileSet::createFolder (const juce::File& folder, const std::function<juce::Result (const juce::File&)>& fill)
{
    const auto parent = folder.getParentDirectory();
    const FolderLock lock (juce::Array<juce::File> { parent });

    if (lock.getResult().failed())
        return lock.getResult();

    // Whoever fills a hidden folder here holds this lock and that folder's: any other one is a crash's.
    juce::StringArray ignored, alsoIgnored;
    tidyUp (lock, { parent }, true, ignored, alsoIgnored);

    if (folder.exists())
        return fill (folder);

    // The parent's lock keeps every other look away from the hidden folder while fill
    // writes into it, and fill's own commits lock it: its maker lets go of it at once.
    juce::File scratch;
    juce::Result result = juce::Result::ok();
    const int scratchFd = HiddenFolder::make (parent, ".tmp", scratch, result);

    if (scratchFd < 0)
        return result;

    ::close (scratchFd);

    const auto dropScratch = [&]
    {
        if (const int fd = openFolder (parent); fd >= 0)
        {
            HiddenFolder::removeIfUnheld (fd, parent, scratch.getFileName());
            ::close (fd);
        }
    };

    result = fill (scratch);

    if (result.wasOk())
    {
        if (! StorageSteps::offer (Change::placeFolder, scratch, folder))
            result = juce::Result::fail ("Could not put " + folder.getFullPathName() + " in place: " + lastError());
        else
            result = moveFolderNoReplace (scratch, folder);

        if (result.failed() && folder.exists())
        {
            // Someone made the folder in the meantime, outside this lock.
            dropScratch();
            return fill (folder);
        }
    }

    if (result.failed())
    {
        dropScratch();
        return result;
    }

    if (! WholeFileWriter::syncFolder (parent))
    {
        result = juce::Result::fail ("Could not make " + folder.getFullPathName() + " last: " + lastError());

        if (::rename (raw (folder.getFullPathName()), raw (scratch.getFullPathName())) == 0)
            scratch.deleteRecursively();
    }

    return result;
}

juce::Result WholeFileSet::commit()
{
    notices.clear();
    keptFolders.clear();

    for (auto& w : writers)
    {
        if (auto r = w->finish(); r.failed())
            return r;

        if (w->getTarget().isDirectory())
            return juce::Result::fail ("A folder named " + w->getTarget().getFileName() + " is in the way");
    }

    struct Move
    {
        juce::File target, fresh, backup;
        SetJournal::Entry entry;
    };

    std::vector<Move> moves;
    juce::Array<juce::File> targets;

    // The writers keep their files locked until the set is gone: no look into the folder
    // takes them for a killed writer's.
    for (auto& w : writers)
        moves.push_back ({ w->getTarget(), w->releaseFinishedFile() });

    for (auto& r : removals)
        moves.push_back ({ r });

    for (auto& m : moves)
        targets.add (m.target);

    const auto folders = FolderLock::foldersOf (targets);

    const auto dropFreshFiles = [&moves]
    {
        for (auto& m : moves)
            if (m.fresh != juce::File() && identityOfFile (m.fresh) == m.entry.after)
                ::unlink (raw (m.fresh.getFullPathName()));
    };

    // From here on, what this commit finds in its folders stays as it finds it until it ends.
    const FolderLock lock (folders);

    // Refused before any change: the new files go.
    const auto refuse = [&moves] (const juce::String& reason)
    {
        for (auto& m : moves)
            if (m.fresh != juce::File())
                m.fresh.deleteFile();

        return juce::Result::fail (reason + ". Nothing was written");
    };

    if (lock.getResult().failed())
        return refuse (lock.getResult().getErrorMessage());

    // A journal found under the lock belongs to a commit that never ended. One that stays
    // keeps this commit out: its record and a second would meet, and a later look would
    // settle them in either order.
    if (const auto unsettled = tidyUp (lock, folders, false, notices, keptFolders); unsettled.isNotEmpty())
        return refuse (unsettled.substring (0, 1).toUpperCase() + unsettled.substring (1));

    // Which targets are there is known only now: another instance may have just written one.
    moves.erase (std::remove_if (moves.begin(), moves.end(),
                                 [] (const Move& m) { return m.fresh == juce::File() && ! m.target.existsAsFile(); }),
                 moves.end());

    for (auto& m : moves)
    {
        m.entry.target = m.target.getFileName();
        m.entry.before = identityOfFile (m.target);

        if (m.entry.before.isNotEmpty())
        {
            m.backup = WholeFileWriter::unusedScratchName (m.target.getParentDirectory());
            m.entry.backup = m.backup.getFileName();
        }

        if (m.fresh != juce::File())
        {
            m.entry.after = identityOfFile (m.fresh);
            m.entry.fresh = m.fresh.getFileName();

            // What a remount or a copy of the folder leaves to know the new file by.
            if (const auto content = FileContent::ofFile (m.fresh); FileContent::isContent (content))
                m.entry.afterContent = content;
        }
    }

    std::map<juce::String, std::vector<SetJournal::Entry>> entriesOf;

    for (auto& m : moves)
        entriesOf[m.target.getParentDirectory().getFullPathName()].push_back (m.entry);

    juce::Array<juce::File> journals;

    for (auto& folder : folders)
    {
        const auto& entries = entriesOf[folder.getFullPathName()];

        if (entries.empty())
            continue;

        const auto name = WholeFileWriter::unusedScratchName (folder, SetJournal::ending);
        auto written = StorageSteps::offer (Change::journal, name, {}) ? juce::Result::ok()
                                                          : juce::Result::fail ("Could not write " + name.getFullPathName() + ": " + lastError());

        if (written.wasOk())
        {
            WholeFileWriter journal (name);
            journal.getStream().writeText (SetJournal::textOf (entries), false, false, nullptr);
            written = journal.replaceTarget();
        }

        if (written.failed())
        {
            for (auto& j : journals)
                j.deleteFile();

            dropFreshFiles();
            return written;
        }

        journals.add (name);
    }

    const auto settleAll = [&] (bool undo, juce::String& reason)
    {
        for (int i = folders.size(); --i >= 0;)
        {
            const auto& folder = folders.getReference (i);
            const auto& entries = entriesOf[folder.getFullPathName()];
            const int fd = openFolder (folder);

            if (entries.empty() || fd < 0)
            {
                if (fd >= 0)
                    ::close (fd);

                continue;
            }

            juce::File journal;

            for (auto& j : journals)
                if (j.getParentDirectory() == folder)
                    journal = j;

            // A set not yet settled keeps its journal: the next look into the folder settles it.
            if (SetRollBack::settle (fd, folder, entries, undo, journal.getFileName(), reason, notices))
                journal.deleteFile();

            WholeFileWriter::syncFolder (fd);
            ::close (fd);

            // What an undo that could not decide kept is named as any look names it.
            KeptFiles::tell (folder, notices, keptFolders);
        }
    };

    // Every target gets its old file back. A backup that cannot go back stays where it is,
    // listed, and the reason names it; a later look puts it back.
    const auto undo = [&] (juce::String reason)
    {
        settleAll (true, reason);
        dropFreshFiles();
        return juce::Result::fail (reason);
    };

    const auto syncAll = [&folders]
    {
        for (auto& f : folders)
            if (! WholeFileWriter::syncFolder (f))
                return juce::Result::fail ("Could not make the change in " + f.getFullPathName() + " last: " + lastError());

        return juce::Result::ok();
    };

    for (auto& m : moves)
        if (m.backup != juce::File())
            if (auto r = keepOld (m.target, m.backup); r.failed())
                return undo (r.getErrorMessage());

    // The journals and backups reach the disk before any target changes.
    if (auto r = syncAll(); r.failed())
        return undo (r.getErrorMessage());

    for (auto& m : moves)
        if (m.fresh != juce::File() && ! moveIn (m.fresh, m.target))
            return undo ("Could not replace " + m.target.getFullPathName() + ": " + lastError());

    // What the set no longer has goes last: until then the old preset keeps its loop.
    for (auto& m : moves)
        if (m.fresh == juce::File() && ! removeTarget (m.target))
            return undo ("Could not remove " + m.target.getFullPathName() + ": " + lastError());

    // The set is in place only once the folders say so.
    if (auto r = syncAll(); r.failed())
        return undo (r.getErrorMessage());

    // A backup that cannot be dropped stays listed: the next look into its folder drops it.
    juce::String ignored;
    settleAll (false, ignored);
    return juce::Result::ok();
}

} // namespace veltrin
