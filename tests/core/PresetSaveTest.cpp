// A preset save interrupted at any step, and two instances saving one preset at once:
// what a new instance then loads.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "core/WholeFileSet.h"
#include "support/CommitSteps.h"
#include "support/ProcessorSupport.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

using namespace veltrin;
using testsupport::Crash;
using testsupport::StepFilter;

namespace
{
// The loop's length tells which save it came from.
constexpr double oldLoopSeconds = 0.25, newLoopSeconds = 0.5;

void giveLoop (VeltrinCutwynAudioProcessor& p, double seconds, const juce::String& name = "Loop")
{
    testsupport::setSampleAudio (p.loopSample, testsupport::makeSine (220.0, 44100.0, seconds, 1), 44100.0, name);
}

int framesOf (double seconds)
{
    return (int) std::round (seconds * 44100.0);
}

// A processor whose presets root is shared with others: instances of one user.
std::unique_ptr<VeltrinCutwynAudioProcessor> instanceOver (const juce::File& root)
{
    auto p = testsupport::makeProcessor();
    p->getPluginState().setPresetFolder (root, "cutwyn");
    return p;
}

juce::File makeRoot()
{
    const auto root = testsupport::makeTempFolder ("content").getChildFile ("Preset Banks");
    root.createDirectory();
    return root;
}

// Which save each file came from: "old", "new", "absent" or "broken".
struct Outcome
{
    juce::String preset, loop;
};

// Loads Drums/Q in a new instance, as a host does after a crash, and names what it got.
Outcome loadInANewInstance (const juce::File& root)
{
    auto p = instanceOver (root);
    auto& state = p->getPluginState();
    const auto folder = state.getPresetFolder ("Drums", "Q");
    Outcome got { "absent", "absent" };

    if (folder.getChildFile ("Q.cutwyn").exists())
    {
        EXPECT_TRUE (state.loadPreset (folder)) << "a preset that is there loads";
        got.preset = state.getStringValue ("Author");
    }

    if (folder.getChildFile ("Q.cutwynLoop").exists() && got.preset != "absent")
    {
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return p->loopSample.getLastLoadReport().finished; }, 10000));
        const auto audio = p->loopSample.getAudio();
        const int frames = audio != nullptr ? audio->getNumFrames() : 0;
        got.loop = frames == framesOf (oldLoopSeconds) ? "old" : frames == framesOf (newLoopSeconds) ? "new" : "broken";
    }
    else if (folder.getChildFile ("Q.cutwynLoop").exists())
    {
        // No preset to bring it: the file itself must parse as a whole loop.
        const auto xml = juce::parseXML (folder.getChildFile ("Q.cutwynLoop"));
        const int frames = xml != nullptr ? xml->getIntAttribute ("Length") : 0;
        got.loop = frames == framesOf (oldLoopSeconds) ? "old" : frames == framesOf (newLoopSeconds) ? "new" : "broken";
    }

    return got;
}

int hiddenFilesIn (const juce::File& folder)
{
    int n = 0;

    for (const auto& e : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        n += e.getFile().getFileName().startsWithChar ('.') ? 1 : 0;

    return n;
}

// A user's Drums/Q as it was (with a loop, or none at all), and the state that replaces it.
struct Override
{
    const char* name;
    bool oldPreset, newLoop;
    std::vector<Outcome> allowed;
};
} // namespace

