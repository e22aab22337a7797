#pragma once

#include <JuceHeader.h>
#include <utility>

namespace veltrin
{

// The entries of one folder as the whole-file code changes them: through an open folder,
// by plain names (one entry each, never a path, never the folder or its parent), and
// never over what is there. The callers offer each change to a test's step filter first
// (StorageSteps).
//
// Not for the audio thread: it does file work.
namespace FolderEntries
{
    // The system's text for errno as it is now.
    juce::String lastError();

    // One entry of a folder: not empty, no '/', neither "." nor "..", at most 255 bytes.
    bool isPlainName (const juce::String& name);

    // A plain name joined to its folder as text: JUCE's getChildFile would take a leading
    // "~" as a home folder.
    juce::File childOf (const juce::File& folder, const juce::String& plainName);

    // The folder opened for the *at calls, or -1 (errno says why).
    int openFolder (const juce::File& folder);

    // Every name in an open folder but "." and "..".
    juce::StringArray namesIn (int folder);

    // A folder itself: no link to one, and no socket (JUCE's directory listings take a
    // socket for a folder).
    bool isFolder (const juce::File& f);

    bool existsAt (int folder, const juce::String& name);   // anything, a link included
    bool isRegularAt (int folder, const juce::String& name);
    bool isFolderAt (int folder, const juce::String& name);

    // Removes a file; true when it is gone, also when it was gone already.
    bool unlinkAt (int folder, const juce::String& name);

    // Moves a file of the folder to a name where nothing is. Where the file system cannot
    // refuse to replace, a second name is made (never over anything), then the first goes.
    bool renameNoReplace (int folder, const juce::String& from, const juce::String& to);

    // Moves a folder to a path where nothing is. Where the file system cannot refuse to
    // replace, it looks first: a folder is renamed over an empty folder alone, and the look
    // rules that out but for a moment. The reason when not; "<name> exists already" where
    // something is in the way.
    juce::Result moveFolderNoReplace (const juce::File& from, const juce::File& to);

    // A name as stem and extension (from its last dot; none for a name whose only dot leads).
    std::pair<juce::String, juce::String> splitName (const juce::String& name);

    // "<stem> (<word>)<extension>", with a number after the word from the second on
    // ("Q (old 2).cutwyn"), the name of a file kept for the user; the stem is cut where the
    // name, or the longest one made from it (room more bytes), would be too long.
    juce::String markedName (const juce::String& stem, const juce::String& extension, const juce::String& word, int n,
                             int room = 0);

    // A hidden name of the kind WholeFileWriter's temporary files get, with that ending,
    // that nothing in the open folder has yet.
    juce::String unusedNameIn (int folder, const char* ending);

    // Whether the open folder's file system takes two names that differ only in case for
    // one (FAT, exFAT): a probe made in it and removed again.
    bool foldsCase (int folder);

    // Syncs every folder of a tree (links not followed) and the tree itself: what was
    // moved or made in it then survives a crash.
    juce::Result syncTree (const juce::File& top);
}

} // namespace veltrin
