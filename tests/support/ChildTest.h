#pragma once

// Tests of this program that run in a process of their own: a crash that is a real kill
// (SIGKILL), a second instance in another process, a lock held by another program.

#include <JuceHeader.h>
#include <sys/types.h>

namespace testsupport
{
// A test of this program started in a child process: the program's own file run anew
// with a filter for that one test, which gets the given values (childValue). Its name
// starts with DISABLED_, so that only a parent runs it. The parent and the child talk in
// lines: the child reports (reportToParent) and the parent tells (tell). A child still
// running when this object goes is killed.
class ChildTest
{
public:
    // What the child may do that its parent may: all of it, or all but setting real-time
    // priorities (RLIMIT_RTPRIO 0 and no CAP_SYS_NICE, as a desktop user outside the audio
    // group; a broker may still make its threads real-time).
    enum class Rights { asParent, noRealtime };

    ChildTest (const juce::String& testName, const juce::StringPairArray& values, Rights rights = Rights::asParent);
    ~ChildTest();

    bool isStarted() const noexcept { return pid > 0; }

    // The next line the child reports; empty once the child has ended.
    juce::String waitForReport();
    // Hands the child a line (waitForParent).
    void tell (const juce::String& line);

    // Kills the child with SIGKILL at once (it may have ended already).
    void kill();

    struct End
    {
        bool killed = false;   // by SIGKILL
        int exitCode = -1;     // when it ended on its own
    };

    // Waits until the child has ended, and says how.
    End waitForEnd();

private:
    pid_t pid = -1;
    int fromChild = -1, toChild = -1;
    juce::String buffered;
    bool reaped = false;
    End end;

    JUCE_DECLARE_NON_COPYABLE (ChildTest)
};

// In a child: a value its parent gave; empty where the program runs as no child (the
// child's test then skips).
juce::String childValue (const juce::String& name);
// In a child: tells the parent one line.
void reportToParent (const juce::String& line);
// In a child: the next line the parent tells; empty once the parent has gone.
juce::String waitForParent();
// In a child: ends this process at once with SIGKILL, as a crash or a killed host would.
[[noreturn]] void killThisProcess();
} // namespace testsupport
