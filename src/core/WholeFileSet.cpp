#include "WholeFileSet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace veltrin
{

namespace
{
    std::function<bool (const WholeFileSet::Step&)> stepFilter;
    std::atomic<int> lockWaitLimit { WholeFileSet::defaultLockWaitMilliseconds };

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

    const char* raw (const juce::String& s) { return s.toRawUTF8(); }

    //==============================================================================
    // Names read from a journal or a folder's listing are joined to their folder as text
    // and used relative to the open folder: JUCE's getChildFile would take a leading "~"
    // as a home folder. A name is one entry of the folder, never a path, never the folder
    // itself or its parent.
    bool isPlainName (const juce::String& name)
    {
        return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/')
               && name.getNumBytesAsUTF8() <= 255;
    }

    juce::File childOf (const juce::File& folder, const juce::String& plainName)
    {
        return juce::File (folder.getFullPathName() + "/" + plainName);
    }

    // Every name in an open folder.
    juce::StringArray namesIn (int folder)
    {
        juce::StringArray names;
        const int fd = ::fcntl (folder, F_DUPFD_CLOEXEC, 0);

        if (fd < 0)
            return names;

        if (DIR* dir = ::fdopendir (fd))
        {
            ::rewinddir (dir);

            while (const auto* entry = ::readdir (dir))
                if (const auto name = juce::String::fromUTF8 (entry->d_name); name != "." && name != "..")
                    names.add (name);

            ::closedir (dir);
        }
        else
        {
            ::close (fd);
        }

        return names;
    }

    // What a directory entry is, as far as a journal needs to tell it from another: the
    // same file, unchanged since. Empty when nothing is there, "?" when that cannot be told.
    juce::String identityOf (const struct stat& s)
    {
        return juce::String ((juce::int64) s.st_dev) + ":" + juce::String ((juce::int64) s.st_ino) + ":"
               + juce::String ((juce::int64) s.st_size) + ":" + juce::String ((juce::int64) s.st_mtim.tv_sec) + "."
               + juce::String ((juce::int64) s.st_mtim.tv_nsec);
    }

    juce::String identityAt (int folder, const juce::String& name)
    {
        struct stat s {};

        if (::fstatat (folder, raw (name), &s, AT_SYMLINK_NOFOLLOW) == 0)
            return identityOf (s);

        return errno == ENOENT ? juce::String() : juce::String ("?");
    }

    bool isRegularAt (int folder, const juce::String& name)
    {
        struct stat s {};
        return ::fstatat (folder, raw (name), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (s.st_mode);
    }

    bool unlinkAt (int folder, const juce::String& name)
    {
        return ::unlinkat (folder, raw (name), 0) == 0 || errno == ENOENT;
    }

    // Moves an entry to a name where nothing is, never over anything that is there.
    bool renameNoReplace (int folder, const juce::String& from, const juce::String& to)
    {
        if (::renameat2 (folder, raw (from), folder, raw (to), RENAME_NOREPLACE) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;

        // Without that flag: a second name, which is never made over a file, then the first goes.
        return ::linkat (folder, raw (from), folder, raw (to), 0) == 0 && unlinkAt (folder, from);
    }

    juce::String unusedNameIn (int folder, const char* ending)
    {
        juce::Random random;

        for (;;)
        {
            const auto name = "." + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + ending;

            if (identityAt (folder, name).isEmpty())
                return name;
        }
    }

    // A plain file of ours by its name that no live writer holds (a killed one's, or a
    // backup whose journal is gone) is removed.
    bool removeIfUnheld (int folder, const juce::File& folderFile, const juce::String& name)
    {
        struct stat listed {}, opened {};

        if (::fstatat (folder, raw (name), &listed, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (listed.st_mode))
            return false;

        const int fd = ::openat (folder, raw (name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        bool removed = false;

        if (::fstat (fd, &opened) == 0 && opened.st_ino == listed.st_ino && opened.st_dev == listed.st_dev
            && ::flock (fd, LOCK_EX | LOCK_NB) == 0 && identityAt (folder, name) == identityOf (opened)
            && offer (WholeFileSet::Change::dropOld, childOf (folderFile, name), {}))
            removed = unlinkAt (folder, name);

        ::close (fd);
        return removed;
    }

    // A hidden folder that a crashed createFolder left: what it holds goes, then the folder.
    // One that someone holds locked (flock) or that holds a folder of its own is no such
    // leftover and stays as it is.
    bool removeScratchFolder (int parent, const juce::String& name)
    {
        const int fd = ::openat (parent, raw (name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return false;

        const auto inside = namesIn (fd);
        bool leftover = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

        for (const auto& entry : inside)
        {
            struct stat s {};
            leftover = leftover && ::fstatat (fd, raw (entry), &s, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (s.st_mode);
        }

        if (leftover)
            for (const auto& entry : inside)
                unlinkAt (fd, entry);

        ::close (fd);
        return leftover && ::unlinkat (parent, raw (name), AT_REMOVEDIR) == 0;
    }

    //==============================================================================
    // A journal: for each target of one commit in one folder, its name, what it was before
    // (the identity of the old file, empty for none), the hidden backup of that old file,
    // what it is to be after (the identity of the new file, empty for a file the set
    // removes) and the hidden new file until it is moved in. It reads
    // "set2/" then "target/before/backup/after/fresh//" for each target (no file name holds
    // a '/'). Every entry ends in an empty field: an older build, which reads a journal as
    // pairs of a hidden file and a target, then finds no hidden file where it looks.
    constexpr const char* journalEnding = ".journal";
    constexpr const char* journalTag = "set2";
    constexpr juce::int64 maxJournalBytes = 1 << 20;
    constexpr int fieldsPerEntry = 6;

    struct Entry
    {
        juce::String target, before, backup, after, fresh;
    };

    juce::String journalText (const std::vector<Entry>& entries)
    {
        juce::String text (journalTag);
        text << "/";

        for (const auto& e : entries)
            text << e.target << "/" << e.before << "/" << e.backup << "/" << e.after << "/" << e.fresh << "//";

        return text;
    }

    bool isIdentity (const juce::String& s)
    {
        return s.isEmpty() || s.containsOnly ("0123456789:.");
    }

    bool isHiddenName (const juce::String& s)
    {
        return s.isEmpty() || WholeFileWriter::isScratchName (s);
    }

    // The entries of a journal that name nothing outside the folder and no file but the
    // hidden ones this class makes; any other entry is passed by.
    std::vector<Entry> parseJournal (const juce::StringArray& fields)
    {
        std::vector<Entry> entries;

        for (int i = 1; i + fieldsPerEntry <= fields.size(); i += fieldsPerEntry)
        {
            const Entry e { fields[i], fields[i + 1], fields[i + 2], fields[i + 3], fields[i + 4] };

            if (isPlainName (e.target) && isIdentity (e.before) && isIdentity (e.after) && isHiddenName (e.backup)
                && isHiddenName (e.fresh) && e.before != e.after && fields[i + 5].isEmpty())
                entries.push_back (e);
        }

        return entries;
    }

    enum class JournalRead { notOurs, unreadable, read };

    // Only a plain file is read (a pipe or a device of a journal's name would never answer),
    // and only one of the size a journal has.
    JournalRead readJournal (int folder, const juce::String& name, juce::String& text)
    {
        struct stat listed {}, opened {};

        if (::fstatat (folder, raw (name), &listed, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (listed.st_mode)
            || listed.st_size > maxJournalBytes)
            return JournalRead::notOurs;

        const int fd = ::openat (folder, raw (name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return JournalRead::unreadable;

        auto result = JournalRead::unreadable;

        if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_ino == listed.st_ino
            && opened.st_dev == listed.st_dev && opened.st_size <= maxJournalBytes)
        {
            juce::MemoryBlock bytes ((size_t) opened.st_size);
            size_t got = 0;

            while (got < bytes.getSize())
            {
                const auto n = ::pread (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got, (off_t) got);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    break;

                got += (size_t) n;
            }

            if (got == bytes.getSize())
            {
                text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
                result = JournalRead::read;
            }
        }

        ::close (fd);
        return result;
    }

    //==============================================================================
    enum class State { before, after, changed };

    State stateOf (int folder, const Entry& e)
    {
        const auto now = identityAt (folder, e.target);
        return now == e.before ? State::before : now == e.after ? State::after : State::changed;
    }

    // Gives a target the set changed its old file back (or, where there was none, takes the
    // new one away), never replacing a file that someone else put there in between.
    bool putBack (int folder, const juce::File& folderFile, const Entry& e)
    {
        const auto target = childOf (folderFile, e.target);

        if (e.before.isEmpty())
        {
            // The new file is moved aside first, so that only the file checked goes.
            const auto aside = unusedNameIn (folder, ".tmp");

            if (! offer (WholeFileSet::Change::putBack, target, target) || ! renameNoReplace (folder, e.target, aside))
                return false;

            if (identityAt (folder, aside) == e.after)
                return unlinkAt (folder, aside);

            renameNoReplace (folder, aside, e.target);
            return false;
        }

        // A backup removed by hand leaves nothing to put back.
        if (! isRegularAt (folder, e.backup))
            return identityAt (folder, e.backup).isEmpty();

        if (! offer (WholeFileSet::Change::putBack, childOf (folderFile, e.backup), target))
            return false;

        // A file the set removed: its backup goes where nothing is.
        if (e.after.isEmpty())
            return renameNoReplace (folder, e.backup, e.target);

        // The backup and the new file trade places; the new file then goes, unless another
        // file had taken its place, which trades back.
        if (::renameat2 (folder, raw (e.backup), folder, raw (e.target), RENAME_EXCHANGE) == 0)
        {
            if (identityAt (folder, e.backup) == e.after)
                return unlinkAt (folder, e.backup);

            ::renameat2 (folder, raw (e.backup), folder, raw (e.target), RENAME_EXCHANGE);
            return false;
        }

        if (errno != EINVAL && errno != ENOSYS)
            return false;

        // A file system without exchanges: the backup replaces the file just checked.
        return identityAt (folder, e.target) == e.after && ::renameat (folder, raw (e.backup), folder, raw (e.target)) == 0;
    }

    // Brings the set of one journal to one whole state: its old files where undo is asked
    // for or where the set stands partly new, unless someone changed a file of it since
    // (the user's hand wins: nothing of the set is touched then); otherwise as it stands.
    // Then its hidden files go. False, and they stay, when an old file could not go back;
    // each one that could not is named in reason.
    bool settle (int folder, const juce::File& folderFile, const std::vector<Entry>& entries, bool undo,
                 juce::String* reason = nullptr)
    {
        bool anyBefore = false, anyAfter = false, anyChanged = false;

        for (const auto& e : entries)
        {
            const auto s = stateOf (folder, e);
            anyBefore = anyBefore || s == State::before;
            anyAfter = anyAfter || s == State::after;
            anyChanged = anyChanged || s == State::changed;
        }

        bool settled = true;

        if (anyAfter && (undo || (anyBefore && ! anyChanged)))
        {
            for (auto e = entries.rbegin(); e != entries.rend(); ++e)
            {
                if (stateOf (folder, *e) != State::after || putBack (folder, folderFile, *e))
                    continue;

                settled = false;

                if (reason != nullptr && e->backup.isNotEmpty())
                    *reason << "; the old " << e->target << " is kept as " << childOf (folderFile, e->backup).getFullPathName();
            }
        }

        if (! settled)
            return false;

        for (const auto& e : entries)
        {
            if (e.fresh.isNotEmpty() && identityAt (folder, e.fresh) == e.after && ! unlinkAt (folder, e.fresh))
                settled = false;

            if (e.backup.isNotEmpty() && isRegularAt (folder, e.backup)
                && ! (offer (WholeFileSet::Change::dropOld, childOf (folderFile, e.backup), childOf (folderFile, e.target))
                      && unlinkAt (folder, e.backup)))
                settled = false;
        }

        return settled;
    }

    // A journal of an older build: pairs of a hidden file and the target it was the backup
    // of (none for a new file). A backup goes back where its target is missing, never over
    // a file; every other listed file goes.
    void settleOlderJournal (int folder, const juce::File& folderFile, const juce::StringArray& fields)
    {
        for (int i = 0; i + 1 < fields.size(); i += 2)
        {
            const auto& hidden = fields[i];
            const auto& target = fields[i + 1];

            if (! WholeFileWriter::isScratchName (hidden) || ! isRegularAt (folder, hidden))
                continue;

            if (isPlainName (target) && identityAt (folder, target).isEmpty()
                && offer (WholeFileSet::Change::putBack, childOf (folderFile, hidden), childOf (folderFile, target))
                && renameNoReplace (folder, hidden, target))
                continue;

            if (offer (WholeFileSet::Change::dropOld, childOf (folderFile, hidden), {}))
                unlinkAt (folder, hidden);
        }
    }

    // What crashes left in a folder that this thread holds locked: each journal's set is
    // settled; then, when no journal is left, every hidden file of ours that no live writer
    // holds goes (and with scratchFolders, every hidden folder a crashed createFolder left).
    void tidyUp (int folder, const juce::File& folderFile, bool scratchFolders)
    {
        const auto names = namesIn (folder);
        bool changed = false, journalsLeft = false;

        for (const auto& name : names)
        {
            if (! WholeFileWriter::isScratchName (name, journalEnding))
                continue;

            juce::String text;
            const auto read = readJournal (folder, name, text);

            if (read != JournalRead::read)
            {
                journalsLeft = journalsLeft || read == JournalRead::unreadable;
                continue;
            }

            changed = true;
            const auto fields = juce::StringArray::fromTokens (text, "/", {});

            if (fields[0] == journalTag)
            {
                if (! settle (folder, folderFile, parseJournal (fields), false))
                {
                    journalsLeft = true;
                    continue;
                }
            }
            else
            {
                settleOlderJournal (folder, folderFile, fields);
            }

            unlinkAt (folder, name);
        }

        if (! journalsLeft)
        {
            for (const auto& name : names)
            {
                if (! WholeFileWriter::isScratchName (name))
                    continue;

                struct stat s {};

                if (::fstatat (folder, raw (name), &s, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;

                if (S_ISREG (s.st_mode))
                    changed = removeIfUnheld (folder, folderFile, name) || changed;
                else if (S_ISDIR (s.st_mode) && scratchFolders)
                    changed = removeScratchFolder (folder, name) || changed;
            }
        }

        if (changed)
            WholeFileWriter::syncFolder (folder);
    }

    //==============================================================================
    // Serialises the commits and reads of each folder, across the threads of this process
    // and across processes: an exclusive flock on the folder itself, so that no lock file
    // lies among the user's files, behind a lock of this process for that folder alone.
    // Folders are taken in the order of their paths, so two commits over the same folders
    // never wait for each other in a circle. The wait has a bound: past it, the lock is
    // not had and the reason says so. A folder that cannot be locked against
    // other processes (a file system without flock) is still serialised within this one.
    class FolderLock
    {
    public:
        explicit FolderLock (const juce::Array<juce::File>& sortedFolders)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (lockWaitLimit.load());

            for (const auto& folder : sortedFolders)
            {
                if (! take (folder, deadline))
                {
                    result = juce::Result::fail ("Another program is saving into " + folder.getFullPathName()
                                                 + " and kept it locked for longer than a save takes");
                    release();
                    return;
                }
            }
        }

        ~FolderLock() { release(); }

        const juce::Result& getResult() const noexcept { return result; }

        // The open folder while no other process commits into it, or -1.
        int descriptorOf (const juce::File& folder) const
        {
            for (const auto& h : held)
                if (h.folder == folder && h.flocked)
                    return h.fd;

            return -1;
        }

    private:
        using Clock = std::chrono::steady_clock;

        struct Held
        {
            juce::File folder;
            std::shared_ptr<std::timed_mutex> inProcess;
            int fd = -1;
            bool flocked = false;
        };

        static std::shared_ptr<std::timed_mutex> inProcessLockOf (const juce::File& folder)
        {
            static std::mutex registryLock;
            static std::map<juce::String, std::shared_ptr<std::timed_mutex>> registry;

            const std::lock_guard<std::mutex> guard (registryLock);
            auto& lock = registry[folder.getFullPathName()];

            if (lock == nullptr)
                lock = std::make_shared<std::timed_mutex>();

            return lock;
        }

        bool take (const juce::File& folder, Clock::time_point deadline)
        {
            Held h { folder, inProcessLockOf (folder) };
            bool told = false;

            // A test may refuse the wait, as the bound would end it.
            const auto mayWait = [&]
            {
                const bool first = ! std::exchange (told, true);
                return Clock::now() < deadline && (! first || offer (WholeFileSet::Change::waitForLock, folder, folder));
            };

            if (! h.inProcess->try_lock() && ! (mayWait() && h.inProcess->try_lock_until (deadline)))
                return false;

            h.fd = ::open (raw (folder.getFullPathName()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            for (int pause = 1; h.fd >= 0; pause = std::min (pause * 2, 16))
            {
                if (::flock (h.fd, LOCK_EX | LOCK_NB) == 0)
                {
                    h.flocked = true;
                    break;
                }

                if (errno == EINTR)
                    continue;

                if (errno != EWOULDBLOCK)
                    break;

                if (! mayWait())
                {
                    ::close (h.fd);
                    h.inProcess->unlock();
                    return false;
                }

                // flock itself has no bound: the lock is tried again at short intervals.
                std::this_thread::sleep_for (std::min (std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (pause)),
                                                       deadline - Clock::now()));
            }

            held.push_back (h);
            return true;
        }

        void release()
        {
            for (auto h = held.rbegin(); h != held.rend(); ++h)
            {
                if (h->fd >= 0)
                    ::close (h->fd);

                h->inProcess->unlock();
            }

            held.clear();
        }

        std::vector<Held> held;
        juce::Result result = juce::Result::ok();

        JUCE_DECLARE_NON_COPYABLE (FolderLock)
    };

    juce::Array<juce::File> sortedFolders (const juce::Array<juce::File>& files)
    {
        juce::Array<juce::File> folders;

        for (const auto& f : files)
            if (f != juce::File())
                folders.addIfNotAlreadyThere (f.getParentDirectory());

        std::sort (folders.begin(), folders.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        return folders;
    }

    // The old target under a second name; where the folder takes none (a file system
    // without hard links), a copy under that name.
    juce::Result keepOld (const juce::File& target, const juce::File& backup)
    {
        if (offer (WholeFileSet::Change::linkOld, backup, target)
            && ::link (raw (target.getFullPathName()), raw (backup.getFullPathName())) == 0)
            return juce::Result::ok();

        if (errno == EEXIST || ! offer (WholeFileSet::Change::copyOld, backup, target))
            return juce::Result::fail ("Could not keep the old " + target.getFullPathName() + ": " + lastError());

        return WholeFileWriter::copyFile (target, backup);
    }

    bool moveIn (const juce::File& fresh, const juce::File& target)
    {
        return offer (WholeFileSet::Change::moveIn, fresh, target)
               && ::rename (raw (fresh.getFullPathName()), raw (target.getFullPathName())) == 0;
    }

    bool removeTarget (const juce::File& target)
    {
        return offer (WholeFileSet::Change::remove, target, target) && ::unlink (raw (target.getFullPathName())) == 0;
    }

    juce::String identityOfFile (const juce::File& f)
    {
        struct stat s {};
        return ::lstat (raw (f.getFullPathName()), &s) == 0 ? identityOf (s) : juce::String();
    }
}

//==============================================================================
// The open file stays open as long as the OpenedFile or any stream made from it lives.
struct WholeFileSet::OpenedFile::Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor() { ::close (fd); }

    const int fd;
};

class WholeFileSet::OpenedFile::Stream : public juce::InputStream
{
public:
    Stream (std::shared_ptr<const Descriptor> d, juce::int64 length) : descriptor (std::move (d)), size (length) {}

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override           { return position >= size; }
    juce::int64 getPosition() override    { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, size, newPosition);
        return true;
    }

    int read (void* dest, int maxBytes) override
    {
        const auto wanted = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxBytes), size - position);
        size_t got = 0;

        while (got < wanted)
        {
            const auto n = ::pread (descriptor->fd, static_cast<char*> (dest) + got, wanted - got,
                                    (off_t) (position + (juce::int64) got));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        position += (juce::int64) got;
        return (int) got;
    }

private:
    std::shared_ptr<const Descriptor> descriptor;
    juce::int64 size, position = 0;
};

WholeFileSet::OpenedFile::OpenedFile (const juce::File& f, int fd, juce::int64 length)
    : file (f), descriptor (std::make_shared<const Descriptor> (fd)), size (length)
{
}

WholeFileSet::OpenedFile::~OpenedFile() = default;

juce::InputStream* WholeFileSet::OpenedFile::createInputStream()
{
    return new Stream (descriptor, size);
}

//==============================================================================
void WholeFileSet::setStepFilter (std::function<bool (const Step&)> filter)
{
    stepFilter = std::move (filter);
}

void WholeFileSet::setLockWaitLimit (int milliseconds)
{
    lockWaitLimit = milliseconds < 0 ? defaultLockWaitMilliseconds : milliseconds;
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

juce::Result WholeFileSet::read (const juce::Array<juce::File>& files, std::vector<std::shared_ptr<OpenedFile>>& opened)
{
    opened.clear();
    const auto folders = sortedFolders (files);
    const FolderLock lock (folders);

    if (lock.getResult().failed())
        return lock.getResult();

    for (const auto& f : folders)
        if (const int fd = lock.descriptorOf (f); fd >= 0)
            tidyUp (fd, f, false);

    for (const auto& f : files)
    {
        std::shared_ptr<OpenedFile> file;
        const int fd = f != juce::File() ? ::open (raw (f.getFullPathName()), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        struct stat info {};

        if (fd >= 0 && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            file = std::make_shared<OpenedFile> (f, fd, (juce::int64) info.st_size);
        else if (fd >= 0)
            ::close (fd);

        opened.push_back (std::move (file));
    }

    return juce::Result::ok();
}

juce::Result WholeFileSet::createFolder (const juce::File& folder, const std::function<juce::Result (const juce::File&)>& fill)
{
    const auto parent = folder.getParentDirectory();
    const FolderLock lock (juce::Array<juce::File> { parent });

    if (lock.getResult().failed())
        return lock.getResult();

    // Whoever fills a hidden folder here holds this lock: any other one is a crash's.
    if (const int fd = lock.descriptorOf (parent); fd >= 0)
        tidyUp (fd, parent, true);

    if (folder.exists())
        return fill (folder);

    juce::File scratch;

    for (int attempt = 0; scratch == juce::File(); ++attempt)
    {
        const auto name = WholeFileWriter::unusedScratchName (parent);

        if (::mkdir (raw (name.getFullPathName()), 0755) == 0)
            scratch = name;
        else if (errno != EEXIST || attempt >= 64)
            return juce::Result::fail ("Could not make a folder in " + parent.getFullPathName() + ": " + lastError());
    }

    const auto dropScratch = [&]
    {
        const int fd = ::open (raw (parent.getFullPathName()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            removeScratchFolder (fd, scratch.getFileName());
            ::close (fd);
        }
    };

    auto result = fill (scratch);

    if (result.wasOk())
    {
        const auto from = scratch.getFullPathName(), to = folder.getFullPathName();
        int error = 0;

        if (! offer (Change::placeFolder, scratch, folder))
            error = errno;
        else if (::renameat2 (AT_FDCWD, raw (from), AT_FDCWD, raw (to), RENAME_NOREPLACE) != 0)
            error = errno;

        // A file system without that flag: a folder is never renamed over a file, and only
        // over an empty folder, which the check just before rules out but for a moment.
        if (error == EINVAL || error == ENOSYS)
            error = folder.exists() ? EEXIST : ::rename (raw (from), raw (to)) == 0 ? 0 : errno;

        if (error == EEXIST || error == ENOTEMPTY)
        {
            // Someone made the folder in the meantime, outside this lock.
            dropScratch();
            return fill (folder);
        }

        if (error != 0)
            result = juce::Result::fail ("Could not put " + to + " in place: " + juce::String (std::strerror (error)));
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
            dropScratch();
    }

    return result;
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
        Entry entry;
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

    const auto folders = sortedFolders (targets);

    const auto dropFreshFiles = [&moves]
    {
        for (auto& m : moves)
            if (m.fresh != juce::File() && identityOfFile (m.fresh) == m.entry.after)
                ::unlink (raw (m.fresh.getFullPathName()));
    };

    // From here on, what this commit finds in its folders stays as it finds it until it ends.
    const FolderLock lock (folders);

    if (lock.getResult().failed())
    {
        for (auto& m : moves)
            if (m.fresh != juce::File())
                m.fresh.deleteFile();

        return juce::Result::fail (lock.getResult().getErrorMessage() + ". Nothing was written");
    }

    // A journal found under the lock belongs to a commit that never ended.
    for (auto& f : folders)
        if (const int fd = lock.descriptorOf (f); fd >= 0)
            tidyUp (fd, f, false);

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
        }
    }

    std::map<juce::String, std::vector<Entry>> entriesOf;

    for (auto& m : moves)
        entriesOf[m.target.getParentDirectory().getFullPathName()].push_back (m.entry);

    juce::Array<juce::File> journals;

    for (auto& folder : folders)
    {
        const auto& entries = entriesOf[folder.getFullPathName()];

        if (entries.empty())
            continue;

        const auto name = WholeFileWriter::unusedScratchName (folder, journalEnding);
        auto written = offer (Change::journal, name, {}) ? juce::Result::ok()
                                                          : juce::Result::fail ("Could not write " + name.getFullPathName() + ": " + lastError());

        if (written.wasOk())
        {
            WholeFileWriter journal (name);
            journal.getStream().writeText (journalText (entries), false, false, nullptr);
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

    const auto settleAll = [&] (bool undo, juce::String* reason)
    {
        for (int i = folders.size(); --i >= 0;)
        {
            const auto& folder = folders.getReference (i);
            const auto& entries = entriesOf[folder.getFullPathName()];
            const int fd = ::open (raw (folder.getFullPathName()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            if (entries.empty() || fd < 0)
            {
                if (fd >= 0)
                    ::close (fd);

                continue;
            }

            // A set not yet settled keeps its journal: the next look into the folder settles it.
            if (settle (fd, folder, entries, undo, reason))
                for (auto& j : journals)
                    if (j.getParentDirectory() == folder)
                        j.deleteFile();

            WholeFileWriter::syncFolder (fd);
            ::close (fd);
        }
    };

    // Every target gets its old file back. A backup that cannot go back stays where it is,
    // listed, and the reason names it; a later look puts it back.
    const auto undo = [&] (juce::String reason)
    {
        settleAll (true, &reason);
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
    settleAll (false, nullptr);
    return juce::Result::ok();
}

} // namespace veltrin
