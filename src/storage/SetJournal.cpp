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
    // This build's records open with how many records of each kind follow; an earlier
    // build's ("set2") with its first entry.
    constexpr const char* tag = "set3";
    constexpr const char* earlierTag = "set2";
    constexpr juce::int64 maxBytes = 1 << 20;
    constexpr int fieldsPerEntry = 6;
    constexpr int maxRecords = 10000;

    // The number a field of the opening holds, or -1 for none.
    int countIn (const juce::String& field)
    {
        return field.isNotEmpty() && field.length() <= 5 && field.containsOnly ("0123456789") ? field.getIntValue() : -1;
    }

    // Where the records begin: after the tag, and after the counts in this build's records.
    int firstRecord (const juce::StringArray& fields)
    {
        return fields[0] == tag ? 3 : 1;
    }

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
    int contents = 0;

    for (const auto& e : entries)
        contents += e.afterContent.isNotEmpty() ? 1 : 0;

    juce::String text (tag);
    text << "/" << (int) entries.size() << "/" << contents << "/";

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
    return fields[0] == tag || fields[0] == earlierTag;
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

    const int first = firstRecord (fields);
    const int entries = countIn (fields[1]), declaredContents = countIn (fields[2]);

    // This build's record says how many records it holds: a cut anywhere leaves fewer
    // fields than it says (its last byte is a '/'), or an opening that does not read.
    if (fields[0] == tag
        && (entries <= 0 || declaredContents < 0 || entries > maxRecords || declaredContents > entries
            || n != first + (entries + declaredContents) * fieldsPerEntry + 1))
        return false;

    if ((n - first - 1) % fieldsPerEntry != 0 || n == first + 1)
        return false;

    juce::StringArray newFiles, contents;

    for (int i = first; i + fieldsPerEntry < n; i += fieldsPerEntry)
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

        if (i == first || ! FileContent::isContent (fields[i + 1]) || fields[i + 2].isEmpty() || fields[i + 3].isNotEmpty()
            || fields[i + 4].isNotEmpty())
            return false;

        contents.add (fields[i + 2]);
    }

    if (fields[0] == tag)
        return contents.size() == declaredContents;

    // An earlier build that records contents records one for every new file: fewer is a cut.
    for (const auto& name : newFiles)
        if (! contents.isEmpty() && ! contents.contains (name))
            return false;

    return true;
}

bool holdsEveryEntry (const juce::StringArray& fields)
{
    if (! isCurrent (fields))
        return false;

    const int first = firstRecord (fields);
    int entries = 0;

    for (int i = first; i + fieldsPerEntry <= fields.size(); i += fieldsPerEntry)
    {
        // Content records follow all of the entries: an earlier build's record that holds
        // one holds every entry.
        if (fields[i].isEmpty())
        {
            if (fields[0] == earlierTag)
                return FileContent::isContent (fields[i + 1]);

            break;
        }

        ++entries;
    }

    return fields[0] == tag && countIn (fields[1]) == entries;
}

std::vector<Entry> entriesOf (const juce::StringArray& fields)
{
    std::vector<Entry> entries;
    std::map<juce::String, juce::String> contents;

    for (int i = firstRecord (fields); i + fieldsPerEntry <= fields.size(); i += fieldsPerEntry)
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
