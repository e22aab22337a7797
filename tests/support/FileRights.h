#pragma once

// Header-only: a file this program cannot open, as a file of another owner is to a user,
// even where the tests run as root.

#include <JuceHeader.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport
{
// While it lives, the thread that made it opens files as their owner would, by their mode
// alone: the rights to pass by a file's mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, which
// root has) are out of that thread's effective set, and come back after. Capabilities
// belong to each thread: the program's other threads keep theirs.
class OwnerRightsOnly
{
public:
    OwnerRightsOnly()
    {
        if (::syscall (SYS_capget, &header, saved) != 0)
            return;

        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = ::syscall (SYS_capset, &header, reduced) == 0;
    }

    ~OwnerRightsOnly()
    {
        if (dropped)
            ::syscall (SYS_capset, &header, saved);
    }

    // Empty where a file of mode 000 now fails to open with EACCES in this thread;
    // otherwise why not (the test then skips).
    juce::String whyNot (const juce::File& probeFolder) const
    {
        const auto probe = probeFolder.getChildFile ("unreadable probe");
        probe.replaceWithText ("x");
        ::chmod (probe.getFullPathName().toRawUTF8(), 0);
        const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        probe.deleteFile();

        if (fd >= 0)
        {
            ::close (fd);
            return "a file of mode 000 opens here all the same (the rights to pass by a file's mode cannot be put down)";
        }

        return error == EACCES ? juce::String() : "a file of mode 000 fails to open with " + juce::String (std::strerror (error));
    }

    OwnerRightsOnly (const OwnerRightsOnly&) = delete;
    OwnerRightsOnly& operator= (const OwnerRightsOnly&) = delete;

private:
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool dropped = false;
};
} // namespace testsupport
