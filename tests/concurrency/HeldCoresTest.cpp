// Test processes that each need two cores where two are free: every one of them gets both in turn,
// however their tries interleave. Two processes that each took one core without waiting, and then
// waited for the other's, would wait for good: the test sees such waits in the system's table of
// file locks (a cycle of processes, each waiting for a lock that the next one holds, which nothing
// undoes), ends the processes and fails, rather than hang. It steps the processes by what that
// table shows, never by time: one order is forced (a process held at its wait with SIGSTOP while
// another tries), and rounds of two and three processes started at once try the others.

#include "support/HeldCores.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace
{
// One wait in the table of file locks: a process waiting for a lock of a file that another holds.
struct Wait
{
    pid_t waiter, holder;
    ino_t file;
};

// The waits for the locks of the given files: in /proc/locks a waiting process's line shows "->"
// and the number of the lock it waits for, the holder's line that number alone.
std::vector<Wait> waitsFor (const std::vector<ino_t>& files)
{
    struct Lock
    {
        int id;
        pid_t pid;
        ino_t file;
    };

    std::vector<Lock> held, waiting;
    std::ifstream table ("/proc/locks");

    for (std::string line; std::getline (table, line);)
    {
        std::istringstream fields (line);
        std::string number, kind, advisory, mode, device;
        pid_t pid = 0;
        fields >> number >> kind;
        const bool waits = kind == "->";

        if (waits)
            fields >> kind;

        fields >> advisory >> mode >> pid >> device;
        const auto file = (ino_t) std::strtoull (device.substr (device.rfind (':') + 1).c_str(), nullptr, 10);

        if (kind == "FLOCK" && std::find (files.begin(), files.end(), file) != files.end())
            (waits ? waiting : held).push_back ({ std::atoi (number.c_str()), pid, file });
    }

    std::vector<Wait> waits;

    for (const auto& w : waiting)
        for (const auto& h : held)
            if (h.id == w.id)
                waits.push_back ({ w.pid, h.pid, w.file });

    return waits;
}

bool waits (const std::vector<Wait>& table, pid_t waiter, pid_t holder, ino_t file)
{
    return std::any_of (table.begin(), table.end(), [&] (const Wait& w)
    {
        return w.waiter == waiter && w.holder == holder && w.file == file;
    });
}

// A process that waits, through the others, for itself; 0 where there is none.
pid_t inACycle (const std::vector<Wait>& table)
{
    const auto next = [&table] (pid_t p) -> pid_t
    {
        for (const auto& w : table)
            if (w.waiter == p)
                return w.holder;

        return 0;
    };

    for (const auto& w : table)
    {
        pid_t p = w.holder;

        for (size_t step = 0; step <= table.size() && p != 0; ++step, p = next (p))
            if (p == w.waiter)
                return p;
    }

    return 0;
}

// Two free cores of this process's mask, with lock files of their own, and processes that each
// hold two of them and end.
class TwoCores
{
public:
    TwoCores()
    {
        cpu_set_t all;
        CPU_ZERO (&all);
        sched_getaffinity (0, sizeof (all), &all);
        CPU_ZERO (&mask);

        for (int cpu = 0; cpu < CPU_SETSIZE && (int) cpus.size() < 2; ++cpu)
        {
            if (CPU_ISSET (cpu, &all))
            {
                CPU_SET (cpu, &mask);
                cpus.push_back (cpu);
            }
        }

        // The locks are this test's alone, so the cores are free.
        folder.createDirectory();

        for (int cpu : cpus)
        {
            const auto file = lockFile (cpu);
            file.create();
            struct stat info {};
            ::stat (file.getFullPathName().toRawUTF8(), &info);
            files.push_back (info.st_ino);
        }
    }

    ~TwoCores() { folder.deleteRecursively(); }

    juce::File lockFile (int cpu) const { return folder.getChildFile ("cpu" + juce::String (cpu)); }

    // A process that waits until the pipe's end (where given), then holds two of the cores, lets go
    // and ends: with 0 when it held two.
    pid_t startHolder (int startSignal = -1) const
    {
        const pid_t pid = ::fork();

        if (pid != 0)
            return pid;

        // Nothing of the parent's stays open here: not its locks, nor the pipe's other end.
        int signalFd = -1;

        if (startSignal >= 0)
            signalFd = ::dup2 (startSignal, 3);

        ::close_range (signalFd >= 0 ? 4 : 3, ~0u, 0);

        if (signalFd >= 0)
        {
            char c;
            while (::read (signalFd, &c, 1) < 0 && errno == EINTR) {}
        }

        sched_setaffinity (0, sizeof (mask), &mask);
        int held = 0;
        {
            const testsupport::HeldCores cores (2, folder.getFullPathName().toStdString());
            held = (int) cores.cpus.size();
        }
        ::_exit (held == 2 ? 0 : 2);
    }

    // Until the processes have ended, each having held two cores (true), or wait for each other in a
    // cycle (false; they are killed then). A cycle seen three times in a row is no picture taken
    // half-way through a change of the table.
    bool allEnd (std::vector<pid_t> running, juce::String& why) const
    {
        int cycleSeen = 0;

        while (! running.empty())
        {
            for (auto p = running.begin(); p != running.end();)
            {
                int status = 0;

                if (::waitpid (*p, &status, WNOHANG) != *p)
                {
                    ++p;
                    continue;
                }

                if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                    why = "a process did not hold two cores";

                p = running.erase (p);
            }

            if (running.empty())
                break;

            cycleSeen = inACycle (waitsFor (files)) != 0 ? cycleSeen + 1 : 0;

            if (cycleSeen >= 3)
            {
                why = "the processes wait for each other's cores";

                for (pid_t p : running)
                {
                    ::kill (p, SIGKILL);
                    ::waitpid (p, nullptr, 0);
                }

                return false;
            }

            ::usleep (500);
        }

        return why.isEmpty();
    }

    std::vector<int> cpus;
    std::vector<ino_t> files;

private:
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("held-cores", "") };
    cpu_set_t mask;
};

