/*
 * Runs one test of this program in a second process and lets the two exchange lines over a pair of
 * pipes. The constructor starts the program's own executable with a filter for that test and
 * passes values through the environment, where childValue finds them. The child writes reports to
 * a fixed descriptor and reads orders from its standard input, while its standard output goes to
 * /dev/null. The parent keeps the opposite ends, and collects the exit status once, in waitForEnd.
 */
#include "ChildTest.h"
#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport
{
namespace
{
    // Where a child finds its side of the two pipes.
    constexpr int reportDescriptor = 100;
    // Inherited variables with this prefix are dropped before the new values are added, so a child
    // that starts a child does not pass its own values on.
    const char* const valuePrefix = "VELTRIN_CHILD_";

    // Bytes after the newline stay in the buffer for the next call: reading "a\nb" returns "a" and
    // keeps "b". At end of file or on an error the result is empty, and text without a newline is
    // not returned.
    juce::String readLine (int fd, juce::String& buffered)
    {
        for (;;)
        {
            if (const int newline = buffered.indexOfChar ('\n'); newline >= 0)
            {
                const auto line = buffered.substring (0, newline);
                buffered = buffered.substring (newline + 1);
                return line;
            }

            char chunk[256];
            const auto n = ::read (fd, chunk, sizeof (chunk));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return {};

            buffered += juce::String::fromUTF8 (chunk, (int) n);
        }
    }

    void writeLine (int fd, const juce::String& line)
    {
        const auto text = (line + "\n").toStdString();
        size_t done = 0;

        // A pipe may take only part of the text, so the rest is offered again from where the last
        // write stopped.
        while (done < text.size())
        {
            const auto n = ::write (fd, text.data() + done, text.size() - done);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return;

            done += (size_t) n;
        }
    }
}

ChildTest::ChildTest (const juce::String& testName, const juce::StringPairArray& values, Rights rights)
{
    int reports[2] = { -1, -1 }, orders[2] = { -1, -1 };

    // Close-on-exec keeps the original descriptors out of the child, which gets just the copies
    // made by dup2. With a copy of the write end of its own orders pipe, it would never see end of
    // file there.
    if (::pipe2 (reports, O_CLOEXEC) != 0 || ::pipe2 (orders, O_CLOEXEC) != 0)
        return;

    char exe[4096] = {};
    const auto length = ::readlink ("/proc/self/exe", exe, sizeof (exe) - 1);

    if (length <= 0)
        return;

    std::vector<std::string> arguments { exe, ("--gtest_filter=" + testName).toStdString(), "--gtest_also_run_disabled_tests" };
    std::vector<std::string> environment;

    for (char** e = environ; *e != nullptr; ++e)
        if (! juce::String (*e).startsWith (valuePrefix))
            environment.emplace_back (*e);

    for (const auto& key : values.getAllKeys())
        environment.push_back ((valuePrefix + key + "=" + values[key]).toStdString());

    // The child's temporary HOME lies inside this one, which goes with this program.
    environment.push_back (("VELTRIN_TEST_HOME_PARENT=" + tempHome().getFullPathName()).toStdString());

    // The pointers refer into the strings above, so they are taken once both vectors are complete:
    // growing a vector moves its strings.
    std::vector<char*> argv, envp;

    for (auto& a : arguments)
        argv.push_back (a.data());

    for (auto& e : environment)
        envp.push_back (e.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    if (rights == Rights::noRealtime)
    {
        // Dropped between fork and exec (only system calls there): the limit, and the capability
        // from the bounding set, so that the program run anew does not get it back.
        pid = ::fork();

        if (pid == 0)
        {
            const rlimit none { 0, 0 };
            const int devNull = ::open ("/dev/null", O_WRONLY);

            if (::setrlimit (RLIMIT_RTPRIO, &none) != 0 || ::prctl (PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0
                || devNull < 0 || ::dup2 (reports[1], reportDescriptor) < 0 || ::dup2 (orders[0], STDIN_FILENO) < 0
                || ::dup2 (devNull, STDOUT_FILENO) < 0)
                ::_exit (127);

            ::execve (exe, argv.data(), envp.data());
            ::_exit (127);
        }
    }
    else
    {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_adddup2 (&actions, reports[1], reportDescriptor);
        ::posix_spawn_file_actions_adddup2 (&actions, orders[0], STDIN_FILENO);
        ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        // posix_spawn returns an error number and may leave pid undefined on failure; -1 makes
        // isStarted false and keeps kill and waitForEnd from using it.
        if (::posix_spawn (&pid, exe, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        ::posix_spawn_file_actions_destroy (&actions);
    }
    ::close (reports[1]);
    ::close (orders[0]);
    // The child's ends were closed above because a write end still open here would keep
    // waitForReport from seeing end of file after the child has ended.
    fromChild = reports[0];
    toChild = orders[1];
}

ChildTest::~ChildTest()
{
    // Killing comes first: a child blocked in waitForParent would otherwise keep the wait from
    // returning, as its orders pipe is still open.
    kill();
    waitForEnd();

    for (int fd : { fromChild, toChild })
        if (fd >= 0)
            ::close (fd);
}

juce::String ChildTest::waitForReport()
{
    return fromChild >= 0 ? readLine (fromChild, buffered) : juce::String();
}

void ChildTest::tell (const juce::String& line)
{
    // A child that has ended takes nothing: no SIGPIPE for the parent.
    const auto previous = std::signal (SIGPIPE, SIG_IGN);
    // With the signal ignored, a write to a closed pipe fails with an error instead, and writeLine
    // gives up.
    writeLine (toChild, line);
    std::signal (SIGPIPE, previous);
}

void ChildTest::kill()
{
    // Once reaped, the process number may belong to another process, which must not get the
    // signal.
    if (pid > 0 && ! reaped)
        ::kill (pid, SIGKILL);
}

ChildTest::End ChildTest::waitForEnd()
{
    if (pid <= 0 || reaped)
        return end;

    int status = 0;

    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return end;

    reaped = true;
    // Death by another signal, such as SIGSEGV, leaves killed false and exitCode -1.
    end.killed = WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
    end.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return end;
}

juce::String childValue (const juce::String& name)
{
    const char* value = std::getenv ((valuePrefix + name).toRawUTF8());
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

void reportToParent (const juce::String& line)
{
    writeLine (reportDescriptor, line);
}

juce::String waitForParent()
{
    // Kept between calls, since one read may bring several lines.
    static juce::String buffered;
    return readLine (STDIN_FILENO, buffered);
}

void killThisProcess()
{
    ::kill (::getpid(), SIGKILL);

    for (;;)
        ::pause();
}
} // namespace testsupport
