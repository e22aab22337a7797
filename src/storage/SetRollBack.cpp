#include "SetRollBack.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "KeptFiles.h"
#include "StorageSteps.h"
#include "WholeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using Entry = SetJournal::Entry;
    using State = SetRollBack::State;
    using namespace FolderEntries;

    const char* raw (const juce::String& s) { return s.toRawUTF8(); }

    juce::int64 sizeAt (int folder, const juce::String& name)
    {
        return SetJournal::sizeIn (SetJournal::identityAt (folder, name));
    }

    // Whether the entry of that name holds the file the set brought for e's target.
    // Without a recorded content, only the identity of one mount tells it for certain.
    bool isTheNewFile (int folder, const juce::String& name, const Entry& e)
    {
        if (e.afterContent.isNotEmpty())
            return FileContent::at (folder, name) == e.afterContent;

        return e.after.isNotEmpty() && SetJournal::identityAt (folder, name) == e.after;
    }

    // unsure: set where the target is taken for the new file by its size alone.
    State stateOf (int folder, const Entry& e, bool& unsure)
    {
        if (! existsAt (folder, e.target))
            return e.before.isEmpty() ? State::before : e.after.isEmpty() ? State::after : State::changed;

        // A new file moved in is known first: one with the old file's bytes (a save that
        // changed nothing in it) is new as much as old, and the set is no less whole for it.
        const bool freshThere = e.fresh.isNotEmpty() && existsAt (folder, e.fresh);
        const bool movedIn = e.after.isNotEmpty() && ! freshThere;

        if (movedIn && isTheNewFile (folder, e.target, e))
            return State::after;

        if (e.backup.isNotEmpty() && FileContent::sameBytes (folder, e.target, e.backup))
            return State::before;

        // An earlier build's journal after a remount or a copy: the new file was moved in and
        // the target has its size, yet another file of that size would look the same.
        if (movedIn && e.afterContent.isEmpty() && sizeAt (folder, e.target) == SetJournal::sizeIn (e.after))
        {
            unsure = true;
            return State::after;
        }

        // Untouched since the commit began: no backup made yet, the new file not moved in.
        const bool untouched = e.before.isNotEmpty() && (e.backup.isEmpty() || ! existsAt (folder, e.backup))
                               && (e.fresh.isEmpty() || freshThere);

        if (untouched && sizeAt (folder, e.target) == SetJournal::sizeIn (e.before))
            return State::before;

        return State::changed;
    }

    // Gives a target the set changed its old file back (or, where there was none, takes the
    // new one away), never replacing a file that someone else put there in between.
    bool putBack (int folder, const juce::File& folderFile, const Entry& e)
    {
        const auto target = childOf (folderFile, e.target);

        if (e.before.isEmpty())
        {
            // The new file is moved aside first, so that only the file checked goes.
            const auto aside = unusedNameIn (folder, ".tmp");

            if (! StorageSteps::offer (StorageSteps::Change::putBack, target, target) || ! renameNoReplace (folder, e.target, aside))
                return false;

            if (isTheNewFile (folder, aside, e))
                return unlinkAt (folder, aside);

            renameNoReplace (folder, aside, e.target);
            return false;
        }

        // A backup removed by hand leaves nothing to put back.
        if (! isRegularAt (folder, e.backup))
            return ! existsAt (folder, e.backup);

        if (! StorageSteps::offer (StorageSteps::Change::putBack, childOf (folderFile, e.backup), target))
            return false;

        // A file the set removed: its backup goes where nothing is.
        if (e.after.isEmpty())
            return renameNoReplace (folder, e.backup, e.target);

        // The backup and the new file trade places; the new file then goes, unless another
        // file had taken its place, which trades back.
        if (::renameat2 (folder, raw (e.backup), folder, raw (e.target), RENAME_EXCHANGE) == 0)
        {
            if (isTheNewFile (folder, e.backup, e))
                return unlinkAt (folder, e.backup);

            ::renameat2 (folder, raw (e.backup), folder, raw (e.target), RENAME_EXCHANGE);
            return false;
        }

        if (errno != EINVAL && errno != ENOSYS)
            return false;

        // A file system without exchanges: the backup replaces the file just checked.
        return isTheNewFile (folder, e.target, e) && ::renameat (folder, raw (e.backup), folder, raw (e.target)) == 0;
    }
}

