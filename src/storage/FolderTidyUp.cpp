#include "FolderTidyUp.h"
#include "StorageSteps.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "SetJournal.h"
#include "SetRollBack.h"
#include "WholeFileWriter.h"

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using namespace FolderEntries;

    // Does act with a plain file of ours by its name that no live writer holds (a killed
    // one's, or a backup whose journal is gone), held locked meanwhile.
    bool whileUnheld (int folder, const juce::String& name, const std::function<bool()>& act)
    {
        struct stat listed {}, opened {}, locked {};
        const auto* raw = name.toRawUTF8();

        if (::fstatat (folder, raw, &listed, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (listed.st_mode))
            return false;

        const int fd = ::openat (folder, raw, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        bool done = false;

        // The name still names the file opened and locked: no writer made a new one there meanwhile.
        if (::fstat (fd, &opened) == 0 && opened.st_ino == listed.st_ino && opened.st_dev == listed.st_dev
            && ::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat (folder, raw, &locked, AT_SYMLINK_NOFOLLOW) == 0
            && locked.st_ino == opened.st_ino && locked.st_dev == opened.st_dev)
            done = act();

        ::close (fd);
        return done;
    }

    bool removeIfUnheld (int folder, const juce::File& folderFile, const juce::String& name)
    {
        return whileUnheld (folder, name, [&]
        {
            return StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, name), {}) && unlinkAt (folder, name);
        });
    }

    // Gives a hidden file a visible name beside it, "<stem> (<word>)<extension>" (a number
    // after the word where that is taken), never over anything; the notice says which.
    bool keepVisible (int folder, const juce::File& folderFile, const juce::String& hidden, const juce::String& stem,
                      const juce::String& extension, const juce::String& word, juce::StringArray& notices)
    {
        juce::String name;

        for (int n = 1; n <= 1000 && (name.isEmpty() || existsAt (folder, name)); ++n)
            name = markedName (stem, extension, word, n);

        if (! StorageSteps::offer (StorageSteps::Change::keepVisible, childOf (folderFile, hidden), childOf (folderFile, name))
            || ! renameNoReplace (folder, hidden, name))
            return false;

        notices.add ("A file of a save into " + folderFile.getFullPathName() + " that did not end is kept as "
                     + childOf (folderFile, name).getFullPathName());
        return true;
    }

    // A journal that does not read whole tells nothing for certain: every hidden file that
    // a commit might have listed in it and that no live writer holds gets a visible name,
    // named for its target and as old or new where a whole entry of the journal says so
    // ("Q (old).cutwyn"), after the folder otherwise ("Q (kept)"). Nothing goes.
    void keepWhatItMayConcern (int folder, const juce::File& folderFile, const juce::StringArray& fields,
                               juce::StringArray& notices)
    {
        std::map<juce::String, std::pair<juce::String, juce::String>> said;   // hidden name: target, word

        if (SetJournal::isCurrent (fields))
        {
            for (const auto& e : SetJournal::entriesOf (fields))
            {
                said[e.backup] = { e.target, "old" };
                said[e.fresh] = { e.target, "new" };
            }
        }
        else
        {
            for (const auto& [hidden, target] : SetJournal::olderPairs (fields))
                if (isPlainName (target))
                    said[hidden] = { target, "old" };
        }

        for (const auto& name : namesIn (folder))
        {
            if (! WholeFileWriter::isScratchName (name))
                continue;

            const auto known = said.find (name);
            const bool told = known != said.end() && known->second.first.isNotEmpty();
            const auto parts = told ? splitName (known->second.first) : std::pair { folderFile.getFileName(), juce::String() };
            const auto word = told ? known->second.second : juce::String ("kept");
            whileUnheld (folder, name, [&] { return keepVisible (folder, folderFile, name, parts.first, parts.second, word, notices); });
        }
    }

    // What the settled set would have at each target, for a reader of a folder where it
    // cannot be settled.
    void noteWhatToRead (int folder, const juce::StringArray& fields, std::map<juce::String, juce::String>& readInstead)
    {
        if (SetJournal::isCurrent (fields))
        {
            const auto entries = SetJournal::entriesOf (fields);
            const auto verdict = SetRollBack::judge (folder, entries, false);

            for (size_t i = 0; i < entries.size(); ++i)
                readInstead[entries[i].target] = SetRollBack::settledName (folder, verdict, entries, i);

            return;
        }

        for (const auto& [hidden, target] : SetJournal::olderPairs (fields))
            if (isRegularAt (folder, hidden) && ! existsAt (folder, target))
                readInstead[target] = hidden;
    }
}

namespace FolderTidyUp
{

Outcome tidyUp (int folder, const juce::File& folderFile, bool scratchFolders)
{
    Outcome outcome;
    const auto names = namesIn (folder);
    bool changed = false;
    std::vector<std::pair<juce::String, juce::StringArray>> notWhole;

    for (const auto& name : names)
    {
        if (! WholeFileWriter::isScratchName (name, SetJournal::ending))
            continue;

        juce::String text;
        const auto read = SetJournal::read (folder, name, text);

        if (read == SetJournal::Read::notOurs)
            continue;

        if (read == SetJournal::Read::unreadable)
        {
            outcome.unknown = true;
            outcome.unsettled << "; the record of a save into " << folderFile.getFullPathName()
                              << " that did not end cannot be read (" << lastError() << "): " << childOf (folderFile, name).getFullPathName();
            continue;
        }

        const auto fields = juce::StringArray::fromTokens (text, "/", {});

        // Dealt with once the records that read whole have settled their files.
        if (read == SetJournal::Read::notText || ! SetJournal::isWhole (fields))
        {
            notWhole.emplace_back (name, fields);
            continue;
        }

        changed = true;
        juce::String reason;
        const bool settled = SetJournal::isCurrent (fields)
                                 ? SetRollBack::settle (folder, folderFile, SetJournal::entriesOf (fields), false, reason, outcome.notices)
                                 : SetRollBack::settleOlder (folder, folderFile, SetJournal::olderPairs (fields), reason);

        if (settled && (StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, name), {}) && unlinkAt (folder, name)))
            continue;

        if (settled)
            reason << "; the record of a save into " << folderFile.getFullPathName() << " could not be removed (" << lastError() << ")";

        outcome.unsettled << reason;
        noteWhatToRead (folder, fields, outcome.readInstead);
    }

    // Such a record stays, and so does every file it may concern: no reader or commit acts
    // on a guess of what it said.
    for (const auto& [name, fields] : notWhole)
    {
        changed = true;
        outcome.unknown = true;
        keepWhatItMayConcern (folder, folderFile, fields, outcome.notices);
        outcome.unsettled << "; the record of a save into " << folderFile.getFullPathName()
                          << " that did not end does not read whole, so nothing of that save was deleted: "
                          << childOf (folderFile, name).getFullPathName();
    }

    if (outcome.unsettled.isEmpty())
    {
        for (const auto& name : names)
        {
            if (! WholeFileWriter::isScratchName (name))
                continue;

            if (isRegularAt (folder, name))
                changed = removeIfUnheld (folder, folderFile, name) || changed;
            else if (scratchFolders && isFolderAt (folder, name))
                changed = HiddenFolder::removeIfUnheld (folder, folderFile, name) || changed;
        }
    }

    if (changed)
        WholeFileWriter::syncFolder (folder);

    if (outcome.unsettled.startsWith ("; "))
        outcome.unsettled = outcome.unsettled.substring (2);

    return outcome;
}

} // namespace FolderTidyUp
} // namespace veltrin
