#include "KeptFiles.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "StorageSteps.h"
#include "WholeFileWriter.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using namespace FolderEntries;
    using Group = KeptFiles::Group;

    // The name a file of a group has in a kept folder of that name.
    juce::String keptAs (const juce::String& own, const juce::String& keptName, const juce::String& target)
    {
        const auto [stem, extension] = splitName (target);
        return stem == own ? keptName + extension : target;
    }

    // Room the longest name of a file renamed with its folder needs beyond the folder's name.
    int roomFor (const juce::String& own, const Group& group)
    {
        int room = 0;

        for (const auto& file : group.files)
            if (const auto [stem, extension] = splitName (file.second); stem == own)
                room = juce::jmax (room, (int) extension.getNumBytesAsUTF8());

        return room;
    }

    // The contents of every file kept for the set's folder in place, in folders of any word.
    juce::StringArray keptIn (const juce::File& place, const juce::String& own, int room)
    {
        juce::StringArray contents;
        const int fd = openFolder (place);

        if (fd < 0)
            return contents;

        for (const auto* word : { "old", "new", "kept" })
        {
            for (int n = 1; n <= 1000; ++n)
            {
                const auto name = markedName (own, {}, word, n, room);

                if (! existsAt (fd, name))
                    break;

                if (const int kept = ::openat (fd, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); kept >= 0)
                {
                    for (const auto& file : namesIn (kept))
                        contents.add (FileContent::at (kept, file));

                    ::close (kept);
                }
            }
        }

        ::close (fd);
        return contents;
    }

    // Copies the group into a folder put together out of sight in place, then moves it into
    // place under the first free name of its word.
    juce::Result keepIn (const juce::File& folderFile, const juce::File& place, const Group& group, juce::File& kept)
    {
        const auto own = folderFile.getFileName();
        juce::File made;
        auto result = juce::Result::ok();
        const int lock = HiddenFolder::make (place, ".tmp", made, result);

        if (lock < 0)
            return result;

        const int fd = openFolder (place);
        juce::String name;

        for (int n = 1; fd >= 0 && n <= 1000 && (name.isEmpty() || existsAt (fd, name)); ++n)
            name = markedName (own, {}, group.word, n, roomFor (own, group));

        kept = childOf (place, name);

        if (fd < 0)
            result = juce::Result::fail ("Could not open " + place.getFullPathName() + ": " + lastError());

        for (const auto& [inFolder, target] : group.files)
        {
            if (result.failed())
                break;

            const auto as = keptAs (own, name, target);

            if (! StorageSteps::offer (StorageSteps::Change::keepVisible, childOf (folderFile, inFolder), childOf (kept, as)))
                result = juce::Result::fail ("Could not keep " + childOf (folderFile, inFolder).getFullPathName() + ": " + lastError());
            else
                result = WholeFileWriter::copyFile (childOf (folderFile, inFolder), childOf (made, as));
        }

        if (result.wasOk() && ! WholeFileWriter::syncFolder (made))
            result = juce::Result::fail ("Could not write " + made.getFullPathName() + " to the disk: " + lastError());

        if (result.wasOk())
            result = StorageSteps::offer (StorageSteps::Change::placeFolder, made, kept)
                         ? moveFolderNoReplace (made, kept)
                         : juce::Result::fail ("Could not move " + kept.getFileName() + " into " + place.getFullPathName() + ": " + lastError());

        if (result.wasOk() && ! WholeFileWriter::syncFolder (fd))
            result = juce::Result::fail ("Could not write " + place.getFullPathName() + " to the disk: " + lastError());

        if (result.failed())
            made.deleteRecursively();

        if (fd >= 0)
            ::close (fd);

        ::close (lock);
        return result;
    }
}

namespace KeptFiles
{

bool keep (int folder, const juce::File& folderFile, const std::vector<Group>& groups, juce::StringArray& notices,
           juce::String& reason)
{
    const auto own = folderFile.getFileName();
    const auto parent = folderFile.getParentDirectory();

    for (const auto& group : groups)
    {
        if (group.files.empty())
            continue;

        // A group whose every file is kept already (a look that a crash cut short after it
        // kept them, or one that could not settle the folder after) is not kept again: what
        // an earlier look kept is judged by its bytes alone, as the look now may judge the
        // folder's files differently from the first.
        auto kept = keptIn (parent, own, roomFor (own, group));
        kept.addArray (keptIn (folderFile, own, roomFor (own, group)));
        const bool keptBefore = std::all_of (group.files.begin(), group.files.end(), [&] (const auto& file)
        {
            const auto content = FileContent::at (folder, file.first);
            return content != "?" && kept.contains (content);
        });

        if (keptBefore)
            continue;

        // Beside the set's folder, where a browser lists it; inside it where the parent refuses.
        juce::File keptAt;
        const auto beside = keepIn (folderFile, parent, group, keptAt);
        const auto inside = beside.wasOk() ? beside : keepIn (folderFile, folderFile, group, keptAt);

        if (inside.failed())
        {
            reason << "; what a save into " << folderFile.getFullPathName() << " that did not end left could not be kept, "
                   << "neither beside it (" << beside.getErrorMessage() << ") nor in it (" << inside.getErrorMessage() << ")";
            return false;
        }

        notices.add ((group.word == "kept" ? "A file of " + own : "The " + group.word + " " + own) + " is kept as "
                     + keptAt.getFullPathName() + (beside.failed() ? " (" + beside.getErrorMessage() + ")" : juce::String()));
    }

    return true;
}

juce::String likelyTarget (int folder, const juce::File& folderFile, const juce::String& name)
{
    const auto own = folderFile.getFileName();

    if (const auto root = FileContent::xmlRootAt (folder, name); root.isNotEmpty())
    {
        auto names = namesIn (folder);
        names.sort (false);

        for (const auto& other : names)
            if (splitName (other).first == own && isRegularAt (folder, other) && FileContent::xmlRootAt (folder, other) == root)
                return other;
    }

    return own;
}

} // namespace KeptFiles
} // namespace veltrin
