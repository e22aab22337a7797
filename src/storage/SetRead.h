#pragma once

#include <JuceHeader.h>
#include <functional>
#include <memory>
#include <vector>

namespace veltrin
{

// A file as it was when a set was read: its bytes stay the ones read then, whatever
// replaces the file later. Any thread; streams from it read independently.
class OpenedFile : public juce::InputSource
{
public:
    OpenedFile (const juce::File& file, int descriptor, juce::int64 size);
    ~OpenedFile() override;

    // The file it was read as (a backup read in its place is still named by the target).
    const juce::File& getFile() const noexcept { return file; }
    // Its size; -1 for a pipe, whose one stream reads on until the writer ends it.
    juce::int64 getSize() const noexcept       { return size; }

    juce::InputStream* createInputStream() override;
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return file.hashCode64(); }

private:
    struct Descriptor;
    class Stream;

    juce::File file;
    std::shared_ptr<const Descriptor> descriptor;
    juce::int64 size;

    JUCE_DECLARE_NON_COPYABLE (OpenedFile)
};

// Reads files that were committed together as one set (a preset and its loop), never one
// file of a commit beside another's: their folders are locked as a commit locks them, what
// a crash left there dealt with first (FolderTidyUp), while every file is opened. Where a
// crash's set cannot be settled (a read-only mount), each file of it is read from where
// the settled set would have it (the old file's backup where the set goes back); where
// that cannot be told, the read fails and says why. Never the half of one set beside the
// half of another. A file of the set that is there but cannot be opened (no right to read
// it, a failing disk), or a folder of it that cannot be opened, fails the read with its name
// and the reason: no reader takes a set without one of its files for the set.
//
// Not for the audio thread: it waits for locks and does file work.
namespace SetRead
{
    // Each entry of the answer is the opened file, or null for one that is missing or no
    // regular file. Fails when a folder stays locked past the bound, a crash's set there
    // cannot be told or a file cannot be opened. notices, when given, receive what a
    // settlement kept for the user (also where the read fails), keptFolders the kept folders
    // they name (KeptFiles::markTold). loadNoWait: a folder that another program was found to
    // keep locked is refused at once while it stays so (FolderLock).
    juce::Result read (const juce::Array<juce::File>& files, std::vector<std::shared_ptr<OpenedFile>>& opened,
                       juce::StringArray* notices = nullptr, bool loadNoWait = false, juce::StringArray* keptFolders = nullptr);

    // Every plain file (and pipe) of one folder, links and the scratch files of saves left out, in
    // the order of their names, handed to use as read; only links, sockets and devices are
    // passed by, and a file that cannot be opened fails the read. A folder of a few files (a preset's)
    // is one set, opened under one lock; a folder of many (a sample folder) is read in sets
    // of filesPerSet, each under the lock and handed on before the next is opened (so a copy
    // needs no more files open at once than that). Stops at the first failure of use.
    juce::Result readFolder (const juce::File& folder, const std::function<juce::Result (std::shared_ptr<OpenedFile>)>& use,
                             juce::StringArray* notices = nullptr);

    constexpr int filesPerSet = 256;
}

} // namespace veltrin
