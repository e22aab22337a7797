#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// A hidden folder inside a library root (beside its banks, so on the same file system) in
// which new banks are put together (HiddenFolder). A bank moves into the root only once it
// is whole and on the disk, in one rename that never replaces anything, so a listing of the
// root never shows half a bank.
//
// The banks of one arrival (a zip of several banks) arrive together: before the first one
// moves, the staging folder records their names (a hidden ".journal" file in it). A crash
// between two moves leaves that record in a staging folder nobody holds, and the next look
// at the root (settleLeftovers: the next arrival, a listing of the banks) moves the rest in.
// A staging folder nobody holds without such a record is what a crash left before any bank
// moved: the next arrival removes it. Listings pass staging folders by (isStagingName).
//
// Not for the audio thread: it does file work.
class BankStaging
{
public:
    // Settles the leftovers of root first (settleLeftovers, removing unfinished ones).
    explicit BankStaging (const juce::File& root);
    // Removes the folder and whatever it still holds.
    ~BankStaging();

    // Whether the folder was made; the reason when not.
    const juce::Result& getStatus() const noexcept  { return status; }
    const juce::File& getFolder() const noexcept    { return folder; }

    // Whether the root's drive takes two names that differ only in case for one.
    bool foldsCase() const;

    // Moves each named folder of the staging folder into the root under the same name, once
    // its tree is on the disk. Nothing already in the root is replaced; on failure the banks
    // moved so far are taken out again and the root is as it was.
    juce::Result moveIntoRoot (const juce::StringArray& names);

    // What killed arrivals left in root: the banks of one that had begun to move in are all
    // moved in (each whose name is free); with removeUnfinished, every other staging folder
    // that nobody holds goes too. This process remembers each arrival so completed
    // (wasCompleted).
    static void settleLeftovers (const juce::File& root, bool removeUnfinished);

    // Whether a look at root in this process completed an arrival of exactly these banks
    // (the retry of an install a kill cut short finds it installed); answered true once.
    static bool wasCompleted (const juce::File& root, const juce::StringArray& names);

    // Whether a folder name is one of a staging folder.
    static bool isStagingName (const juce::String& name);

    // Whether a file is one that a save keeps beside its targets only while it runs (a
    // temporary file, a backup, a journal, the hidden folder a keeping of a crash's files
    // fills). Such files belong to the folder they lie in: they never travel into an
    // exported bank, an installed one or a library copy.
    static bool isScratchFile (const juce::String& fileName);
    // Whether a path ('/' between its names) is such a file, or lies in a folder of such a name
    // (the hidden folder a Save New fills before it moves it into place).
    static bool isScratchPath (const juce::String& relativePath);

private:
    void takeBack (const juce::StringArray& names);

    const juce::File root;
    juce::File folder;
    juce::Result status = juce::Result::ok();
    int lockFd = -1;

    JUCE_DECLARE_NON_COPYABLE (BankStaging)
};

} // namespace veltrin
