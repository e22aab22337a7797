#include "FolderTidyUp.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "KeptFiles.h"
#include "SetJournal.h"
#include "SetRollBack.h"
#include "StorageSteps.h"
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

    // Whether a file is named after its folder, as a preset's files are ("Q.cutwyn" and
    // "Q.cutwynLoop" in "Q") and a bounce's ("Mix.wav" and "Mix Loop Stem.wav" in "Mix").
    bool isNamedAfter (const juce::String& name, const juce::String& folderName)
    {
        return name == folderName || name.startsWith (folderName + ".") || name.startsWith (folderName + " ");
    }

    // A record that cannot be read, or does not read whole, and why not.
    struct Untrusted
    {
        juce::String name, why;
        juce::StringArray fields;   // what could be read of it
    };

    // The way out of a folder whose crash records cannot be trusted: they are no evidence of
    // what their commits did, so no file is judged old or new on their word, and none is
    // deleted. Every file the crash may concern is kept instead (KeptFiles): where the whole
    // entries of a record tell the two sets apart, each set as a preset of its own, named
    // after its save ("Q (old)", "Q (new)") where the record holds every entry of it; every
    // other file alone ("Q (kept)"), named for what a record or its kind says it is. The
    // files it may concern: the hidden ones no live writer holds, the files a record names,
    // and those named after the folder. Once every one of them is kept, the folder holds none
    // of them (so nothing there loads the half of one save beside the half of another) and
    // the records go: the folder takes saves again. False, with the reason, where they cannot
    // all be kept or the folder cannot be cleared; nothing is deleted then, and what was kept
    // stays kept.
    bool keepAndClear (int folder, const juce::File& folderFile, const std::vector<Untrusted>& records,
                       juce::StringArray& notices, juce::String& reason)
    {
        const auto own = folderFile.getFileName();
        std::vector<KeptFiles::Group> groups;
        std::map<juce::String, juce::String> namedBy;   // a hidden name: the target a record says it stands for
        juce::StringArray targets, toClear, keptContents, recordNames;

        for (const auto& record : records)
            recordNames.add (record.name);

        const auto addGroup = [&] (const KeptFiles::Group& group)
        {
            for (const auto& file : group.files)
            {
                toClear.addIfNotAlreadyThere (file.first);
                keptContents.add (FileContent::at (folder, file.first));
            }

            groups.push_back (group);
        };

        for (const auto& record : records)
        {
            if (SetJournal::isCurrent (record.fields))
            {
                const auto entries = SetJournal::entriesOf (record.fields);

                for (const auto& e : entries)
                {
                    namedBy[e.backup] = namedBy[e.fresh] = e.target;
                    targets.addIfNotAlreadyThere (e.target);
                }

                if (! entries.empty())
                {
                    for (auto side : SetRollBack::sidesOf (folder, entries, SetRollBack::judge (folder, entries, false)))
                    {
                        side.whole = side.whole && SetJournal::holdsEveryEntry (record.fields);
                        addGroup (side);
                    }
                }
            }
            else
            {
                for (const auto& [hidden, target] : SetJournal::olderPairs (record.fields))
                {
                    if (isPlainName (target))
                    {
                        namedBy[hidden] = target;
                        targets.addIfNotAlreadyThere (target);
                    }
                }
            }
        }

        auto names = namesIn (folder);
        names.sort (false);

        for (const auto& name : names)
        {
            const bool hidden = WholeFileWriter::isScratchName (name);

            if (toClear.contains (name) || ! isRegularAt (folder, name)
                || ! (hidden ? whileUnheld (folder, name, [] { return true; }) : isNamedAfter (name, own) || targets.contains (name)))
                continue;

            toClear.add (name);

            if (const auto content = FileContent::at (folder, name); ! keptContents.contains (content))
            {
                keptContents.add (content);
                const auto said = namedBy.find (name);
                const auto target = ! hidden ? name
                                             : said != namedBy.end() && said->second.isNotEmpty() ? said->second
                                                                                                   : KeptFiles::likelyTarget (folder, folderFile, name);
                groups.push_back ({ {}, false, { { name, target } } });
            }
        }

        const int firstNotice = notices.size();

        if (! KeptFiles::keep (folder, folderFile, recordNames, groups, notices, reason))
            return false;

        // Each of them is kept now: the folder holds none of them, then no record either.
        for (const auto& name : toClear)
        {
            const bool cleared = WholeFileWriter::isScratchName (name)
                                     ? removeIfUnheld (folder, folderFile, name) || ! existsAt (folder, name)
                                     : StorageSteps::offer (StorageSteps::Change::remove, childOf (folderFile, name), childOf (folderFile, name))
                                           && unlinkAt (folder, name);

            if (! cleared)
            {
                reason << "; " << folderFile.getFullPathName() << " could not be cleared of " << name << " (" << lastError() << ")";
                return false;
            }
        }

        for (const auto& record : records)
        {
            if (! (StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, record.name), {}) && unlinkAt (folder, record.name)))
            {
                reason << "; the record " << childOf (folderFile, record.name).getFullPathName() << " could not be removed ("
                       << lastError() << ")";
                return false;
            }
        }

        notices.insert (firstNotice, "A save into " + folderFile.getFullPathName() + " that did not end left a record that " + records.front().why
                           + " (" + childOf (folderFile, records.front().name).getFullPathName() + "), so which of its files are old "
                           "and which new cannot be told for certain: each is kept, and " + own + " holds none of them now");
        return true;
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
    auto names = namesIn (folder);
    names.sort (false);
    bool changed = false;
    std::vector<Untrusted> untrusted;

    for (const auto& name : names)
    {
        if (! WholeFileWriter::isScratchName (name, SetJournal::ending))
            continue;

        juce::String text;
        const auto read = SetJournal::read (folder, name, text);

        if (read == SetJournal::Read::notOurs)
            continue;

        // Dealt with once the records that read whole have settled their files.
        if (read == SetJournal::Read::unreadable)
        {
            untrusted.push_back ({ name, "cannot be read (" + lastError() + ")", {} });
            continue;
        }

        const auto fields = juce::StringArray::fromTokens (text, "/", {});

        if (read == SetJournal::Read::notText || ! SetJournal::isWhole (fields))
        {
            untrusted.push_back ({ name, "does not read whole", fields });
            continue;
        }

        changed = true;
        juce::String reason;
        const bool settled = SetJournal::isCurrent (fields)
                                 ? SetRollBack::settle (folder, folderFile, SetJournal::entriesOf (fields), false, name, reason, outcome.notices)
                                 : SetRollBack::settleOlder (folder, folderFile, SetJournal::olderPairs (fields), reason);

        if (settled && (StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, name), {}) && unlinkAt (folder, name)))
            continue;

        if (settled)
            reason << "; the record of a save into " << folderFile.getFullPathName() << " could not be removed (" << lastError() << ")";

        outcome.unsettled << reason;
        noteWhatToRead (folder, fields, outcome.readInstead);
    }

    // No reader or commit acts on a guess of what such a record said: what it may concern is
    // kept, and only then does the folder let it go. Where that cannot be done (a read-only
    // mount, a folder that refuses), or a record that reads whole stays unsettled beside it,
    // it stays, and so does every file: the folder's sets are unknown.
    if (! untrusted.empty())
    {
        changed = true;
        juce::String reason;

        if (outcome.unsettled.isNotEmpty() || ! keepAndClear (folder, folderFile, untrusted, outcome.notices, reason))
        {
            outcome.unknown = true;

            for (const auto& record : untrusted)
                outcome.unsettled << "; the record of a save into " << folderFile.getFullPathName() << " that did not end "
                                  << record.why << ", so nothing of that save was deleted: " << childOf (folderFile, record.name).getFullPathName();

            outcome.unsettled << reason;
        }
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

    // A keeping killed while it filled a folder of its own left it hidden, here or beside.
    changed = KeptFiles::removeLeftovers (folder, folderFile) || changed;

    if (changed)
        WholeFileWriter::syncFolder (folder);

    if (outcome.unsettled.startsWith ("; "))
        outcome.unsettled = outcome.unsettled.substring (2);

    // Every folder kept of a crash here, by this look or an earlier one that a kill or a full
    // drive cut short, is named until the user has been told of it.
    KeptFiles::tell (folderFile, outcome.notices, outcome.keptFolders);
    return outcome;
}

} // namespace FolderTidyUp
} // namespace veltrin
