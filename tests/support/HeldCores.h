#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport
{
// Keeps the calling thread, and every thread it starts meanwhile, on `count` cores of its mask
// that it holds: each core has a lock file that every test and benchmark of this project that
// measures real time on its cores takes (in any build tree, and in parallel runs), so that no
// two of them load the same cores. Cores nobody holds are taken first; where too few are free,
// it waits for the holders of the first ones to let go. Header-only: the benchmarks use it too.
class HeldCores
{
public:
    explicit HeldCores (int count)
    {
        CPU_ZERO (&before);
        sched_getaffinity (0, sizeof (before), &before);
        ::mkdir (folder, 01777);
        std::vector<int> allowed;

        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET (cpu, &before))
                allowed.push_back (cpu);

        // Free cores first, then the first ones of the mask, waiting for them.
        for (int pass = 0; pass < 2 && (int) cpus.size() < count; ++pass)
            for (int cpu : allowed)
                if ((int) cpus.size() < count && ! holds (cpu))
                    take (cpu, pass == 1);

        cpu_set_t held;
        CPU_ZERO (&held);

        for (int cpu : cpus)
            CPU_SET (cpu, &held);

        sched_setaffinity (0, sizeof (held), &held);
    }

    ~HeldCores()
    {
        sched_setaffinity (0, sizeof (before), &before);

        for (int fd : locks)
            ::close (fd);   // lets go of the lock
    }

    std::vector<int> cpus;

private:
    static constexpr const char* folder = "/tmp/veltrin-held-cores";

    bool holds (int cpu) const
    {
        for (int c : cpus)
            if (c == cpu)
                return true;

        return false;
    }

    void take (int cpu, bool wait)
    {
        const auto path = std::string (folder) + "/cpu" + std::to_string (cpu);
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            // No lock to be had (a read-only /tmp): the core is used all the same.
            if (wait)
                cpus.push_back (cpu);

            return;
        }

        int result;

        while ((result = ::flock (fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {}

        if (result != 0)
        {
            ::close (fd);
            return;
        }

        locks.push_back (fd);
        cpus.push_back (cpu);
    }

    cpu_set_t before;
    std::vector<int> locks;
};
} // namespace testsupport
