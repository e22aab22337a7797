#include "SetRead.h"
#include "FolderEntries.h"
#include "FolderLock.h"
#include "FolderTidyUp.h"
#include "SetJournal.h"
#include "WholeFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

//==============================================================================
// The open file stays open as long as the OpenedFile or any stream made from it lives.
struct OpenedFile::Descriptor
{
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor() { ::close (fd); }

    const int fd;
};

class OpenedFile::Stream : public juce::InputStream
{
public:
    Stream (std::shared_ptr<const Descriptor> d, juce::int64 length) : descriptor (std::move (d)), size (length) {}

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override           { return size < 0 ? ended : position >= size; }
    juce::int64 getPosition() override    { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (size < 0)
            return newPosition == position;

        position = juce::jlimit ((juce::int64) 0, size, newPosition);
        return true;
    }

    int read (void* dest, int maxBytes) override
    {
        // A pipe is read on to its end, once.
        if (size < 0)
        {
            auto n = ::read (descriptor->fd, dest, (size_t) juce::jmax (0, maxBytes));

            while (n < 0 && errno == EINTR)
                n = ::read (descriptor->fd, dest, (size_t) juce::jmax (0, maxBytes));

            ended = n <= 0;
            position += juce::jmax ((juce::int64) 0, (juce::int64) n);
            return (int) n;
        }

        const auto wanted = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, maxBytes), size - position);
        size_t got = 0;

        while (got < wanted)
        {
            const auto n = ::pread (descriptor->fd, static_cast<char*> (dest) + got, wanted - got,
                                    (off_t) (position + (juce::int64) got));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        position += (juce::int64) got;
        return (int) got;
    }

private:
    std::shared_ptr<const Descriptor> descriptor;
    juce::int64 size, position = 0;
    bool ended = false;
};

OpenedFile::OpenedFile (const juce::File& f, int fd, juce::int64 length)
    : file (f), descriptor (std::make_shared<const Descriptor> (fd)), size (length)
{
}

OpenedFile::~OpenedFile() = default;

juce::InputStream* OpenedFile::createInputStream()
{
    return new Stream (descriptor, size);
}

//==============================================================================
namespace
{
    // The plain file of that name in an open folder, known as file, into opened; null when
    // there is none: nothing of that name (or a name too long to be one), or no plain file
    // (a folder, a socket, a device, and in a folder's read a link, all passed by on
    // purpose). A folder's read (an export, a copy) takes a pipe too, as a file read to its
    // end. A file that is there and cannot be opened fails the read, with its name and the
    // system's reason.
    juce::Result openAt (int folder, const juce::String& name, const juce::File& file, bool ofAFolder,
                         std::shared_ptr<OpenedFile>& opened)
    {
        opened.reset();
        struct stat listed {}, info {};

        if (name.isEmpty())
            return juce::Result::ok();

        const auto cannotRead = [&file]
        {
            return juce::Result::fail ("Could not read " + file.getFullPathName() + ": " + FolderEntries::lastError());
        };

        // A name longer than the system takes names no file that can be there.
        if (::fstatat (folder, name.toRawUTF8(), &listed, ofAFolder ? AT_SYMLINK_NOFOLLOW : 0) != 0)
            return errno == ENOENT || errno == ENAMETOOLONG ? juce::Result::ok() : cannotRead();

        const bool pipe = ofAFolder && S_ISFIFO (listed.st_mode);

        if (! S_ISREG (listed.st_mode) && ! pipe)
            return juce::Result::ok();

        const int fd = ::openat (folder, name.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ofAFolder ? O_NOFOLLOW : 0));

        // Gone since, or made a link since (in a folder's read).
        if (fd < 0)
            return errno == ENOENT || (ofAFolder && errno == ELOOP) ? juce::Result::ok() : cannotRead();

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            opened = std::make_shared<OpenedFile> (file, fd, (juce::int64) info.st_size);
        else if (pipe && S_ISFIFO (info.st_mode) && ::fcntl (fd, F_SETFL, O_RDONLY) == 0)
            opened = std::make_shared<OpenedFile> (file, fd, -1);
        else
            ::close (fd);

