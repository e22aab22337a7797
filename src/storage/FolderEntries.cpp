/*
 * Looks at, moves and removes the entries of a folder, mostly through its open descriptor, so that
 * the work stays in that folder even when its path is renamed meanwhile. Both moves first ask the
 * kernel to refuse replacing and take another way only where that request is not supported.
 * Several calls leave their reason in errno, which lastError puts into words, so it has to be
 * asked before a further call changes errno.
 */
#include "FolderEntries.h"
#include "WholeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    // The pointer belongs to s and must not outlive it.
    const char* raw (const juce::String& s) { return s.toRawUTF8(); }

    bool statAt (int folder, const juce::String& name, struct stat& s)
    {
        // A link is judged as itself: one that leads nowhere still exists, and one to a file is
        // not a regular file.
        return ::fstatat (folder, raw (name), &s, AT_SYMLINK_NOFOLLOW) == 0;
    }
}

namespace FolderEntries
{

juce::String lastError()
{
    return juce::String (std::strerror (errno));
}

bool isPlainName (const juce::String& name)
{
    // The limit counts bytes, not characters: 128 times "é" is 256 bytes and too long.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && name.getNumBytesAsUTF8() <= 255;
}

juce::File childOf (const juce::File& folder, const juce::String& plainName)
{
    return juce::File (folder.getFullPathName() + "/" + plainName);
}

int openFolder (const juce::File& folder)
{
    return ::open (raw (folder.getFullPathName()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

juce::StringArray namesIn (int folder)
{
    juce::StringArray names;
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // the caller's stays open. The two share one read position, which is why it is rewound: a
    // second listing would otherwise start at the end.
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

    // A folder that could not be read gives an empty list as well.
    return names;
}

bool isFolder (const juce::File& f)
{
    struct stat s {};
    return ::lstat (raw (f.getFullPathName()), &s) == 0 && S_ISDIR (s.st_mode);
}

bool existsAt (int folder, const juce::String& name)
{
    struct stat s {};
    return statAt (folder, name, s);
}

bool isRegularAt (int folder, const juce::String& name)
{
    struct stat s {};
    return statAt (folder, name, s) && S_ISREG (s.st_mode);
}

bool isFolderAt (int folder, const juce::String& name)
{
    struct stat s {};
    return statAt (folder, name, s) && S_ISDIR (s.st_mode);
}

bool unlinkAt (int folder, const juce::String& name)
{
    return ::unlinkat (folder, raw (name), 0) == 0 || errno == ENOENT;
}

bool renameNoReplace (int folder, const juce::String& from, const juce::String& to)
{
    if (::renameat2 (folder, raw (from), folder, raw (to), RENAME_NOREPLACE) == 0)
        return true;

    // Only these two errors mean that the request is not supported; any other, EEXIST included, is
    // the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A second name is never made over a file; a file system without second names (no hard
    // links) gets the look first, then the move.
    if (::linkat (folder, raw (from), folder, raw (to), 0) == 0)
        return unlinkAt (folder, from);

    if (errno == EEXIST)
        return false;

    if (existsAt (folder, to))
    {
        // errno still holds linkat's error here; the caller should read the true reason.
        errno = EEXIST;
        return false;
    }

    return ::renameat (folder, raw (from), folder, raw (to)) == 0;
}

juce::Result moveFolderNoReplace (const juce::File& from, const juce::File& to)
{
    const auto source = from.getFullPathName(), destination = to.getFullPathName();
    int error = 0;

    if (::renameat2 (AT_FDCWD, raw (source), AT_FDCWD, raw (destination), RENAME_NOREPLACE) != 0)
        error = errno;

    // exists() follows links, so a link that leads nowhere needs the second question.
    if (error == EINVAL || error == ENOSYS)
        error = to.exists() || to.isSymbolicLink() ? EEXIST : ::rename (raw (source), raw (destination)) == 0 ? 0 : errno;

    if (error == 0)
        return juce::Result::ok();

    // A plain rename onto a folder with something in it may report ENOTEMPTY, which means the same
    // to the caller.
    if (error == EEXIST || error == ENOTEMPTY)
        return juce::Result::fail (to.getFileName() + " exists already");

    return juce::Result::fail ("Could not move " + to.getFileName() + " into " + to.getParentDirectory().getFullPathName()
                               + ": " + juce::String (std::strerror (error)));
}

std::pair<juce::String, juce::String> splitName (const juce::String& name)
{
    const int dot = name.lastIndexOfChar ('.');
    // "a.b.wav" gives "a.b" and ".wav"; ".journal", with its dot at 0, stays whole.
    return dot > 0 ? std::pair { name.substring (0, dot), name.substring (dot) } : std::pair { name, juce::String() };
}

juce::String markedName (const juce::String& stem, const juce::String& extension, const juce::String& word, int n, int room)
{
    const auto mark = " (" + word + (n > 1 ? " " + juce::String (n) : juce::String()) + ")";
    auto cut = stem;

    // Whole characters go, so no UTF-8 sequence is split. With a stem of 250 letters, " (old)" and
    // ".cutwyn" make 263 bytes, so 8 letters are dropped. The mark and the extension are never
    // cut, even when the stem is used up.
    while (cut.isNotEmpty() && (int) (cut + mark + extension).getNumBytesAsUTF8() + room > 255)
        cut = cut.dropLastCharacters (1);

    return cut + mark + extension;
}

juce::String unusedNameIn (int folder, const char* ending)
{
    juce::Random random;

    for (;;)
    {
        const auto name = "." + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + ending;

        // The name is free only at this look, so whoever makes the file must still refuse to
        // replace.
        if (! existsAt (folder, name))
            return name;
    }
}

bool foldsCase (int folder)
{
    // The capitals of the fixed words make sure that the lower-case name differs; the random
    // digits alone might hold no letter. Where the probe cannot be made, the answer is false.
    const auto name = "Case Probe " + unusedNameIn (folder, "").substring (1);

    if (::mkdirat (folder, raw (name), 0700) != 0)
        return false;

    const bool folds = existsAt (folder, name.toLowerCase());
    ::unlinkat (folder, raw (name), AT_REMOVEDIR);
    return folds;
}

juce::Result syncTree (const juce::File& top)
{
    // Only folders are synced, which keeps their entries; the bytes of the files in them are not
    // covered.
    const auto sync = [] (const juce::File& folder)
    {
        return WholeFileWriter::syncFolder (folder)
                   ? juce::Result::ok()
                   : juce::Result::fail ("Could not write " + folder.getFullPathName() + " to the disk: " + lastError());
    };

    for (const auto& entry : juce::RangedDirectoryIterator (top, true, "*", juce::File::findDirectories,
                                                            juce::File::FollowSymlinks::no))
        if (! entry.getFile().isSymbolicLink())
            if (auto r = sync (entry.getFile()); r.failed())
                return r;

    // The top comes last and is reached only when each folder below it went through.
    return sync (top);
}

} // namespace FolderEntries
} // namespace veltrin
