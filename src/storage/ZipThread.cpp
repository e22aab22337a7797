#include "ZipThread.h"
#include "BankStaging.h"
#include "FolderEntries.h"
#include "SetRead.h"
#include "WholeFileWriter.h"
#include "engine/PoolShutdown.h"

ZipThread::ZipThread() : juce::ThreadPoolJob ("Zip Thread") {}

ZipThread::~ZipThread()
{
    cancelPendingUpdate();
    // The job checks for exit while it writes: waiting without a limit ends soon.
    endPoolThreads (pool);
}

bool ZipThread::isBusy() const
{
    return pool.contains (this);
}

bool ZipThread::start (const juce::String& path, bool extract, const juce::String& folder)
{
    // The settings belong to a running job until it ends: a second request waits its turn.
    if (isBusy())
        return false;

    extractMode = extract;
    source = juce::File (path);
    destination = juce::File (folder);
    pool.addJob (this, false);
    return true;
}

juce::ThreadPoolJob::JobStatus ZipThread::runJob()
{
    cancelPendingUpdate();

    if (shouldExit())
        return jobHasFinished;

    const auto stop = [this] { return shouldExit(); };

    if (destination == juce::File())
    {
        resultFile = source;
        outcome = juce::Result::fail ("There is no folder to put the bank into");
    }
    else if (extractMode)
    {
        juce::StringArray banks;
        outcome = installBank (source, destination, &banks, stop);
        resultFile = source;
        installedBank = destination.getChildFile (banks[0]);
    }
    else
    {
        // A zip of that name already there stays: the new one takes a free name, "Drums (2).zip".
        resultFile = destination.getChildFile (source.getFileName() + ".zip");

        for (int n = 2; resultFile.exists(); ++n)
            resultFile = destination.getChildFile (source.getFileName() + " (" + juce::String (n) + ").zip");
        outcome = exportBank (source, resultFile, progress, stop);
    }

    triggerAsyncUpdate();
    return jobHasFinished;
}

void ZipThread::handleAsyncUpdate()
{
    if (listener == nullptr)
        return;

    if (outcome.failed())
        listener->bankZipFailed (resultFile, outcome.getErrorMessage());
    else if (extractMode)
        listener->bankZipInstalled (resultFile, installedBank);
    else
        listener->bankZipSaved (resultFile);
}

namespace
{
    // Passes every write on to another stream, first copying a progress value that the
    // writer keeps in a plain variable into a shared atomic one.
    class ProgressForwardingStream : public juce::OutputStream
    {
    public:
        ProgressForwardingStream (juce::OutputStream& d, const double& local, std::atomic<double>* shared)
            : destination (d), localProgress (local), sharedProgress (shared) {}

        bool write (const void* data, size_t numBytes) override
        {
            if (sharedProgress != nullptr)
                sharedProgress->store (localProgress);

            return destination.write (data, numBytes);
        }

        void flush() override                          { destination.flush(); }
        bool setPosition (juce::int64 position) override { return destination.setPosition (position); }
        juce::int64 getPosition() override             { return destination.getPosition(); }

    private:
        juce::OutputStream& destination;
        const double& localProgress;
        std::atomic<double>* sharedProgress;
    };

    // Reads an entry's file for the zip builder and fails the read once the job must stop:
    // the builder has no other way to be stopped, and a failed read ends it with a failure
    // (a failed write would not: the builder does not look at what its writes return).
    class StoppableInputStream : public juce::InputStream
    {
    public:
        StoppableInputStream (juce::InputStream* s, const std::function<bool()>& stop)
            : source (s), shouldStop (stop) {}

        juce::int64 getTotalLength() override        { return source->getTotalLength(); }
        bool isExhausted() override                  { return source->isExhausted(); }
        juce::int64 getPosition() override           { return source->getPosition(); }
        bool setPosition (juce::int64 pos) override  { return source->setPosition (pos); }

