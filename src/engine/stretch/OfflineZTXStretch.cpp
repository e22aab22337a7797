#include "OfflineZTXStretch.h"
#include "engine/PoolShutdown.h"
#include "engine/stretch/FutexWait.h"

#include <chrono>

class OfflineZTXStretch::StretchJob : public juce::ThreadPoolJob
{
public:
    StretchJob (OfflineZTXStretch& o, SampleAudio::Ptr a, const StretchEngine::Settings& s, int g)
        : juce::ThreadPoolJob ("StretchJob"), owner (o), audio (std::move (a)), settings (s), jobGeneration (g) {}

    JobStatus runJob() override
    {
        StretchEngine engine (settings);
        ++owner.advances;
        auto outcome = engine.render (audio->getBuffer(), audio->getSampleRate(), [this, &engine]
        {
            if (owner.generation.load() == jobGeneration)
                owner.progress = engine.getProgress();

            ++owner.advances;
            return shouldExit();
        });

        // Only the newest render is published; one that was asked to stop ends silently.
        const bool published = outcome.status == StretchEngine::Outcome::finished && ! shouldExit()
                            && outcome.audio != nullptr
                            && owner.finishRender (std::move (*outcome.audio), audio->getSampleRate(), jobGeneration);

        owner.renderEnded (jobGeneration, published);
        return jobHasFinished;
    }

private:
    OfflineZTXStretch& owner;
    SampleAudio::Ptr audio; // held for the whole render: a load cannot free it meanwhile
    const StretchEngine::Settings settings;
    const int jobGeneration;
};

class OfflineZTXStretch::Starter : public juce::Thread
{
public:
    explicit Starter (OfflineZTXStretch& o) : juce::Thread ("Stretch Starter"), owner (o) {}

    void run() override { owner.runStarter(); }

    void stop()
    {
        signalThreadShouldExit();
        ++owner.handOffs; // the futex word it sleeps on changes: it looks, and ends
        futex::wakeAll (owner.handOffs);
        stopThread (-1);
    }

private:
    OfflineZTXStretch& owner;
};

OfflineZTXStretch::OfflineZTXStretch (Sample& loopSample) : sample (loopSample)
{
    sample.addListener (this);
    starter = std::make_unique<Starter> (*this);
    starter->startThread();
}

OfflineZTXStretch::~OfflineZTXStretch()
{
    sample.removeListener (this);
    starter->stop();
    handOffsMade = handOffs.load();
    stopAndWait();
    endThreadPool (pool);
}

void OfflineZTXStretch::stopAndWait()
{
    armed = false;
    const std::lock_guard<std::mutex> calls (startCallLock);

    {
        const std::lock_guard<std::mutex> guard (startLock);
        ++generation; // a render still finishing publishes nothing
        renderedAudio = nullptr;
        refusedAudio = nullptr;
        inFlight = 0;
    }

    tellWaiters();
    restarter.cancelRealtimeUpdate();

    if (pool != nullptr)
        pool->removeAllJobs (true, -1); // the render looks for the request as it goes

    cancelPendingUpdate();
}

bool OfflineZTXStretch::waitWhileRendering (int stallMs) noexcept
{
    using Clock = std::chrono::steady_clock;
    stallMs = juce::jmax (1, stallMs);
    // Looks at the render's steps four times per stall bound at least: a render that goes on is
    // waited for, one that stopped advancing is given up within a quarter bound past it.
    const int lookMs = juce::jmax (1, stallMs / 4);
    int seenAdvances = advances.load();
    auto lastAdvance = Clock::now();

    for (;;)
    {
        const int seenChanges = changes.load();

        if (! isRendering())
            return true;

        const auto now = Clock::now();
        // Nothing written yet: the kit may still study the loop.
        const auto bound = std::chrono::milliseconds (stallMs + (progress.load() <= 0.0f ? studyAllowanceMs.load() : 0));

        if (const int a = advances.load(); a != seenAdvances)
        {
            seenAdvances = a;
            lastAdvance = now;
        }
        else if (now - lastAdvance >= bound)
        {
            return false;
        }

        futex::waitWhile (changes, seenChanges, lookMs);
    }
}

OfflineZTXStretch::Current OfflineZTXStretch::current (bool mayWaitForLock) noexcept
{
    if (isRendering())
        return Current::no;

    const auto* audio = sample.audioForAudioThread().get();

    if (audio == nullptr || ! armed.load())
        return Current::nothingToRender;

    const auto s = currentSettings();
    std::unique_lock<std::mutex> guard (startLock, std::defer_lock);

    if (mayWaitForLock)
        guard.lock();
    else if (! guard.try_lock())
        return Current::no;

    if (inFlight.load() != 0)
        return Current::no;

    if (renderedAudio.get() == audio && renderedSettings == s)
        return Current::rendered;

    return refusedAudio.get() == audio && refusedSettings == s ? Current::nothingToRender : Current::no;
}

