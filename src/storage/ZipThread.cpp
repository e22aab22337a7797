#include "ZipThread.h"
#include "BankStaging.h"
#include "CaseFolding.h"
#include "FolderEntries.h"
#include "PresetNames.h"
#include "SetRead.h"
#include "WholeFileWriter.h"
#include "engine/PoolShutdown.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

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
    notes.clear();

    if (destination == juce::File())
    {
        resultFile = source;
        outcome = juce::Result::fail ("There is no folder to put the bank into");
    }
    else if (extractMode)
    {
        juce::StringArray banks;
        outcome = installBank (source, destination, &banks, stop, &notes);
        resultFile = source;
        installedBank = destination.getChildFile (banks[0]);
    }
    else
    {
        // A zip of that name already there stays: the new one takes a free name, "Drums (2).zip".
        resultFile = destination.getChildFile (source.getFileName() + ".zip");

        for (int n = 2; resultFile.exists(); ++n)
            resultFile = destination.getChildFile (source.getFileName() + " (" + juce::String (n) + ").zip");
        outcome = exportBank (source, resultFile, progress, stop, &notes);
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
        listener->bankZipInstalled (resultFile, installedBank, notes);
    else
        listener->bankZipSaved (resultFile, notes);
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
                                    const std::function<bool()>& shouldStop, juce::StringArray* notes)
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
    // lock, what a crash left there dealt with first, so the zip holds one save's pair. A
    // folder that cannot be read whole (a file that cannot be opened, a lock another program
    // keeps) is left out, and the rest goes. What a look keeps of a crash lies in folders of
    // their own beside the one it read: they go too, and the notes say so.
    juce::StringArray leftOut, read;
    int entries = 0;

    for (bool more = true; more;)
    {
        juce::Array<juce::File> folders;

        if (! read.contains (bankFolder.getFullPathName()))
            folders.add (bankFolder);

        for (const auto& entry : juce::RangedDirectoryIterator (bankFolder, true, "*", juce::File::findDirectories,
                                                                juce::File::FollowSymlinks::no))
            if (const auto folder = entry.getFile(); veltrin::FolderEntries::isFolder (folder) && ! read.contains (folder.getFullPathName())
                                                     && ! veltrin::BankStaging::isScratchPath (folder.getRelativePathFrom (root)))
                folders.add (folder);

        more = false;

        for (const auto& folder : folders)
        {
            std::vector<std::shared_ptr<veltrin::OpenedFile>> files;
            juce::StringArray kept;
            const auto result = veltrin::SetRead::readFolder (folder, [&files] (std::shared_ptr<veltrin::OpenedFile> file)
            {
                files.push_back (std::move (file));
                return juce::Result::ok();
            }, &kept);

            read.add (folder.getFullPathName());
            leftOut.addArray (kept);
            more = more || ! kept.isEmpty();

            if (result.failed())
            {
                leftOut.add ("Left out " + folder.getRelativePathFrom (root) + ": " + result.getErrorMessage());
                continue;
            }

            for (const auto& file : files)
                builder.addEntry (new StoppableInputStream (file->createInputStream(), shouldStop), 0,
                                  file->getFile().getRelativePathFrom (root).replaceCharacter ('\\', '/'),
                                  file->getFile().getLastModificationTime());

            entries += (int) files.size();
        }
    }

    if (entries == 0 && ! leftOut.isEmpty())
        return juce::Result::fail ("Nothing of the bank could be read:\n" + leftOut.joinIntoString ("\n"));

    if (notes != nullptr)
        *notes = leftOut;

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
    // A few names of a list for a message, the rest counted.
    juce::String someOf (const juce::StringArray& names)
    {
        constexpr int shown = 8;
        juce::StringArray first;
        first.addArray (names, 0, shown);
        return first.joinIntoString (", ") + (names.size() > shown ? " and " + juce::String (names.size() - shown) + " more" : juce::String());
    }

    // "<stem> (<n>)<extension>", cut where the name with room more bytes would be too long.
    juce::String numbered (const juce::String& name, bool isFile, int n, int room)
    {
        const auto [stem, extension] = isFile ? veltrin::FolderEntries::splitName (name) : std::pair { name, juce::String() };
        const auto mark = " (" + juce::String (n) + ")";
        auto cut = stem;

        while (cut.isNotEmpty() && (int) (cut + mark + extension).getNumBytesAsUTF8() + room > 255)
            cut = cut.dropLastCharacters (1);

        return cut.trimEnd() + mark + extension;
    }

    // Where each entry of a zip lands in the library, and why any does not. A path lands
    // as it is where every name on it is one a save takes, and meets no other name there;
    // otherwise it lands under a legal name of its own, and the notes say so: a name that a
    // drive refuses loses what the drive refuses ("Lead." becomes "Lead"), and of names that
    // the drive takes for one ("Pad" and "pad", "Äther" and "äther" where case makes no
    // difference: CaseFolding, or "Lead" beside the renamed "Lead.") the later one is
    // numbered ("pad (2)"). A file named after
    // its folder follows the folder's new name, as a preset's files do. A preset whose
    // loop's name would be too long for any drive is left out, and so is every entry that
    // could reach out of the library or does not belong in it: each is named in the notes,
    // with the reason.
    class InstallPlan
    {
    public:
        struct Entry
        {
            int index;
            juce::String path;   // where it lands, '/' between the names
            bool folder;
        };

        explicit InstallPlan (juce::ZipFile& zip)
        {
            std::set<juce::String> seen;

            for (int i = 0; i < zip.getNumEntries(); ++i)
            {
                const auto* entry = zip.getEntry (i);
                const auto path = entry->filename.replaceCharacter ('\\', '/');
                const bool folder = path.endsWithChar ('/');
                auto names = juce::StringArray::fromTokens (folder ? path.dropLastCharacters (1) : path, "/", {});

                if (path.contains ("__MACOSX"))
                    leaveOut (path, "data that another system adds to zips for itself");
                else if (entry->isSymbolicLink)
                    leaveOut (path, "a link, which could lead anywhere");
                else if (veltrin::BankStaging::isScratchPath (path))
                    leaveOut (path, "a file that a save keeps only while it runs, in the library it was made in");
                else if (path.startsWithChar ('/') || names.contains ("") || names.contains (".") || names.contains (".."))
                    leaveOut (path, "its path leads out of its folder");
                else if (names.size() < 2 && ! folder)
                    leaveOut (path, "a loose file outside any bank");
                else if (veltrin::BankStaging::isStagingName (names[0]))
                    leaveOut (path, "a name the library keeps for banks on their way in");
                else if (! seen.insert (path).second)
                    leaveOut (path, folder ? juce::String() : "it comes twice in the zip, and the first is installed");
                else
                {
                    bytes += (juce::int64) entry->uncompressedSize;
                    entries.push_back ({ i, path, folder });
                    namesOf.push_back (names);
                }
            }
        }

        // Gives every entry the path it lands at, in a library whose drive takes names that
        // differ only in case for one (foldsCase) or not, and lists the banks.
        void name (bool foldsCase)
        {
            std::map<juce::String, juce::String> landsAt;                    // a path of the zip: where it lands
            std::map<juce::String, std::map<juce::String, juce::String>> takenIn;   // a folder as it lands: name's key, the path that took it
            std::vector<Entry> named;

            // Names that are legal as they are take theirs first: a renamed one gives way.
            std::vector<size_t> order;

            for (const bool legalAsTheyAre : { true, false })
                for (size_t e = 0; e < entries.size(); ++e)
                    if (std::all_of (namesOf[e].begin(), namesOf[e].end(), veltrin::PresetNames::isLegal) == legalAsTheyAre)
                        order.push_back (e);

            for (const auto e : order)
            {
                const auto& names = namesOf[e];
                juce::String from, to;
                bool lands = true;

                for (int i = 0; i < names.size() && lands; ++i)
                {
                    const auto parent = to;
                    from = i == 0 ? names[i] : from + "/" + names[i];

                    if (const auto known = landsAt.find (from); known != landsAt.end())
                    {
                        to = known->second;
                        lands = to.isNotEmpty();
                        continue;
                    }

                    const bool isFile = i == names.size() - 1 && ! entries[e].folder;
                    const bool presetFolder = i == 1 && ! isFile;
                    const auto parentName = parent.fromLastOccurrenceOf ("/", false, false);
                    auto name = names[i];
                    juce::String why;

                    // A preset's file takes its folder's new name.
                    if (const auto [stem, extension] = veltrin::FolderEntries::splitName (name);
                        isFile && i > 0 && stem == names[i - 1] && parentName != names[i - 1])
                        name = parentName + extension;

                    if (! veltrin::PresetNames::isLegal (name))
                    {
                        name = veltrin::PresetNames::legal (name);
                        why = "drives refuse a name that ends with a dot or a space, starts with ~ or holds : * ? \" < > |";
                    }

                    if (name.isEmpty() || (presetFolder && ! veltrin::PresetNames::isLegalPresetName (name)))
                    {
                        leaveOut (from, name.isEmpty() ? "no name that a drive takes can be made of it"
                                                       : "the name is too long to leave room for its loop's file name");
                        landsAt[from] = {};
                        lands = false;
                        continue;
                    }

                    // Such a drive takes every letter for its upper case, in ASCII and beyond.
                    auto& taken = takenIn[parent];
                    const auto keyOf = [foldsCase] (const juce::String& n) { return foldsCase ? veltrin::CaseFolding::keyOf (n) : n; };

                    if (const auto other = taken.find (keyOf (name)); other != taken.end())
                    {
                        why << (why.isEmpty() ? "" : "; ") << "this drive takes it for the same name as " << other->second;
                        const auto base = name;

                        for (int n = 2; taken.count (keyOf (name)) > 0; ++n)
                            name = numbered (base, isFile, n, presetFolder ? (int) std::strlen (veltrin::PresetNames::loopExtension) : 0);
                    }

                    taken[keyOf (name)] = from;
                    to = parent.isEmpty() ? name : parent + "/" + name;
                    landsAt[from] = to;

                    if (why.isNotEmpty())
                        notes.add (from + " is installed as " + to + ": " + why);
                }

                if (! lands)
                    continue;

                named.push_back ({ entries[e].index, to, entries[e].folder });
                banks.addIfNotAlreadyThere (to.upToFirstOccurrenceOf ("/", false, false));
            }

            entries = std::move (named);

            for (const auto& [why, paths] : leftOut)
                notes.add ("Left out " + someOf (paths) + ": " + why);
        }

        std::vector<Entry> entries;
        juce::StringArray banks, notes;
        juce::int64 bytes = 0;

    private:
        void leaveOut (const juce::String& path, const juce::String& why)
        {
            if (why.isNotEmpty())
                leftOut[why].add (path);
        }

        std::vector<juce::StringArray> namesOf;
        std::map<juce::String, juce::StringArray> leftOut;
    };

    bool leadsThroughALink (const juce::File& root, juce::File folder)
    {
        for (; folder != root && folder.isAChildOf (root); folder = folder.getParentDirectory())
            if (folder.isSymbolicLink())
                return true;

        return false;
    }

    // Unpacks one entry to the path it lands at, through the checked writer: a file that a
    // full disk cuts short fails the entry (ZipFile::uncompressEntry would leave it short
    // without a word), and so does an entry that holds fewer or more bytes than its header
    // says. A file is never written over another: two names this drive takes for one fail the
    // install rather than lose either.
    juce::Result unpackEntry (juce::ZipFile& zip, const InstallPlan::Entry& planned, const juce::File& folder,
                              const std::function<bool()>& shouldStop)
    {
        const auto* entry = zip.getEntry (planned.index);
        const auto target = folder.getChildFile (planned.path);

        if (planned.folder)
            return target.createDirectory();

        if (target.exists())
            return juce::Result::fail (planned.path + " meets another file of the zip under one name on this drive");

        if (! target.getParentDirectory().createDirectory().wasOk())
            return juce::Result::fail ("Failed to create target folder: " + target.getParentDirectory().getFullPathName());

        if (leadsThroughALink (folder, target.getParentDirectory()))
            return juce::Result::fail ("Parent directory leads through symlink for target file: " + target.getFullPathName());

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (planned.index));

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
            return juce::Result::fail ("The zip entry " + entry->filename + " is damaged");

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
    bool isUnpackedIn (juce::ZipFile& zip, const InstallPlan& plan, const juce::File& folder)
    {
        for (const auto& planned : plan.entries)
        {
            const auto file = folder.getChildFile (planned.path);

            if (! planned.folder && (! file.existsAsFile() || file.getSize() != (juce::int64) zip.getEntry (planned.index)->uncompressedSize))
                return false;
        }

        return true;
    }
}

