// A host closes a project while the instrument's threads work: a preset with a loop just
// loaded (the loop decoding, its analysis, its stretch and the voices' start renders running),
// a render thread playing its slices, the machine's two cores full. Every thread of an
// instance ends on request, and none is ever cancelled: a cancelled thread aborts the host.

#include "ConcurrencyTestSupport.h"
#include "engine/PoolShutdown.h"
#include "engine/stretch/SliceStartCache.h"

#include <algorithm>
#include <pthread.h>

using namespace concurrencytest;

namespace
{
    // Counts JUCE's notes of a thread ended by force, for as long as it is installed.
    class ForcedEndCounter : public juce::Logger
    {
    public:
        ForcedEndCounter() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~ForcedEndCounter() override { juce::Logger::setCurrentLogger (previous); }

        void logMessage (const juce::String& message) override
        {
            if (message.containsIgnoreCase ("killing thread"))
                ++forcedEnds;

            if (previous != nullptr)
                previous->writeToLog (message);
        }

        std::atomic<int> forcedEnds { 0 };

    private:
        juce::Logger* previous;
    };

    // Threads of other programs at normal priority, each keeping a core busy until it goes.
    class BusyThreads
    {
    public:
        explicit BusyThreads (int count)
        {
            for (int i = 0; i < count; ++i)
                threads.emplace_back ([this]
                {
                    while (! stop.load (std::memory_order_relaxed)) {}
                });
        }

        ~BusyThreads()
        {
            stop = true;

            for (auto& t : threads)
                t.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
    };

    // A job that works until it is asked to stop, and says which pool thread ran it.
    struct WorkUntilAsked : juce::ThreadPoolJob
    {
        WorkUntilAsked() : juce::ThreadPoolJob ("Work") {}

        JobStatus runJob() override
        {
            thread = juce::Thread::getCurrentThread();

            while (! shouldExit()) {}

            return jobHasFinished;
        }

        std::atomic<juce::Thread*> thread { nullptr };
    };
}

// The pool's own destructor gives an idle thread half a second and then cancels it: no pool
// thread may still be running when it comes.
TEST (PoolShutdown, EveryPoolThreadHasEndedBeforeThePoolGoes)
{
    ForcedEndCounter counter;
    auto pool = std::make_unique<juce::ThreadPool> (3);
    std::vector<std::unique_ptr<WorkUntilAsked>> jobs;

    for (int i = 0; i < 5; ++i)
    {
        jobs.push_back (std::make_unique<WorkUntilAsked>());
        pool->addJob (jobs.back().get(), false);
    }

    // The three threads each run a job; the two jobs left wait their turn.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        return std::count_if (jobs.begin(), jobs.end(), [] (auto& j) { return j->thread.load() != nullptr; }) == 3;
    }, 10000));

    std::vector<juce::Thread*> threads;

    for (auto& j : jobs)
        if (auto* t = j->thread.load())
            threads.push_back (t);

    endPoolThreads (*pool);

    for (auto* t : threads)
        EXPECT_FALSE (t->isThreadRunning());

    EXPECT_EQ (pool->getNumJobs(), 0);
    pool.reset();
    EXPECT_EQ (counter.forcedEnds.load(), 0);
}

