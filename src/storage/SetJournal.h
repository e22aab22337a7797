#pragma once

#include <JuceHeader.h>
#include <vector>

namespace veltrin
{

// The journal a WholeFileSet commit keeps in each folder it changes, under a hidden name
// ending ".journal", until the commit ends: for each target, what it was before, the
// hidden backup of that old file, what it is to be after and the hidden new file until it
// is moved in. What a crash left is told from what the journal records and the files
// themselves (SetRollBack).
//
// The text reads "set3/<entries>/<contents>/", how many records of each kind follow, then
// "target/before/backup/after/fresh//" for each target (no file name holds a '/'); before
// and after are "device:inode:size:seconds.nanoseconds", empty for no file. Records of the
// new files' contents (FileContent) follow, each shaped like an entry with an empty target,
// "/<content>/<target>////". A journal of an earlier build still reads: "set2/" then the
// entries, with content records after them or (older still) without; or, of the oldest
// kind, pairs of a hidden file and a target.
//
// A journal goes into place whole (WholeFileWriter), so a crash of this program never cuts
// one; a drive that acknowledged a write it did not make, or a copy cut short, can leave
// one empty, filled with zeros or cut. Such a journal is no evidence of what its commit
// did (isWhole). This build's journals show a cut at any byte: the opening says how many
// records follow, and the text ends with a '/'. A cut that falls exactly between two
// entries of an earlier build's shape leaves a journal that still reads whole: that shape
// cannot tell it, and such a journal is settled as those builds settled it.
namespace SetJournal
{
    constexpr const char* ending = ".journal";

    struct Entry
    {
        juce::String target, before, backup, after, fresh;
        // The new file's content, or empty where the journal does not say (an earlier
        // build's, or a target the set removes).
        juce::String afterContent;
    };

    juce::String textOf (const std::vector<Entry>& entries);

    enum class Read { notOurs, unreadable, notText, read };

    // Reads the journal of that name in an open folder. Only a plain file of a journal's
    // size is read: a pipe or a device of a journal's name would never answer. notText:
    // bytes that no commit writes (a zero, no UTF-8).
    Read read (int folder, const juce::String& name, juce::String& text);

    // Whether the fields of a journal's text are a journal as a commit writes it, every
    // record complete: this shape (at least one entry, the content records after the
    // entries, as many of each as the opening says), an earlier build's ("set2": at least
    // one entry, and where there are content records, one for each new file) or the oldest
    // (at least one pair of a hidden name and a target). Names outside the folder do not
    // make it less whole: entriesOf and olderPairs pass them by.
    bool isWhole (const juce::StringArray& fields);

    // Whether the text is a journal of entries, this build's or an earlier one's;
    // otherwise it is of the oldest kind (olderPairs).
    bool isCurrent (const juce::StringArray& fields);

    // Whether a journal of entries that may not read whole still holds every entry of its
    // commit: this build's, as many as its opening says; an earlier build's, where a whole
    // content record follows them. Then each set it records is known whole.
    bool holdsEveryEntry (const juce::StringArray& fields);

    // The entries that name nothing outside the folder and no file but the hidden ones a
    // commit makes; any other entry is passed by.
    std::vector<Entry> entriesOf (const juce::StringArray& fields);

    // A journal of the oldest kind: pairs of a hidden file and the target it was the
    // backup of (none for a new file), the hidden names checked.
    std::vector<std::pair<juce::String, juce::String>> olderPairs (const juce::StringArray& fields);

    // The identity of a directory entry as the journal records it (empty when nothing is
    // there, "?" when that cannot be told); it tells a file unchanged within one mount.
    juce::String identityAt (int folder, const juce::String& name);

    // The size an identity records.
    juce::int64 sizeIn (const juce::String& identity);
}

} // namespace veltrin
