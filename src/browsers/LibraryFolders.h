#pragma once

#include <JuceHeader.h>
#include <functional>
#include <memory>

namespace veltrin
{

// The library browsers keep their content as folders under one root (preset banks,
// sample banks). These are the checks and the copy behind typing a new name and dropping
// folders from the desktop: a typed name stays one plain folder name, a dropped folder
// never lands inside itself or replaces one that is there, and copying runs off the
// message thread.
namespace LibraryFolders
{
    constexpr int maxNameLength = 100;

    // The typed name trimmed, or an empty string when it can't name one folder: longer
    // than maxNameLength, or no legal name (PresetNames::isLegal: a dot at its end, a
    // separator, a leading '~', : * ? " < > | or a control character).
    juce::String typedName (const juce::String& text);

    // The child of parent named name, or an empty File when name is not one plain folder
    // name (empty, "." or "..", or holding a '/') or parent is empty.
    juce::File plainChild (const juce::File& parent, const juce::String& name);

    // The banks under a library root as its browser lists them: the names of its child
    // folders, sorted, without the hidden folders in which new banks are put together.
    juce::StringArray bankNames (const juce::File& root);

    enum class DropRefusal
    {
        none,
        notAFolder,       // gone, or a file
        overlapsRoot,     // is the root, holds it, or lies inside it
        nameTaken         // root already holds a file or folder of that name
    };

    // Whether a dropped folder may be copied into root under its own name. Links are
    // followed before comparing, so a link to the root is the root.
    DropRefusal dropRefusal (const juce::File& source, const juce::File& root);

    // Copies a folder tree into target, which must not exist yet. Symbolic links are left
    // out (a link can point back up the tree), and so are the scratch files of saves
    // (BankStaging::isScratchFile). Each folder is read as a load reads a preset; where
    // notes are given, a folder that cannot be read so is left out and named there with the
    // reason, and the rest is copied (without them, such a folder fails the copy); what the
    // reads keep of a crash is copied too, and told there. The copy is
    // made in a hidden folder beside target and moved into place once whole, so a crash
    // leaves no half folder there. shouldStop is asked between files and between blocks of
    // a file; on failure or stop the partial copy is removed again.
    juce::Result copyTree (const juce::File& source, const juce::File& target,
                           const std::function<bool()>& shouldStop = {}, juce::StringArray* notes = nullptr);

    // Copies a file or a folder tree to target, merging into what is there (links and
    // scratch files left out, as by copyTree): a file replaces only the file of its own
    // name, written beside it and moved over it once whole, and nothing that the source
    // does not hold is deleted. A file and a folder never replace each other. On failure
    // or stop (asked between files and between blocks of a file) every file under target
    // is whole, old or new, and no partial file stays; a target folder that did not exist
    // before is made as by copyTree: whole, or not at all. A folder that cannot be read is
    // left out as by copyTree, and told in notes.
    juce::Result copyReplacing (const juce::File& source, const juce::File& target,
                                const std::function<bool()>& shouldStop = {}, juce::StringArray* notes = nullptr);

    // Whether copying source into root under its own name, replacing what is there, is
    // refused: gone, a folder overlapping root, the source itself, or a target that holds
    // the source (replacing it would delete the source).
    bool replacingCopyRefused (const juce::File& source, const juce::File& root);

    //==============================================================================
    // Copies dropped folders into a root on a worker of its own and reports on the
    // message thread. The owner keeps it; destroying it stops a running copy between two
    // blocks of a file (as the copies above stop) and waits only for that, and nothing is
    // reported afterwards.
    class FolderCopier
    {
    public:
        struct Outcome
        {
            juce::Array<juce::File> copied;   // the new folders, in the order dropped
            juce::StringArray failures;       // one line per folder that could not be copied
            juce::StringArray notes;          // one line per folder inside them left out, with the reason,
                                              // and what was kept of a crash there
        };

        // newFoldersOnly: folders only, never over an existing name. replacing: files
        // and folders, each replacing what lies under its name (the caller has asked),
        // still never a folder into itself nor over what holds the source.
        enum class Mode { newFoldersOnly, replacing };

        explicit FolderCopier (const juce::String& workerName);
        ~FolderCopier();

        // Message thread. False (nothing started) while a copy still runs.
        bool start (const juce::Array<juce::File>& sources, const juce::File& root,
                    std::function<void (const Outcome&)> whenDone, Mode mode = Mode::newFoldersOnly);
        bool isBusy() const;

    private:
        class Job;
        std::shared_ptr<bool> alive;
        const juce::String name;
        juce::ThreadPool pool { 1 };

        JUCE_DECLARE_NON_COPYABLE (FolderCopier)
    };
}

} // namespace veltrin
