/*
 * Prepares banks in a hidden folder inside the library root and then moves them into the root
 * together. A caller constructs the object, fills the folder and calls moveIntoRoot, which writes
 * the contents to disk, records the names if there are several, and renames the banks into place,
 * taking back the moved ones on an error. If the process dies midway, a later settleLeftovers uses
 * the record to move the remaining banks. Such completed arrivals stay in a list guarded by a
 * mutex until wasCompleted claims them.
 */
#include "BankStaging.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "KeptFiles.h"
#include "SetJournal.h"
#include "StorageSteps.h"
#include "WholeFileWriter.h"

#include <mutex>
#include <unistd.h>
#include <vector>

namespace veltrin
{

namespace
{
    constexpr const char* stagingEnding = ".staging";
    constexpr const char* arrivalTag = "banks";

    // The banks an arrival began to move into the root, as its record in the staging folder
    // names them; empty without a record.
    juce::StringArray recordedBanks (const juce::File& staging)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (staging, false, "*" + juce::String (SetJournal::ending),
                                                                juce::File::findFiles))
        {
            const auto file = entry.getFile();

            // Only a real file with a record's scratch name and at most 1 MiB (1 << 20 bytes) is
            // read; anything else is passed over.
            if (! WholeFileWriter::isScratchName (file.getFileName(), SetJournal::ending) || file.isSymbolicLink()
                || file.getSize() > (1 << 20))
                continue;

            // A record "banks/Kick/Snare" yields Kick and Snare; a slash cannot occur inside a
            // folder name. An empty file gives no tokens, and index 0 then reads as an empty
            // string, which does not match the tag.
            auto fields = juce::StringArray::fromTokens (file.loadFileAsString(), "/", {});

            if (fields[0] == arrivalTag)
            {
                fields.remove (0);
                return fields;
            }
        }

        return {};
    }

    // The arrivals that looks at a root completed in this process: the root, the banks.
    std::mutex completedLock;
    std::vector<std::pair<juce::String, juce::StringArray>> completed;

    // Moves the recorded banks still in a killed arrival's staging folder into the root.
    bool finishArrival (const juce::File& root, const juce::File& staging)
    {
        auto banks = recordedBanks (staging);

        // The result says whether a record was found, not whether every move worked; the latter
        // only decides about the completed list.
        if (banks.isEmpty())
            return false;

        bool whole = true;

        for (const auto& name : banks)
        {
            const auto from = FolderEntries::childOf (staging, name);

            // The names come from a file, so each must be a plain name and not a staging folder's.
            // A bank no longer here had moved before the process died and does not count as a
            // failure. The move stands left of the &&, so an earlier failure does not stop later
            // banks from being tried.
            if (FolderEntries::isPlainName (name) && ! BankStaging::isStagingName (name) && from.isDirectory()
                && StorageSteps::offer (StorageSteps::Change::placeFolder, from, FolderEntries::childOf (root, name)))
                whole = FolderEntries::moveFolderNoReplace (from, FolderEntries::childOf (root, name)).wasOk() && whole;
        }

        if (WholeFileWriter::syncFolder (root) && whole)
        {
            // Sorted here and in wasCompleted, so the two lists compare equal whatever order the
            // banks were named in.
            banks.sort (false);
            const std::lock_guard<std::mutex> guard (completedLock);
            completed.emplace_back (root.getFullPathName(), banks);
        }

        return true;
    }
}

BankStaging::BankStaging (const juce::File& libraryRoot) : root (libraryRoot)
{
    if (! root.isDirectory())
    {
        status = juce::Result::fail ("The folder " + root.getFullPathName() + " does not exist");
        return;
    }

    // Leftovers are settled before this object's own staging folder exists.
    settleLeftovers (root, true);
    lockFd = HiddenFolder::make (root, stagingEnding, folder, status);
}

BankStaging::~BankStaging()
{
    // Installed banks have already left the folder, so this removes the record and any bank that
    // did not move or was taken back. The descriptor is closed only after the folder has been
    // deleted.
    if (folder != juce::File())
        folder.deleteRecursively();

    if (lockFd >= 0)
        ::close (lockFd);
}

