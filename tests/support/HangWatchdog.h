#pragma once

// Tells where a test program hangs. CTest ends a test that passes its time limit and says no
// more than "Timeout"; shortly before that limit (VELTRIN_TEST_TIME_LIMIT, in seconds, which the
// build sets for every test of the program), the watchdog prints the name of the test that runs
// and the stack of every thread of the program (gdb in batch mode, attached to it), and ends the
// program, failed. Without that variable (a program run by hand) it does nothing. Header-only:
// the plug-in host's program, which links none of the test support, uses it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
class HangWatchdog
{
public:
    // After InitGoogleTest: it follows the tests through a listener of its own.
    HangWatchdog()
    {
        const char* limitText = std::getenv ("VELTRIN_TEST_TIME_LIMIT");
        const int limit = limitText != nullptr ? std::atoi (limitText) : 0;

        if (limit <= 0)
            return;

        ::testing::UnitTest::GetInstance()->listeners().Append (new TestNames (state));
        const auto started = Clock::now();

        thread = std::thread ([this, limit, started]
        {
            // Time enough before the limit to attach and print every thread's stack on a loaded machine.
            const int margin = std::clamp (limit / 6, 10, 60);
            std::unique_lock<std::mutex> lock (state->mutex);

            if (state->cv.wait_until (lock, started + std::chrono::seconds (limit - margin), [this] { return state->ended; }))
                return;

            const std::string test = state->test.empty() ? std::string ("no test yet (the program's start)") : state->test;
            lock.unlock();
            tellAndEnd (test, limit - margin, limit, margin);
        });
    }

    ~HangWatchdog()
    {
        if (! thread.joinable())
            return;

        {
            const std::lock_guard<std::mutex> lock (state->mutex);
            state->ended = true;
        }

        state->cv.notify_all();
        thread.join();
    }

private:
    using Clock = std::chrono::steady_clock;

    struct State
    {
        std::mutex mutex;
        std::condition_variable cv;
        std::string test;
        bool ended = false;
    };

    class TestNames : public ::testing::EmptyTestEventListener
    {
    public:
        explicit TestNames (std::shared_ptr<State> s) : state (std::move (s)) {}

        void OnTestStart (const ::testing::TestInfo& info) override
        {
            const std::lock_guard<std::mutex> lock (state->mutex);
            state->test = std::string (info.test_suite_name()) + "." + info.name();
        }

    private:
        std::shared_ptr<State> state;
    };

    [[noreturn]] static void tellAndEnd (const std::string& test, int seconds, int limit, int margin)
    {
        std::fprintf (stderr, "\n*** The program has run for %d s of its time limit of %d s, in %s: it hangs. The "
                              "stacks of its threads follow; then it ends.\n", seconds, limit, test.c_str());
        std::fflush (stderr);

        // A debugger started here may attach to it where the system lets only a program's
        // declared debugger do so.
        ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const auto pid = std::to_string (::getpid());
        const pid_t gdb = ::fork();

        if (gdb == 0)
        {
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            ::execlp ("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-q", "-ex", "set pagination off",
                      "-ex", "thread apply all bt", static_cast<char*> (nullptr));
            ::_exit (127);
        }

        int status = -1;
        const auto giveUp = Clock::now() + std::chrono::seconds (margin - 3);

        while (gdb > 0 && ::waitpid (gdb, &status, WNOHANG) == 0)
        {
            if (Clock::now() > giveUp)
            {
                ::kill (gdb, SIGKILL);
                ::waitpid (gdb, &status, 0);
                std::fprintf (stderr, "*** gdb did not finish printing the stacks in time\n");
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        if (gdb < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 127))
            std::fprintf (stderr, "*** gdb could not be started to print the stacks (scripts/setup-debian.sh installs it)\n");

        std::fprintf (stderr, "*** %s hangs: the program ends\n", test.c_str());
        std::fflush (stderr);
        std::_Exit (1);
    }

    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;
};
} // namespace testsupport
