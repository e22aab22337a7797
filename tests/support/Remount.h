#pragma once

// Header-only: a folder seen as a drive mounted again after a crash leaves it (other device
// and inode numbers, times cut to two seconds), and a read-only view of a folder.

#include "TestSupport.h"
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testsupport
{
// Copies a folder's files (hidden ones included) into a new folder elsewhere, as a
// remount or a copy leaves them: new inode numbers (and another device where `into` lies
// on another file system), modification times cut to the two seconds FAT keeps.
inline juce::File copiedAsARemountLeavesIt (const juce::File& folder, const juce::File& into)
{
    const auto copy = into.getChildFile (folder.getFileName());
    copy.createDirectory();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto target = copy.getChildFile (entry.getFile().getFileName());
        entry.getFile().copyFileTo (target);
        const auto seconds = (entry.getFile().getLastModificationTime().toMilliseconds() / 1000) & ~(juce::int64) 1;
        const struct timespec times[2] = { { (time_t) seconds, 0 }, { (time_t) seconds, 0 } };
        ::utimensat (AT_FDCWD, target.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW);
    }

    return copy;
}

// A read-only bind mount of a folder while it lives: a read-only file system, which even
// root cannot write into (file permissions would not stop root). Needs the right to mount.
class ReadOnlyView
{
public:
    // The view lies in a new folder, or over the folder itself where at is the folder.
    explicit ReadOnlyView (const juce::File& folder, const juce::File& at = makeTempFolder ("readonly")) : view (at)
    {
        const auto* const where = view.getFullPathName().toRawUTF8();

        if (::mount (folder.getFullPathName().toRawUTF8(), where, nullptr, MS_BIND, nullptr) != 0)
        {
            reason = juce::String ("cannot bind-mount a folder here: ") + juce::String (std::strerror (errno));
            return;
        }

        mounted = true;

        if (::mount (nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            reason = juce::String ("cannot make a bind mount read-only here: ") + juce::String (std::strerror (errno));
    }

    ~ReadOnlyView()
    {
        if (mounted)
            ::umount2 (view.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // Empty once the view is read-only; otherwise why not (the test then skips).
    const juce::String& whyNot() const noexcept { return reason; }
    const juce::File& getFolder() const noexcept { return view; }

private:
    juce::File view;
    juce::String reason;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (ReadOnlyView)
};
} // namespace testsupport
