#include "OfflineZTXStretch.h"
#include "engine/PoolShutdown.h"

class OfflineZTXStretch::StretchJob : public juce::ThreadPoolJob
{
public:
    StretchJob (OfflineZTXStretch& o, SampleAudio::Ptr a, const StretchEngine::Settings& s, int g, int covered)
        : juce::ThreadPoolJob ("StretchJob"), owner (o), audio (std::move (a)), settings (s), jobGeneration (g),
          coveredRequests (covered) {}

    JobStatus runJob() override
    {
        StretchEngine engine (settings);
        auto outcome = engine.render (audio->getBuffer(), audio->getSampleRate(), [this, &engine]
        {
            if (owner.generation.load() == jobGeneration)
                owner.progress = engine.getProgress();

            return shouldExit();
        });

        // Only the newest render is published; one that was asked to stop ends silently.
        if (outcome.status == StretchEngine::Outcome::finished && ! shouldExit() && outcome.audio != nullptr)
            owner.finishRender (std::move (*outcome.audio), audio->getSampleRate(), jobGeneration, coveredRequests);

        return jobHasFinished;
    }

private:
    OfflineZTXStretch& owner;
    SampleAudio::Ptr audio; // held for the whole render: a load cannot free it meanwhile
    const StretchEngine::Settings settings;
    const int jobGeneration, coveredRequests;
};

OfflineZTXStretch::OfflineZTXStretch (Sample& loopSample) : sample (loopSample)
{
    sample.addListener (this);
}

OfflineZTXStretch::~OfflineZTXStretch()
{
    sample.removeListener (this);
    stopAndWait();
    endThreadPool (pool);
}

void OfflineZTXStretch::stopAndWait()
{
    armed = false;

    {
        const std::lock_guard<std::mutex> guard (startLock);
        ++generation; // a render still finishing publishes nothing
    }

    restarter.cancelRealtimeUpdate();

    if (pool != nullptr)
        pool->removeAllJobs (true, -1); // the render looks for the request as it goes

    cancelPendingUpdate();
}

StretchEngine::Settings OfflineZTXStretch::currentSettings() const
{
    StretchEngine::Settings s;
    s.lambda = settings.lambda.load();
    s.quality = settings.quality.load();
    s.timeFactor = StretchEngine::timeFactorFor (sample.followBpm.load(), sample.fileBpm.load(),
                                                 sample.targetBpm.load(), sample.speed.load());
    s.pitchFactor = StretchEngine::factorForSemitones (sample.pitch.load());
    s.formantFactor = StretchEngine::factorForSemitones (sample.formant.load());
    s.formantCorrection = sample.formantCorrection.load() ? 1.0 : 0.0;
    return s;
}

void OfflineZTXStretch::requestStart() noexcept
{
    ++requests;
    restarter.triggerRealtimeUpdate();
}

void OfflineZTXStretch::restartWhenDue()
{
    // Within the interval the request waits for the next look of the updater's timer.
    if (juce::Time::getMillisecondCounterHiRes() - lastStartMs < minRestartIntervalMs)
        restarter.deferRealtimeUpdate();
    else
        start();
}

void OfflineZTXStretch::start()
{
    if (! veltrin::RealtimeAsyncUpdater::isMessageThread())
    {
        requestStart();
        return;
    }

    restarter.cancelRealtimeUpdate();
    // Every request made so far is answered by the settings read below.
    const int covered = requests.load();
    auto audio = sample.getAudio();

    if (audio == nullptr || ! armed.load())
        return;

    const auto s = currentSettings();

    // Factors that would give an absurd result render nothing; the last result stays.
    if (StretchEngine::check (s, audio->getNumFrames(), audio->getSampleRate()).failed())
        return;

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);
    else
        pool->removeAllJobs (true, 0);

    lastStartMs = juce::Time::getMillisecondCounterHiRes();
    int g = 0;

    {
        const std::lock_guard<std::mutex> guard (startLock);
        cancelPendingUpdate();
        g = ++generation;
        progress = 0.0f;

        listeners.call ([this] (Listener& l) { l.stretchStarted (&sample, this); });

        sample.timeRatio = s.timeFactor;
    }

    pool->addJob (new StretchJob (*this, std::move (audio), s, g, covered), true);
}

void OfflineZTXStretch::finishRender (juce::AudioBuffer<float>&& result, double rate, int jobGeneration, int coveredRequests)
{
    auto stretched = std::make_unique<SampleAudio> (std::move (result), rate);
    const std::lock_guard<std::mutex> guard (startLock);

    // A newer start, or a restart request that this render does not answer, supersedes it.
    if (generation.load() != jobGeneration || requests.load() != coveredRequests)
        return;

    sample.setStretchedAudio (stretched.release());
    progress = 1.0f;
    stretchComplete();
    triggerUpdate();
}

void OfflineZTXStretch::stretchComplete()
{
    listeners.call ([this] (Listener& l) { l.stretchFinished (&sample, this); });
}

void OfflineZTXStretch::triggerUpdate()
{
    triggerAsyncUpdate();
}

void OfflineZTXStretch::handleAsyncUpdate()
{
    listeners.call ([this] (Listener& l) { l.stretchFinishedAsync (&sample, this); });
}

void OfflineZTXStretch::sampleLoadStarted (Sample&)
{
    armed = false;
    cancelPendingUpdate();
}

void OfflineZTXStretch::sampleChanged (Sample&)
{
    cancelPendingUpdate();
    armed = true;
    start();
}
