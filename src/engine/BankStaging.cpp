#include "BankStaging.h"
#include "core/WholeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    constexpr const char* stagingEnding = ".staging";

    const char* pathOf (const juce::File& f)
    {
        return f.getFullPathName().toRawUTF8();
    }

    juce::Result failure (const juce::String& what, int error)
    {
        return juce::Result::fail (what + ": " + juce::String (std::strerror (error)));
    }

    int openFolder (const juce::File& f)
    {
        return ::open (pathOf (f), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Takes the lock of an open staging folder without waiting: false while another owner
    // holds it. A file system that keeps no such locks lets every owner through.
    bool lockFolder (int fd)
    {
        return ::flock (fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    }

    // Syncs a folder's entries (a file system that cannot sync folders has nothing to do).
    juce::Result syncFolder (const juce::File& f)
    {
        const int fd = openFolder (f);

        if (fd < 0)
            return failure ("Could not open " + f.getFullPathName(), errno);

        const int result = ::fsync (fd), error = errno;
        ::close (fd);

        if (result != 0 && error != EINVAL)
            return failure ("Could not write " + f.getFullPathName() + " to the disk", error);

        return juce::Result::ok();
    }

    // Every folder of a tree, and the tree itself; the files in it were synced when written.
    juce::Result syncTree (const juce::File& top)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (top, true, "*", juce::File::findDirectories,
                                                                juce::File::FollowSymlinks::no))
            if (! entry.getFile().isSymbolicLink())
                if (auto r = syncFolder (entry.getFile()); r.failed())
                    return r;

        return syncFolder (top);
    }

    // Moves a folder to a name that nothing holds, never over what is there.
    juce::Result moveWithoutReplacing (const juce::File& from, const juce::File& to)
    {
        if (::renameat2 (AT_FDCWD, pathOf (from), AT_FDCWD, pathOf (to), RENAME_NOREPLACE) == 0)
            return juce::Result::ok();

        int error = errno;

        // A file system that cannot refuse to replace: look first, then move.
        if (error == EINVAL || error == ENOSYS)
        {
            if (to.exists() || to.isSymbolicLink())
                error = EEXIST;
            else if (::rename (pathOf (from), pathOf (to)) == 0)
                return juce::Result::ok();
            else
                error = errno;
        }

        if (error == EEXIST || error == ENOTEMPTY)
            return juce::Result::fail (to.getFileName() + " exists already");

        return failure ("Could not move " + to.getFileName() + " into " + to.getParentDirectory().getFullPathName(), error);
    }
}

BankStaging::BankStaging (const juce::File& libraryRoot) : root (libraryRoot)
{
    if (! root.isDirectory())
    {
        status = juce::Result::fail ("The folder " + root.getFullPathName() + " does not exist");
        return;
    }

    removeLeftovers();

    // Another owner's removal of leftovers may take a folder in the instant between its
    // making and its locking; a folder that is not the one made goes on to another name.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = WholeFileWriter::unusedScratchName (root, stagingEnding);

        if (::mkdir (pathOf (candidate), 0700) != 0)
        {
            if (errno == EEXIST)
                continue;

            status = failure ("Could not make a folder in " + root.getFullPathName(), errno);
            return;
        }

        const int fd = openFolder (candidate);
        struct stat opened {}, named {};

        if (fd >= 0 && lockFolder (fd) && ::fstat (fd, &opened) == 0 && ::lstat (pathOf (candidate), &named) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
        {
            folder = candidate;
            lockFd = fd;
            return;
        }

        if (fd >= 0)
            ::close (fd);
    }

    status = juce::Result::fail ("Could not make a folder in " + root.getFullPathName());
}

BankStaging::~BankStaging()
{
    if (folder != juce::File())
        folder.deleteRecursively();

    if (lockFd >= 0)
        ::close (lockFd);
}

void BankStaging::removeLeftovers()
{
    juce::Array<juce::File> leftovers;

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*" + juce::String (stagingEnding),
                                                            juce::File::findDirectories))
        if (isStagingName (entry.getFile().getFileName()) && ! entry.getFile().isSymbolicLink())
            leftovers.add (entry.getFile());

    for (const auto& leftover : leftovers)
    {
        const int fd = openFolder (leftover);

        if (fd < 0)
            continue;

        // Held: another owner is still at work in it.
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            leftover.deleteRecursively();

        ::close (fd);
    }
}

juce::Result BankStaging::moveIntoRoot (const juce::StringArray& names)
{
    if (status.failed())
        return status;

    for (const auto& name : names)
        if (auto r = syncTree (folder.getChildFile (name)); r.failed())
            return r;

    if (auto r = syncFolder (folder); r.failed())
        return r;

    juce::StringArray moved;

    for (const auto& name : names)
    {
        if (auto r = moveWithoutReplacing (folder.getChildFile (name), root.getChildFile (name)); r.failed())
        {
            takeBack (moved);
            return r;
        }

        moved.add (name);
    }

    // The banks are only installed once the root's new entries are on the disk.
    if (auto r = syncFolder (root); r.failed())
    {
        takeBack (moved);
        return r;
    }

    return juce::Result::ok();
}

void BankStaging::takeBack (const juce::StringArray& names)
{
    for (const auto& name : names)
        ::rename (pathOf (root.getChildFile (name)), pathOf (folder.getChildFile (name)));

    if (! names.isEmpty())
        syncFolder (root);
}

bool BankStaging::isStagingName (const juce::String& name)
{
    return WholeFileWriter::isScratchName (name, stagingEnding);
}

bool BankStaging::isScratchFile (const juce::String& fileName)
{
    return WholeFileWriter::isScratchName (fileName) || WholeFileWriter::isScratchName (fileName, ".journal");
}

bool BankStaging::isScratchPath (const juce::String& relativePath)
{
    for (const auto& name : juce::StringArray::fromTokens (relativePath, "/", {}))
        if (isScratchFile (name))
            return true;

    return false;
}

} // namespace veltrin
