// A test that hangs is told before the test runner's time limit ends it: its name and the
// stacks of the program's threads, the hanging wait among them, then the program ends, failed.
// The hanging test runs in a child process of this program with a short time limit.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

// Waits for a notice that never comes; a name of its own, to be found in the stacks.
__attribute__ ((noinline)) void veltrinTestWaitsForANoticeThatNeverComes()
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock (mutex);
    never.wait (lock, [] { return false; });
}

TEST (HangWatchdog, DISABLED_HangsUntilItIsEnded)
{
    veltrinTestWaitsForANoticeThatNeverComes();
}

TEST (HangWatchdog, AHangingTestIsToldWithTheStacksOfItsThreadsAndEndsFailed)
{
    if (! juce::File ("/usr/bin/gdb").existsAsFile())
        GTEST_SKIP() << "no gdb to print the stacks (scripts/setup-debian.sh installs it)";

    // Twelve seconds: the watchdog tells two seconds into the test, ten before the limit.
    const juce::String limit ("12");
    const char* own = std::getenv ("VELTRIN_TEST_TIME_LIMIT");
    const std::string before = own != nullptr ? own : "";
    ::setenv ("VELTRIN_TEST_TIME_LIMIT", limit.toRawUTF8(), 1);

    juce::ChildProcess child;
    const bool started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                          "--gtest_filter=HangWatchdog.DISABLED_HangsUntilItIsEnded",
                                                          "--gtest_also_run_disabled_tests" },
                                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);

    if (own != nullptr)
        ::setenv ("VELTRIN_TEST_TIME_LIMIT", before.c_str(), 1);
    else
        ::unsetenv ("VELTRIN_TEST_TIME_LIMIT");

    ASSERT_TRUE (started);

    // Until it ends: the watchdog ends it.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (-1);

    EXPECT_NE (child.getExitCode(), 0u);
    EXPECT_TRUE (output.contains ("has run for 2 s of its time limit of 12 s, in HangWatchdog.DISABLED_HangsUntilItIsEnded"))
        << output;

    // Where the system lets no debugger attach to the program (the kernel's ptrace scope, a
    // container's rules), gdb says so and no stack comes: the watchdog told and ended the program
    // all the same, which is all this system allows it.
    if (output.contains ("ptrace: Operation not permitted") || output.contains ("Could not attach to process"))
    {
        const juce::File scope ("/proc/sys/kernel/yama/ptrace_scope");
        GTEST_SKIP() << "gdb may not attach to a process here ("
                     << (scope.existsAsFile() ? "ptrace scope " + scope.loadFileAsString().trim() : juce::String ("no ptrace scope: the system's own rules"))
                     << "): the watchdog told and ended the hanging test, the stacks cannot be printed on this system";
    }

    EXPECT_TRUE (output.contains ("veltrinTestWaitsForANoticeThatNeverComes")) << "the hanging wait is not among the stacks:\n" << output;
    EXPECT_TRUE (output.contains ("Thread 2")) << "not every thread's stack:\n" << output;
}
