#include "WholeFileSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    std::function<bool (const WholeFileSet::Step&)> stepFilter;

    // Every change goes through here: a test's filter may refuse it (as a full disk would)
    // or stop the commit.
    bool offer (WholeFileSet::Change change, const juce::File& file, const juce::File& target)
    {
        if (stepFilter == nullptr || stepFilter ({ change, file, target }))
            return true;

        errno = ENOSPC;
        return false;
    }

    juce::String lastError()
    {
        return juce::String (std::strerror (errno));
    }

    bool moveOver (WholeFileSet::Change change, const juce::File& from, const juce::File& to, const juce::File& target)
    {
        return offer (change, from, target)
               && ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    }

    bool removeFile (WholeFileSet::Change change, const juce::File& file, const juce::File& target)
    {
        return offer (change, file, target) && ::unlink (file.getFullPathName().toRawUTF8()) == 0;
    }

    // The old target under a second name; where the folder takes none (a file system
    // without hard links), a copy under that name.
    juce::Result keepOld (const juce::File& target, const juce::File& backup)
    {
        if (offer (WholeFileSet::Change::linkOld, backup, target)
            && ::link (target.getFullPathName().toRawUTF8(), backup.getFullPathName().toRawUTF8()) == 0)
            return juce::Result::ok();

        if (errno == EEXIST || ! offer (WholeFileSet::Change::copyOld, backup, target))
            return juce::Result::fail ("Could not keep the old " + target.getFullPathName() + ": " + lastError());

        return WholeFileWriter::copyFile (target, backup);
    }

    //==============================================================================
    // Backups are named as WholeFileWriter's temporary files are; journals differ in their
    // ending.
    constexpr const char* journalEnding = ".journal";
    constexpr juce::int64 maxJournalBytes = 1 << 20;

    // A journal: the hidden files of one commit in one folder, each with the name of the
    // target it belongs to (none for a new file not yet in place), as "hidden/target/"
    // (no file name holds a '/').
    juce::String journalEntry (const juce::File& hidden, const juce::File& target)
    {
        return hidden.getFileName() + "/" + (target != juce::File() ? target.getFileName() : juce::String()) + "/";
    }

    // What a commit stopped by a crash left in folder: a backup whose target is missing
    // goes back, every other listed file goes. Only files of the shape this class makes
    // are touched, and only inside folder.
    void tidyUp (const juce::File& folder)
    {
        bool changed = false;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*" + juce::String (journalEnding),
                                                                juce::File::findFiles))
        {
            const auto journal = entry.getFile();

            if (! WholeFileWriter::isScratchName (journal.getFileName(), journalEnding)
                || journal.getSize() > maxJournalBytes)
                continue;

            auto names = juce::StringArray::fromTokens (journal.loadFileAsString(), "/", {});

            for (int i = 0; i + 1 < names.size(); i += 2)
            {
                const auto hidden = folder.getChildFile (names[i]);
                const auto& targetName = names[i + 1];

                if (! WholeFileWriter::isScratchName (names[i]) || ! hidden.existsAsFile())
                    continue;

                const bool ownTarget = targetName.isNotEmpty() && targetName != "." && targetName != ".."
                                       && ! targetName.containsChar ('/');
                const auto target = ownTarget ? folder.getChildFile (targetName) : juce::File();

                if (ownTarget && ! target.exists() && ! target.isSymbolicLink())
                    moveOver (WholeFileSet::Change::putBack, hidden, target, target);
                else
                    removeFile (WholeFileSet::Change::dropOld, hidden, target);
            }

            journal.deleteFile();
            changed = true;
        }

        if (changed)
            WholeFileWriter::syncFolder (folder);
    }

    //==============================================================================
    // Serialises the commits into folders, across the threads of this process and across
    // processes: an exclusive flock on each folder itself, so that no lock file lies among
    // the user's files. Folders are taken in the order of their paths, so two commits over
    // the same folders never wait for each other in a circle. A folder that cannot be
    // locked (a file system without flock) is still serialised within this process.
    class FolderLock
    {
    public:
        explicit FolderLock (const juce::Array<juce::File>& sortedFolders) : inProcess (processLock())
        {
            for (const auto& folder : sortedFolders)
            {
                const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

                if (fd < 0)
                    continue;

                int result;
                while ((result = ::flock (fd, LOCK_EX)) != 0 && errno == EINTR) {}
                descriptors.push_back (fd);

                if (result == 0)
                    locked.add (folder);
            }
        }

        ~FolderLock()
        {
            for (int fd : descriptors)
                ::close (fd);
        }

        // Whether no other process commits into folder until this lock ends.
        bool holds (const juce::File& folder) const { return locked.contains (folder); }

    private:
        static std::mutex& processLock()
        {
            static std::mutex lock;
            return lock;
        }

        std::lock_guard<std::mutex> inProcess;
        std::vector<int> descriptors;
        juce::Array<juce::File> locked;

        JUCE_DECLARE_NON_COPYABLE (FolderLock)
    };
}