// Until the table shows the wait.
void waitForWait (const TwoCores& cores, pid_t waiter, pid_t holder, ino_t file)
{
    while (! waits (waitsFor (cores.files), waiter, holder, file))
        ::usleep (500);
}
} // namespace

// The order that made two processes wait for each other: the first took the first core without
// waiting and waits for the second, which another holds; that one lets go while the first is held
// at its wait, and a second process takes the second core without waiting.
TEST (HeldCores, TwoProcessesThatEachTookOneCoreWithoutWaitingGetBothInTurn)
{
    TwoCores cores;

    if (cores.cpus.size() < 2)
        GTEST_SKIP() << "this process may run on one core only";

    // The second core is another's.
    const int other = ::open (cores.lockFile (cores.cpus[1]).getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (other, 0);
    ASSERT_EQ (::flock (other, LOCK_EX), 0);

    const pid_t first = cores.startHolder();
    ASSERT_GT (first, 0);
    waitForWait (cores, first, ::getpid(), cores.files[1]);

    // Held at its wait, holding the first core.
    ::kill (first, SIGSTOP);
    int status = 0;
    ASSERT_EQ (::waitpid (first, &status, WUNTRACED), first);
    ASSERT_TRUE (WIFSTOPPED (status));
    ::close (other);

    const pid_t second = cores.startHolder();
    ASSERT_GT (second, 0);
    waitForWait (cores, second, first, cores.files[0]);
    ::kill (first, SIGCONT);

    juce::String why;
    EXPECT_TRUE (cores.allEnd ({ first, second }, why)) << why;
}

// Processes started at once: their tries without waiting interleave in every order over the rounds.
TEST (HeldCores, TwoOrThreeProcessesStartedAtOnceOnTwoFreeCoresAllGetThem)
{
    TwoCores cores;

    if (cores.cpus.size() < 2)
        GTEST_SKIP() << "this process may run on one core only";

    for (const auto& [processes, rounds] : { std::pair { 2, 60 }, std::pair { 3, 40 } })
    {
        SCOPED_TRACE (juce::String (processes) + " processes");

        for (int round = 0; round < rounds; ++round)
        {
            int startSignal[2];
            ASSERT_EQ (::pipe (startSignal), 0);
            std::vector<pid_t> started;

            for (int i = 0; i < processes; ++i)
            {
                started.push_back (cores.startHolder (startSignal[0]));
                ASSERT_GT (started.back(), 0);
            }

            ::close (startSignal[0]);
            ::close (startSignal[1]); // every one reads the pipe's end now: they all start

            juce::String why;
            ASSERT_TRUE (cores.allEnd (started, why)) << "round " << round << ": " << why;
        }
    }
}
