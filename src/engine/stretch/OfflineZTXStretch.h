#pragma once

#include "engine/sample/Sample.h"
#include <mutex>
#include "engine/stretch/StretchEngine.h"
#include "engine/RealtimeAsyncUpdater.h"

// Renders the whole loop at the project tempo, speed, pitch and formant on a worker and
// publishes the result as the loop's stretched audio, so voices need not stretch in real
// time. Every start asks a running render to stop; only the newest render's result is
// published and only its finish is announced: a render that a newer start or a newer
// restart request has superseded publishes nothing. A start and a publication never
// overlap (one lock), so a render cannot announce itself after a newer start was told.
//
// Restart requests (setting changes, from any thread, the audio thread included) are
// coalesced: at most one restart per minRestartIntervalMs, and the newest settings always
// get one, so a moving control or tempo does not restart the render for every step.
//
// A start needs no message thread (a state load on a host's thread starts the render of its
// loop there). New audio that finds the render in flight or in place made of the same audio at
// the same settings leaves it as it is: a change that is told twice (at once by the thread of
// a load, later on the message thread) renders once, and the notes started meanwhile keep
// their path.
class OfflineZTXStretch : public Sample::Listener,
                          public ZTXStretcherCallback,
                          private juce::AsyncUpdater
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // On the worker, once the stretched audio is in the sample.
        virtual void stretchFinished (Sample*, OfflineZTXStretch*) {}
        // The same, later, on the message thread.
        virtual void stretchFinishedAsync (Sample*, OfflineZTXStretch*) {}
        // A render was queued; told on the thread that started it, before it is queued.
        virtual void stretchStarted (Sample*, OfflineZTXStretch*) {}
    };

    explicit OfflineZTXStretch (Sample& loopSample);
    ~OfflineZTXStretch() override;

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const       { return listeners.size(); }

    void setQuality (int quality) noexcept  { settings.quality = quality; }
    int getQuality() const noexcept         { return settings.quality.load(); }
    void setLambda (int lambda) noexcept    { settings.lambda = lambda; }
    int getLambda() const noexcept          { return settings.lambda.load(); }
    bool isArmed() const noexcept           { return armed.load(); }
    // How far the running render is (0..1), for the editor's progress bar; any thread.
    float getProgress() const noexcept      { return progress.load(); }

    // Any thread but the audio thread: queues a render of the loop as it now is.
    void start();
    // Any thread but the audio thread: the sample's audio is new (or newly told): arms the
    // stretcher and renders it, unless a render of that audio at these settings is in flight
    // or in place (sampleChanged does the same).
    void startForNewAudio();
    // Any thread (parameter callbacks may run on the audio thread; no lock, no allocation,
    // no message): the render restarts on the message thread, coalesced as above.
    void requestStart() noexcept;
    bool isRestartPending() const noexcept { return restarter.isRealtimeUpdatePending(); }

    static constexpr double minRestartIntervalMs = 100.0;

    // Whether the newest render started has not ended yet (any thread).
    bool isRendering() const noexcept { return inFlight.load() != 0; }
    // Sleeps until the newest render started has ended (published, superseded, failed or
    // stopped), at most timeoutMs; true when it has. Any thread: no lock, no allocation, so
    // an offline block may wait here.
    bool waitWhileRendering (int timeoutMs) noexcept;

    // Stops a running render and waits for it; nothing is announced afterwards.
    void stopAndWait();

    // The factors a render would use now, from the sample's values.
    StretchEngine::Settings currentSettings() const;

    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;

    void stretchComplete() override;
    void triggerUpdate() override;

private:
    class StretchJob;
    struct Restarter : veltrin::RealtimeAsyncUpdater
    {
        explicit Restarter (OfflineZTXStretch& o) : owner (o) {}
        void handleRealtimeUpdate() override { owner.restartWhenDue(); }
        OfflineZTXStretch& owner;
    };

    void handleAsyncUpdate() override;
    void restartWhenDue();
    // The worker's end of a render: publishes and announces it when it is still the newest
    // (true when it did).
    bool finishRender (juce::AudioBuffer<float>&& result, double rate, int jobGeneration);
    // Starts a render, where unlessCurrent is set only when none stands for the sample's audio
    // and settings already; false when there is nothing to render (no audio, not armed, absurd
    // factors).
    bool startRender (bool unlessCurrent);
    // The worker's job ended, whatever became of it; a render that published nothing is
    // no render in place.
    void renderEnded (int jobGeneration, bool published);

    Sample& sample;
    std::atomic<bool> armed { false };
    std::atomic<int> generation { 0 };
    // Restart requests so far; the newest render covers those made before a start read its
    // settings (under startLock).
    std::atomic<int> requests { 0 };
    int coveredRequests = 0;
    // What the newest render is made of, while it stands for them (under startLock): null
    // once it was stopped or ended without a result.
    SampleAudio::Ptr renderedAudio;
    StretchEngine::Settings renderedSettings;
    // 1 from a start until the newest render's job ends (a futex word).
    std::atomic<int> inFlight { 0 };
    std::atomic<double> lastStartMs { -1.0e9 };
    // Starts one at a time, from whichever thread; taken before startLock.
    std::mutex startCallLock;
    std::mutex startLock;
    std::atomic<float> progress { 1.0f };
    struct { std::atomic<int> lambda { ZtxLambdaMelodic }, quality { ZtxQualityGood }; } settings;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::unique_ptr<juce::ThreadPool> pool;
    Restarter restarter { *this };

    JUCE_DECLARE_NON_COPYABLE (OfflineZTXStretch)
};