TEST (InstanceClose, InstancesClosedWhileTheirThreadsWorkEndWithoutAForcedEnd)
{
    const auto root = testsupport::makeTempFolder ("content").getChildFile ("Preset Banks");
    root.createDirectory();
    juce::File preset;

    // A preset whose loop plays every slice through the voices' stretchers (a pitch of their
    // own): its load keeps every kind of thread of an instance busy.
    {
        auto p = makeProcessor (1024);
        p->getPluginState().setPresetFolder (root, "cutwyn");
        ASSERT_TRUE (loadLoop (*p, writeLoopFile ("close 120BPM.wav")));

        for (int s = 0; s < p->loopSample.getNumSlicePoints(); ++s)
            if (auto* settings = p->loopSample.getSliceSettings (p->loopSample.firstActiveSlice.load() + s))
                settings->pitch = 2.0;

        preset = p->getPluginState().getPresetFolder ("Drums", "Busy");
        ASSERT_TRUE (p->getPluginState().savePresetAs (preset));
    }

    // One thread of one instance (the first slice-start render to begin) stays in its render
    // until its stop request comes, and sees it only 6 s later (a render that is busy that long):
    // a close that gave a thread five seconds before ending it by force would end this one.
    static std::atomic<bool> slowThreadTaken { false };
    static std::atomic<int> slowThreadsDone { 0 };
    slowThreadTaken = false;
    slowThreadsDone = 0;
    SliceStartCache::renderBlockHook = [] (const std::function<bool()>& exitRequested)
    {
        thread_local bool slow = false;

        if (slowThreadsDone.load() > 0 || (! slow && slowThreadTaken.exchange (true)))
            return;

        slow = true;

        while (! exitRequested())
            std::this_thread::yield();

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (6);
        while (std::chrono::steady_clock::now() < until) {}
        ++slowThreadsDone;
    };

    ForcedEndCounter counter;
    const TwoCores cores;
    // Other programs keep both cores busy: each thread of ours gets a share of its core, not
    // the core. A sanitizer build is slow enough as it is: one such program a core.
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    const BusyThreads otherPrograms (2);
   #else
    const BusyThreads otherPrograms (8);
   #endif
    const Watchdog watchdog ("closing instances on two busy cores", 600);

    constexpr int instancesPerRound = 2;
    double longestCloseMs = 0.0;
    int closed = 0;

    // The host closes the project at once, while the loop loads, while its start renders run,
    // and once it plays.
    for (const int playMs : { 0, 30, 120, 400, 1200 })
    {
        std::vector<std::unique_ptr<VeltrinCutwynAudioProcessor>> instances;
        std::vector<std::unique_ptr<HostRenderThread>> hosts;

        for (int i = 0; i < instancesPerRound; ++i)
        {
            instances.push_back (makeProcessor (512));
            auto& p = *instances.back();
            p.getPluginState().setPresetFolder (root, "cutwyn");
            ASSERT_TRUE (p.getPluginState().loadPreset (preset));

            hosts.push_back (std::make_unique<HostRenderThread> (p, 128, 512, SliceNotes (p.loopSample.baseNote.load())));
            hosts.back()->realtimePaceRate = rate;
            hosts.back()->start();
        }

        testsupport::runMessageLoop (playMs);

        // As a host closes a project: its render threads stop, then each instance goes.
        hosts.clear();

        int loaded = 0, stretched = 0;
        juce::int64 steps = 0;

        for (auto& instance : instances)
        {
            loaded += instance->loopSample.getLastLoadReport().finished ? 1 : 0;
            stretched += instance->loopSample.getStretchedAudio() != nullptr ? 1 : 0;
            steps += instance->sliceRenderAhead.getStepsDone();
        }

        std::printf ("[ close ] after %d ms: %d loops loaded, %d stretched, %lld worker steps\n", playMs, loaded, stretched,
                     (long long) steps);

        for (auto& instance : instances)
        {
            const auto start = std::chrono::steady_clock::now();
            instance.reset();
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            longestCloseMs = std::max (longestCloseMs, ms);
            ++closed;
        }

        EXPECT_EQ (counter.forcedEnds.load(), 0) << "after " << playMs << " ms";
    }

    SliceStartCache::renderBlockHook = nullptr;
    std::printf ("[ close ] %d instances closed on two busy cores, the longest close %.0f ms\n", closed, longestCloseMs);
    EXPECT_EQ (counter.forcedEnds.load(), 0);
    // The slow thread was waited for, to its end.
    EXPECT_EQ (slowThreadsDone.load(), 1);
    EXPECT_GE (longestCloseMs, 6000.0);
}
