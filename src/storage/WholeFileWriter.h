#pragma once

#include <JuceHeader.h>
#include <functional>

namespace veltrin
{

// Writes one file that the user keeps so that it ends up either whole or exactly as it
// was. The bytes go into a temporary file beside the target, under a short name of its own
// (so a target whose name is as long as a file name may be still has room beside it).
// Every write must be taken in full: a write the file system cuts short (a full disk, a
// size limit) fails the file, where JUCE's FileOutputStream would drop the shortfall of its
// last buffer without a word. Finishing compares the size on disk with what was written,
// syncs the file and closes it; only then may it replace the target, in one rename.
// A writer that is destroyed unfinished or unused removes its temporary file. While the
// writer lives its temporary file is locked (flock), so that a look into the folder
// (WholeFileSet's) can tell it from one that a killed process left, which it removes.
//
// Not for the audio thread: it allocates and does file work.
class WholeFileWriter
{
public:
    explicit WholeFileWriter (const juce::File& target);
    ~WholeFileWriter();

    const juce::File& getTarget() const noexcept         { return target; }
    const juce::File& getTemporaryFile() const noexcept  { return temporary; }

    // The stream into the temporary file, alive as long as the writer. Its writes answer
    // false once anything went wrong; the first failure is what finish() reports.
    juce::OutputStream& getStream() noexcept;

    // For owners that delete the stream they are given (JUCE's audio format writers): a
    // stream that writes through getStream() and leaves the file open when deleted.
    std::unique_ptr<juce::OutputStream> createStreamForOwner();

    // Writes what is buffered, checks that the file on disk holds every byte written,
    // syncs and closes it. The file is not moved; the first failure is kept and returned
    // again by later calls.
    juce::Result finish();

    // finish(), then moves the temporary file over the target. A folder in the target's
    // place is never replaced. On failure the target is as it was and the temporary file
    // is gone.
    juce::Result replaceTarget();

    // After a successful finish(): hands the finished temporary file to the caller, who
    // then moves or removes it (the writer no longer removes it).
    juce::File releaseFinishedFile();

    //==============================================================================
    // An element as XML text, replacing target whole or not at all.
    static juce::Result writeXml (const juce::File& target, const juce::XmlElement& xml,
                                  const juce::XmlElement::TextFormat& format);

    // The bytes of source, replacing target whole or not at all. shouldStop is asked
    // between blocks; a stop fails and leaves target as it was.
    static juce::Result copyFile (const juce::File& source, const juce::File& target,
                                  const std::function<bool()>& shouldStop = {});
    // The same from a stream already open on source (named in a failure).
    static juce::Result copyStream (juce::InputStream& in, const juce::File& source, const juce::File& target,
                                    const std::function<bool()>& shouldStop = {});

    // A short hidden name of the kind temporary files get, ".<16 hex digits>" and the
    // ending, that nothing in folder has yet (nothing is made there): for an old file kept
    // beside its target, or with another ending for a file of another kind.
    static juce::File unusedScratchName (const juce::File& folder, const char* ending = ".tmp");

    // Whether a file name is of that kind. A folder that WholeFileSet fills before it goes
    // into place has such a name too.
    static bool isScratchName (const juce::String& fileName, const char* ending = ".tmp");

    // Makes the entries of a folder (a rename into it) survive a crash. False only when
    // the file system said it failed; a folder that cannot be opened is passed by.
    static bool syncFolder (const juce::File& folder);
    static bool syncFolder (int folderDescriptor);

private:
    class Stream;
    class OwnerStream;

    juce::File target, temporary;
    std::unique_ptr<Stream> stream;
    juce::Result outcome = juce::Result::ok();
    int lockDescriptor = -1;
    bool finished = false, released = false;

    JUCE_DECLARE_NON_COPYABLE (WholeFileWriter)
};

} // namespace veltrin
