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
// two of them load the same cores. Cores nobody holds are taken first, without waiting; where
// too few are free, it lets go of those and takes the first cores of its mask one after the
// other, waiting for each. Every process waits in that one order, holding only cores before the
// one it waits for, so two of them never wait for each other's. Header-only: the benchmarks use
// it too. A test of the locks themselves gives a folder of its own.
class HeldCores
{
public:
    static constexpr const char* sharedFolder = "/tmp/veltrin-held-cores";

    explicit HeldCores (int count, std::string lockFolder = sharedFolder) : folder (std::move (lockFolder))
    {
        CPU_ZERO (&before);
        sched_getaffinity (0, sizeof (before), &before);
        ::mkdir (folder.c_str(), 01777);
        std::vector<int> allowed;

        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET (cpu, &before))
                allowed.push_back (cpu);

        for (int cpu : allowed)
            if ((int) cpus.size() < count)
                take (cpu, false);

        if ((int) cpus.size() < count)
        {
            letGo();

            for (int cpu : allowed)
                if ((int) cpus.size() < count)
                    take (cpu, true);
        }

        cpu_set_t held;
        CPU_ZERO (&held);

        for (int cpu : cpus)
            CPU_SET (cpu, &held);

        sched_setaffinity (0, sizeof (held), &held);
    }

    ~HeldCores()
    {
        sched_setaffinity (0, sizeof (before), &before);
        letGo();
    }

    std::vector<int> cpus;

private:
    void letGo()
    {
        for (int fd : locks)
            ::close (fd);   // lets go of the lock

        locks.clear();
        cpus.clear();
    }

    void take (int cpu, bool wait)
    {
        const auto path = folder + "/cpu" + std::to_string (cpu);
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

    const std::string folder;
    cpu_set_t before;
    std::vector<int> locks;
};
} // namespace testsupport