void WholeFileSet::setStepFilter (std::function<bool (const Step&)> filter)
{
    stepFilter = std::move (filter);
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

juce::Result WholeFileSet::commit()
{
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
        bool kept = false, changed = false;
    };

    std::vector<Move> moves;
    juce::Array<juce::File> folders;

    for (auto& w : writers)
        moves.push_back ({ w->getTarget(), w->releaseFinishedFile(), {} });

    for (auto& r : removals)
        moves.push_back ({ r, {}, {} });

    for (auto& m : moves)
        folders.addIfNotAlreadyThere (m.target.getParentDirectory());

    std::sort (folders.begin(), folders.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

    // From here on, what this commit finds in its folders stays as it finds it until it ends.
    const FolderLock lock (folders);

    // A journal found under the lock belongs to a commit that never ended.
    for (auto& f : folders)
        if (lock.holds (f))
            tidyUp (f);

    // Which targets are there is known only now: another instance may have just written one.
    moves.erase (std::remove_if (moves.begin(), moves.end(),
                                 [] (const Move& m) { return m.fresh == juce::File() && ! m.target.existsAsFile(); }),
                 moves.end());

    for (auto& m : moves)
        if (m.target.existsAsFile())
            m.backup = WholeFileWriter::unusedScratchName (m.target.getParentDirectory());

    juce::Array<juce::File> journals;

    const auto dropFreshFiles = [&moves]
    {
        for (auto& m : moves)
            if (m.fresh != juce::File() && ! m.changed)
                m.fresh.deleteFile();
    };

    for (auto& folder : folders)
    {
        juce::String entries;

        for (auto& m : moves)
        {
            if (m.target.getParentDirectory() != folder)
                continue;

            // The backup of a file the set removes is listed without its target: that file is
            // removed only once every new file is in place, so where a crash left it missing,
            // the new set is whole and its backup goes too.
            if (m.backup != juce::File())
                entries << journalEntry (m.backup, m.fresh != juce::File() ? m.target : juce::File());

            if (m.fresh != juce::File())
                entries << journalEntry (m.fresh, {});
        }

        if (entries.isEmpty())
            continue;

        WholeFileWriter journal (WholeFileWriter::unusedScratchName (folder, journalEnding));
        journal.getStream().writeText (entries, false, false, nullptr);

        if (auto r = journal.replaceTarget(); r.failed())
        {
            for (auto& j : journals)
                j.deleteFile();

            dropFreshFiles();
            return r;
        }

        journals.add (journal.getTarget());
    }

    // Every target gets its old file back. A backup that cannot go back stays where it is,
    // out of the journal (no later commit drops it), and the reason names it.
    const auto undo = [&] (juce::String reason)
    {
        for (auto m = moves.rbegin(); m != moves.rend(); ++m)
        {
            if (m->changed && m->kept)
            {
                if (! moveOver (Change::putBack, m->backup, m->target, m->target))
                    reason << "; the old " << m->target.getFileName() << " is kept as " << m->backup.getFullPathName();
            }
            else if (m->changed)
            {
                // No file was there before: the new one goes again.
                removeFile (Change::remove, m->target, m->target);
            }
            else if (m->kept)
            {
                // The target was not touched: the backup is a second name or a copy of it.
                removeFile (Change::dropOld, m->backup, m->target);
            }
        }

        dropFreshFiles();

        for (auto& j : journals)
            j.deleteFile();

        for (auto& f : folders)
            WholeFileWriter::syncFolder (f);

        return juce::Result::fail (reason);
    };

    for (auto& m : moves)
    {
        if (m.backup == juce::File())
            continue;

        if (auto r = keepOld (m.target, m.backup); r.failed())
            return undo (r.getErrorMessage());

        m.kept = true;
    }

    // The journals and backups reach the disk before any target changes.
    for (auto& f : folders)
        WholeFileWriter::syncFolder (f);

    for (auto& m : moves)
    {
        if (m.fresh == juce::File())
            continue;

        if (! moveOver (Change::moveIn, m.fresh, m.target, m.target))
            return undo ("Could not replace " + m.target.getFullPathName() + ": " + lastError());

        m.changed = true;
    }

    // What the set no longer has goes last: until then the old preset keeps its loop.
    for (auto& m : moves)
    {
        if (m.fresh != juce::File())
            continue;

        if (! removeFile (Change::remove, m.target, m.target))
            return undo ("Could not remove " + m.target.getFullPathName() + ": " + lastError());

        m.changed = true;
    }

    for (auto& f : folders)
        WholeFileWriter::syncFolder (f);

    // A backup that cannot be dropped stays listed: the next commit into its folder drops it.
    bool allDropped = true;

    for (auto& m : moves)
        if (m.kept)
            allDropped = removeFile (Change::dropOld, m.backup, m.target) && allDropped;

    if (allDropped)
        for (auto& j : journals)
            j.deleteFile();

    return juce::Result::ok();
}

} // namespace veltrin
