#include "WholeFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    juce::String systemError (int error)
    {
        return juce::String (std::strerror (error));
    }

    constexpr int scratchDigits = 16;

    juce::File scratchName (const juce::File& folder, juce::Random& random, const char* ending)
    {
        return folder.getChildFile ("." + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', scratchDigits)
                                    + ending);
    }

    // Makes a new, empty file of a short name of its own in folder and answers its open
    // descriptor (or -1). The name is hidden, so lists of the folder pass it by, and its
    // length does not depend on the target's. The file is locked (flock) for as long as
    // the writer lives: a look into the folder removes a temporary file that nobody holds,
    // which is what a killed writer leaves. A file that such a look took between its
    // making and its locking is given up for another name.
    int createScratch (const juce::File& folder, juce::File& made)
    {
        if (! folder.isDirectory())
        {
            errno = folder.exists() ? ENOTDIR : ENOENT;
            return -1;
        }

        juce::Random random;

        errno = EEXIST;

        for (int attempt = 0; attempt < 64; ++attempt)
        {
            const auto file = scratchName (folder, random, ".tmp");
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (fd < 0)
            {
                if (errno != EEXIST && errno != EINTR)
                    return -1;

                continue;
            }

            // Where the file system has no flock, no look can tell a live file from a
            // leftover either, and none removes it.
            const bool taken = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            struct stat info {};

            if (taken || ::fstat (fd, &info) != 0 || info.st_nlink == 0)
            {
                ::close (fd);
                continue;
            }

            made = file;
            return fd;
        }

        return -1;
    }
}

//==============================================================================
// Buffers writes and hands them to the file in full: a short write goes on with the rest,
// and a write that takes nothing fails the stream.
class WholeFileWriter::Stream : public juce::OutputStream
{
public:
    Stream (int descriptor, const juce::String& failure) : fd (descriptor), error (failure) {}

    ~Stream() override { close(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (error.isNotEmpty())
            return false;

        if (used + numBytes > bufferSize)
        {
            if (! flushBuffer())
                return false;

            if (numBytes >= bufferSize)
                return writeOut (static_cast<const char*> (data), numBytes);
        }

        std::memcpy (buffer.get() + used, data, numBytes);
        used += numBytes;
        end = juce::jmax (end, filePosition + (juce::int64) used);
        return true;
    }

    void flush() override { flushBuffer(); }

    juce::int64 getPosition() override { return filePosition + (juce::int64) used; }

    bool setPosition (juce::int64 position) override
    {
        if (! flushBuffer())
            return false;

        if (::lseek (fd, (off_t) position, SEEK_SET) != (off_t) position)
        {
            fail (errno);
            return false;
        }

        filePosition = position;
        return true;
    }

    bool flushBuffer()
    {
        const auto n = std::exchange (used, (size_t) 0);
        return error.isEmpty() && (n == 0 || writeOut (buffer.get(), n));
    }

    // Writes what is buffered, then checks the size on disk, syncs and closes.
    juce::String finish()
    {
        flushBuffer();

        if (error.isEmpty())
        {
            struct stat info {};

            if (::fstat (fd, &info) != 0)
                fail (errno);
            else if ((juce::int64) info.st_size != end)
                error = "the file holds " + juce::String ((juce::int64) info.st_size) + " of "
                        + juce::String (end) + " bytes";
            else if (::fsync (fd) != 0)
                fail (errno);
        }

        if (! close() && error.isEmpty())
            error = "the file could not be closed";

        return error;
    }

    const juce::String& getError() const noexcept { return error; }

private:
    bool writeOut (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write (fd, data, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                // A write that takes nothing and names no error would never end.
                fail (written < 0 ? errno : ENOSPC);
                return false;
            }

            data += written;
            numBytes -= (size_t) written;
            filePosition += written;
            end = juce::jmax (end, filePosition);
        }

        return true;
    }

    void fail (int errorNumber)
    {
        if (error.isEmpty())
            error = systemError (errorNumber);
    }

    bool close()
    {
        return fd < 0 || ::close (std::exchange (fd, -1)) == 0;
    }

    static constexpr size_t bufferSize = 64 * 1024;
    int fd = -1;
    juce::String error;
    juce::HeapBlock<char> buffer { bufferSize };
    size_t used = 0;
    juce::int64 filePosition = 0, end = 0;
};

class WholeFileWriter::OwnerStream : public juce::OutputStream
{
public:
    explicit OwnerStream (juce::OutputStream& s) : stream (s) {}

    bool write (const void* data, size_t numBytes) override { return stream.write (data, numBytes); }
    void flush() override                                    { stream.flush(); }
    juce::int64 getPosition() override                       { return stream.getPosition(); }
    bool setPosition (juce::int64 position) override         { return stream.setPosition (position); }

private:
    juce::OutputStream& stream;
};

