/*
 * Makes and removes hidden folders that show they are in use by an flock on the folder itself.
 * make hands the locked descriptor to its caller, and removeIfUnheld tries for the same lock
 * without waiting, so a folder still being filled is left alone. Closing the descriptor lets go.
 */
#include "HiddenFolder.h"
#include "FolderEntries.h"
#include "WholeFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{
namespace HiddenFolder
{

int make (const juce::File& parent, const char* ending, juce::File& made, juce::Result& reason)
{
    const int parentFd = FolderEntries::openFolder (parent);

    if (parentFd < 0)
    {
        reason = juce::Result::fail ("Could not open " + parent.getFullPathName() + ": " + FolderEntries::lastError());
        return -1;
    }

    int result = -1;
    // Stands when all 64 tries run out, as neither a name taken meanwhile nor a folder lost before
    // its lock sets a reason.
    reason = juce::Result::fail ("Could not make a folder in " + parent.getFullPathName());

    for (int attempt = 0; attempt < 64 && result < 0; ++attempt)
    {
        const auto name = FolderEntries::unusedNameIn (parentFd, ending);

        if (::mkdirat (parentFd, name.toRawUTF8(), 0700) != 0)
        {
            if (errno == EEXIST)
                continue;

            reason = juce::Result::fail ("Could not make a folder in " + parent.getFullPathName() + ": " + FolderEntries::lastError());
            break;
        }

        const int fd = ::openat (parentFd, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The lock holds the inode, not the name: had the folder been removed before the lock, the
        // name would be gone or lead to another inode.
        struct stat opened {}, named {};

        // A file system that keeps no such locks lets every maker through.
        if (fd >= 0 && (::flock (fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) && ::fstat (fd, &opened) == 0
            && ::fstatat (parentFd, name.toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
        {
            made = FolderEntries::childOf (parent, name);
            reason = juce::Result::ok();
            result = fd;
        }
        else if (fd >= 0)
        {
            ::close (fd);
        }
    }

    ::close (parentFd);
    return result;
}

bool removeIfUnheld (int parent, const juce::File& parentFile, const juce::String& name,
                     const std::function<bool (const juce::File&)>& first)
{
    const int fd = ::openat (parent, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    // Unlike in make, any failure of flock leaves the folder, so where locks are not supported
    // nothing is removed.
    bool removed = false;

    // Held: its maker still fills it.
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        const auto folder = FolderEntries::childOf (parentFile, name);
        // Done before the close, so that the lock lasts until the deletion ends.
        removed = (first == nullptr || first (folder)) && folder.deleteRecursively();
    }

    ::close (fd);
    return removed;
}

} // namespace HiddenFolder
} // namespace veltrin