namespace SetRollBack
{

Verdict judge (int folder, const std::vector<Entry>& entries, bool undo)
{
    Verdict v;
    bool anyBefore = false, anyAfter = false, anyChanged = false, unsure = false;

    for (const auto& e : entries)
    {
        v.states.push_back (stateOf (folder, e, unsure));
        anyBefore = anyBefore || v.states.back() == State::before;
        anyAfter = anyAfter || v.states.back() == State::after;
        anyChanged = anyChanged || v.states.back() == State::changed;
    }

    // A target taken for the new file by its size alone goes back with the rest: its file
    // is kept first, whatever it is.
    v.keepAll = anyChanged || unsure;
    v.rollBack = anyAfter && (undo || (anyBefore && ! anyChanged));
    return v;
}

std::vector<KeptFiles::Group> sidesOf (int folder, const std::vector<Entry>& entries, const Verdict& verdict)
{
    std::vector<KeptFiles::Group> sides;

    for (const bool old : { true, false })
    {
        KeptFiles::Group side { old ? "old" : "new", true, {} };

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = entries[i];
            const auto& hidden = old ? e.backup : e.fresh;

            if ((old ? e.before : e.after).isEmpty())
                continue;

            if (hidden.isNotEmpty() && isRegularAt (folder, hidden))
                side.files.emplace_back (hidden, e.target);
            else if (verdict.states[i] == (old ? State::before : State::after) && isRegularAt (folder, e.target))
                side.files.emplace_back (e.target, e.target);
            else
                side.whole = false;
        }

        sides.push_back (side);
    }

    return sides;
}

juce::String settledName (int folder, const Verdict& verdict, const std::vector<Entry>& entries, size_t i)
{
    const auto& e = entries[i];

    if (! verdict.rollBack || verdict.states[i] != State::after)
        return e.target;

    if (e.before.isEmpty())
        return {};

    return isRegularAt (folder, e.backup) ? e.backup : e.target;
}

bool settle (int folder, const juce::File& folderFile, const std::vector<Entry>& journalEntries, bool undo,
             const juce::String& record, juce::String& reason, juce::StringArray& notices)
{
    auto entries = journalEntries;
    const auto verdict = judge (folder, entries, undo);
    bool settled = true;

    if (verdict.keepAll)
    {
        // Both whole sets are kept before anything of the folder changes.
        if (! KeptFiles::keep (folder, folderFile, { record }, sidesOf (folder, entries, verdict), notices, reason))
            return false;

        // A new file known by its size alone is known now by the bytes kept of it.
        for (size_t i = 0; i < entries.size(); ++i)
            if (verdict.states[i] == State::after && entries[i].afterContent.isEmpty() && isRegularAt (folder, entries[i].target))
                entries[i].afterContent = FileContent::at (folder, entries[i].target);
    }

    if (verdict.rollBack)
    {
        for (size_t i = entries.size(); i-- > 0;)
        {
            const auto& e = entries[i];

            if (verdict.states[i] != State::after || putBack (folder, folderFile, e))
                continue;

            settled = false;
            reason << "; the old " << e.target << " could not be put back (" << lastError() << ")";

            if (e.backup.isNotEmpty())
                reason << " and is kept as " << childOf (folderFile, e.backup).getFullPathName();
        }
    }

    if (! settled)
        return false;

    // What hidden files are left are old files of a set that stands whole (in place, or
    // replaced by the whole new set) or kept beside the folder.
    for (const auto& e : entries)
    {
        if (e.fresh.isNotEmpty() && isRegularAt (folder, e.fresh))
            settled = unlinkAt (folder, e.fresh) && settled;

        if (e.backup.isNotEmpty() && isRegularAt (folder, e.backup))
            settled = StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, e.backup), childOf (folderFile, e.target))
                      && unlinkAt (folder, e.backup) && settled;
    }

    if (! settled)
        reason << "; what a save into " << folderFile.getFullPathName() << " left could not be tidied up (" << lastError() << ")";

    return settled;
}

bool settleOlder (int folder, const juce::File& folderFile, const std::vector<std::pair<juce::String, juce::String>>& pairs,
                  juce::String& reason)
{
    bool settled = true;

    for (const auto& [hidden, target] : pairs)
    {
        if (! isRegularAt (folder, hidden))
            continue;

        // The only copy of a missing target stays until it is back.
        if (isPlainName (target) && ! existsAt (folder, target))
        {
            if (! (StorageSteps::offer (StorageSteps::Change::putBack, childOf (folderFile, hidden), childOf (folderFile, target))
                   && renameNoReplace (folder, hidden, target)))
            {
                settled = false;
                reason << "; the old " << target << " could not be put back (" << lastError() << ") and is kept as "
                       << childOf (folderFile, hidden).getFullPathName();
            }

            continue;
        }

        if (! (StorageSteps::offer (StorageSteps::Change::dropOld, childOf (folderFile, hidden), {}) && unlinkAt (folder, hidden)))
        {
            settled = false;
            reason << "; " << childOf (folderFile, hidden).getFullPathName() << " could not be removed (" << lastError() << ")";
        }
    }

    return settled;
}

} // namespace SetRollBack
} // namespace veltrin