//==============================================================================
WholeFileWriter::WholeFileWriter (const juce::File& targetFile) : target (targetFile)
{
    const int fd = target == juce::File() ? -1 : createScratch (target.getParentDirectory(), temporary);

    // The lock goes with the file's open description: a second descriptor keeps it after
    // the stream has closed its own.
    const int error = errno;

    if (fd >= 0)
        lockDescriptor = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);

    errno = error;
    stream = std::make_unique<Stream> (fd, fd < 0 ? "no file can be made beside it (" + systemError (errno) + ")" : juce::String());
}

WholeFileWriter::~WholeFileWriter()
{
    stream.reset();

    if (! released && temporary != juce::File())
        temporary.deleteFile();

    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
}

juce::OutputStream& WholeFileWriter::getStream() noexcept
{
    return *stream;
}

std::unique_ptr<juce::OutputStream> WholeFileWriter::createStreamForOwner()
{
    return std::make_unique<OwnerStream> (*stream);
}

juce::Result WholeFileWriter::finish()
{
    if (finished)
        return outcome;

    finished = true;
    const auto error = stream->finish();

    if (error.isNotEmpty())
    {
        outcome = juce::Result::fail ("Could not write " + target.getFullPathName() + ": " + error);

        if (temporary != juce::File())
            temporary.deleteFile();
    }

    return outcome;
}

juce::Result WholeFileWriter::replaceTarget()
{
    if (auto r = finish(); r.failed())
        return r;

    if (released)
        return juce::Result::fail ("The file for " + target.getFullPathName() + " was handed on already");

    if (target.isDirectory())
    {
        temporary.deleteFile();
        return juce::Result::fail ("A folder named " + target.getFileName() + " is in the way");
    }

    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const int error = errno;
        temporary.deleteFile();
        return juce::Result::fail ("Could not replace " + target.getFullPathName() + ": " + systemError (error));
    }

    released = true;
    syncFolder (target.getParentDirectory());
    return juce::Result::ok();
}

juce::File WholeFileWriter::releaseFinishedFile()
{
    if (! finished || outcome.failed() || released)
        return {};

    released = true;
    return temporary;
}

//==============================================================================
juce::Result WholeFileWriter::writeXml (const juce::File& target, const juce::XmlElement& xml,
                                        const juce::XmlElement::TextFormat& format)
{
    WholeFileWriter writer (target);
    xml.writeTo (writer.getStream(), format);
    return writer.replaceTarget();
}

juce::Result WholeFileWriter::copyFile (const juce::File& source, const juce::File& target,
                                        const std::function<bool()>& shouldStop)
{
    juce::FileInputStream in (source);

    if (! in.openedOk())
        return juce::Result::fail ("Could not read " + source.getFullPathName() + ": " + in.getStatus().getErrorMessage());

    return copyStream (in, source, target, shouldStop);
}

juce::Result WholeFileWriter::copyStream (juce::InputStream& in, const juce::File& source, const juce::File& target,
                                          const std::function<bool()>& shouldStop)
{
    if (target.isDirectory())
        return juce::Result::fail ("A folder named " + target.getFileName() + " is in the way");

    WholeFileWriter writer (target);
    constexpr int blockSize = 1 << 16;
    juce::HeapBlock<char> block (blockSize);

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return juce::Result::fail ("Stopped");

        const int n = in.read (block.get(), blockSize);
        const auto* file = dynamic_cast<juce::FileInputStream*> (&in);

        if (n < 0 || (file != nullptr && file->getStatus().failed()))
            return juce::Result::fail ("Could not read " + source.getFullPathName());

        // A failed write is reported by replaceTarget.
        if (n <= 0 || ! writer.getStream().write (block.get(), (size_t) n))
            break;
    }

    // A stream that knows its length and ends early was cut short.
    if (in.getTotalLength() >= 0 && in.getPosition() != in.getTotalLength() && writer.finish().wasOk())
        return juce::Result::fail ("Could not read " + source.getFullPathName() + " to its end");

    return writer.replaceTarget();
}

juce::File WholeFileWriter::unusedScratchName (const juce::File& folder, const char* ending)
{
    juce::Random random;

    for (;;)
        if (const auto file = scratchName (folder, random, ending); ! file.exists() && ! file.isSymbolicLink())
            return file;
}

bool WholeFileWriter::isScratchName (const juce::String& fileName, const char* ending)
{
    const auto digits = fileName.substring (1, fileName.length() - (int) std::strlen (ending));
    return fileName.startsWithChar ('.') && fileName.endsWith (ending) && digits.length() == scratchDigits
           && digits.containsOnly ("0123456789abcdef");
}

bool WholeFileWriter::syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return true;

    const bool synced = syncFolder (fd);
    const int error = errno;
    ::close (fd);
    errno = error;   // the reason a caller reports
    return synced;
}

bool WholeFileWriter::syncFolder (int folderDescriptor)
{
    // A file system that cannot sync a folder has nothing to report.
    return ::fsync (folderDescriptor) == 0 || errno == EINVAL || errno == EROFS;
}

} // namespace veltrin