OfflineZTXStretch::Current OfflineZTXStretch::waitForCurrentRender (int stallMs) noexcept
{
    // Each round ends with the render it waited for; another round follows only where a newer
    // request superseded that render. A few are plenty: a round that finds the render made needs
    // no next one.
    constexpr int rounds = 4;

    for (int round = 0; round < rounds; ++round)
    {
        if (const auto c = current (true); c != Current::no)
            return c;

        // Given up on once: the render goes on, the blocks do not wait for it again.
        if (inFlight.load() != 0 && generation.load() == abandonedGeneration.load())
            return Current::no;

        startElsewhere (false);

        if (! waitWhileRendering (stallMs))
        {
            abandonedGeneration = generation.load();
            return Current::no;
        }
    }

    return current (true);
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
    startRender (false);
}

void OfflineZTXStretch::startElsewhere (bool forNewAudio) noexcept
{
    if (forNewAudio)
        armed = true;

    handOffKinds.fetch_or (forNewAudio ? newAudioKind : unlessCurrentKind);
    ++handOffs;
    futex::wakeAll (handOffs);
}

void OfflineZTXStretch::runStarter()
{
    while (! starter->threadShouldExit())
    {
        // Read before the kinds are taken: a start counted here has its kind in place already.
        const int asked = handOffs.load();

        if (asked == handOffsMade.load())
        {
            futex::waitWhile (handOffs, asked);
            continue;
        }

        // Nothing to render for new audio: a finish announced for the audio before is no news.
        if (const int kinds = handOffKinds.exchange (0); kinds != 0 && ! startRender (true) && (kinds & newAudioKind) != 0)
            cancelPendingUpdate();

        handOffsMade = asked;
        tellWaiters();
    }
}

void OfflineZTXStretch::tellWaiters() noexcept
{
    ++changes;
    futex::wakeAll (changes);
}

void OfflineZTXStretch::startForNewAudio()
{
    armed = true;

    // Nothing to render: a finish announced for the audio before is no news any more.
    if (! startRender (true))
        cancelPendingUpdate();
}

bool OfflineZTXStretch::startRender (bool unlessCurrent)
{
    const std::lock_guard<std::mutex> calls (startCallLock);
    restarter.cancelRealtimeUpdate();
    // Every request made so far is answered by the settings read below.
    const int covered = requests.load();
    auto audio = sample.getAudio();

    if (audio == nullptr || ! armed.load())
        return false;

    const auto s = currentSettings();

    // Factors that would give an absurd result render nothing; the last result stays.
    if (StretchEngine::check (s, audio->getNumFrames(), audio->getSampleRate()).failed())
    {
        const std::lock_guard<std::mutex> guard (startLock);
        refusedAudio = std::move (audio);
        refusedSettings = s;
        return false;
    }

    if (unlessCurrent)
    {
        const std::lock_guard<std::mutex> guard (startLock);

        // The render in flight or in place stands for these already, the requests made so
        // far included.
        if (renderedAudio == audio && renderedSettings == s)
        {
            coveredRequests = covered;
            sample.timeRatio = s.timeFactor;
            return true;
        }
    }

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);
    else
        pool->removeAllJobs (true, 0);

    lastStartMs = juce::Time::getMillisecondCounterHiRes();
    ++advances;
    int g = 0;

    {
        const std::lock_guard<std::mutex> guard (startLock);
        cancelPendingUpdate();
        g = ++generation;
        coveredRequests = covered;
        renderedAudio = audio;
        renderedSettings = s;
        refusedAudio = nullptr;
        inFlight = 1;
        progress = 0.0f;
        studyAllowanceMs = (int) juce::jmin (1.0e9, studyMsPerLoopSecond * audio->getNumFrames() / audio->getSampleRate());

        listeners.call ([this] (Listener& l) { l.stretchStarted (&sample, this); });

        sample.timeRatio = s.timeFactor;
    }

    pool->addJob (new StretchJob (*this, std::move (audio), s, g), true);
    return true;
}

bool OfflineZTXStretch::finishRender (juce::AudioBuffer<float>&& result, double rate, int jobGeneration)
{
    auto stretched = std::make_unique<SampleAudio> (std::move (result), rate);
    const std::lock_guard<std::mutex> guard (startLock);

    // A newer start, or a restart request that this render does not answer, supersedes it.
    if (generation.load() != jobGeneration || requests.load() != coveredRequests)
        return false;

    sample.setStretchedAudio (stretched.release());
    progress = 1.0f;
    stretchComplete();
    triggerUpdate();
    return true;
}

void OfflineZTXStretch::renderEnded (int jobGeneration, bool published)
{
    {
        const std::lock_guard<std::mutex> guard (startLock);

        // A newer start has a render of its own in flight.
        if (generation.load() != jobGeneration)
            return;

        if (! published)
            renderedAudio = nullptr;

        inFlight = 0;
    }

    tellWaiters();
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
    startForNewAudio();
}