void BankStaging::settleLeftovers (const juce::File& root, bool removeUnfinished)
{
    const int fd = FolderEntries::openFolder (root);

    if (fd < 0)
        return;

    // finishArrival runs first, so a recorded arrival is continued whatever the flag says;
    // removeUnfinished matters only for folders without a record.
    for (const auto& name : FolderEntries::namesIn (fd))
        if (isStagingName (name) && FolderEntries::isFolderAt (fd, name))
            HiddenFolder::removeIfUnheld (fd, root, name, [&] (const juce::File& staging)
                                          { return finishArrival (root, staging) || removeUnfinished; });

    ::close (fd);
}

bool BankStaging::foldsCase() const
{
    const int fd = FolderEntries::openFolder (folder);

    if (fd < 0)
        return false;

    const bool folds = FolderEntries::foldsCase (fd);
    ::close (fd);
    return folds;
}

juce::Result BankStaging::moveIntoRoot (const juce::StringArray& names)
{
    if (status.failed())
        return status;

    // The contents must be on the disk before a rename makes them visible in the root, or a crash
    // could leave an installed bank with missing data.
    for (const auto& name : names)
        if (auto r = FolderEntries::syncTree (folder.getChildFile (name)); r.failed())
            return r;

    // The banks arrive together: once one has moved, a crash leaves the rest to the next look.
    if (names.size() > 1)
    {
        // A single bank needs no record, because one rename either happens or does not.
        const auto record = WholeFileWriter::unusedScratchName (folder, SetJournal::ending);
        WholeFileWriter writer (record);
        writer.getStream().writeText (juce::String (arrivalTag) + "/" + names.joinIntoString ("/"), false, false, nullptr);

        if (auto r = writer.replaceTarget(); r.failed())
            return r;
    }

    // Puts the record's own folder entry on the disk before the first bank moves; otherwise a
    // crash could leave some banks moved and no record of the rest.
    if (! WholeFileWriter::syncFolder (folder))
        return juce::Result::fail ("Could not write " + folder.getFullPathName() + " to the disk: " + FolderEntries::lastError());

    juce::StringArray moved;

    for (const auto& name : names)
    {
        const auto from = folder.getChildFile (name), to = root.getChildFile (name);
        auto r = StorageSteps::offer (StorageSteps::Change::placeFolder, from, to)
                     ? FolderEntries::moveFolderNoReplace (from, to)
                     : juce::Result::fail ("Could not move " + name + " into " + root.getFullPathName() + ": " + FolderEntries::lastError());

        // If the third of three banks fails, the first two go back to staging and the third is
        // still there, so the root gains none of them.
        if (r.failed())
        {
            takeBack (moved);
            return r;
        }

        moved.add (name);
    }

    // The banks are only installed once the root's new entries are on the disk.
    if (! WholeFileWriter::syncFolder (root))
    {
        // The message is built before takeBack, whose own system calls could change the error that
        // lastError reports.
        const auto r = juce::Result::fail ("Could not write " + root.getFullPathName() + " to the disk: " + FolderEntries::lastError());
        takeBack (moved);
        return r;
    }

    return juce::Result::ok();
}

// Best effort: the caller is already returning the first error, so the renames here add none of
// their own.
void BankStaging::takeBack (const juce::StringArray& names)
{
    for (const auto& name : names)
        ::rename (root.getChildFile (name).getFullPathName().toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8());

    if (! names.isEmpty())
        WholeFileWriter::syncFolder (root);
}

// A match is used up: after an arrival of A and B, asking for B and A gives true once and false
// the next time.
bool BankStaging::wasCompleted (const juce::File& root, const juce::StringArray& names)
{
    auto sorted = names;
    sorted.sort (false);
    const std::lock_guard<std::mutex> guard (completedLock);

    for (auto a = completed.begin(); a != completed.end(); ++a)
    {
        if (a->first == root.getFullPathName() && a->second == sorted)
        {
            completed.erase (a);
            return true;
        }
    }

    return false;
}

bool BankStaging::isStagingName (const juce::String& name)
{
    return WholeFileWriter::isScratchName (name, stagingEnding);
}

bool BankStaging::isScratchFile (const juce::String& fileName)
{
    return WholeFileWriter::isScratchName (fileName) || WholeFileWriter::isScratchName (fileName, SetJournal::ending)
           || WholeFileWriter::isScratchName (fileName, KeptFiles::keepingEnding);
}

bool BankStaging::isScratchPath (const juce::String& relativePath)
{
    // One scratch name anywhere along the path is enough, so files below such a folder count too;
    // an empty path gives false.
    for (const auto& name : juce::StringArray::fromTokens (relativePath, "/", {}))
        if (isScratchFile (name))
            return true;

    return false;
}

} // namespace veltrin
