#include "LibraryFolders.h"
#include "core/PluginState.h"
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

namespace
{
    juce::File resolved (const juce::File& f)
    {
        std::error_code error;
        const auto path = std::filesystem::weakly_canonical (f.getFullPathName().toStdString(), error);
        return error ? f : juce::File (juce::String (path.string()));
    }

    juce::Result copyChildren (const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop, int depth)
    {
        // Links are skipped, so only a tree this deep on disk gets here.
        if (depth > 64)
            return juce::Result::fail ("The folder tree is too deep");

        for (const auto& entry : juce::RangedDirectoryIterator (from, false, "*", juce::File::findFilesAndDirectories))
        {
            if (shouldStop != nullptr && shouldStop())
                return juce::Result::fail ("Stopped");

            const auto file = entry.getFile();

            if (file.isSymbolicLink())
                continue;

            const auto target = to.getChildFile (file.getFileName());

            if (entry.isDirectory())
            {
                if (! target.createDirectory())
                    return juce::Result::fail ("Could not make " + target.getFullPathName());

                if (auto r = copyChildren (file, target, shouldStop, depth + 1); r.failed())
                    return r;
            }
            else if (! file.copyFileTo (target))
            {
                return juce::Result::fail ("Could not copy " + file.getFullPathName());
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

juce::Result copyTree (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop)
{
    if (target.exists())
        return juce::Result::fail (target.getFileName() + " exists already");

    if (! target.createDirectory())
        return juce::Result::fail ("Could not make " + target.getFullPathName());

    auto result = copyChildren (source, target, shouldStop, 0);

    if (result.failed())
        target.deleteRecursively();

    return result;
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
            const auto r = mode == Mode::replacing ? copyReplacing (source, target)
                                                   : copyTree (source, target, [this] { return shouldExit(); });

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
    juce::Result copyReplacing (const juce::File& source, const juce::File& target)
    {
        if (target.isDirectory() ? ! target.deleteRecursively() : (target.exists() && ! target.deleteFile()))
            return juce::Result::fail ("Could not replace " + target.getFullPathName());

        if (source.isDirectory())
            return copyTree (source, target, [this] { return shouldExit(); });

        return source.copyFileTo (target) ? juce::Result::ok()
                                          : juce::Result::fail ("Could not copy " + source.getFullPathName());
    }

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
    pool.removeAllJobs (true, 30000);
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
