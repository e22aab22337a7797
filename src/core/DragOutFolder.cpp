/*
 * Hands out paths in a per-user temporary folder for dragged files and clears old ones. Each
 * public method goes through get(), which creates the folder if needed and checks it again; an
 * empty File means it cannot be used.
 */
#include "DragOutFolder.h"
#include "PluginState.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace veltrin
{

namespace
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    juce::File makePrivateFolder (const juce::File& folder)
    {
        // The result of mkdir is ignored because the folder usually exists already; the checks
        // below decide.
        const auto path = folder.getFullPathName();
        ::mkdir (path.toRawUTF8(), 0700);

        // lstat, so a link is seen as a link and not followed.
        struct stat info {};

        if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            return {};

        // An existing folder may have wider rights: 0755 differs from 0700 and is narrowed, or the
        // folder is refused.
        if ((info.st_mode & 0777) != 0700 && ::chmod (path.toRawUTF8(), 0700) != 0)
            return {};

        return folder;
    }

    juce::String folderName()
    {
        // One folder per user, since the temporary directory may be shared.
        return "veltrin-cutwyn-drag-" + juce::String ((juce::int64) ::getuid());
    }
#else
    juce::File makePrivateFolder (const juce::File& folder)
    {
        // Elsewhere the temporary directory is the user's own already.
        return folder.createDirectory() && folder.isDirectory() && ! folder.isSymbolicLink() ? folder : juce::File();
    }

    juce::String folderName() { return "Veltrin Cutwyn Drag"; }
#endif
}

juce::File DragOutFolder::get()
{
    return makePrivateFolder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (folderName()));
}

juce::File DragOutFolder::getFile (const juce::String& name)
{
    const auto legal = PluginState::legalName (name);
    const auto folder = get();

    if (legal.isEmpty() || folder == juce::File())
        return {};

    // getChildFile() resolves relative parts, so ".." would lead outside; comparing the parent
    // rejects such a result.
    const auto file = folder.getChildFile (legal);
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::File DragOutFolder::createUniqueFile (const juce::String& suffix)
{
    const auto folder = get();

    if (folder == juce::File())
        return {};

    // Picks an unused name without creating the file; a number is added if the random name is
    // taken.
    const auto file = folder.getNonexistentChildFile ("temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                      PluginState::legalName (suffix), false);
    return file.getParentDirectory() == folder ? file : juce::File();
}

int DragOutFolder::removeOldFiles (juce::RelativeTime maxAge)
{
    const auto folder = get();

    if (folder == juce::File())
        return 0;

    // With a maxAge of one hour at 15:00, files last modified before 14:00 go. Subfolders are left
    // alone, and failed deletions are not counted.
    const auto cutOff = juce::Time::getCurrentTime() - maxAge;
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getModificationTime() < cutOff && entry.getFile().deleteFile())
            ++removed;

    return removed;
}

} // namespace veltrin
