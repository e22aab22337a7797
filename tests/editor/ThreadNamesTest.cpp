// The threads of the instrument keep the names it gives them: the system refuses a name longer
// than 15 bytes, and the thread then shows as the program itself (in top, in a debugger, in the
// hang watchdog's stacks).
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "support/SampleSupport.h"

#include <map>

namespace
{
// Every thread of the process by its id, with the name the system holds for it.
std::map<juce::String, juce::String> threadNames()
{
    std::map<juce::String, juce::String> names;

    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        names[task.getFile().getFileName()] = task.getFile().getChildFile ("comm").loadFileAsString().trimEnd();

    return names;
}
} // namespace

TEST (ThreadNames, EveryThreadTheInstrumentStartsKeepsItsName)
{
    const auto before = threadNames();
    const auto program = juce::File ("/proc/self/comm").loadFileAsString().trimEnd();

    // Playing, with its loop's offline stretch rendered once, the slice starts precomputed, and
    // the editor's layout with its browsers.
    auto p = editortest::makeProcessor();
    p->prepareToPlay (44100.0, 512);
    testsupport::giveAudio (p->loopSample, testsupport::makeSine (220.0, 44100.0, 2.0), { 0.0, 1.0, 2.0 }, "Tone 120 BPM", 44100.0);
    p->offlineStretch.start();
    ASSERT_TRUE (p->offlineStretch.waitWhileRendering());
    p->offlineStretch.startElsewhere (false);
    ASSERT_TRUE (p->offlineStretch.waitWhileRendering());
    MainUI main (p->getPluginState());

    int started = 0;

    for (const auto& [id, name] : threadNames())
    {
        if (before.count (id) != 0)
            continue;

        ++started;
        EXPECT_NE (name, program) << "thread " << id << " lost its name";
    }

    EXPECT_GE (started, 4);
}
