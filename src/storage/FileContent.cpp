/*
 * Tells what a plain file holds by reading all its bytes into a hash and joining that to its size
 * as one text. ofFile opens the parent folder for at, at opens the entry for of, and of has
 * contentOfOpen read the bytes. Along that path an empty text from of becomes "?" in at, so that
 * empty is left to mean that no such entry is there. Nothing is kept between calls.
 */
#include "FileContent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin
{

namespace
{
    // Four lanes over 32-byte blocks, the rest a byte at a time: fast enough that a commit
    // hashes what it wrote at a few GB/s. The words are read little-endian, so a content
    // means the same on every machine.
    class Hash
    {
    public:
        // The bytes past a call's last whole block go into tail, so the cutting into calls
        // matters: 70 bytes at once fill two blocks and leave six for tail. Calls before the last
        // should bring multiples of 32.
        void add (const unsigned char* bytes, size_t count)
        {
            size_t i = 0;

            for (; i + 32 <= count; i += 32)
                for (int l = 0; l < 4; ++l)
                    lanes[l] = rotate (lanes[l] + juce::ByteOrder::littleEndianInt64 (bytes + i + 8 * (size_t) l) * prime2, 31) * prime1;

            for (; i < count; ++i)
                tail = rotate (tail ^ (bytes[i] * prime1), 11) * prime2;
        }

        // The lanes are folded in one after another, so the same values in other lanes give
        // another hash.
        juce::uint64 result (juce::uint64 size) const
        {
            auto h = size * prime1;

            for (auto lane : lanes)
                h = rotate (h ^ lane, 27) * prime1 + prime2;

            h = rotate (h ^ tail, 27) * prime1;
            h ^= h >> 33;
            h *= prime2;
            return h ^ (h >> 29);
        }

    private:
        // r must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
        static juce::uint64 rotate (juce::uint64 x, int r) { return (x << r) | (x >> (64 - r)); }

        static constexpr juce::uint64 prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full;
        juce::uint64 lanes[4] = { 1, 2, 3, 4 }, tail = 5;
    };

    // A multiple of the hash's block, so that only the file's end goes byte by byte.
    constexpr size_t readSize = 1 << 16;

    juce::String contentOfOpen (int fd, const struct stat& info)
    {
        juce::HeapBlock<unsigned char> block (readSize);
        Hash hash;
        juce::int64 done = 0;

        while (done < (juce::int64) info.st_size)
        {
            // pread takes its own offset, so the descriptor's position neither matters nor moves.
            const auto n = ::pread (fd, block.get(), readSize, (off_t) done);

            if (n < 0 && errno == EINTR)
                continue;

            // Zero here means that the file ended before the size fstat gave: it shrank, and a
            // hash of the part is worth nothing.
            if (n <= 0)
                return {};

            hash.add (block.get(), (size_t) n);
            done += n;
        }

        // The last read asks for a full block, so it can pass the expected end: a file of 10 bytes
        // that has grown to 12 gives done = 12 and no content.
        if (done != (juce::int64) info.st_size)
            return {};

        // toHexString drops leading zeros, and isContent wants exactly 16 digits.
        return juce::String (done) + ":" + juce::String::toHexString ((juce::int64) hash.result ((juce::uint64) done)).paddedLeft ('0', 16);
    }
}

namespace FileContent
{

juce::String of (int descriptor)
{
    struct stat info {};

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    return contentOfOpen (descriptor, info);
}

juce::String at (int folder, const juce::String& name)
{
    struct stat listed {};

    // Only ENOENT says that the name is free; another error leaves that open, hence "?".
    if (::fstatat (folder, name.toRawUTF8(), &listed, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? juce::String() : juce::String ("?");

    if (! S_ISREG (listed.st_mode))
        return "?";

    // The entry may have changed since the look: a link is refused, a pipe does not block the
    // open, and of checks the type again on what was opened.
    const int fd = ::openat (folder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return "?";

    const auto content = of (fd);
    ::close (fd);
    return content.isNotEmpty() ? content : juce::String ("?");
}

juce::String ofFile (const juce::File& file)
{
    const int fd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // A parent folder that is missing gives "?" too, not empty.
    if (fd < 0)
        return "?";

    const auto content = at (fd, file.getFileName());
    ::close (fd);
    return content;
}

bool isContent (const juce::String& text)
{
    // 19 digits are the length of the largest int64. Without a colon the hash part is empty and
    // the test fails, as it does for capital hex digits.
    const auto size = text.upToFirstOccurrenceOf (":", false, false), hash = text.fromFirstOccurrenceOf (":", false, false);
    return size.isNotEmpty() && size.length() <= 19 && size.containsOnly ("0123456789") && hash.length() == 16
           && hash.containsOnly ("0123456789abcdef");
}

juce::int64 sizeOf (const juce::String& content)
{
    // Nothing is checked here: "12:..." gives 12, while "?" and an empty text give 0.
    return content.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();
}

bool sameBytes (int folder, const juce::String& a, const juce::String& b)
{
    struct stat sa {}, sb {};

    if (::fstatat (folder, a.toRawUTF8(), &sa, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat (folder, b.toRawUTF8(), &sb, AT_SYMLINK_NOFOLLOW) != 0
        || ! S_ISREG (sa.st_mode) || ! S_ISREG (sb.st_mode) || sa.st_size != sb.st_size)
        return false;

    // Two names of one file, seen in one look at one mount.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;

    // Two unreadable files would both be "?" and compare equal, so a's content must be a real one
    // first.
    const auto content = at (folder, a);
    return content != "?" && content.isNotEmpty() && content == at (folder, b);
}

juce::String xmlRootAt (int folder, const juce::String& name)
{
    const int fd = ::openat (folder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return {};

    // One byte of the array is never filled and stays zero. A failed read counts as no text and
    // ends in an empty name.
    char head[1024] = {};
    const auto n = ::pread (fd, head, sizeof (head) - 1, 0);
    ::close (fd);

    auto text = juce::String::fromUTF8 (head, (int) juce::jmax ((ssize_t) 0, n)).trimStart();

    // A declaration that does not close within the 1023 bytes read leaves no text, and so no root
    // name.
    if (text.startsWith ("<?xml"))
        text = text.fromFirstOccurrenceOf ("?>", false, false).trimStart();

    if (! text.startsWithChar ('<'))
        return {};

    const auto root = text.substring (1).initialSectionContainingOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:");
    return root.isNotEmpty() && juce::CharacterFunctions::isLetter (root[0]) ? root : juce::String();
}

} // namespace FileContent
} // namespace veltrin
