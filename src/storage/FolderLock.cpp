/*
 * Holds a set of folders for one owner, each by a mutex of this process and then, where possible,
 * by an flock on the open folder. The constructor takes them one by one through take and ends with
 * all of them or none, which getResult tells; release gives them back in reverse. The mutexes and
 * the record of folders found held are shared by all FolderLock objects in the process.
 */
#include "FolderLock.h"
#include "FolderEntries.h"
#include "StorageSteps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using Clock = std::chrono::steady_clock;

    std::atomic<int> waitLimit { FolderLock::defaultWaitMilliseconds };

    // Guards both the mutex registry and foundHeld. It is held for a lookup or a change alone,
    // never during a wait.
    std::mutex registryLock;

    std::shared_ptr<std::timed_mutex> inProcessLockOf (const juce::File& folder)
    {
        static std::map<juce::String, std::shared_ptr<std::timed_mutex>> registry;

        const std::lock_guard<std::mutex> guard (registryLock);
        auto& lock = registry[folder.getFullPathName()];

        // An entry is never removed, so a path keeps the same mutex for the life of the process.
        if (lock == nullptr)
            lock = std::make_shared<std::timed_mutex>();

        return lock;
    }

    // The folders another program kept locked past the bound, until this process has one again.
    std::set<juce::String>& foundHeld()
    {
        // Not locked here: the caller must hold registryLock while it uses the set.
        static std::set<juce::String> folders;
        return folders;
    }

    void setFoundHeld (const juce::File& folder, bool isHeld)
    {
        const std::lock_guard<std::mutex> guard (registryLock);

        if (isHeld)
            foundHeld().insert (folder.getFullPathName());
        else
            foundHeld().erase (folder.getFullPathName());
    }

    bool wasFoundHeld (const juce::File& folder)
    {
        const std::lock_guard<std::mutex> guard (registryLock);
        return foundHeld().count (folder.getFullPathName()) > 0;
    }
}

// The folders are taken in the order given, without sorting, so callers should pass what foldersOf
// returns to keep one order everywhere.
FolderLock::FolderLock (const juce::Array<juce::File>& folders, Wait wait)
{
    // One deadline covers all the folders: with 2000 ms, a first folder that took 1500 leaves 500
    // for the rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds (waitLimit.load());

    for (const auto& folder : folders)
    {
        if (! take (folder, deadline, wait))
        {
            result = juce::Result::fail ("Another program is saving into " + folder.getFullPathName()
                                         + " and kept it locked for longer than a save takes");
            release();
            return;
        }
    }
}

FolderLock::~FolderLock()
{
    // A timed_mutex must be unlocked by the thread that locked it, so the object has to end on the
    // thread that made it.
    release();
}

int FolderLock::descriptorOf (const juce::File& folder) const
{
    for (const auto& h : held)
        if (h.folder == folder && h.flocked)
            return h.fd;

    // Also the answer for a folder that is held within this process only.
    return -1;
}

juce::Array<juce::File> FolderLock::foldersOf (const juce::Array<juce::File>& files)
{
    juce::Array<juce::File> folders;

    for (const auto& f : files)
        if (f != juce::File())
            folders.addIfNotAlreadyThere (f.getParentDirectory());

    std::sort (folders.begin(), folders.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return folders;
}

void FolderLock::setWaitLimit (int milliseconds)
{
    waitLimit = milliseconds < 0 ? defaultWaitMilliseconds : milliseconds;
}

bool FolderLock::take (const juce::File& folder, Clock::time_point deadline, Wait wait)
{
    Held h { folder, inProcessLockOf (folder) };
    bool told = false;
    // This shortens the wait for flock alone; the mutex is waited for up to the deadline either
    // way.
    const bool noWait = wait == Wait::notWhereFoundHeld && wasFoundHeld (folder);

    // A test may refuse the wait, as the bound would end it.
    const auto mayWait = [&]
    {
        // The step is offered once per folder at most; later calls look at the clock alone.
        const bool first = ! std::exchange (told, true);
        return Clock::now() < deadline
               && (! first || StorageSteps::offer (StorageSteps::Change::waitForLock, folder, folder));
    };

    // The mutex comes first because flock also shuts out a second open of the folder in the same
    // process: a thread of our own would otherwise pass for another program.
    if (! h.inProcess->try_lock() && ! (mayWait() && h.inProcess->try_lock_until (deadline)))
        return false;

    h.fd = FolderEntries::openFolder (folder);

    // The pauses run 1, 2, 4, 8 and then 16 ms. A folder that could not be opened skips the loop
    // and is held by its mutex alone.
    for (int pause = 1; h.fd >= 0; pause = std::min (pause * 2, 16))
    {
        if (::flock (h.fd, LOCK_EX | LOCK_NB) == 0)
        {
            h.flocked = true;
            setFoundHeld (folder, false);
            break;
        }

        if (errno == EINTR)
            continue;

        // flock does not work here: the folder is kept with flocked false, so descriptorOf gives
        // -1.
        if (errno != EWOULDBLOCK)
            break;

        if (noWait || ! mayWait())
        {
            // A refusal without waiting proves nothing new, as the folder is on record already.
            if (! noWait)
                setFoundHeld (folder, true);

            ::close (h.fd);
            h.inProcess->unlock();
            return false;
        }

        // flock itself has no bound: the lock is tried again at short intervals.
        std::this_thread::sleep_for (std::min (std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (pause)),
                                               deadline - Clock::now()));
    }

    // From here on release closes the descriptor; Held itself does not.
    held.push_back (h);
    return true;
}

void FolderLock::release()
{
    for (auto h = held.rbegin(); h != held.rend(); ++h)
    {
        // Closing drops the flock, and it must come before the unlock, or the next thread could
        // meet our own flock.
        if (h->fd >= 0)
            ::close (h->fd);

        h->inProcess->unlock();
    }

    // Makes a second release harmless, as when the destructor follows a failed constructor call.
    held.clear();
}

} // namespace veltrin
