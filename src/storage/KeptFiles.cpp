#include "KeptFiles.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "HiddenFolder.h"
#include "StorageSteps.h"
#include "WholeFileWriter.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    using namespace FolderEntries;
    using Group = KeptFiles::Group;

    constexpr const char* markTag = "KeptAfterACrash";
    constexpr juce::int64 maxMarkBytes = 1 << 20;

    // What a kept folder's mark says.
    struct Mark
    {
        struct File
        {
            juce::String name, target, content;   // its name in the kept folder, the target it stood for, its bytes
        };

        juce::String from, as, side;   // the set's folder, the kept folder, the save ("old", "new", or none)
        juce::StringArray records;     // the names of the crash's records in the set's folder
        bool whole = false, told = false;
        std::vector<File> files;

        bool isForTheCrashOf (const juce::StringArray& others) const
        {
            return std::any_of (records.begin(), records.end(), [&others] (const juce::String& r) { return others.contains (r); });
        }

        std::unique_ptr<juce::XmlElement> toXml() const
        {
            auto xml = std::make_unique<juce::XmlElement> (markTag);
            xml->setAttribute ("from", from);
            xml->setAttribute ("as", as);
            xml->setAttribute ("records", records.joinIntoString ("/"));
            xml->setAttribute ("side", side);
            xml->setAttribute ("whole", whole ? 1 : 0);
            xml->setAttribute ("told", told ? 1 : 0);

            for (const auto& f : files)
            {
                auto* file = xml->createNewChildElement ("File");
                file->setAttribute ("name", f.name);
                file->setAttribute ("target", f.target);
                file->setAttribute ("content", f.content);
            }

            return xml;
        }
    };

    // The mark of a folder, where it has one that names it: a copy of a kept folder under
    // another name is no kept folder.
    std::optional<Mark> markOf (const juce::File& folder)
    {
        const auto file = childOf (folder, KeptFiles::markName);
        struct stat s {};

        if (::lstat (file.getFullPathName().toRawUTF8(), &s) != 0 || ! S_ISREG (s.st_mode) || s.st_size > maxMarkBytes)
            return std::nullopt;

        const auto xml = juce::parseXML (file);

        if (xml == nullptr || ! xml->hasTagName (markTag) || xml->getStringAttribute ("as") != folder.getFileName())
            return std::nullopt;

        Mark mark;
        mark.from = xml->getStringAttribute ("from");
        mark.as = xml->getStringAttribute ("as");
        mark.side = xml->getStringAttribute ("side");
        mark.records = juce::StringArray::fromTokens (xml->getStringAttribute ("records"), "/", {});
        mark.records.removeEmptyStrings();
        mark.whole = xml->getBoolAttribute ("whole");
        mark.told = xml->getBoolAttribute ("told");

        for (const auto* f : xml->getChildWithTagNameIterator ("File"))
            if (const auto name = f->getStringAttribute ("name"); isPlainName (name))
                mark.files.push_back ({ name, f->getStringAttribute ("target"), f->getStringAttribute ("content") });

        if (! isPlainName (mark.from) || mark.records.isEmpty())
            return std::nullopt;

        return mark;
    }

    // Whether a name is of the kind the keeping gives the folders it keeps of a set's folder
    // named from ("Q (old)", "Q (kept 2)", the name cut where it would be too long): only
    // such a folder is looked into for a mark.
    bool isNamedAsKeptOf (const juce::String& name, const juce::String& from)
    {
        return name.endsWithChar (')') && name.contains (" (") && from.startsWith (name.upToLastOccurrenceOf (" (", false, false));
    }

    // The folders in place kept of the set's folder named from, each with its mark.
    std::vector<std::pair<juce::File, Mark>> keptIn (const juce::File& place, const juce::String& from)
    {
        std::vector<std::pair<juce::File, Mark>> kept;
        const int fd = openFolder (place);

        if (fd < 0)
            return kept;

        auto names = namesIn (fd);
        names.sort (false);

        for (const auto& name : names)
            if (isNamedAsKeptOf (name, from) && isFolderAt (fd, name))
                if (auto mark = markOf (childOf (place, name)); mark.has_value() && mark->from == from)
                    kept.emplace_back (childOf (place, name), std::move (*mark));

        ::close (fd);
        return kept;
    }

    // The folders kept of a set's folder: beside it, and in it where its parent refused.
    std::vector<std::pair<juce::File, Mark>> keptOf (const juce::File& folderFile)
    {
        auto kept = keptIn (folderFile.getParentDirectory(), folderFile.getFileName());

        for (auto& inside : keptIn (folderFile, folderFile.getFileName()))
            kept.push_back (std::move (inside));

        return kept;
    }

    // The name a file of a group has in a kept folder of that name.
    juce::String keptAs (const juce::String& own, const juce::String& keptName, const juce::String& target)
    {
        const auto [stem, extension] = splitName (target);
        return stem == own ? keptName + extension : target;
    }

    // Room the longest name of a file renamed with its folder needs beyond the folder's name.
    int roomFor (const juce::String& own, const Group& group)
    {
        int room = 0;

        for (const auto& file : group.files)
            if (const auto [stem, extension] = splitName (file.second); stem == own)
                room = juce::jmax (room, (int) extension.getNumBytesAsUTF8());

        return room;
    }

    // Copies the group, with its mark, into a folder put together out of sight in place,
    // then moves it into place under the first free name of its word.
    juce::Result keepIn (const juce::File& folderFile, const juce::File& place, const Group& group, const juce::StringArray& records)
    {
        const auto own = folderFile.getFileName();
        juce::File made;
        auto result = juce::Result::ok();
        const int lock = HiddenFolder::make (place, KeptFiles::keepingEnding, made, result);

        if (lock < 0)
            return result;

        const int fd = openFolder (place);
        const auto word = group.whole && group.side.isNotEmpty() ? group.side : juce::String ("kept");
        juce::String name;

        for (int n = 1; fd >= 0 && n <= 1000 && (name.isEmpty() || existsAt (fd, name)); ++n)
            name = markedName (own, {}, word, n, roomFor (own, group));

        const auto kept = childOf (place, name);
        Mark mark { own, name, group.side, records, group.whole, false, {} };

        if (fd < 0)
            result = juce::Result::fail ("Could not open " + place.getFullPathName() + ": " + lastError());

        for (const auto& [inFolder, target] : group.files)
        {
            if (result.failed())
                break;

            const auto as = keptAs (own, name, target);

            if (! StorageSteps::offer (StorageSteps::Change::keepVisible, childOf (folderFile, inFolder), childOf (kept, as)))
                result = juce::Result::fail ("Could not keep " + childOf (folderFile, inFolder).getFullPathName() + ": " + lastError());
            else
                result = WholeFileWriter::copyFile (childOf (folderFile, inFolder), childOf (made, as));

            if (result.wasOk())
                mark.files.push_back ({ as, target, FileContent::ofFile (childOf (made, as)) });
        }

        if (result.wasOk())
            result = WholeFileWriter::writeXml (childOf (made, KeptFiles::markName), *mark.toXml(), {});

        if (result.wasOk() && ! WholeFileWriter::syncFolder (made))
            result = juce::Result::fail ("Could not write " + made.getFullPathName() + " to the disk: " + lastError());

        if (result.wasOk())
            result = StorageSteps::offer (StorageSteps::Change::placeFolder, made, kept)
                         ? moveFolderNoReplace (made, kept)
                         : juce::Result::fail ("Could not move " + kept.getFileName() + " into " + place.getFullPathName() + ": " + lastError());

        if (result.wasOk() && ! WholeFileWriter::syncFolder (fd))
            result = juce::Result::fail ("Could not write " + place.getFullPathName() + " to the disk: " + lastError());

        if (result.failed())
            made.deleteRecursively();

        if (fd >= 0)
            ::close (fd);

        ::close (lock);
        return result;
    }

    // What the user is told of a kept folder.
    juce::String noticeOf (const juce::File& kept, const Mark& mark)
    {
        juce::StringArray targets;

        for (const auto& file : mark.files)
            targets.add (file.target);

        // A file of unknown meaning stands for the folder's own name: no name to tell.
        targets.removeString (mark.from);
        const auto path = kept.getFullPathName();
        const auto which = targets.isEmpty() ? juce::String() : " (" + targets.joinIntoString (", ") + ")";

        if (mark.side.isNotEmpty() && mark.whole)
            return "The " + mark.side + " " + mark.from + " is kept as " + path;

        if (mark.side == "old")
            return "Part of the save " + mark.from + " had before the crash" + which + " is kept as " + path;

        if (mark.side == "new")
            return "Part of the save into " + mark.from + " that the crash cut short" + which + " is kept as " + path;

        return "A file of " + mark.from + which + " is kept as " + path;
    }
}

