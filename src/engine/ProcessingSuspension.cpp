#include "ProcessingSuspension.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace
{
    struct Entry
    {
        juce::AudioProcessor* processor;
        int suspensions = 0;        // every counted suspension, the offline render's included
        bool ownsFlag = false;      // the first counted suspension set the flag
        int exclusions = 0;         // suspensions and exclusions that keep offline blocks out
        bool offlineBlock = false;  // an offline block is running
    };

    // The suspensions, exclusions and offline blocks in progress, per processor.
    //
    // A suspension takes the table's lock while it holds the callback lock, which the audio
    // thread waits for. The lock is a juce::CriticalSection, which on Linux lends a waiting
    // (real-time) thread's priority to its holder, as the callback lock does; so that the lent
    // priority always reaches a thread that can go on, nobody holding it waits for anything
    // that lends none: it is held only to read and change the entries, never to allocate
    // (room is reserved) nor to wait or wake (the waiters sleep on a condition variable of
    // their own, outside the lock, and look again whenever the generation moves on).
    struct Table
    {
        Table() { entries.reserve (64); }

        juce::CriticalSection lock;
        std::vector<Entry> entries;
        std::atomic<std::uint64_t> generation { 0 };   // moved on under the lock at each change

        std::mutex wakeLock;
        std::condition_variable wake;

        Entry& entryFor (juce::AudioProcessor* p)
        {
            for (auto& e : entries)
                if (e.processor == p)
                    return e;

            entries.push_back ({ p });
            return entries.back();
        }

        void removeIfIdle (juce::AudioProcessor* p)
        {
            entries.erase (std::remove_if (entries.begin(), entries.end(), [p] (const Entry& e)
            {
                return e.processor == p && e.suspensions == 0 && e.exclusions == 0 && ! e.offlineBlock;
            }), entries.end());
        }

        // Under the lock, after a change.
        void changed() noexcept { ++generation; }

        // Without the lock: wakes the waiters once a change is made.
        void wakeWaiters()
        {
            { const std::lock_guard<std::mutex> g (wakeLock); }
            wake.notify_all();
        }

        // Without the lock: sleeps until the generation moves on from `seen` or the time is up.
        void waitForChange (std::uint64_t seen, std::chrono::milliseconds timeout)
        {
            std::unique_lock<std::mutex> g (wakeLock);
            wake.wait_for (g, timeout, [&] { return generation.load() != seen; });
        }

        bool hasOfflineBlock (juce::AudioProcessor* p) const
        {
            for (auto& e : entries)
                if (e.processor == p)
                    return e.offlineBlock;

            return false;
        }
    };

    Table& table()
    {
        static Table t;
        return t;
    }

    void changeSuspension (juce::AudioProcessor* p, int delta, bool excludes)
    {
        if (p == nullptr)
            return;

        auto& t = table();

        {
            // The callback lock first (as the wrappers and suspendProcessing take it), then the table.
            const juce::ScopedLock callback (p->getCallbackLock());
            const juce::ScopedLock guard (t.lock);
            auto& e = t.entryFor (p);

            if (delta > 0)
            {
                if (e.suspensions++ == 0)
                {
                    e.ownsFlag = ! p->isSuspended();

                    if (e.ownsFlag)
                        p->suspendProcessing (true);
                }
            }
            else if (e.suspensions == 0)
            {
                jassertfalse; // a resume without its suspension
                t.removeIfIdle (p);
                return;
            }
            else if (--e.suspensions == 0 && e.ownsFlag)
            {
                e.ownsFlag = false;
                p->suspendProcessing (false);
            }

            if (excludes)
                e.exclusions += delta;

            t.removeIfIdle (p);
            t.changed();
        }

        t.wakeWaiters();
    }

    // After an exclusion was counted: a running offline block finishes first.
    void waitForOfflineBlock (juce::AudioProcessor* p)
    {
        if (p == nullptr)
            return;

        auto& t = table();

        for (;;)
        {
            std::uint64_t seen = 0;

            {
                const juce::ScopedLock guard (t.lock);

                if (! t.hasOfflineBlock (p))
                    return;

                seen = t.generation.load();
            }

            t.waitForChange (seen, std::chrono::milliseconds (20));
        }
    }

    void changeExclusion (juce::AudioProcessor* p, int delta)
    {
        if (p == nullptr)
            return;

        auto& t = table();

        {
            const juce::ScopedLock guard (t.lock);
            t.entryFor (p).exclusions += delta;
            t.removeIfIdle (p);
            t.changed();
        }

        t.wakeWaiters();
    }
}

//==============================================================================
ScopedProcessingSuspension::ScopedProcessingSuspension (juce::AudioProcessor* p) : processor (p)
{
    suspend (processor);
}

ScopedProcessingSuspension::~ScopedProcessingSuspension()
{
    resume (processor);
}

void ScopedProcessingSuspension::suspend (juce::AudioProcessor* p)
{
    changeSuspension (p, 1, true);
    waitForOfflineBlock (p);
}

void ScopedProcessingSuspension::resume (juce::AudioProcessor* p)
{
    changeSuspension (p, -1, true);
}

void ScopedProcessingSuspension::suspendForOfflineRender (juce::AudioProcessor* p)
{
    changeSuspension (p, 1, false);
}

void ScopedProcessingSuspension::resumeAfterOfflineRender (juce::AudioProcessor* p)
{
    changeSuspension (p, -1, false);
}

//==============================================================================
ScopedEngineExclusion::ScopedEngineExclusion (juce::AudioProcessor* p) : processor (p)
{
    changeExclusion (processor, 1);
    waitForOfflineBlock (processor);
}

ScopedEngineExclusion::~ScopedEngineExclusion()
{
    changeExclusion (processor, -1);
}

//==============================================================================
ScopedOfflineBlock::ScopedOfflineBlock (juce::AudioProcessor* p, const std::function<bool()>& shouldStop)
    : processor (p)
{
    if (processor == nullptr)
        return;

    auto& t = table();

    for (;;)
    {
        std::uint64_t seen = 0;

        {
            const juce::ScopedLock guard (t.lock);
            auto& e = t.entryFor (processor);

            if (e.exclusions == 0)
            {
                e.offlineBlock = true;
                acquired = true;
                return;
            }

            seen = t.generation.load();
        }

        if (shouldStop && shouldStop())
            return;

        // Exchanges are short, but a state load waits for its loop: look again now and then
        // for a request to stop.
        t.waitForChange (seen, std::chrono::milliseconds (20));
    }
}

ScopedOfflineBlock::~ScopedOfflineBlock()
{
    if (! acquired)
        return;

    auto& t = table();

    {
        const juce::ScopedLock guard (t.lock);
        t.entryFor (processor).offlineBlock = false;
        t.removeIfIdle (processor);
        t.changed();
    }

    t.wakeWaiters();
}