        int read (void* destination, int maxBytes) override
        {
            if (shouldStop && shouldStop())
                return -1;

            // A file that ends before its size (a read that failed) fails the entry.
            const int n = source->read (destination, maxBytes);
            return n != 0 || maxBytes <= 0 || source->isExhausted() ? n : -1;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        const std::function<bool()>& shouldStop;
    };
}

juce::Result ZipThread::exportBank (const juce::File& bankFolder, const juce::File& zipFile, std::atomic<double>* progress,
                                    const std::function<bool()>& shouldStop)
{
    struct Done
    {
        std::atomic<double>* p;
        ~Done() { if (p != nullptr) *p = 1.0; } // the progress always ends
    } done { progress };

    if (progress != nullptr)
        *progress = 0.0;

    if (! bankFolder.isDirectory())
        return juce::Result::fail ("The bank folder does not exist");

    juce::ZipFile::Builder builder;
    const auto root = bankFolder.getParentDirectory();

    // A link inside the bank would bring along whatever it points at: links stay out, as
    // they do from folder drops. So do the scratch files of saves: they name files of the
    // folder they were made in. Each folder is read as a load reads a preset's: under its
    // lock, what a crash left there dealt with first, so the zip holds one save's pair.
    juce::Array<juce::File> folders { bankFolder };

    for (const auto& entry : juce::RangedDirectoryIterator (bankFolder, true, "*", juce::File::findDirectories,
                                                            juce::File::FollowSymlinks::no))
        if (const auto folder = entry.getFile(); veltrin::FolderEntries::isFolder (folder)
                                                 && ! veltrin::BankStaging::isScratchPath (folder.getRelativePathFrom (root)))
            folders.add (folder);

    for (const auto& folder : folders)
    {
        const auto added = veltrin::SetRead::readFolder (folder, [&] (std::shared_ptr<veltrin::OpenedFile> file)
        {
            builder.addEntry (new StoppableInputStream (file->createInputStream(), shouldStop), 0,
                              file->getFile().getRelativePathFrom (root).replaceCharacter ('\\', '/'),
                              file->getFile().getLastModificationTime());
            return juce::Result::ok();
        });

        if (added.failed())
            return added;
    }

    if (! zipFile.getParentDirectory().createDirectory().wasOk())
        return juce::Result::fail ("The desktop folder cannot be made");

    veltrin::WholeFileWriter out (zipFile);
    double builderProgress = 0.0;

    // The builder counts its entries in a plain double of this thread; every write it
    // makes hands the count on to the value that the editor reads.
    ProgressForwardingStream forwarding (out.getStream(), builderProgress, progress);

    if (! builder.writeToStream (forwarding, &builderProgress))
        return juce::Result::fail (shouldStop && shouldStop() ? "The export was stopped"
                                                               : "The zip file could not be written");

    // A zip cut short by a full disk is refused here, and the old one stays.
    return out.replaceTarget();
}

namespace
{
    bool leadsThroughALink (const juce::File& root, juce::File folder)
    {
        for (; folder != root && folder.isAChildOf (root); folder = folder.getParentDirectory())
            if (folder.isSymbolicLink())
                return true;

        return false;
    }

