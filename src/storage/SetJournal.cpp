#include "SetJournal.h"
#include "FileContent.h"
#include "FolderEntries.h"
#include "WholeFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    constexpr const char* tag = "set2";
    constexpr juce::int64 maxBytes = 1 << 20;
    constexpr int fieldsPerEntry = 6;

    bool isIdentity (const juce::String& s)
    {
        return s.isEmpty() || s.containsOnly ("0123456789:.");
    }

    bool isHiddenName (const juce::String& s)
    {
        return s.isEmpty() || WholeFileWriter::isScratchName (s);
    }
}

namespace SetJournal
{

juce::String textOf (const std::vector<Entry>& entries)
{
    juce::String text (tag);
    text << "/";

    for (const auto& e : entries)
        text << e.target << "/" << e.before << "/" << e.backup << "/" << e.after << "/" << e.fresh << "//";

    for (const auto& e : entries)
        if (e.afterContent.isNotEmpty())
            text << "/" << e.afterContent << "/" << e.target << "////";

    return text;
}

Read read (int folder, const juce::String& name, juce::String& text)
{
    struct stat listed {}, opened {};

    if (::fstatat (folder, name.toRawUTF8(), &listed, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (listed.st_mode)
        || listed.st_size > maxBytes)
        return Read::notOurs;

    const int fd = ::openat (folder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return Read::unreadable;

    auto result = Read::unreadable;

    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_ino == listed.st_ino
        && opened.st_dev == listed.st_dev && opened.st_size <= maxBytes)
    {
        juce::MemoryBlock bytes ((size_t) opened.st_size);
        size_t got = 0;

        while (got < bytes.getSize())
        {
            const auto n = ::pread (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got, (off_t) got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        if (got == bytes.getSize())
        {
            // An empty journal is text, and no journal (isWhole).
            const auto* data = static_cast<const char*> (bytes.getData());
            const bool isText = bytes.isEmpty()
                                || (std::memchr (data, 0, bytes.getSize()) == nullptr
                                    && juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()));
            text = isText ? juce::String::fromUTF8 (data, (int) bytes.getSize()) : juce::String();
            result = isText ? Read::read : Read::notText;
        }
    }

    ::close (fd);
    return result;
}

bool isCurrent (const juce::StringArray& fields)
{
    return fields[0] == tag;
}

bool isWhole (const juce::StringArray& fields)
{
    // Each record, and the journal, ends with a '/': the last field is empty.
    const int n = fields.size();

    if (n < 2 || fields[n - 1].isNotEmpty())
        return false;

    if (! isCurrent (fields))
    {
        if (n % 2 == 0)
            return false;

        for (int i = 0; i + 1 < n; i += 2)
            if (! WholeFileWriter::isScratchName (fields[i]))
                return false;

        return true;
    }

    if ((n - 2) % fieldsPerEntry != 0 || n == 2)
        return false;

    juce::StringArray newFiles, contents;

    for (int i = 1; i + fieldsPerEntry < n; i += fieldsPerEntry)
    {
        if (fields[i + 5].isNotEmpty())
            return false;

        if (fields[i].isNotEmpty())
        {
            // An entry after a content record: the text is garbled.
            if (! contents.isEmpty())
                return false;

            if (! isIdentity (fields[i + 1]) || ! isIdentity (fields[i + 3]) || ! isHiddenName (fields[i + 2])
                || ! isHiddenName (fields[i + 4]))
                return false;

            if (fields[i + 3].isNotEmpty())
                newFiles.add (fields[i]);

            continue;
        }

        if (i == 1 || ! FileContent::isContent (fields[i + 1]) || fields[i + 2].isEmpty() || fields[i + 3].isNotEmpty()
            || fields[i + 4].isNotEmpty())
            return false;

        contents.add (fields[i + 2]);
    }

    // A build that records contents records one for every new file: fewer is a cut.
    for (const auto& name : newFiles)
        if (! contents.isEmpty() && ! contents.contains (name))
            return false;

    return true;
}

std::vector<Entry> entriesOf (const juce::StringArray& fields)
{
    std::vector<Entry> entries;
    std::map<juce::String, juce::String> contents;

    for (int i = 1; i + fieldsPerEntry <= fields.size(); i += fieldsPerEntry)
    {
        if (fields[i + 5].isNotEmpty())
            continue;

        if (fields[i].isEmpty())
        {
            // A record of a new file's content.
            if (FileContent::isContent (fields[i + 1]) && FolderEntries::isPlainName (fields[i + 2]))
                contents[fields[i + 2]] = fields[i + 1];

            continue;
        }

        const Entry e { fields[i], fields[i + 1], fields[i + 2], fields[i + 3], fields[i + 4], {} };

        if (FolderEntries::isPlainName (e.target) && isIdentity (e.before) && isIdentity (e.after) && isHiddenName (e.backup)
            && isHiddenName (e.fresh) && e.before != e.after)
            entries.push_back (e);
    }

    // A content that does not match the size recorded for the new file is no record of it.
    for (auto& e : entries)
        if (const auto c = contents.find (e.target);
            c != contents.end() && e.after.isNotEmpty() && FileContent::sizeOf (c->second) == sizeIn (e.after))
            e.afterContent = c->second;

    return entries;
}

std::vector<std::pair<juce::String, juce::String>> olderPairs (const juce::StringArray& fields)
{
    std::vector<std::pair<juce::String, juce::String>> pairs;

    for (int i = 0; i + 1 < fields.size(); i += 2)
        if (WholeFileWriter::isScratchName (fields[i]))
            pairs.emplace_back (fields[i], fields[i + 1]);

    return pairs;
}

juce::String identityAt (int folder, const juce::String& name)
{
    struct stat s {};

    if (::fstatat (folder, name.toRawUTF8(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? juce::String() : juce::String ("?");

    return juce::String ((juce::int64) s.st_dev) + ":" + juce::String ((juce::int64) s.st_ino) + ":"
           + juce::String ((juce::int64) s.st_size) + ":" + juce::String ((juce::int64) s.st_mtim.tv_sec) + "."
           + juce::String ((juce::int64) s.st_mtim.tv_nsec);
}

juce::int64 sizeIn (const juce::String& identity)
{
    return juce::StringArray::fromTokens (identity, ":", {})[2].getLargeIntValue();
}

} // namespace SetJournal
} // namespace veltrin