namespace KeptFiles
{

bool keep (int folder, const juce::File& folderFile, const juce::StringArray& records, const std::vector<Group>& groups,
           juce::StringArray& notices, juce::String& reason)
{
    const auto own = folderFile.getFileName();
    const auto parent = folderFile.getParentDirectory();

    // What is kept for this crash already (by an earlier look that a kill or a full drive cut
    // short) is judged by the bytes its folders hold now, as the look now may judge the
    // folder's files differently from the first.
    juce::StringArray keptBefore;

    for (const auto& [kept, mark] : keptOf (folderFile))
        if (mark.isForTheCrashOf (records))
            for (const auto& file : mark.files)
                if (const auto now = FileContent::ofFile (childOf (kept, file.name)); FileContent::isContent (now))
                    keptBefore.add (now);

    for (const auto& group : groups)
    {
        if (group.files.empty())
            continue;

        juce::StringArray contents;

        for (const auto& file : group.files)
            contents.add (FileContent::at (folder, file.first));

        if (std::all_of (contents.begin(), contents.end(), [&] (const juce::String& c) { return FileContent::isContent (c) && keptBefore.contains (c); }))
            continue;

        // Beside the set's folder, where a browser lists it; inside it where the parent refuses.
        const auto beside = keepIn (folderFile, parent, group, records);
        const auto inside = beside.wasOk() ? beside : keepIn (folderFile, folderFile, group, records);

        if (inside.failed())
        {
            reason << "; what a save into " << folderFile.getFullPathName() << " that did not end left could not be kept, "
                   << "neither beside it (" << beside.getErrorMessage() << ") nor in it (" << inside.getErrorMessage() << ")";
            return false;
        }

        if (beside.failed())
            notices.addIfNotAlreadyThere ("What a crash left of " + own + " is kept inside " + folderFile.getFullPathName() + ": "
                                          + beside.getErrorMessage());

        keptBefore.addArray (contents);
    }

    return true;
}

void tell (const juce::File& folderFile, juce::StringArray& notices, juce::StringArray& folders)
{
    for (const auto& [kept, mark] : keptOf (folderFile))
    {
        if (mark.told)
            continue;

        notices.addIfNotAlreadyThere (noticeOf (kept, mark));
        folders.addIfNotAlreadyThere (kept.getFullPathName());
    }
}

void markTold (const juce::StringArray& folders)
{
    for (const auto& path : folders)
    {
        const juce::File folder (path);

        if (auto mark = markOf (folder); mark.has_value() && ! mark->told)
        {
            mark->told = true;
            WholeFileWriter::writeXml (childOf (folder, markName), *mark->toXml(), {});
        }
    }
}

bool removeLeftovers (int folder, const juce::File& folderFile)
{
    bool removed = false;
    const auto parent = folderFile.getParentDirectory();
    const int parentFd = openFolder (parent);

    for (const auto& [fd, place] : { std::pair { folder, folderFile }, std::pair { parentFd, parent } })
    {
        if (fd < 0)
            continue;

        for (const auto& name : namesIn (fd))
            if (WholeFileWriter::isScratchName (name, keepingEnding) && isFolderAt (fd, name))
                removed = HiddenFolder::removeIfUnheld (fd, place, name) || removed;
    }

    if (parentFd >= 0)
        ::close (parentFd);

    return removed;
}

juce::String keptWithoutItsLoop (const juce::File& presetFile, const juce::File& loopFile)
{
    if (presetFile == juce::File() || loopFile == juce::File() || loopFile.exists() || loopFile.isSymbolicLink())
        return {};

    const auto folder = presetFile.getParentDirectory();
    const auto mark = markOf (folder);

    if (! mark.has_value() || mark->whole)
        return {};

    const auto content = FileContent::ofFile (presetFile);
    const auto isThePreset = [&] (const Mark::File& f) { return f.name == presetFile.getFileName() && f.content == content; };
    const auto isTheLoop = [&] (const Mark::File& f) { return f.name == loopFile.getFileName(); };

    if (! FileContent::isContent (content) || std::none_of (mark->files.begin(), mark->files.end(), isThePreset)
        || std::any_of (mark->files.begin(), mark->files.end(), isTheLoop))
        return {};

    // The crash's loops lie in folders kept of the same set's folder: beside this one, and
    // in or beside that folder.
    const auto place = folder.getParentDirectory();
    const auto other = place.getFileName() == mark->from ? place.getParentDirectory() : childOf (place, mark->from);
    const auto loopExtension = splitName (loopFile.getFileName()).second;
    juce::StringArray loops;

    for (const auto& where : { place, other })
        for (const auto& [kept, its] : keptIn (where, mark->from))
            if (its.isForTheCrashOf (mark->records))
                for (const auto& f : its.files)
                    if (splitName (f.name).second == loopExtension && childOf (kept, f.name).existsAsFile())
                        loops.addIfNotAlreadyThere (kept.getFullPathName());

    return mark->as + " was kept after a crash without its loop, so it loads with no loop. "
           + (loops.isEmpty() ? juce::String ("No loop of that crash is kept.") : "The crash's loops are kept in " + loops.joinIntoString (", "));
}

juce::String likelyTarget (int folder, const juce::File& folderFile, const juce::String& name)
{
    const auto own = folderFile.getFileName();

    if (const auto root = FileContent::xmlRootAt (folder, name); root.isNotEmpty())
    {
        auto names = namesIn (folder);
        names.sort (false);

        for (const auto& other : names)
            if (splitName (other).first == own && isRegularAt (folder, other) && FileContent::xmlRootAt (folder, other) == root)
                return other;
    }

    return own;
}

} // namespace KeptFiles
} // namespace veltrin