    // Unpacks one entry through the checked writer: a file that a full disk cuts short fails
    // the entry (ZipFile::uncompressEntry would leave it short without a word), and so does
    // an entry that holds fewer or more bytes than its header says. A name that comes twice
    // keeps its first file.
    juce::Result unpackEntry (juce::ZipFile& zip, int index, const juce::File& folder, const std::function<bool()>& shouldStop)
    {
        const auto* entry = zip.getEntry (index);
        const auto name = entry->filename.replaceCharacter ('\\', '/');
        const auto target = folder.getChildFile (name);

        if (name.endsWithChar ('/'))
            return target.createDirectory();

        if (target.exists())
            return juce::Result::ok();

        if (! target.getParentDirectory().createDirectory().wasOk())
            return juce::Result::fail ("Failed to create target folder: " + target.getParentDirectory().getFullPathName());

        if (leadsThroughALink (folder, target.getParentDirectory()))
            return juce::Result::fail ("Parent directory leads through symlink for target file: " + target.getFullPathName());

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

        if (in == nullptr)
            return juce::Result::fail ("Failed to open the zip file for reading");

        veltrin::WholeFileWriter out (target);
        const auto expected = (juce::int64) entry->uncompressedSize;
        constexpr int blockSize = 1 << 16;
        juce::HeapBlock<char> block (blockSize);
        juce::int64 done = 0;

        while (done <= expected)
        {
            if (shouldStop && shouldStop())
                return juce::Result::fail ("The install was stopped");

            // One byte past the size in the header, to see an entry that holds more.
            const int n = in->read (block.get(), (int) juce::jmin ((juce::int64) blockSize, expected + 1 - done));

            if (n <= 0)
                break;

            done += n;

            // A failed write is reported by replaceTarget.
            if (! out.getStream().write (block.get(), (size_t) n))
                break;
        }

        if (done != expected && out.finish().wasOk())
            return juce::Result::fail ("The zip entry " + name + " is damaged");

        if (auto r = out.replaceTarget(); r.failed())
            return r;

        target.setCreationTime (entry->fileTime);
        target.setLastModificationTime (entry->fileTime);
        target.setLastAccessTime (entry->fileTime);
        return juce::Result::ok();
    }
}

namespace
{
    // Whether every entry lies unpacked in the folder, a file of the size the zip gives it.
    bool isUnpackedIn (juce::ZipFile& zip, const juce::Array<int>& entries, const juce::File& folder)
    {
        for (int i : entries)
        {
            const auto* entry = zip.getEntry (i);
            const auto name = entry->filename.replaceCharacter ('\\', '/');
            const auto file = folder.getChildFile (name);

            if (! name.endsWithChar ('/') && (! file.existsAsFile() || file.getSize() != (juce::int64) entry->uncompressedSize))
                return false;
        }

        return true;
    }
}

juce::Result ZipThread::installBank (const juce::File& zipFile, const juce::File& presetBanks,
                                     juce::StringArray* installedBanks, const std::function<bool()>& shouldStop)
{
    if (! zipFile.existsAsFile())
        return juce::Result::fail ("The zip file does not exist");

    // A killed install's banks arrive now, before the names are checked against the library.
    veltrin::BankStaging::settleLeftovers (presetBanks, false);

    juce::ZipFile zip (zipFile);

    if (zip.getNumEntries() == 0)
        return juce::Result::fail ("The file is not a zip archive or holds nothing");

    if (zip.getNumEntries() > maxEntries)
        return juce::Result::fail ("The archive holds too many entries");

    // Check everything before unpacking anything: where each entry lands, its size, and
    // that no bank it would create exists already.
    juce::Array<int> toUnpack;
    juce::StringArray banks;
    juce::int64 total = 0;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto name = entry->filename.replaceCharacter ('\\', '/');

        // A save's scratch file, made elsewhere, has no business in this library.
        if (name.contains ("__MACOSX") || entry->isSymbolicLink
            || veltrin::BankStaging::isScratchPath (name))
            continue;

        const auto target = presetBanks.getChildFile (name);

        if (name.startsWithChar ('/') || name.contains ("..") || ! target.isAChildOf (presetBanks))
            continue;

        // Only what lies inside a bank folder is installed: a loose file would land among
        // the banks themselves. A bank never takes the name of the folder it is unpacked in.
        const auto bank = name.upToFirstOccurrenceOf ("/", false, false);
        if (bank.isEmpty() || bank == "." || ! name.contains ("/") || veltrin::BankStaging::isStagingName (bank))
            continue;

        total += (juce::int64) entry->uncompressedSize;
        if (total > maxUnpackedBytes)
            return juce::Result::fail ("The archive would unpack to more than 4 GB");

        banks.addIfNotAlreadyThere (bank);
        toUnpack.add (i);
    }

    // The retry of an install that a kill cut short between its banks: the look at the
    // library completed it, and the zip is installed, as it would have been.
    if (veltrin::BankStaging::wasCompleted (presetBanks, banks) && isUnpackedIn (zip, toUnpack, presetBanks))
    {
        if (installedBanks != nullptr)
            *installedBanks = banks;

        return juce::Result::ok();
    }

    for (auto& bank : banks)
        if (presetBanks.getChildFile (bank).exists())
            return juce::Result::fail ("A bank named \"" + bank + "\" is installed already");

    if (toUnpack.isEmpty() || banks.isEmpty())
        return juce::Result::fail ("The archive holds no bank");

    // The banks are put together out of sight and appear only whole: a crash or a failure
    // at any point leaves no half bank among the others, only the hidden folder, which the
    // next install removes.
    veltrin::BankStaging staging (presetBanks);

    if (staging.getStatus().failed())
        return staging.getStatus();

    const auto stopped = [&shouldStop] { return shouldStop && shouldStop(); };

    for (int i : toUnpack)
    {
        const auto r = stopped() ? juce::Result::fail ("The install was stopped")
                                 : unpackEntry (zip, i, staging.getFolder(), shouldStop);

        if (r.failed())
            return r;
    }

    if (stopped())
        return juce::Result::fail ("The install was stopped");

    if (auto r = staging.moveIntoRoot (banks); r.failed())
        return r;

    if (installedBanks != nullptr)
        *installedBanks = banks;

    return juce::Result::ok();
}
