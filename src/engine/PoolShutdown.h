#pragma once

#include <JuceHeader.h>
#include <memory>
#include <vector>

// Ends a pool's jobs and threads for good, never by force. Each running job is asked to stop
// and waited for as long as it takes (the jobs look for the request as they go, so that is
// short). Then every pool thread is handed a job that tells the thread itself to end, and is
// waited for until it has. The pool's destructor would give a job five seconds and an idle
// thread half a second before it cancels the thread, and on a busy machine (a host closing
// a project on cores its audio threads keep full) a thread that has not had the processor in
// that time is cancelled, which aborts the process. After this the pool takes no more work:
// call it only where the pool goes.
inline void endPoolThreads (juce::ThreadPool& pool)
{
    pool.removeAllJobs (true, -1);

    struct EndThreadJob final : juce::ThreadPoolJob
    {
        EndThreadJob() : juce::ThreadPoolJob ("End Pool Thread") {}

        JobStatus runJob() override
        {
            auto* t = juce::Thread::getCurrentThread();
            t->signalThreadShouldExit(); // the pool thread ends once this job is done
            thread = t;
            return jobHasFinished;
        }

        std::atomic<juce::Thread*> thread { nullptr };
    };

    // A thread that took one of these ends, so each thread takes one.
    std::vector<std::unique_ptr<EndThreadJob>> jobs;

    for (int i = 0; i < pool.getNumThreads(); ++i)
    {
        jobs.push_back (std::make_unique<EndThreadJob>());
        pool.addJob (jobs.back().get(), false);
    }

    for (auto& job : jobs)
    {
        pool.waitForJobToFinish (job.get(), -1);

        if (auto* t = job->thread.load())
            t->waitForThreadToExit (-1);
    }
}

inline void endThreadPool (std::unique_ptr<juce::ThreadPool>& pool)
{
    if (pool != nullptr)
        endPoolThreads (*pool);

    pool.reset();
}
