#include "LibraryFolders.h"
#include "storage/FolderEntries.h"
#include "core/PluginState.h"
#include "storage/SetRead.h"
#include "storage/WholeFileWriter.h"
#include "storage/BankStaging.h"
#include "engine/PoolShutdown.h"
#include <filesystem>

namespace veltrin
{
namespace LibraryFolders
{

juce::String typedName (const juce::String& text)
{
    const auto name = text.trim();

    if (name.length() > maxNameLength || ! PluginState::isLegalName (name))
        return {};

    return name;
}

juce::File plainChild (const juce::File& parent, const juce::String& name)
{
    if (parent == juce::File() || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    const auto child = parent.getChildFile (name);
    return child.getParentDirectory() == parent ? child : juce::File();
}

juce::StringArray bankNames (const juce::File& root)
{
    juce::StringArray names;

    if (root == juce::File())
        return names;

    // The banks a killed install or copy had begun to move in arrive first.
    BankStaging::settleLeftovers (root, false);

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        if (const auto name = entry.getFile().getFileName(); ! BankStaging::isStagingName (name))
            names.add (name);

    names.sort (true);
    return names;
}

namespace
{
    juce::File resolved (const juce::File& f)
    {
        std::error_code error;
        const auto path = std::filesystem::weakly_canonical (f.getFullPathName().toStdString(), error);
        return error ? f : juce::File (juce::String (path.string()));
    }

    bool stopAsked (const std::function<bool()>& shouldStop)
    {
        return shouldStop != nullptr && shouldStop();
    }

    // Merges the entries of from into the existing folder to. The files of each folder are
    // read as a load reads a preset's: under the folder's lock, what a crash left there dealt
    // with first, so a copy holds one save's pair. A folder that cannot be read so is left
    // out, said in notes with the reason (top: where the paths it names start), and the rest
    // goes; what a look keeps of a crash (in folders beside the one it read) goes too, and
    // notes say so. A copy that cannot be written fails.
    juce::Result copyChildren (const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop, int depth,
                               const juce::File& top, juce::StringArray* notes)
    {
        // Links are skipped, so only a tree this deep on disk gets here.
        if (depth > 64)
            return juce::Result::fail ("The folder tree is too deep");

        auto written = juce::Result::ok();
        juce::StringArray kept;
        const auto read = SetRead::readFolder (from, [&] (std::shared_ptr<OpenedFile> file)
        {
            if (stopAsked (shouldStop))
                return written = juce::Result::fail ("Stopped");

            const std::unique_ptr<juce::InputStream> in (file->createInputStream());
            return written = WholeFileWriter::copyStream (*in, file->getFile(), FolderEntries::childOf (to, file->getFile().getFileName()),
                                                          shouldStop);
        }, &kept);

        if (written.failed())
            return written;

        if (read.failed() && notes == nullptr)
            return read;

        if (notes != nullptr)
        {
            notes->addArray (kept);

            if (read.failed())
                notes->add ("Left out " + from.getRelativePathFrom (top) + ": " + read.getErrorMessage());
        }

        // Listed again after each round: a look into one of them may keep a crash's files
        // in a folder beside it.
        juce::StringArray copied;

        for (bool more = true; more;)
        {
            juce::Array<juce::File> folders;

            for (const auto& entry : juce::RangedDirectoryIterator (from, false, "*", juce::File::findDirectories))
                if (const auto folder = entry.getFile(); ! copied.contains (folder.getFileName()))
                    folders.add (folder);

            more = ! folders.isEmpty();

            for (const auto& folder : folders)
            {
                if (stopAsked (shouldStop))
                    return juce::Result::fail ("Stopped");

                copied.add (folder.getFileName());

                // The hidden folder a Save New fills belongs to the folder it was made in.
                if (! FolderEntries::isFolder (folder) || BankStaging::isScratchFile (folder.getFileName()))
                    continue;

                const auto target = FolderEntries::childOf (to, folder.getFileName());

                if (target.existsAsFile())
                    return juce::Result::fail ("A file named " + target.getFileName() + " is in the way");

                if (! target.createDirectory())
                    return juce::Result::fail ("Could not make " + target.getFullPathName());

                if (auto r = copyChildren (folder, target, shouldStop, depth + 1, top, notes); r.failed())
                    return r;
            }
        }

        return juce::Result::ok();
    }
}

DropRefusal dropRefusal (const juce::File& source, const juce::File& root)
{
    if (! source.isDirectory())
        return DropRefusal::notAFolder;

    const auto from = resolved (source), into = resolved (root);

    if (from == into || into.isAChildOf (from) || from.isAChildOf (into))
        return DropRefusal::overlapsRoot;

    if (root.getChildFile (source.getFileName()).exists())
        return DropRefusal::nameTaken;

    return DropRefusal::none;
}

juce::Result copyTree (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop,
                       juce::StringArray* notes)
{
    if (target.exists())
        return juce::Result::fail (target.getFileName() + " exists already");

    if (! target.getParentDirectory().createDirectory())
        return juce::Result::fail ("Could not make " + target.getParentDirectory().getFullPathName());

    // The copy is put together out of sight and appears whole, as an installed bank does:
    // a crash part way leaves no half folder listed.
    BankStaging staging (target.getParentDirectory());
    const auto copy = staging.getFolder().getChildFile (target.getFileName());

    if (staging.getStatus().failed())
        return staging.getStatus();

    if (! copy.createDirectory())
        return juce::Result::fail ("Could not make " + target.getFullPathName());

    if (auto r = copyChildren (source, copy, shouldStop, 0, source.getParentDirectory(), notes); r.failed())
        return r;

    if (stopAsked (shouldStop))
        return juce::Result::fail ("Stopped");

    return staging.moveIntoRoot (juce::StringArray (target.getFileName()));
}

juce::Result copyReplacing (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop,
                            juce::StringArray* notes)
{
    if (! source.isDirectory())
        return WholeFileWriter::copyFile (source, target, shouldStop);

    // A new folder is all ours: a stopped copy takes it away again, as for a new bank.
    if (! target.exists())
        return copyTree (source, target, shouldStop, notes);

    if (! target.isDirectory())
        return juce::Result::fail ("A file named " + target.getFileName() + " is in the way");

    return copyChildren (source, target, shouldStop, 0, source.getParentDirectory(), notes);
}

bool replacingCopyRefused (const juce::File& source, const juce::File& root)
{
    if (! source.exists() || root == juce::File())
        return true;

    if (source.isDirectory() && dropRefusal (source, root) == DropRefusal::overlapsRoot)
        return true;

    const auto from = resolved (source), target = resolved (root.getChildFile (source.getFileName()));
    return from == target || from.isAChildOf (target);
}

//==============================================================================
class FolderCopier::Job : public juce::ThreadPoolJob
{
public:
    Job (const juce::String& name, juce::Array<juce::File> s, juce::File r,
         std::function<void (const Outcome&)> done, std::weak_ptr<bool> owner, Mode m)
        : juce::ThreadPoolJob (name), sources (std::move (s)), root (std::move (r)),
          whenDone (std::move (done)), ownerAlive (std::move (owner)), mode (m)
    {
    }

    JobStatus runJob() override
    {
        Outcome outcome;

        for (const auto& source : sources)
        {
            if (shouldExit())
                return jobHasFinished;

            // Checked again here: something may have appeared under that name meanwhile.
            if (mode == Mode::replacing ? replacingCopyRefused (source, root)
                                        : dropRefusal (source, root) != DropRefusal::none)
            {
                outcome.failures.add (source.getFileName() + ": refused");
                continue;
            }

            const auto target = root.getChildFile (source.getFileName());
            const auto stop = [this] { return shouldExit(); };
            const auto r = mode == Mode::replacing ? copyReplacing (source, target, stop, &outcome.notes)
                                                   : copyTree (source, target, stop, &outcome.notes);

            if (r.wasOk())
                outcome.copied.add (target);
            else
                outcome.failures.add (source.getFileName() + ": " + r.getErrorMessage());
        }

        if (shouldExit())
            return jobHasFinished;

        juce::MessageManager::callAsync ([owner = ownerAlive, done = whenDone, outcome]
        {
            if (owner.lock() != nullptr)
                done (outcome);
        });

        return jobHasFinished;
    }

private:
    const juce::Array<juce::File> sources;
    const juce::File root;
    const std::function<void (const Outcome&)> whenDone;
    const std::weak_ptr<bool> ownerAlive;
    const Mode mode;
};

FolderCopier::FolderCopier (const juce::String& workerName)
    : alive (std::make_shared<bool> (true)), name (workerName)
{
}

FolderCopier::~FolderCopier()
{
    alive.reset();
    // The copy stops at its next block, so this waits for one block at most; a time
    // limit would end in the worker being killed in the middle of a file.
    endPoolThreads (pool);
}

bool FolderCopier::isBusy() const
{
    return pool.getNumJobs() > 0;
}

bool FolderCopier::start (const juce::Array<juce::File>& sources, const juce::File& root,
                          std::function<void (const Outcome&)> whenDone, Mode mode)
{
    if (isBusy())
        return false;

    pool.addJob (new Job (name, sources, root, std::move (whenDone), alive, mode), true);
    return true;
}

} // namespace LibraryFolders
} // namespace veltrin
