#pragma once

// Header-only: a full disk, made on demand.

#include <JuceHeader.h>
#include <csignal>
#include <map>
#include <sys/resource.h>

namespace testsupport
{
// Lowers this process's file size limit (RLIMIT_FSIZE) while it lives, with SIGXFSZ
// ignored: a write that would make any file larger than the limit is cut short at the
// limit, and the next one is refused, as when a file system runs out of space. Only the
// soft limit moves, so it can be raised again without privileges.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (juce::int64 bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &before);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto lowered = before;
        lowered.rlim_cur = (rlim_t) bytes;
        ok = ::setrlimit (RLIMIT_FSIZE, &lowered) == 0;
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &before);
        std::signal (SIGXFSZ, previousHandler);
    }

    bool isActive() const noexcept { return ok; }

private:
    rlimit before {};
    void (*previousHandler) (int) = nullptr;
    bool ok = false;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};

// Every file under a folder (hidden ones too), by relative path, with a digest of its
// bytes: what "nothing changed and nothing was left behind" is checked against.
inline std::map<juce::String, juce::String> filesUnder (const juce::File& top)
{
    std::map<juce::String, juce::String> files;

    for (const auto& e : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFiles))
        files[e.getFile().getRelativePathFrom (top)] = juce::MD5 (e.getFile()).toHexString();

    return files;
}
} // namespace testsupport