        return juce::Result::ok();
    }

    // What a reader of the folder gets: the outcome of its tidy-up, or why it gets nothing.
    juce::Result tidied (const FolderLock& lock, const juce::File& folder, FolderTidyUp::Outcome& outcome,
                         juce::StringArray* notices, juce::StringArray* keptFolders = nullptr)
    {
        const int fd = lock.descriptorOf (folder);

        if (fd < 0)
            return juce::Result::ok();

        outcome = FolderTidyUp::tidyUp (fd, folder, false);

        if (notices != nullptr)
            notices->addArray (outcome.notices);

        if (keptFolders != nullptr)
            keptFolders->addArray (outcome.keptFolders);

        if (outcome.unknown)
            return juce::Result::fail (outcome.unsettled);

        return juce::Result::ok();
    }

    // The name to open for a file of the folder: its own, or where the settled set has it.
    juce::String nameToRead (const FolderTidyUp::Outcome& outcome, const juce::String& name)
    {
        const auto instead = outcome.readInstead.find (name);
        return instead != outcome.readInstead.end() ? instead->second : name;
    }
}

namespace SetRead
{

juce::Result read (const juce::Array<juce::File>& files, std::vector<std::shared_ptr<OpenedFile>>& opened,
                   juce::StringArray* notices, bool loadNoWait, juce::StringArray* keptFolders)
{
    opened.clear();
    const auto folders = FolderLock::foldersOf (files);
    const FolderLock lock (folders, loadNoWait ? FolderLock::Wait::notWhereFoundHeld : FolderLock::Wait::upToTheBound);

    if (lock.getResult().failed())
        return lock.getResult();

    std::map<juce::String, FolderTidyUp::Outcome> outcomes;

    for (const auto& f : folders)
        if (auto r = tidied (lock, f, outcomes[f.getFullPathName()], notices, keptFolders); r.failed())
            return r;

    for (const auto& f : files)
    {
        std::shared_ptr<OpenedFile> file;

        if (f != juce::File())
        {
            const auto folder = f.getParentDirectory();
            const int fd = FolderEntries::openFolder (folder);

            // A folder that is there and cannot be opened may hold a crash's set: nothing of
            // it is read.
            if (fd < 0 && errno != ENOENT)
            {
                opened.clear();
                return juce::Result::fail ("Could not open " + folder.getFullPathName() + ": " + FolderEntries::lastError());
            }

            if (fd >= 0)
            {
                const auto r = openAt (fd, nameToRead (outcomes[folder.getFullPathName()], f.getFileName()), f, false, file);
                ::close (fd);

                if (r.failed())
                {
                    opened.clear();
                    return r;
                }
            }
        }

        opened.push_back (std::move (file));
    }

    return juce::Result::ok();
}

juce::Result readFolder (const juce::File& folder, const std::function<juce::Result (std::shared_ptr<OpenedFile>)>& use,
                         juce::StringArray* notices)
{
    juce::StringArray names;

    for (int first = 0; first == 0 || first < names.size(); first += filesPerSet)
    {
        std::vector<std::shared_ptr<OpenedFile>> opened;

        {
            const FolderLock lock (juce::Array<juce::File> { folder });

            if (lock.getResult().failed())
                return lock.getResult();

            FolderTidyUp::Outcome outcome;

            if (auto r = tidied (lock, folder, outcome, notices); r.failed())
                return r;

            const int fd = FolderEntries::openFolder (folder);

            if (fd < 0)
                return juce::Result::fail ("Could not open " + folder.getFullPathName() + ": " + FolderEntries::lastError());

            // The files there, and those the settled set brings back.
            if (first == 0)
            {
                names = FolderEntries::namesIn (fd);

                for (const auto& target : outcome.readInstead)
                    names.addIfNotAlreadyThere (target.first);

                names.strings.removeIf ([] (const juce::String& name)
                                { return WholeFileWriter::isScratchName (name) || WholeFileWriter::isScratchName (name, SetJournal::ending); });
                names.sort (false);
            }

            for (int i = first; i < juce::jmin (names.size(), first + filesPerSet); ++i)
            {
                std::shared_ptr<OpenedFile> file;

                if (auto r = openAt (fd, nameToRead (outcome, names[i]), FolderEntries::childOf (folder, names[i]), true, file); r.failed())
                {
                    ::close (fd);
                    return r;
                }

                if (file != nullptr)
                    opened.push_back (std::move (file));
            }

            ::close (fd);
        }

        for (auto& file : opened)
            if (auto r = use (std::move (file)); r.failed())
                return r;
    }

    return juce::Result::ok();
}

} // namespace SetRead
} // namespace veltrin
