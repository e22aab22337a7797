#pragma once

#include <JuceHeader.h>
#include <memory>

// Ends a pool and its jobs: each running job is asked to stop and waited for as long as it
// takes (the jobs look for the request as they go, so that is short); only then does the pool
// go, its threads idle. The pool's own destructor would give a job five seconds and then cancel
// its thread, which aborts the process on a busy machine.
inline void endThreadPool (std::unique_ptr<juce::ThreadPool>& pool)
{
    if (pool != nullptr)
        pool->removeAllJobs (true, -1);

    pool.reset();
}