// A save stopped at any step (a crash, a killed host, a power cut) leaves the preset and
// its loop each whole, old or new, and a new instance loads them; the old preset never
// loses its loop. The next save into the folder leaves no hidden file behind.
TEST (PresetSave, AStopAtAnyStepLeavesWhatANewInstanceLoads)
{
    const Override overrides[] = {
        { "an override with a loop", true, true,
          { { "old", "old" }, { "new", "old" }, { "old", "new" }, { "new", "new" } } },
        { "an override without a loop", true, false, { { "old", "old" }, { "new", "old" }, { "new", "absent" } } },
        { "a new preset", false, true,
          { { "absent", "absent" }, { "absent", "new" }, { "new", "absent" }, { "new", "new" } } },
    };

    for (const auto& o : overrides)
    {
        SCOPED_TRACE (o.name);

        // Drums/Q as it was and the instance that saves over it, then the save itself.
        const auto prepare = [&o] (const juce::File& root)
        {
            auto p = instanceOver (root);
            auto& state = p->getPluginState();
            const auto folder = state.getPresetFolder ("Drums", "Q");

            if (o.oldPreset)
            {
                giveLoop (*p, oldLoopSeconds);
                state.setStringValue ("Author", "old");
                EXPECT_TRUE (state.savePresetAs (folder));
            }

            if (o.newLoop)
                giveLoop (*p, newLoopSeconds);
            else
                p->loopSample.clear();

            state.setStringValue ("Author", "new");
            return p;
        };

        std::vector<WholeFileSet::Step> steps;

        {
            const auto root = makeRoot();
            auto p = prepare (root);
            const StepFilter record ([&] (const WholeFileSet::Step& s) { steps.push_back (s); return true; });
            ASSERT_TRUE (p->getPluginState().savePresetAs (p->getPluginState().getPresetFolder ("Drums", "Q")));
        }

        ASSERT_FALSE (steps.empty());

        for (size_t stop = 0; stop < steps.size(); ++stop)
        {
            SCOPED_TRACE ("stopped before " + testsupport::describe (steps[stop]));
            const auto root = makeRoot();
            const auto folder = root.getChildFile ("Drums/Q");

            {
                auto p = prepare (root);
                size_t step = 0;
                const StepFilter crash ([&] (const WholeFileSet::Step&) { if (step++ == stop) throw Crash(); return true; });
                EXPECT_THROW (p->getPluginState().savePresetAs (folder), Crash);
            }

            const auto got = loadInANewInstance (root);
            const bool allowed = std::any_of (o.allowed.begin(), o.allowed.end(), [&got] (const Outcome& a)
                                              { return a.preset == got.preset && a.loop == got.loop; });
            EXPECT_TRUE (allowed) << "preset " << got.preset << ", loop " << got.loop;

            // The next save into the folder deals with what the crash left there.
            auto next = instanceOver (root);
            EXPECT_TRUE (next->getPluginState().savePresetAs (folder));
            EXPECT_EQ (hiddenFilesIn (folder), 0);
        }
    }
}

// Two instances (two tracks of one song) saving Drums/Q at the same moment, over an old
// Drums/Q or as a new one: each is told it saved, and Drums/Q then holds one instance's
// preset with that instance's loop, never one's preset beside the other's loop, and never
// a missing file.
TEST (PresetSave, TwoInstancesSavingOnePresetAtOnceLeaveOneWholePair)
{
    const auto root = makeRoot();
    const auto folder = root.getChildFile ("Drums/Q");
    struct Instance
    {
        std::unique_ptr<VeltrinCutwynAudioProcessor> p;
        juce::String author;
        double loopSeconds;
    };

    Instance instances[] = { { instanceOver (root), "A", oldLoopSeconds }, { instanceOver (root), "B", newLoopSeconds } };

    for (auto& i : instances)
    {
        giveLoop (*i.p, i.loopSeconds, i.author);
        i.p->getPluginState().setStringValue ("Author", i.author);
    }

    // Every step of a save yields the processor: the other save may run in between.
    const StepFilter interleave ([] (const WholeFileSet::Step&) { std::this_thread::yield(); return true; });
    constexpr int tries = 100;
    int mixed = 0, missing = 0, failed = 0;

    for (int t = 0; t < tries; ++t)
    {
        // Every fourth try both make the bank and the preset's folder anew.
        if (t % 4 == 0)
            ASSERT_TRUE (root.getChildFile ("Drums").deleteRecursively());

        std::atomic<int> ready { 0 };
        bool saved[2] {};
        std::vector<std::thread> threads;

        for (int n = 0; n < 2; ++n)
            threads.emplace_back ([&, n]
            {
                ready.fetch_add (1);
                while (ready.load() < 2)
                    std::this_thread::yield();
                saved[n] = instances[n].p->getPluginState().savePresetAs (folder);
            });

        for (auto& th : threads)
            th.join();

        if (! (saved[0] && saved[1]))
        {
            ++failed;
            continue;
        }

        const auto preset = juce::parseXML (folder.getChildFile ("Q.cutwyn"));
        const auto loop = juce::parseXML (folder.getChildFile ("Q.cutwynLoop"));

        if (preset == nullptr || loop == nullptr)
            ++missing;
        else if (preset->getStringAttribute ("Author") != loop->getStringAttribute ("FileName"))
            ++mixed;
    }

    EXPECT_EQ (failed, 0) << "tries in which a save failed, of " << tries;
    EXPECT_EQ (missing, 0) << "tries with a file missing or broken, of " << tries;
    EXPECT_EQ (mixed, 0) << "tries with one instance's preset beside the other's loop, of " << tries;
}