juce::Result ZipThread::installBank (const juce::File& zipFile, const juce::File& presetBanks,
                                     juce::StringArray* installedBanks, const std::function<bool()>& shouldStop,
                                     juce::StringArray* notes)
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

    // Everything is checked before anything is unpacked: where each entry lands and under
    // what name, its size, and that no bank it would create exists already.
    InstallPlan plan (zip);

    if (plan.bytes > maxUnpackedBytes)
        return juce::Result::fail ("The archive would unpack to more than 4 GB");

    // The banks are put together out of sight and appear only whole: a crash or a failure
    // at any point leaves no half bank among the others, only the hidden folder, which the
    // next install removes. It lies on the library's drive, which says how it takes names.
    veltrin::BankStaging staging (presetBanks);

    if (staging.getStatus().failed())
        return staging.getStatus();

    plan.name (staging.foldsCase());

    // The retry of an install that a kill cut short between its banks: the look at the
    // library completed it, and the zip is installed, as it would have been.
    if (veltrin::BankStaging::wasCompleted (presetBanks, plan.banks) && isUnpackedIn (zip, plan, presetBanks))
    {
        if (installedBanks != nullptr)
            *installedBanks = plan.banks;

        if (notes != nullptr)
            *notes = plan.notes;

        return juce::Result::ok();
    }

    for (auto& bank : plan.banks)
        if (presetBanks.getChildFile (bank).exists())
            return juce::Result::fail ("A bank named \"" + bank + "\" is installed already");

    if (plan.banks.isEmpty())
        return juce::Result::fail ("The archive holds no bank" + (plan.notes.isEmpty() ? juce::String() : ":\n" + plan.notes.joinIntoString ("\n")));

    const auto stopped = [&shouldStop] { return shouldStop && shouldStop(); };

    for (const auto& planned : plan.entries)
    {
        const auto r = stopped() ? juce::Result::fail ("The install was stopped")
                                 : unpackEntry (zip, planned, staging.getFolder(), shouldStop);

        if (r.failed())
            return r;
    }

    if (stopped())
        return juce::Result::fail ("The install was stopped");

    if (auto r = staging.moveIntoRoot (plan.banks); r.failed())
        return r;

    if (installedBanks != nullptr)
        *installedBanks = plan.banks;

    if (notes != nullptr)
        *notes = plan.notes;

    return juce::Result::ok();
}
