#pragma once

// Header-only: a folder seen as a drive mounted again after a crash leaves it (other device
// and inode numbers, times cut to two seconds), and a read-only view of a folder.

#include "TestSupport.h"
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An exFAT volume in an image file, through a loop device and the FUSE exFAT driver,
// mounted while it lives and mounted again on demand, as a USB stick comes back after a
// crash. Needs root and the tools (exfatprogs, exfat-fuse, losetup, /dev/fuse).
class ExfatVolume
{
public:
    ExfatVolume() : image (makeTempFolder ("exfat").getChildFile ("volume.img")), folder (makeTempFolder ("mounted"))
    {
        for (auto* tool : { "/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup", "/dev/fuse" })
            if (! juce::File (tool).exists())
                reason << tool << " is missing; ";

        if (::geteuid() != 0)
            reason << "a loop device needs root; ";

        if (reason.isNotEmpty())
            return;

        image.create();

        if (! image.replaceWithData (juce::MemoryBlock (32 << 20, true).getData(), 32 << 20)
            || ! run ({ "/usr/sbin/mkfs.exfat", image.getFullPathName() }))
        {
            reason = "cannot make an exFAT image";
            return;
        }

        juce::String device;

        if (! run ({ "/usr/sbin/losetup", "--find", "--show", image.getFullPathName() }, &device) || ! device.startsWith ("/dev/loop"))
        {
            reason = "no loop device: " + device;
            return;
        }

        loop = device.trim();

        if (! mount())
            reason = "cannot mount an exFAT volume through FUSE here";
    }

    ~ExfatVolume()
    {
        unmount();

        if (loop.isNotEmpty())
            run ({ "/usr/sbin/losetup", "--detach", loop });
    }

    // Empty once the volume is mounted; otherwise why not (the test then skips).
    const juce::String& whyNot() const noexcept { return reason; }
    const juce::File& getFolder() const noexcept { return folder; }

    bool mountAgain() { return unmount() && mount(); }

private:
    static bool run (const juce::StringArray& command, juce::String* output = nullptr)
    {
        juce::ChildProcess process;

        if (! process.start (command))
            return false;

        const auto text = process.readAllProcessOutput();

        if (output != nullptr)
            *output = text;

        return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
    }

    bool mount()
    {
        mounted = run ({ "/usr/sbin/mount.exfat-fuse", loop, folder.getFullPathName() });
        return mounted;
    }

    bool unmount()
    {
        if (mounted && ::umount2 (folder.getFullPathName().toRawUTF8(), 0) == 0)
            mounted = false;

        return ! mounted;
    }

    juce::File image, folder;
    juce::String reason, loop;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (ExfatVolume)
};
} // namespace testsupport
