#include "ProcessingSuspension.h"

#include <chrono>
#include <condition_variable>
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

    // A juce::CriticalSection as a lockable for the condition variable: on Linux it lends the
    // priority of a waiting (real-time) thread to its holder, as the callback lock does, and
    // the callback lock is held while this one is taken.
    struct TableLock
    {
        void lock()   { section.enter(); }
        void unlock() { section.exit(); }
        juce::CriticalSection section;
    };

    // The suspensions, exclusions and offline blocks in progress, per processor.
    struct Table
    {
        // Room for the entries of many instances, so that a suspension allocates nothing
        // while it holds the callback lock (the allocator's locks lend no priority).
        Table() { entries.reserve (64); }

        TableLock lock;
        std::condition_variable_any changed;
        std::vector<Entry> entries;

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
            const std::lock_guard<TableLock> guard (t.lock);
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
        }

        // Waiters are woken once both locks are let go: the condition variable's own mutex
        // lends no priority, so the audio thread, waiting for the callback lock, must not wait
        // behind it too.
        t.changed.notify_all();
    }

    // After an exclusion was counted: a running offline block finishes first.
    void waitForOfflineBlock (juce::AudioProcessor* p)
    {
        if (p == nullptr)
            return;

        auto& t = table();
        std::unique_lock<TableLock> guard (t.lock);
        t.changed.wait (guard, [&]
        {
            for (auto& e : t.entries)
                if (e.processor == p)
                    return ! e.offlineBlock;

            return true;
        });
    }

    void changeExclusion (juce::AudioProcessor* p, int delta)
    {
        if (p == nullptr)
            return;

        auto& t = table();
        const std::lock_guard<TableLock> guard (t.lock);
        t.entryFor (p).exclusions += delta;
        t.removeIfIdle (p);
        t.changed.notify_all();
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
    std::unique_lock<TableLock> guard (t.lock);

    for (;;)
    {
        auto& e = t.entryFor (processor);

        if (e.exclusions == 0)
        {
            e.offlineBlock = true;
            acquired = true;
            return;
        }

        if (shouldStop && shouldStop())
        {
            t.removeIfIdle (processor);
            return;
        }

        // Exchanges are short, but a state load waits for its loop: look again now and then
        // for a request to stop.
        t.changed.wait_for (guard, std::chrono::milliseconds (20));
    }
}

ScopedOfflineBlock::~ScopedOfflineBlock()
{
    if (! acquired)
        return;

    auto& t = table();
    const std::lock_guard<TableLock> guard (t.lock);
    t.entryFor (processor).offlineBlock = false;
    t.removeIfIdle (processor);
    t.changed.notify_all();
}
